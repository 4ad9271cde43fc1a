// The base of every format's fast path: a batch of records is made with one
// writer, each message handed to the final class's put_message() with a
// direct call, which the compiler can inline into the loop, in place of a
// virtual call for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics/rule_id.h"
#include "dump/formats.h"
#include "dump/output_buffer.h"
#include "dump/text_writer.h"

namespace diagstream::dump {

// A file name as one format writes it, made again only when the name changes:
// a stream names its file once for the many messages after it.
// A diagnostic's file_record number, where it has one, tells without a
// comparison that the file is the one shown last.
// What get() returns is followed by padded_run_slack bytes of padding, so
// that it can be copied with cursor::put_padded_run().
class shown_file {
 public:
  template <class Make>
  std::string_view get(const diagnostic& d, Make make) {
    const std::string_view name = *d.file;
    if (!made_ || d.file_record == 0 || d.file_record != file_record_) {
      if (!made_ || name != name_) {
        name_.assign(name);
        shown_.clear();
        make(name, shown_);
        size_ = shown_.size();
        shown_.append(padded_run_slack, '\0');
        made_ = true;
      }
      file_record_ = d.file_record;
    }
    return std::string_view(shown_.data(), size_);
  }

 private:
  bool made_ = false;
  std::uint64_t file_record_ = 0;
  std::string name_;
  std::string shown_;
  std::size_t size_ = 0;  // of shown_ without its padding
};

// A format whose messages are made by `Format`, the final class that derives
// from it, as `void put_message(const diagnostic&, tail_writer&)`: the writer
// is the batch's, which each message asks for its room (ensure()). Texts are
// decoded from the stream's encoding to UTF-8 with the decoder it is given.
template <class Format>
class direct_formatter : public formatter {
 public:
  // One writer for the batch.
  void records(record_formatter& state, std::span<const stream::record> records,
               output_buffer& out) override {
    auto& format = static_cast<Format&>(*this);
    tail_writer w(out, 0);
    for (const stream::record& r : records)
      state.take(r, [&](const diagnostic& d) { format.Format::put_message(d, w); });
  }
  void message(const diagnostic& d, output_buffer& out) final {
    tail_writer w(out, 0);
    static_cast<Format&>(*this).put_message(d, w);
  }
  // With a baseline: the message, with its state shown to put_message() by
  // baseline_state() while it is written.
  void compared(const diagnostic& d, finding_state state, output_buffer& out) override {
    state_ = state;
    message(d, out);
    state_.reset();
  }

 protected:
  explicit direct_formatter(text_decoder& decoder)
      : decoder_(decoder), ascii_as_itself_(decodes_ascii_as_itself(decoder)) {}
  // `bytes` as UTF-8; valid until the next call.
  std::string_view utf8(std::string_view bytes) { return decoder_.utf8(bytes, utf8_); }
  // The state of the message being written against a baseline; none
  // without one.
  const std::optional<finding_state>& baseline_state() const { return state_; }
  text_decoder& decoder() { return decoder_; }
  const text_decoder& decoder() const { return decoder_; }
  // The code `bytes` names (diagnostics::rule_id()) as one piece, ASCII of
  // the bytes - _ . + = # and letters and digits, which no format escapes;
  // empty for none. Valid until the next call. Read from the bytes where the
  // encoding decodes printable ASCII as itself (UTF-8, latin1, the code
  // pages), else from the text decoded (UTF-7 writes '[' as "+AFs-").
  std::string_view rule_of(std::string_view bytes) {
    std::optional<diagnostics::rule_name> rule;
    if (ascii_as_itself_) {
      rule = diagnostics::rule_id(bytes);
      if (rule && rule->prefix.empty()) return rule->name;
    } else {
      rule = diagnostics::rule_id(utf8(bytes));
    }
    rule_.clear();
    if (rule) rule->append_to(rule_);
    return rule_;
  }

  // Writes `bytes` as UTF-8 at `c`, escaped by `Escape` where `Special`
  // picks a byte out. The ASCII the decoder leaves alone is copied in the
  // pass that looks for the rest, and what `Special` picks out of it is
  // escaped there; only from the first byte that is not ASCII on is the text
  // decoded and escaped. That is the same as decoding and escaping it all,
  // since both go byte by byte over ASCII. The cursor's writer must have
  // room for `bytes`; room for what the escapes add is made here.
  template <class Special, class Escape>
  [[gnu::always_inline]] void put_text(std::string_view bytes, cursor& c, tail_writer& w) {
    std::size_t done = 0;
    if (decoder_.keeps_ascii()) {
      done = c.put_until<or_not_ascii<Special>>(bytes);
      if (done == bytes.size()) return;
    }
    c.sync();
    put_decoded<Special, Escape>(bytes.substr(done), w);
    c.reload();
  }

 private:
  // The rest of a text from its first byte that is special or not ASCII
  // (from its start where the decoder changes ASCII).
  template <class Special, class Escape>
  [[gnu::noinline]] void put_decoded(std::string_view bytes, tail_writer& w) {
    std::size_t done = 0;
    if (decoder_.keeps_ascii()) {
      while (static_cast<unsigned char>(bytes[done]) < 0x80) {
        w.make_room(max_escape);
        done = escape_at(bytes, done, w, Escape{});
        if (done == bytes.size()) return;
        done += put_until_special<or_not_ascii<Special>>(bytes.substr(done), w);
        if (done == bytes.size()) return;
      }
    }
    const std::string_view rest = utf8(bytes.substr(done));
    w.make_room(rest.size());
    put_escaped<Special>(rest, w, Escape{});
  }

  static bool decodes_ascii_as_itself(text_decoder& decoder) {
    if (decoder.keeps_ascii()) return true;
    std::string printable, scratch;
    for (char c = ' '; c != '\x7F'; ++c) printable += c;
    return decoder.utf8(printable, scratch) == printable;
  }

  text_decoder& decoder_;
  std::string utf8_;
  bool ascii_as_itself_;
  std::string rule_;
  std::optional<finding_state> state_;
};

}  // namespace diagstream::dump
