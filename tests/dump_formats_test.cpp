// The escaping and decoding of diagstream-dump's formats, on hostile texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diagnostics/text_decoder.h"
#include "dump/escapes.h"
#include "dump/formats.h"
#include "dump/text_writer.h"
#include "dump_render.h"
#include "stream_builder.h"

namespace diagstream::dump {
namespace {

using namespace std::string_literals;
using testing::error_class;
using testing::fatal_class;
using testing::warning_class;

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

// Names are written sixteen bytes at a time where no byte in them is
// escaped: a byte to escape, or a backslash, at every place of names of every
// length gives what one byte at a time gives. Every byte value is tried too.
TEST(file_uri, the_same_as_one_byte_at_a_time_at_every_position) {
  const auto one_by_one = [](std::string_view name) {
    std::string uri;
    for (const char ch : name) {
      const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                         c == '/';
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += plain ? std::string(1, static_cast<char>(c)) : std::string(escape);
    }
    return uri;
  };
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string_view special : {" ", "\\", ":", "%", "\xC3\xA9", "\x7F", "@", "`"}) {
        // Relative, and no drive: the name's first byte is a letter, the
        // second not a colon.
        std::string name = "d";
        for (std::size_t i = 0; i < length; ++i) name += "aZ09-._~/q"[i % 10];
        name.insert(at + 1, special);
        EXPECT_EQ(file_uri(name), one_by_one(name)) << length << " " << at;
      }
    }
  }
  for (unsigned c = 0; c < 256; ++c) {
    const std::string name = "dir/" + std::string(20, static_cast<char>(c)) + "x";
    EXPECT_EQ(file_uri(name), one_by_one(name)) << c;
  }
}

// gcc's label says the level; a text that opens with the same word as a word
// of its own does not say it again, and no text is left empty.
TEST(gcc, says_the_level_once) {
  const struct {
    std::string_view text;
    unsigned char level;
    std::string_view line;
  } cases[] = {
      {"warning unused variable", warning_class, "warning: unused variable"},
      {"warning: unused variable", warning_class, "warning: unused variable"},
      {"Warning\t :  x", warning_class, "warning: x"},
      {"error x", error_class, "error: x"},
      {"ERROR: x", error_class, "error: x"},
      {"fatal error: out of memory", fatal_class, "fatal error: out of memory"},
      {"Fatal: out of memory", fatal_class, "fatal error: out of memory"},
      // Another level's word, or the word as part of another, stays.
      {"error x", warning_class, "warning: error x"},
      {"warning x", error_class, "error: warning x"},
      {"error x", fatal_class, "fatal error: error x"},
      {"warnings follow", warning_class, "warning: warnings follow"},
      {"errors found", error_class, "error: errors found"},
      {"error(5) x", error_class, "error: error(5) x"},
      // The word alone, or with nothing after its colon, stays whole.
      {"warning", warning_class, "warning: warning"},
      {"error:", error_class, "error: error:"},
      {"fatal error  ", fatal_class, "fatal error: fatal error  "},
      // An empty text is shown as its level, as SARIF shows it.
      {"", error_class, "error: error"},
      {"", fatal_class, "fatal error: fatal"},
      {"Undefined symbol", warning_class, "warning: Undefined symbol"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render("gcc",
                     testing::stream(testing::file("a.c") + testing::message(3, c.text, c.level))),
              "a.c:3:1: " + std::string(c.line) + "\n")
        << c.text << " (class " << int{c.level} << ")";
}

TEST(severity, named_and_back) {
  for (const severity s : diagnostics::severities_most_severe_first)
    EXPECT_EQ(severity_named(severity_name(s)), s) << severity_name(s);
  EXPECT_EQ(severity_name(severity::fatal), "fatal");
  EXPECT_FALSE(severity_named("note").has_value());
  EXPECT_FALSE(severity_named("Error").has_value());
  EXPECT_TRUE(diagnostics::at_or_above(severity::fatal, severity::error));
  EXPECT_FALSE(diagnostics::at_or_above(severity::warning, severity::error));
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

// Names such as C:\src\a\b.c hold many escapes a few bytes apart: every
// spacing, from none between two escapes to more than a block, the same as
// one byte at a time.
TEST(escapes, many_at_every_spacing) {
  for (std::size_t length = 0; length <= 70; ++length) {
    for (std::size_t spacing = 1; spacing <= 18; ++spacing) {
      std::string s;
      for (std::size_t i = 0; i < length; ++i)
        s += i % spacing == spacing - 1 ? "\\:\n"[i % 3] : static_cast<char>('a' + i % 26);
      EXPECT_EQ(json(s), json_one_by_one(s)) << length << " " << spacing;
      EXPECT_EQ(github_data(s), github_one_by_one(s, false)) << length << " " << spacing;
      EXPECT_EQ(github_property(s), github_one_by_one(s, true)) << length << " " << spacing;
    }
  }
}

// What jsonl, github, sarif and codeclimate make of the one message of
// `bytes` (in a.c, at line 7), whose text decodes to `text`: its escapes made
// one byte at a time.
void expect_json_and_github_forms(const std::string& bytes, const std::string& text,
                                  const std::string& what) {
  EXPECT_EQ(render("jsonl", bytes),
            R"({"file":"a.c","line":7,"column":1,"severity":"warning","text":)" +
                json_one_by_one(text) + "}\n")
      << what;
  EXPECT_EQ(render("github", bytes),
            "::warning file=a.c,line=7,col=1::" + github_one_by_one(text, false) + "\n")
      << what;
  EXPECT_NE(render("sarif", bytes).find(R"("message":{"text":)" + json_one_by_one(text) + "}"),
            std::string::npos)
      << what;
  EXPECT_NE(render("codeclimate", bytes).find(R"("description":)" + json_one_by_one(text) + ","),
            std::string::npos)
      << what;
}

// A message's text goes out through the message writers, which copy the plain
// run before its first special byte in the pass that finds it and decode and
// escape only from there: the same, at every position, as the escapes of the
// whole decoded text.
TEST(escapes, the_same_in_every_streaming_format_at_every_position) {
  const std::string_view specials[] = {"\"",           "\\",   "\n",   "\r",
                                       "\x01",         "\x7F", "%",    "\xC3\xA9",
                                       "\xE2\x82\xAC", "\xFF", "\xC3", "\xED\xA0\x80"};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; at += 3) {
      for (const std::string_view special : specials) {
        std::string s(length, 'a');
        s.insert(at, special);
        if (length > 20) s[length / 3] = '"';
        const std::string bytes = testing::stream(testing::file("a.c") + testing::message(7, s));
        const std::string text = utf8_one_by_one(s);
        std::string lines = s;
        for (std::size_t i = 0; i < lines.size(); ++i)
          if (lines[i] == '\r' || lines[i] == '\n')
            lines.replace(i, 1, lines[i] == '\r' ? "^M" : "^J");
        EXPECT_EQ(render("text", bytes), "a.c:7:1: " + lines + "\n") << length << " " << at;
        expect_json_and_github_forms(bytes, text,
                                     std::to_string(length) + " " + std::to_string(at));
      }
    }
  }
}

// Every byte value (but NUL, which ends a text), in the vector pass and in
// the bytes after it, escaped in each streaming format as the whole decoded
// text's escapes have it.
TEST(escapes, every_byte_value_in_every_streaming_format) {
  for (unsigned c = 1; c < 256; ++c) {
    for (const std::size_t at : {0u, 5u, 17u, 33u}) {
      std::string s(40, 'a');
      s[at] = static_cast<char>(c);
      const std::string bytes = testing::stream(testing::file("a.c") + testing::message(7, s));
      const std::string text = utf8_one_by_one(s);
      expect_json_and_github_forms(bytes, text, std::to_string(c) + " " + std::to_string(at));
    }
  }
}

// What a writer wrote is all the buffer shows: the room it made and left
// unused stays out of written(), and draining it, whole or in part, starts
// the next piece where the last one ended.
TEST(output_buffer, shows_only_what_was_written) {
  output_buffer out;
  {
    tail_writer w(out, 1000);
    w.put("ab");
  }
  EXPECT_EQ(out.written(), "ab");
  out += "cd";
  out += 'e';
  EXPECT_EQ(out.written(), "abcde");
  out.drop_front(2);
  EXPECT_EQ(out.written(), "cde");
  {
    tail_writer w(out, 0);
    w.make_room(100000);  // more than the room kept
    w.put(std::string(70000, 'x'));
  }
  EXPECT_EQ(out.written(), "cde" + std::string(70000, 'x'));
  out.clear();
  EXPECT_TRUE(out.empty());
  {
    tail_writer w(out, 10);
    w.number(42);
  }
  EXPECT_EQ(out.written(), "42");
}

// Every format's output drained as the dump drains it, after each piece of
// the stream (all of it, or only a front part as from a file), is the
// output made at once: nothing lost, repeated, or made of the room kept.
TEST(output_buffer, drained_between_messages_is_the_output_made_at_once) {
  std::string records = testing::file("a.c") + testing::message(1, "warning one") +
                        testing::message(2, "error two") + testing::message(0, "") +
                        testing::file("b<&>.c") + testing::message(3, std::string(300, 'x'));
  for (unsigned i = 0; i < 200; ++i)
    records += testing::message(static_cast<std::uint16_t>(4 + i),
                                "warning " + std::to_string(i) + std::string(i, '"'));
  const std::string bytes = testing::stream(records);
  for (const std::string_view name : format_names()) {
    const std::string whole = render(name, bytes);
    for (const bool front_only : {false, true}) {
      text_decoder decoder("utf-8", false);
      const auto format = make_formatter(name, decoder);
      record_formatter messages(*format);
      output_buffer out;
      std::string pieces;
      const auto drain = [&] {
        const std::size_t n = front_only ? out.size() / 3 : out.size();
        pieces += out.written().substr(0, n);
        out.drop_front(n);
      };
      stream::stream_reader reader(stream::stream_reader::batch_handler(
                                       [&](std::span<const stream::record> batch) {
                                         messages.on_records(batch, out);
                                       }),
                                   false);
      format->begin(out);
      drain();
      for (std::size_t at = 0; at < bytes.size(); at += 97) {
        reader.feed(std::string_view(bytes).substr(at, 97));
        drain();
      }
      reader.finish();
      format->end(out);
      pieces += out.written();
      EXPECT_EQ(pieces, whole) << name << (front_only ? " (front parts)" : "");
      EXPECT_EQ(pieces.find('\0'), std::string::npos) << name;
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
