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
                                   file("") + message(1, "Out of memory"));

TEST(no_file, line_based_forms_write_the_program_name_and_no_position) {
  EXPECT_EQ(render("text", no_file),
            "diagstream: warning x\n"
            "a.c:2:1: error y\n"
            "diagstream: Out of memory\n");
  EXPECT_EQ(render("gcc", no_file),
            "diagstream: warning: warning x\n"
            "a.c:2:1: error: error y\n"
            "diagstream: note: Out of memory\n");
}

TEST(no_file, jsonl_keeps_the_line_with_a_null_file) {
  EXPECT_EQ(render("jsonl", no_file),
            "{\"file\":null,\"line\":5,\"column\":1,\"severity\":\"warning\",\"text\":\"warning x\"}\n"
            "{\"file\":\"a.c\",\"line\":2,\"column\":1,\"severity\":\"error\",\"text\":\"error y\"}\n"
            "{\"file\":null,\"line\":1,\"column\":1,\"severity\":\"note\",\"text\":\"Out of memory\"}\n");
}

TEST(no_file, github_commands_have_no_properties) {
  EXPECT_EQ(render("github", no_file),
            "::warning::warning x\n"
            "::error file=a.c,line=2,col=1::error y\n"
            "::notice::Out of memory\n");
}

}  // namespace
}  // namespace diagstream::dump
