#include "core/line_assembler.h"

#include "core/line_cutting.h"

namespace diagstream::core {

bool line_assembler::feed(std::span<char> raw) { return feed_to(sink_, raw); }

void line_assembler::carry(const char* begin, std::size_t size) {
  pending_length_ += decode_text({begin, size}, pending_.data() + pending_length_,
                                 max_line_length - pending_length_);
}

void line_assembler::finish() {
  wanted_ = sink_.lines_wanted();
  dispatch_if_wanted(sink_, {pending_.data(), pending_length_});
  pending_length_ = 0;
}

}  // namespace diagstream::core
