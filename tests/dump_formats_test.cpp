// The escaping and decoding of diagstream-dump's formats, on hostile texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dump_render.h"
#include "encoding.h"
#include "formats.h"
#include "text_writer.h"

namespace diagstream::dump {
namespace {

using namespace std::string_literals;

struct escape_case {
  std::string input;
  std::string expected;
};

std::string json(std::string_view s) {
  std::string out;
  append_json_string(s, out);
  return out;
}
std::string github_data(std::string_view s) {
  std::string out;
  append_github_data(s, out);
  return out;
}
std::string github_property(std::string_view s) {
  std::string out;
  append_github_property(s, out);
  return out;
}
TEST(json_string, escapes_quotes_backslashes_and_controls) {
  EXPECT_EQ(json(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")");
  EXPECT_EQ(json("\x01\t\n\r\x1F\x7F"), R"("\u0001\t\n\r\u001F\u007F")");
  EXPECT_EQ(json("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(json(""), "\"\"");
}

TEST(github, escapes_data_and_properties) {
  EXPECT_EQ(github_data("100% done\r\nnext"), "100%25 done%0D%0Anext");
  EXPECT_EQ(github_data("a:b,c"), "a:b,c");
  EXPECT_EQ(github_property("C:\\dir,x\\a%.c\n"), "C%3A\\dir%2Cx\\a%25.c%0A");
}

TEST(file_uri, encodes_names_as_uri_references) {
  EXPECT_EQ(file_uri("src/main.c"), "src/main.c");
  EXPECT_EQ(file_uri("my dir\\a b.c"), "my%20dir/a%20b.c");
  EXPECT_EQ(file_uri("C:\\src\\a.c"), "file:///C:/src/a.c");
  EXPECT_EQ(file_uri("/usr/src/x#1.c"), "file:///usr/src/x%231.c");
  EXPECT_EQ(file_uri("ab:c%.c"), "ab%3Ac%25.c");
  EXPECT_EQ(file_uri("caf\xC3\xA9.c"), "caf%C3%A9.c");
}

TEST(severity, from_the_first_word) {
  EXPECT_EQ(severity_of("warning x"), severity::warning);
  EXPECT_EQ(severity_of("Warnings follow"), severity::warning);
  EXPECT_EQ(severity_of("error x"), severity::error);
  EXPECT_EQ(severity_of("FATAL x"), severity::error);
  EXPECT_EQ(severity_of("Undefined symbol"), severity::note);
  EXPECT_EQ(severity_of(""), severity::note);
  EXPECT_EQ(severity_of(" error"), severity::note);
}

// The first word is compared eight bytes at once in longer texts: the same
// answers as one letter at a time, at either length.
TEST(severity, the_same_in_short_and_long_texts) {
  const struct {
    std::string_view text;
    severity expected;
  } cases[] = {
      {"warning", severity::warning},      {"WARNING", severity::warning},
      {"wARNINGs", severity::warning},     {"warnin", severity::note},
      {"warnin!x", severity::note},        {"wa\xD2ning long", severity::note},
      {"warn\x09ng long", severity::note}, {"Error", severity::error},
      {"ERRORS!!", severity::error},       {"erro", severity::note},
      {"err\x8Fr: long", severity::note},  {"fatal", severity::error},
      {"Fatal error", severity::error},    {"f@tal error", severity::note},
      {"[warning] x", severity::note},
  };
  for (const auto& c : cases) EXPECT_EQ(severity_of(c.text), c.expected) << c.text;
}

// One byte at a time, as the escapes are defined; the fast ones scan sixteen
// bytes at once and must give the same at every position and length.
std::string json_one_by_one(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else out += ch;
  }
  return out + "\"";
}
std::string github_one_by_one(std::string_view s, bool property) {
  std::string out;
  for (const char c : s) {
    if (c == '%') out += "%25";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else if (property && c == ':') out += "%3A";
    else if (property && c == ',') out += "%2C";
    else out += c;
  }
  return out;
}
std::string utf8_one_by_one(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const int n = utf8_sequence_length(s);
    out += n > 0 ? std::string(s.substr(0, static_cast<std::size_t>(n))) : "\xEF\xBF\xBD";
    s.remove_prefix(static_cast<std::size_t>(n > 0 ? n : -n));
  }
  return out;
}

TEST(numbers, written_as_to_string_writes_them) {
  for (const unsigned value : {0u, 1u, 9u, 10u, 42u, 99u, 100u, 101u, 999u, 1000u, 9999u, 10000u,
                               10010u, 65535u, 99999u, 100000u, 1234567u, 4294967295u}) {
    std::string out = "x";
    {
      tail_writer w(out, max_number_length);
      w.number(value);
    }
    EXPECT_EQ(out.substr(1), std::to_string(value));
    EXPECT_EQ(out[0], 'x');
  }
}

TEST(escapes, the_same_as_one_byte_at_a_time_at_every_position) {
  const std::string_view specials[] = {
      "\"", "\\", "\n",       "\r",           "\t",   "\x01", "\x1F",         "\x7F", "%",
      ":",  ",",  "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\xC3", "\xED\xA0\x80", " "};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string_view special : specials) {
        std::string s(length, 'a');
        s.insert(at, special);
        if (length > 20) s[length / 3] = '"';  // a second escape after a long run
        EXPECT_EQ(json(s), json_one_by_one(s)) << length << " " << at;
        EXPECT_EQ(github_data(s), github_one_by_one(s, false)) << length << " " << at;
        EXPECT_EQ(github_property(s), github_one_by_one(s, true)) << length << " " << at;
        EXPECT_EQ(utf8("utf-8", s), utf8_one_by_one(s)) << length << " " << at;
      }
    }
  }
}

TEST(decoding, utf8_replaces_each_ill_formed_sequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8("utf-8", "plain"), "plain");
  EXPECT_EQ(utf8("UTF8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8("utf-8",
                 "a\xFF"
                 "b"),
            "a" + fffd + "b");
  EXPECT_EQ(utf8("utf-8", "\xC3"), fffd);  // cut off
  EXPECT_EQ(utf8("utf-8",
                 "\xE2\x82"
                 "x"),
            fffd + "x");                                         // one maximal part
  EXPECT_EQ(utf8("utf-8", "\xC0\xAF"), fffd + fffd);             // overlong
  EXPECT_EQ(utf8("utf-8", "\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate
  EXPECT_EQ(utf8("utf-8", "\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
}

TEST(decoding, single_byte_code_pages) {
  EXPECT_EQ(utf8("latin1", "caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8("cp437", "caf\x82 \xC4"), "caf\xC3\xA9 \xE2\x94\x80");
  EXPECT_EQ(utf8("cp850", "\x82\xD5"), "\xC3\xA9\xC4\xB1");
}

TEST(decoding, unknown_encoding_is_not_usable) {
  EXPECT_FALSE(text_decoder("no-such-encoding").usable());
}

}  // namespace
}  // namespace diagstream::dump
