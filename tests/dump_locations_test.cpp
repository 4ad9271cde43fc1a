// Where each format puts a message's file, line and column, and what it
// writes when the message has none of them.
#include <gtest/gtest.h>

#include <string>

#include "dump_render.h"
#include "stream_builder.h"

namespace diagstream::dump {
namespace {

using testing::file;
using testing::message;
using testing::stream;

// Messages without a file: before any file record and after an empty name.
const std::string no_file = stream(message(5, "warning x") + file("a.c") + message(2, "error y") +
                                   file("") + message(1, "Out of memory", testing::fatal_class));

TEST(no_file, line_based_forms_write_the_program_name_and_no_position) {
  EXPECT_EQ(render("text", no_file),
            "diagstream: warning x\n"
            "a.c:2:1: error y\n"
            "diagstream: Out of memory\n");
  EXPECT_EQ(render("gcc", no_file),
            "diagstream: warning: x\n"
            "a.c:2:1: error: y\n"
            "diagstream: fatal error: Out of memory\n");
}

// Unlike the line-based forms, this one keeps line and column beside the null file, so no number
// from the record is lost.
TEST(no_file, jsonl_keeps_the_line_with_a_null_file) {
  EXPECT_EQ(
      render("jsonl", no_file),
      "{\"file\":null,\"line\":5,\"column\":1,\"severity\":\"warning\",\"text\":\"warning x\"}\n"
      "{\"file\":\"a.c\",\"line\":2,\"column\":1,\"severity\":\"error\",\"text\":\"error y\"}\n"
      "{\"file\":null,\"line\":1,\"column\":1,\"severity\":\"fatal\",\"text\":\"Out of "
      "memory\"}\n");
}

// Without a file the line and column are dropped too. The fatal message is written with the error
// command.
TEST(no_file, github_commands_have_no_properties) {
  EXPECT_EQ(render("github", no_file),
            "::warning::warning x\n"
            "::error file=a.c,line=2,col=1::error y\n"
            "::error::Out of memory\n");
}

using testing::message_at;

// A stream the filter never writes but the dump reads without --strict.
const std::string zero_positions =
    stream(file("a.c") + message_at(0, 1, "error no line") + message_at(7, 0, "warning no column") +
           message_at(0, 0, "neither") + message_at(65535, 65535, "highest"));

TEST(zero_position, is_left_out_of_every_format) {
  struct format_case {
    const char* format;
    std::string expected;
  };
  for (const auto& c :
       {format_case{"text",
                    "a.c: error no line\na.c:7: warning no column\na.c: neither\n"
                    "a.c:65535:65535: highest\n"},
        format_case{"gcc",
                    "a.c: error: no line\na.c:7: warning: no column\n"
                    "a.c: warning: neither\na.c:65535:65535: warning: highest\n"},
        format_case{"github",
                    "::error file=a.c::error no line\n"
                    "::warning file=a.c,line=7::warning no column\n"
                    "::warning file=a.c::neither\n"
                    "::warning file=a.c,line=65535,col=65535::highest\n"},
        format_case{"jsonl",
                    "{\"file\":\"a.c\",\"line\":null,\"column\":null,\"severity\":\"error\","
                    "\"text\":\"error no line\"}\n"
                    "{\"file\":\"a.c\",\"line\":7,\"column\":null,\"severity\":\"warning\","
                    "\"text\":\"warning no column\"}\n"
                    "{\"file\":\"a.c\",\"line\":null,\"column\":null,\"severity\":\"warning\","
                    "\"text\":\"neither\"}\n"
                    "{\"file\":\"a.c\",\"line\":65535,\"column\":65535,\"severity\":\"warning\","
                    "\"text\":\"highest\"}\n"}}) {
    EXPECT_EQ(render(c.format, zero_positions), c.expected) << c.format;
  }
}

TEST(zero_position, sarif_region_only_with_a_line_and_start_column_only_with_a_column) {
  const std::string sarif = render("sarif", zero_positions);
  // Cuts one result's locations out of the raw text: it finds the message by its whole text, then
  // takes the next "locations" up to the first "]}". That works only while a result writes its
  // message before its locations. The closing bracket is not part of the piece, so the expected
  // strings end without it.
  const auto location_of = [&](std::string_view text) {
    const std::size_t at = sarif.find("\"text\":\"" + std::string(text) + "\"}");
    EXPECT_NE(at, std::string::npos) << text;
    const std::size_t from = sarif.find("\"locations\"", at);
    return sarif.substr(from, sarif.find("]}", from) - from);
  };
  EXPECT_EQ(location_of("error no line"),
            "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"a.c\"}}}");
  EXPECT_EQ(location_of("warning no column"),
            "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"a.c\"},"
            "\"region\":{\"startLine\":7}}}");
  EXPECT_EQ(location_of("highest"),
            "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"a.c\"},"
            "\"region\":{\"startLine\":65535,\"startColumn\":65535}}}");
  // Searched in the whole document, so this also covers "neither", which is not looked up above.
  EXPECT_EQ(sarif.find("\"startLine\":0"), std::string::npos);
  EXPECT_EQ(sarif.find("\"startColumn\":0"), std::string::npos);
}

// A column is a position only within its line: without one it goes too.
TEST(zero_position, a_column_without_a_line_is_left_out_with_the_line) {
  // The column is a number that nothing else in the outputs contains, so finding 4321 anywhere
  // means the column got through.
  const std::string column_alone = stream(file("a.c") + message_at(0, 4321, "error column alone"));
  struct format_case {
    const char* format;
    const char* expected;  // a part of the output
  };
  for (const auto& c : {
           format_case{"text", "a.c: error column alone\n"},
           format_case{"gcc", "a.c: error: column alone\n"},
           format_case{"github", "::error file=a.c::error column alone\n"},
           format_case{"jsonl", "\"line\":null,\"column\":null,"},
           format_case{"sarif", "\"artifactLocation\":{\"uri\":\"a.c\"}}}]"},
           format_case{"checkstyle", "<error severity=\"error\" message=\"error column alone\""},
           // The page has no column of columns: no message has one but 1.
           format_case{"html", "<tr><td class=\"pos\"></td><td class=\"error\">"},
       }) {
    // Each format is checked twice: the expected part shows that the message was written without a
    // position, and the search for 4321 that the column was not put elsewhere.
    const std::string out = render(c.format, column_alone);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.format << ":\n" << out;
    EXPECT_EQ(out.find("4321"), std::string::npos) << c.format << ":\n" << out;
  }
}

TEST(file_uri, only_a_drive_with_a_separator_or_a_unc_name_is_absolute_on_windows) {
  struct uri_case {
    const char* name;
    const char* uri;
  };
  for (const auto& c : {
           // Relative: a letter and a colon alone make no drive.
           uri_case{"a:1:2:b.c", "a%3A1%3A2%3Ab.c"},
           uri_case{"C:", "C%3A"},
           uri_case{"C:a.c", "C%3Aa.c"},  // relative to the drive's current folder
           uri_case{"1:/a.c", "1%3A/a.c"},
           uri_case{"ab:/x", "ab%3A/x"},
           // Drives.
           uri_case{"C:\\src\\a b.c", "file:///C:/src/a%20b.c"},
           uri_case{"d:/src/a.c", "file:///d:/src/a.c"},
           uri_case{"C:\\", "file:///C:/"},
           uri_case{"C:\\x:y.c", "file:///C:/x%3Ay.c"},
           // UNC names.
           uri_case{"\\\\server\\share\\dir\\a.c", "file://server/share/dir/a.c"},
           uri_case{"\\\\server\\share", "file://server/share"},
           uri_case{"\\\\my host\\sh:are\\a.c", "file://my%20host/sh%3Aare/a.c"},
           // Not UNC: no share, or no host; POSIX names.
           uri_case{"\\\\server", "file:////server"},
           uri_case{"\\\\\\share\\a.c", "file://///share/a.c"},
           uri_case{"/usr/src/a.c", "file:///usr/src/a.c"},
           uri_case{"//net/a.c", "file:////net/a.c"},
           uri_case{"\\top\\a.c", "file:///top/a.c"},
       }) {
    EXPECT_EQ(file_uri(c.name), c.uri) << c.name;
  }
}

TEST(file_uri, sarif_keeps_a_name_like_a_drive_relative) {
  // The same name as in the first case above, this time through the whole SARIF writer, to show
  // that its artifact URI follows the same rule.
  const std::string sarif = render("sarif", stream(file("a:1:2:b.c") + message(3, "x")));
  EXPECT_NE(sarif.find("\"uri\":\"a%3A1%3A2%3Ab.c\""), std::string::npos) << sarif;
}

}  // namespace
}  // namespace diagstream::dump
