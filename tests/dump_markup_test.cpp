// The escaping of the markup report formats (checkstyle, html, markdown), the
// counts they and --summary share, and the html page written in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dump/markup.h"
#include "dump/report_formats.h"
#include "dump/tally.h"
#include "dump_render.h"
#include "stream_builder.h"

namespace diagstream::dump {
namespace {

struct escape_case {
  std::string input;
  std::string expected;
};

std::string markup(std::string_view s, line_breaks breaks) {
  std::string out;
  append_markup_text(s, out, breaks);
  return out;
}
std::string cell(std::string_view s) {
  std::string out;
  append_markdown_cell(s, out);
  return out;
}

TEST(markup_text, escapes_markup_and_replaces_what_xml_cannot_carry) {
  for (const auto& c : {
           escape_case{"<a href=\"x\" title='y'>&amp;</a>",
                       "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;"},
           escape_case{"tab\tLF\nCR\r", "tab&#9;LF&#10;CR&#13;"},
           // C0 controls and DEL as control pictures: U+2401, U+241B, U+241F, U+2421.
           escape_case{"\x01\x1B[2J\x1F\x7F",
                       "\xE2\x90\x81\xE2\x90\x9B[2J\xE2\x90\x9F\xE2\x90\xA1"},
           // U+FFFE and U+FFFF are no XML characters; U+FFFD and U+FEFF are.
           escape_case{"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xBB\xBF",
                       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBB\xBF"},
           escape_case{"caf\xC3\xA9 ]]> <!-- -->", "caf\xC3\xA9 ]]&gt; &lt;!-- --&gt;"},
       }) {
    EXPECT_EQ(markup(c.input, line_breaks::references), c.expected) << c.input;
  }
  EXPECT_EQ(markup("tab\tLF\nCR\r", line_breaks::pictures),
            "tab\tLF\xE2\x90\x8A"
            "CR\xE2\x90\x8D");
}

// The escape byte by byte, as plainly as it can be written: the model that
// the writer, which copies runs sixteen bytes at a time, must match.
std::string markup_model(std::string_view s, line_breaks breaks) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#39;";
    else if (c == '\t') out += breaks == line_breaks::references ? "&#9;" : "\t";
    else if (c == '\n' && breaks == line_breaks::references) out += "&#10;";
    else if (c == '\r' && breaks == line_breaks::references) out += "&#13;";
    else if (c < 0x20 || c == 0x7F) append_control_picture(c, out);
    else if (s.substr(i, 3) == "\xEF\xBF\xBE" || s.substr(i, 3) == "\xEF\xBF\xBF") {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else out += static_cast<char>(c);
  }
  return out;
}

TEST(markup_text, matches_the_byte_by_byte_escape_at_every_length_and_offset) {
  // Each piece at every offset of texts of every length up to past two
  // blocks of sixteen, after what is already in the output.
  const std::string pieces[] = {"&",
                                "<",
                                ">",
                                "\"",
                                "'",
                                "\t",
                                "\n",
                                "\r",
                                "\x01",
                                "\x7F",
                                "\xEF\xBF\xBE",
                                "\xEF\xBF\xBF",
                                "\xEF\xBB\xBF",
                                "\xC3\xA9",
                                "&&<<"};
  for (const line_breaks breaks : {line_breaks::references, line_breaks::pictures}) {
    for (const std::string& piece : pieces) {
      for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
          std::string text(length, 'x');
          text.insert(at, piece);
          if (at % 3 == 0) text += piece;  // a second special near the end
          std::string out = "kept";
          append_markup_text(text, out, breaks);
          ASSERT_EQ(out, "kept" + markup_model(text, breaks)) << '"' << text << "\" at " << at;
        }
      }
    }
  }
  // A text of nothing but specials, longer than the room made for it as it is.
  const std::string all_special(100, '"');
  EXPECT_EQ(markup(all_special, line_breaks::references),
            markup_model(all_special, line_breaks::references));
}

// A checkstyle message's text goes out through the message writer, which
// copies the plain run before each special byte in the pass that finds it and
// decodes only from the first byte that is not ASCII: the same, at every
// position and in both encodings, as the escape of the whole decoded text.
TEST(checkstyle_message, matches_the_escape_of_its_decoded_text_at_every_position) {
  const std::string pieces[] = {"&",        "'",    "\n",   "\x01",         "\x7F",
                                "\xC3\xA9", "\xFF", "\xC3", "\xEF\xBF\xBE", "&&<<"};
  for (const std::string_view encoding : {"utf-8", "cp437"}) {
    for (const std::string& piece : pieces) {
      for (std::size_t length = 0; length <= 40; length += 1 + length / 8) {
        for (std::size_t at = 0; at <= length; ++at) {
          std::string text(length, 'x');
          text.insert(at, piece);
          if (length > 20) text[length / 3] = '"';  // a second special after a long run
          const std::string bytes =
              testing::stream(testing::file("a.c") + testing::message(7, text));
          const std::string expected =
              "message=\"" + markup_model(utf8(encoding, text), line_breaks::references) + "\"";
          ASSERT_NE(render("checkstyle", bytes, encoding).find(expected), std::string::npos)
              << encoding << " \"" << text << "\" at " << at;
        }
      }
    }
  }
}

TEST(markdown_cell, is_a_code_span_that_shows_exactly_its_text) {
  for (const auto& c : {
           escape_case{"", ""},
           escape_case{"plain *text*", "`plain *text*`"},
           escape_case{"a|b", "`a\\|b`"},
           escape_case{"a\\|b", "`a\\\\|b`"},
           // The fence is longer than any backtick run inside.
           escape_case{"x `y` ``z``", "``` x `y` ``z`` ```"},
           escape_case{"x ``` y", "````x ``` y````"},
           // Padded where the span would lose or join a character at its ends.
           escape_case{"`", "`` ` ``"},
           escape_case{"a`", "`` a` ``"},
           escape_case{" both ", "`  both  `"},
           escape_case{" left", "` left`"},
           escape_case{"   ", "`   `"},
           escape_case{"line\nbreak\r",
                       "`line\xE2\x90\x8A"
                       "break\xE2\x90\x8D`"},
           escape_case{"tab\tkept", "`tab\tkept`"},
       }) {
    EXPECT_EQ(cell(c.input), c.expected) << c.input;
  }
}

TEST(tally, counts_levels_and_distinct_named_files) {
  tally counts;
  EXPECT_EQ(summary_text(counts), "0 errors, 0 warnings in 0 files");
  const std::string a = "a.c", b = "b.c";
  counts.add({a, 1, 1, "x", severity::error});
  EXPECT_EQ(summary_text(counts), "1 error, 0 warnings in 1 file");
  EXPECT_TRUE(counts.any_at_or_above(severity::error));
  EXPECT_FALSE(counts.any_at_or_above(severity::fatal));
  counts.add({a, 2, 1, "y", severity::warning});
  counts.add({std::nullopt, 3, 1, "z", severity::fatal});
  counts.add({b, 4, 1, "w", severity::warning});
  // A fatal error counts as an error, and is named beside the errors.
  EXPECT_EQ(summary_text(counts), "2 errors (1 fatal), 2 warnings in 2 files");
  EXPECT_EQ(counts.messages(), 4u);
  EXPECT_TRUE(counts.any_at_or_above(severity::fatal));

  tally warnings;
  warnings.add({std::nullopt, 1, 1, "n", severity::warning});
  EXPECT_FALSE(warnings.any_at_or_above(severity::fatal));
  EXPECT_FALSE(warnings.any_at_or_above(severity::error));
  EXPECT_TRUE(warnings.any_at_or_above(severity::warning));
  EXPECT_EQ(summary_text(warnings), "0 errors, 1 warning in 0 files");

  tally fatal;
  fatal.add({std::nullopt, 1, 1, "f", severity::fatal});
  EXPECT_TRUE(fatal.any_at_or_above(severity::error));
  EXPECT_EQ(summary_text(fatal), "1 error (1 fatal), 0 warnings in 0 files");
}

TEST(tally, counts_a_file_again_only_under_another_name) {
  // Runs of one file, told by the file record or, without one, by the name.
  tally counts;
  const std::string a = "a.c", a_again = "a.c", b = "b.c";
  counts.add({a, 1, 1, "x", severity::error, 7});
  counts.add({a, 2, 1, "x", severity::error, 7});
  counts.add({b, 3, 1, "x", severity::error, 8});
  counts.add({a_again, 4, 1, "x", severity::error, 9});              // a.c named by a later record
  counts.add({a_again, 5, 1, "x", severity::error, 0});              // made elsewhere: by its name
  counts.add({std::string_view(), 6, 1, "x", severity::error, 10});  // an empty name is a file too
  EXPECT_EQ(counts.files(), 3u);
  tally uncounted(false);
  uncounted.add({a, 1, 1, "x", severity::warning});
  EXPECT_EQ(uncounted.files(), 0u);
  EXPECT_EQ(uncounted.messages(), 1u);
}

TEST(string_index, numbers_each_distinct_string_once_in_the_order_first_added) {
  string_index index;
  std::vector<std::string> added;
  // Short names with shared heads and tails, the empty one, and long ones
  // that fill arena blocks, so that pieces start new blocks.
  for (int i = 0; i < 50000; ++i)
    added.push_back("src/dir" + std::to_string(i % 977) + "/f" + std::to_string(i) + ".c");
  added.insert(added.begin() + 100, "");
  for (int i = 0; i < 6; ++i)
    added.insert(added.begin() + 1000 * i, std::string(300000 + i, static_cast<char>('a' + i)));
  for (std::size_t i = 0; i < added.size(); ++i) {
    const auto found = index.insert(added[i]);
    ASSERT_TRUE(found.added) << i;
    ASSERT_EQ(found.number, i);
  }
  ASSERT_EQ(index.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    ASSERT_EQ(index[i], added[i]) << i;
    const auto again = index.insert(std::string(added[i]));  // the same bytes elsewhere
    ASSERT_FALSE(again.added) << i;
    ASSERT_EQ(again.number, i);
  }
  // Strings that differ in one byte only, anywhere, are different.
  EXPECT_TRUE(index.insert("src/dir0/f0.d").added);
  EXPECT_TRUE(index.insert(std::string(300000, 'a') + "a").added);
  EXPECT_EQ(index.size(), added.size() + 2);
}

// An html formatter given the same messages: names shared and repeated, so
// that groups gather messages from far apart, a message without a file, and
// enough text for a page of many pieces.
std::unique_ptr<formatter> html_of_many_messages(text_decoder& decoder) {
  auto html = make_formatter("html", decoder);
  const std::string names[] = {"a.c", "b<&>.c", "caf\xE9.c", "a.c\n"};
  for (unsigned i = 0; i < 6000; ++i) {
    const std::string text =
        "warning: text " + std::to_string(i) + " 'quoted' <b>" + std::string(i % 90, 'x');
    const diagnostic d{i % 7 == 0 ? std::nullopt : std::optional<std::string_view>(names[i % 4]),
                       static_cast<std::uint16_t>(i),
                       1,
                       text,
                       static_cast<severity>(i % 3),
                       0};
    output_buffer unused;
    html->message(d, unused);
  }
  return html;
}

TEST(html_page, in_pieces_is_the_page_made_at_once) {
  text_decoder decoder("latin1");
  output_buffer at_once;
  html_of_many_messages(decoder)->end(at_once);
  const std::string whole(at_once.written());

  output_buffer out;
  std::string written;
  std::size_t pieces = 0, most_held = 0;
  out.set_drain([&](output_buffer& piece) {
    most_held = std::max(most_held, piece.size());
    written += piece.written();
    piece.clear();
    ++pieces;
    return true;
  });
  html_of_many_messages(decoder)->end(out);
  written += out.written();
  EXPECT_EQ(written, whole);
  EXPECT_GT(pieces, 2u);
  EXPECT_LT(most_held, whole.size() / 2);

  // A write that failed: nothing more is made.
  output_buffer after_failure;
  std::size_t calls = 0;
  after_failure.set_drain([&](output_buffer&) {
    ++calls;
    return false;
  });
  html_of_many_messages(decoder)->end(after_failure);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace diagstream::dump
