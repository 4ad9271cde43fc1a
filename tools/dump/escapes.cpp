#include "dump/escapes.h"

namespace diagstream::dump {

void append_json_string(std::string_view utf8, std::string& out) {
  tail_writer w(out, 2 + utf8.size());
  w.put('"');
  put_json_contents(utf8, w);
  w.put('"');
}

void append_json_string(std::string_view utf8, output_buffer& out) {
  tail_writer w(out, 2 + utf8.size());
  w.put('"');
  put_json_contents(utf8, w);
  w.put('"');
}

void append_line_text(std::string_view text, std::string& out) {
  tail_writer w(out, text.size());
  put_line_text(text, w);
}

void append_github_data(std::string_view text, std::string& out) {
  tail_writer w(out, text.size());
  put_github_data(text, w);
}

void append_github_property(std::string_view text, std::string& out) {
  tail_writer w(out, text.size());
  put_github_property(text, w);
}

}  // namespace diagstream::dump
