// No name or text of a stream can forge a line, break an encoding or reach a
// reader as something else than text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dump/terminal.h"
#include "dump_render.h"
#include "stream_builder.h"

namespace diagstream::dump {
namespace {

using namespace std::string_literals;
using testing::file;
using testing::message;
using testing::stream;

const std::string fffd = "\xEF\xBF\xBD";

bool is_valid_utf8(const std::string& s) {
  std::string checked;
  append_valid_utf8(s, checked);
  return checked == s;
}

// A stream the filter never writes: line breaks inside a name and a text,
// laid out to forge a diagnostic on a line of its own.
const std::string line_breaks =
    stream(file("a\nb.c") + message(1, "x\n/etc/passwd:1:1: error forged") + file("c.c\r") +
           message(2, "warning y\r\nz"));

TEST(line_breaks, never_start_a_line_of_their_own_in_any_format) {
  for (const char* format : {"text", "gcc", "jsonl", "github"}) {
    const std::string out = render(format, line_breaks);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << format << ": " << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << format;
  }
  // SARIF writes one result per line after its head, and no CR.
  const std::string sarif = render("sarif", line_breaks);
  EXPECT_EQ(sarif.find('\r'), std::string::npos);
  EXPECT_EQ(sarif.find("\n/etc"), std::string::npos);
}

TEST(line_breaks, text_forms_write_them_in_caret_notation) {
  EXPECT_EQ(render("text", line_breaks),
            "a^Jb.c:1:1: x^J/etc/passwd:1:1: error forged\n"
            "c.c^M:2:1: warning y^M^Jz\n");
  EXPECT_EQ(render("gcc", line_breaks, "latin1"),
            "a^Jb.c:1:1: warning: x^J/etc/passwd:1:1: error forged\n"
            "c.c^M:2:1: warning: y^M^Jz\n");
  EXPECT_EQ(render("text", stream(message(1, "a\nb"))), "diagstream: a^Jb\n");
}

TEST(line_breaks, github_escapes_them_as_the_runner_reads_them) {
  EXPECT_EQ(render("github", line_breaks),
            "::warning file=a%0Ab.c,line=1,col=1::x%0A/etc/passwd:1:1: error forged\n"
            "::warning file=c.c%0D,line=2,col=1::warning y%0D%0Az\n");
}

TEST(encoding_option, decodes_the_text_forms_only_when_given) {
  const std::string cp437 = stream(file("caf\x82.c") + message(1, "warning \xC4\xC4 \x9B"));
  // Without it, the bytes as they are.
  EXPECT_EQ(render("text", cp437), "caf\x82.c:1:1: warning \xC4\xC4 \x9B\n");
  EXPECT_EQ(render("gcc", cp437), "caf\x82.c:1:1: warning: \xC4\xC4 \x9B\n");
  // With it, UTF-8: é, ─, ¢.
  EXPECT_EQ(render("text", cp437, "cp437"),
            "caf\xC3\xA9.c:1:1: warning \xE2\x94\x80\xE2\x94\x80 \xC2\xA2\n");
  EXPECT_EQ(render("gcc", cp437, "cp437"),
            "caf\xC3\xA9.c:1:1: warning: \xE2\x94\x80\xE2\x94\x80 \xC2\xA2\n");
  // Naming utf-8 checks it: ill-formed bytes become U+FFFD.
  EXPECT_EQ(render("text", cp437, "utf-8"),
            "caf" + fffd + ".c:1:1: warning " + fffd + fffd + " " + fffd + "\n");
}

TEST(iconv_output, is_checked_for_unicode_scalar_values) {
  // Above U+10FFFF: glibc writes 4-, 5- and 6-byte forms; each is one U+FFFD.
  EXPECT_EQ(utf8("UCS-4", "\x00\x11\x00\x00"s), fffd);
  EXPECT_EQ(utf8("UCS-4", "\x04\x00\x00\x00"s + "\x00\x00\x00\x41"s), fffd + "A");
  EXPECT_EQ(utf8("UCS-4", "\x7F\xFF\xFF\xFF"s + "\x00\x00\x00\x42"s), fffd + "B");
  EXPECT_TRUE(is_valid_utf8(utf8("UCS-4LE", "\x00\xD8\x00\x00"s)));   // a surrogate
  EXPECT_EQ(utf8("UCS-4", "\x00\x10\xFF\xFF"s), "\xF4\x8F\xBF\xBF");  // the highest
  for (const char* encoding : {"UCS-4", "UCS-4LE", "WCHAR_T", "UTF-8//IGNORE", "UTF-16"}) {
    std::string every_byte;
    for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
    for (int c = 0xF8; c < 256; ++c) every_byte += "\x88\x80\x80\x80\x80"s.insert(0, 1, char(c));
    EXPECT_TRUE(is_valid_utf8(utf8(encoding, every_byte))) << encoding;
  }
}

TEST(iconv_output, never_holds_a_decoded_nul) {
  // UTF-7 spells U+0000 as +AAA-: no stream text holds a NUL, so neither may
  // any output.
  EXPECT_EQ(utf8("UTF-7", "a+AAA-b"), "a" + fffd + "b");
  for (const char* format : {"text", "gcc", "jsonl", "github"}) {
    const std::string out =
        render(format, stream(file("a+AAA-.c") + message(1, "x+AAA-y")), "UTF-7");
    EXPECT_EQ(out.find('\0'), std::string::npos) << format;
    EXPECT_NE(out.find("x" + fffd + "y"), std::string::npos) << format << ": " << out;
  }
}

TEST(github, other_control_characters_stay_as_actions_core_writes_them) {
  EXPECT_EQ(render("github", stream(file("a\x01.c") + message(1, "\x1B[31m\x07\t\x7F"))),
            "::warning file=a\x01.c,line=1,col=1::\x1B[31m\x07\t\x7F\n");
}

TEST(terminal, shows_control_characters_visibly) {
  struct visible_case {
    std::string bytes;
    std::string shown;
  };
  for (const auto& c : {
           visible_case{"plain\ttab\n", "plain\ttab\n"},
           visible_case{"\x1B]0;title\x07", "^[]0;title^G"},
           visible_case{"\x1B[2J\r\x01\x7F", "^[[2J^M^A^?"},
           visible_case{"\xC2\x9B"
                        "31m",
                        "<U+009B>31m"},  // CSI as UTF-8
           visible_case{"\x9B"
                        "31m \x85",
                        "<9B>31m <85>"},  // lone C1 bytes
           visible_case{"caf\xC3\xA9 \xC2\xA0 \xE2\x94\x80", "caf\xC3\xA9 \xC2\xA0 \xE2\x94\x80"},
           visible_case{"\xE9\xFF", "\xE9\xFF"},  // other ill-formed bytes stay
       }) {
    std::string out;
    append_visible(c.bytes, out);
    EXPECT_EQ(out, c.shown);
  }
}

TEST(terminal, lone_c1_bytes_pass_on_a_utf8_terminal) {
  // A CP437 name (r\x82sum\x82.c) must still name its file where the terminal
  // cannot take the byte for a control; C0 controls stay visible there too.
  std::string out;
  append_visible(
      "r\x82sum\x82.c \x9B"
      "31m \x1B[2J \xC2\x9B",
      out, false);
  EXPECT_EQ(out,
            "r\x82sum\x82.c \x9B"
            "31m ^[[2J <U+009B>");

  struct locale_case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool controls;
  };
  for (const auto& c : {
           locale_case{nullptr, nullptr, nullptr, true},
           locale_case{nullptr, nullptr, "C", true},
           locale_case{nullptr, nullptr, "en_US.UTF-8", false},
           locale_case{"C.utf8", nullptr, "de_DE.ISO-8859-1", false},
           locale_case{"", "de_DE.ISO-8859-1", "en_US.UTF-8", true},
           locale_case{"", "", "sr_RS.UTF-8@latin", false},
           locale_case{"POSIX", nullptr, "en_US.UTF-8", true},
       }) {
    EXPECT_EQ(lone_c1_bytes_are_controls(c.lc_all, c.lc_ctype, c.lang), c.controls)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace diagstream::dump
