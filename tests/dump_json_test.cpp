// diagstream-dump's JSON Lines and SARIF, read back with a real JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

using json = nlohmann::json;

// Each test writes a stream of bytes to a scratch folder, runs the dump on it through the shell
// and parses what reached standard output. dump() expects exit status 0, so tests of a cut stream
// or of two FILEs write their inputs and run the command themselves. Parsing is a check in itself:
// json::parse throws on malformed output, and that fails the test. Most tests share one difficult
// stream, and the later ones build their own to follow levels, rule numbers and notifications.
class dump_json : public ::testing::Test {
 protected:
  // Dumps `stream_bytes` in `format`; returns its standard output.
  std::string dump(const std::string& stream_bytes, const std::string& options) {
    // The input is always named "s" and the output "out", so a second dump in the same test
    // replaces both. The returned string is a copy that outlives that.
    folder_.write("s", stream_bytes);
    // A nonfatal check: after a bad exit status the output is still read and returned, and the
    // caller's parse or comparisons fail as well.
    EXPECT_EQ(folder_.shell("\"$DUMP\" " + options + " s > out"), 0) << options;
    return folder_.read("out");
  }
  // Parses each line by itself, so a raw line feed inside a string would split an object and make
  // both halves throw. An empty line throws too.
  std::vector<json> jsonl(const std::string& stream_bytes, const std::string& options) {
    std::istringstream lines(dump(stream_bytes, "--format=jsonl " + options));
    std::vector<json> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
    return objects;
  }

  // Named after the running test, so that no two tests of this fixture share a folder. GoogleTest
  // sets the current test before it constructs the fixture, so the pointer is not null here.
  scratch_folder folder_{std::string("json-") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// Every byte a record text can hold: all but NUL.
std::string every_byte() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// Four messages, the first three in a file whose name needs escaping in both JSON and a URI. The
// empty name then takes the file away, so the fourth has none. Tests below rely on this order, on
// the count and on the fileless message being last.
const std::string hostile =
    stream(file("dir\\\"quoted\" %,:\x01.c") + message(1, "error \"q\" \\ \t\x1B[31m %s,:") +
           message(2, every_byte()) + message(3, "\xC3\xA9\xE9\x82\xFF") + file("") +
           message(4, "warning none"));

TEST_F(dump_json, jsonl_parses_under_every_encoding) {
  // Records 1 and 4 and the file name are ASCII, which these four encodings share, so one set of
  // expected values serves them all. Record 2, with every byte, has only to parse, and record 3
  // differs by encoding and is left to the next test.
  for (const char* encoding : {"utf-8", "latin1", "cp437", "cp850"}) {
    const std::vector<json> objects = jsonl(hostile, std::string("--encoding=") + encoding);
    // Fatal, because the lines below index up to objects[3], which a shorter vector does not have.
    ASSERT_EQ(objects.size(), 4u) << encoding;
    EXPECT_EQ(objects[0]["file"], "dir\\\"quoted\" %,:\x01.c");
    EXPECT_EQ(objects[0]["text"], "error \"q\" \\ \t\x1B[31m %s,:");
    EXPECT_EQ(objects[0]["line"], 1);
    EXPECT_EQ(objects[0]["column"], 1);
    EXPECT_EQ(objects[0]["severity"], "error");
    EXPECT_TRUE(objects[3]["file"].is_null());
    EXPECT_EQ(objects[3]["severity"], "warning");
  }
}

TEST_F(dump_json, texts_decoded_from_the_encoding) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct expectation {
    const char* encoding;
    std::string text;
  };
  for (const auto& e : {// E9 82 is the start of a three-byte sequence: one replacement.
                        // The record holds C3 A9 E9 82 FF. As UTF-8, C3 A9 is one character, the
                        // unfinished E9 82 gives one replacement and FF another. The single-byte
                        // encodings give five characters each: 82 is U+0082 in latin1 but U+00E9
                        // in cp437.
                        expectation{"utf-8", "\xC3\xA9" + fffd + fffd},
                        expectation{"latin1", "\xC3\x83\xC2\xA9\xC3\xA9\xC2\x82\xC3\xBF"},
                        expectation{"cp437", "\xE2\x94\x9C\xE2\x8C\x90\xCE\x98\xC3\xA9\xC2\xA0"}}) {
    const std::vector<json> objects = jsonl(hostile, std::string("-e ") + e.encoding);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[2]["text"].get<std::string>(), e.text) << e.encoding;
  }
}

TEST_F(dump_json, sarif_log_has_the_structure_code_scanning_reads) {
  const json log = json::parse(dump(hostile, "--format=sarif --encoding=cp850"));
  EXPECT_EQ(log["version"], "2.1.0");
  EXPECT_TRUE(log["$schema"].is_string());
  ASSERT_EQ(log["runs"].size(), 1u);
  // This and the references below point into log, which has to outlive them.
  const json& run = log["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "diagstream");
  // Three of the four messages: the fileless one is looked for among the notifications below.
  ASSERT_EQ(run["results"].size(), 3u);
  const json& first = run["results"][0];
  EXPECT_EQ(first["level"], "error");
  EXPECT_EQ(first["message"]["text"], "error \"q\" \\ \t\x1B[31m %s,:");
  const json& location = first["locations"][0]["physicalLocation"];
  // The backslash becomes a slash and the other special bytes become percent escapes. The name's
  // own percent sign turns into %25, or a reader undoing the escapes would take it for the start
  // of one.
  EXPECT_EQ(location["artifactLocation"]["uri"], "dir/%22quoted%22%20%25%2C%3A%01.c");
  EXPECT_EQ(location["region"]["startLine"], 1);
  EXPECT_EQ(location["region"]["startColumn"], 1);
  // Code scanning rejects a log with a result without a location.
  for (const json& result : run["results"]) {
    ASSERT_EQ(result["locations"].size(), 1u);
    EXPECT_TRUE(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].is_string());
    EXPECT_TRUE(result["message"]["text"].is_string());
    EXPECT_FALSE(result["message"]["text"].get<std::string>().empty());
  }
  // A message without a file is a notification of the run's invocation.
  ASSERT_EQ(run["invocations"].size(), 1u);
  const json& invocation = run["invocations"][0];
  // This speaks of the dump's own run, which succeeded, although the build it reports on had
  // errors.
  EXPECT_EQ(invocation["executionSuccessful"], true);
  ASSERT_EQ(invocation["toolExecutionNotifications"].size(), 1u);
  const json& notification = invocation["toolExecutionNotifications"][0];
  EXPECT_EQ(notification["level"], "warning");
  EXPECT_EQ(notification["message"]["text"], "warning none");
  EXPECT_FALSE(notification.contains("locations"));
}

TEST_F(dump_json, sarif_driver_and_rules_describe_themselves) {
  const json log = json::parse(dump(hostile, "--format=sarif"));
  const json& driver = log["runs"][0]["tool"]["driver"];
  // Checked before the comparison below, since two nulls would also compare equal.
  EXPECT_TRUE(driver["version"].is_string());
  EXPECT_EQ(driver["version"], driver["semanticVersion"]);
  const std::string uri = driver["informationUri"].get<std::string>();
  EXPECT_NE(uri.find("://"), std::string::npos) << uri;  // absolute
  std::vector<std::string> ids;
  for (const json& rule : driver["rules"]) {
    ids.push_back(rule["id"]);
    // The contains() calls come first in the condition because operator[] on a const object
    // requires the key to exist.
    for (const char* key : {"shortDescription", "fullDescription", "help"})
      EXPECT_TRUE(rule.contains(key) && rule[key].contains("text") &&
                  !rule[key]["text"].get<std::string>().empty())
          << rule["id"] << " " << key;
  }
  // The order matters as well as the content: results refer to rules by position, and rules made
  // for codes are numbered after these three, from 3 on.
  EXPECT_EQ(ids, (std::vector<std::string>{"error", "warning", "fatal"}));
  // SARIF has no level above error: a fatal error is one.
  EXPECT_EQ(driver["rules"][0]["defaultConfiguration"]["level"], "error");
  EXPECT_EQ(driver["rules"][1]["defaultConfiguration"]["level"], "warning");
  EXPECT_EQ(driver["rules"][2]["defaultConfiguration"]["level"], "error");
  // ruleIndex and ruleId name the same rule twice, so following the index has to lead to that id.
  for (const json& result : log["runs"][0]["results"])
    EXPECT_EQ(driver["rules"][result["ruleIndex"].get<std::size_t>()]["id"], result["ruleId"]);
}

// The level is the record's class: each result's level is its rule's, and
// what the text says does not count.
TEST_F(dump_json, every_format_takes_the_level_from_the_class) {
  // The first two texts begin with the opposite of their class and the third names no level, so a
  // level taken from the text would show.
  const std::string s =
      stream(file("a.c") + message(1, "error said", warning_class) +
             message(2, "warning said", error_class) + message(3, "Out of memory", fatal_class));
  const json sarif = json::parse(dump(s, "--format=sarif"));
  const json& results = sarif["runs"][0]["results"];
  ASSERT_EQ(results.size(), 3u);
  // Each pair is the expected ruleId and level. They differ for fatal, which keeps a rule of its
  // own but is written at level error.
  const char* levels[][2] = {{"warning", "warning"}, {"error", "error"}, {"fatal", "error"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i]["ruleId"], levels[i][0]) << i;
    EXPECT_EQ(results[i]["level"], levels[i][1]) << i;
  }
  // This local hides the fixture's jsonl(), so the lines are split and parsed here.
  std::vector<std::string> jsonl;
  std::istringstream lines(dump(s, "--format=jsonl"));
  for (std::string line; std::getline(lines, line);) jsonl.push_back(json::parse(line)["severity"]);
  EXPECT_EQ(jsonl, (std::vector<std::string>{"warning", "error", "fatal"}));
}

// A text that names its code is a result of that code's rule, one rule for
// each code a run names (after the levels' three, which the rest keep), and
// each result's index names its rule; a second FILE's run numbers its own.
TEST_F(dump_json, sarif_results_of_a_code_have_its_rule) {
  // Messages 1 and 4 name one option, once as -Wunused-variable and once as
  // -Werror=unused-variable, and must share a rule. The brackets in message 6 hold no option, so
  // it stays with the plain warning rule, as message 3 does with error.
  const std::string first =
      stream(file("a.c") + message(1, "warning: unused variable 'x' [-Wunused-variable]") +
             message(2, "warning C4996: 'strcpy': unsafe") + message(3, "error plain") +
             message(4, "error: unused variable 'y' [-Werror=unused-variable]", error_class) +
             message(5, "fatal error C1083: Cannot open include file", fatal_class) +
             message(6, "warning: see [in]"));
  const std::string second = stream(file("b.c") + message(7, "warning C4996: again"));
  folder_.write("one", first);
  folder_.write("two", second);
  ASSERT_EQ(folder_.shell("\"$DUMP\" --format=sarif one two > out"), 0);
  const json log = json::parse(folder_.read("out"));
  ASSERT_EQ(log["runs"].size(), 2u);
  // Returns a run's rule ids and its results' rule ids, both in document order, and checks each
  // index on the way. The checks are EXPECT because a fatal assertion cannot be used in a function
  // that returns a value.
  const auto ids = [](const json& run) {
    std::vector<std::string> rule_ids, result_rules;
    for (const json& rule : run["tool"]["driver"]["rules"]) rule_ids.push_back(rule["id"]);
    for (const json& result : run["results"]) {
      result_rules.push_back(result["ruleId"]);
      EXPECT_EQ(run["tool"]["driver"]["rules"][result["ruleIndex"].get<std::size_t>()]["id"],
                result["ruleId"]);
    }
    return std::pair(rule_ids, result_rules);
  };
  const auto [rules, results] = ids(log["runs"][0]);
  // New rules follow in the order their codes first appear: -Wunused-variable gets 3, C4996 gets 4
  // and C1083 gets 5.
  EXPECT_EQ(rules, (std::vector<std::string>{"error", "warning", "fatal", "-Wunused-variable",
                                             "C4996", "C1083"}));
  EXPECT_EQ(results, (std::vector<std::string>{"-Wunused-variable", "C4996", "error",
                                               "-Wunused-variable", "C1083", "warning"}));
  // The level is the class's, whatever the rule.
  EXPECT_EQ(log["runs"][0]["results"][3]["level"], "error");
  EXPECT_EQ(log["runs"][0]["results"][4]["level"], "error");
  for (const json& rule : log["runs"][0]["tool"]["driver"]["rules"])
    for (const char* key : {"shortDescription", "fullDescription", "help"})
      EXPECT_FALSE(rule[key]["text"].get<std::string>().empty()) << rule["id"] << " " << key;
  // C4996 had index 4 in the first run and has 3 here, being the only code of this run.
  const auto [second_rules, second_results] = ids(log["runs"][1]);
  EXPECT_EQ(second_rules, (std::vector<std::string>{"error", "warning", "fatal", "C4996"}));
  EXPECT_EQ(log["runs"][1]["results"][0]["ruleIndex"], 3);
}

// Hundreds of codes of up to 8 bytes, up to 16 and more, each its one rule: the numbering holds
// as its tables grow.
TEST_F(dump_json, sarif_rules_of_many_codes_keep_their_indexes) {
  std::string records = file("a.c");
  // The second round repeats the 300 codes of the first, so each must be found again and not
  // added. The three forms vary the length: C1000 has 5 bytes, -Wmid-1 to -Wmid-298 have 7 to 9,
  // and the long options 17 to 19.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 300; ++i)
      records += message(static_cast<std::uint16_t>(i + 1),
                         i % 3 == 0   ? "warning C" + std::to_string(1000 + i) + ": x"
                         : i % 3 == 1 ? "warning: x [-Wmid-" + std::to_string(i) + "]"
                                      : "warning: x [-Wa-long-option-" + std::to_string(i) + "]");
  const json log = json::parse(dump(stream(records), "--format=sarif"));
  const json& run = log["runs"][0];
  // The three level rules and 300 codes.
  ASSERT_EQ(run["tool"]["driver"]["rules"].size(), 303u);
  std::set<std::string> ids;
  for (const json& rule : run["tool"]["driver"]["rules"]) ids.insert(rule["id"]);
  // A set drops duplicates, so an equal size proves that no two rules share an id.
  EXPECT_EQ(ids.size(), 303u);
  ASSERT_EQ(run["results"].size(), 600u);
  for (std::size_t i = 0; i < 600; ++i) {
    const json& result = run["results"][i];
    // Result 0 has index 3 and result 299 has 302. Result 300 starts the second round and is back
    // at 3.
    EXPECT_EQ(result["ruleIndex"], 3 + i % 300) << i;
    EXPECT_EQ(run["tool"]["driver"]["rules"][result["ruleIndex"].get<std::size_t>()]["id"],
              result["ruleId"])
        << i;
  }
}

// A code is read from the text as decoded: UTF-7 writes brackets as "+AFs-"
// and "+AF0-".
TEST_F(dump_json, sarif_reads_the_code_of_the_decoded_text) {
  // In "+AFs--W" the first hyphen ends the encoded bracket and is dropped, and the second belongs
  // to the option. The raw bytes hold no bracket, so a search before decoding would find no code.
  const json log =
      json::parse(dump(stream(file("a.c") + message(1, "warning: x +AFs--Wunused-variable+AF0-")),
                       "--format=sarif --encoding=utf-7"));
  EXPECT_EQ(log["runs"][0]["results"][0]["ruleId"], "-Wunused-variable");
  EXPECT_EQ(log["runs"][0]["results"][0]["message"]["text"], "warning: x [-Wunused-variable]");
}

TEST_F(dump_json, sarif_without_messages_without_a_file_has_no_notifications) {
  // The only message has a file, so it becomes a result and leaves nothing to notify.
  const json log = json::parse(dump(stream(file("a.c") + message(1, "x")), "--format=sarif"));
  EXPECT_TRUE(log["runs"][0]["invocations"][0]["toolExecutionNotifications"].empty());
  EXPECT_EQ(log["runs"][0]["results"].size(), 1u);
}

TEST_F(dump_json, sarif_stays_a_document_when_the_stream_is_cut) {
  folder_.write("s", hostile.substr(0, hostile.size() - 20));
  // Run directly because dump() expects status 0. Standard output must still be a complete
  // document, or the parse below throws.
  EXPECT_EQ(folder_.shell("\"$DUMP\" --format=sarif s > out 2> err"), 1);
  const json log = json::parse(folder_.read("out"));
  // The cut falls in the last file record: three messages came before it.
  EXPECT_EQ(log["runs"][0]["results"].size(), 3u);
  // The run failed, and its invocation says why, as standard error does.
  const json& invocation = log["runs"][0]["invocations"][0];
  EXPECT_EQ(invocation["executionSuccessful"], false);
  // The failure is the only notification: the fileless message that would have been another is
  // lost with the cut.
  ASSERT_EQ(invocation["toolExecutionNotifications"].size(), 1u);
  EXPECT_EQ(invocation["toolExecutionNotifications"][0]["level"], "error");
  // Compared as a whole, so standard error holds this one line and nothing else.
  EXPECT_EQ("diagstream-dump: " +
                invocation["toolExecutionNotifications"][0]["message"]["text"].get<std::string>() +
                "\n",
            folder_.read("err"));
}

// The notification is the dump's own words and the FILE as named, which
// --encoding (the build's texts) does not decode.
TEST_F(dump_json, sarif_notification_is_the_error_line_under_every_encoding) {
  // The name holds a two-byte UTF-8 character. Decoding it as latin1 or cp437 would give two
  // characters, and the notification would no longer match standard error.
  const std::string name = "b\xC3\xB6se.msg";
  folder_.write(name, hostile.substr(0, hostile.size() - 20));
  // The empty entry runs the dump with no encoding option. Under utf-16le the record texts decode
  // to something else, but only the notification is compared.
  for (const char* encoding :
       {"", "--encoding=utf-16le", "--encoding=cp437", "--encoding=latin1"}) {
    EXPECT_EQ(folder_.shell(std::string("\"$DUMP\" --format=sarif ") + encoding + " " + name +
                            " > out 2> err"),
              1)
        << encoding;
    const json log = json::parse(folder_.read("out"));
    const json& notifications = log["runs"][0]["invocations"][0]["toolExecutionNotifications"];
    ASSERT_EQ(notifications.size(), 1u) << encoding;
    EXPECT_EQ("diagstream-dump: " + notifications[0]["message"]["text"].get<std::string>() + "\n",
              folder_.read("err"))
        << encoding;
  }
}

TEST_F(dump_json, examples_round_trip) {
  for (const char* name : {"keyword", "starred"}) {
    const std::string bytes = read_file(std::string(EXAMPLES_DIR) + "/" + name + ".stream");
    const std::vector<json> objects = jsonl(bytes, "");
    const json log = json::parse(dump(bytes, "--format=sarif"));
    // Without this, an example that gave no messages would pass the sum below as 0 equals 0.
    EXPECT_FALSE(objects.empty());
    const json& run = log["runs"][0];
    // JSON Lines has one object for each message, and SARIF puts each message in one of two
    // places, so the two sizes add up to the number of lines.
    EXPECT_EQ(run["results"].size() + run["invocations"][0]["toolExecutionNotifications"].size(),
              objects.size())
        << name;
  }
}

}  // namespace
}  // namespace diagstream::testing
