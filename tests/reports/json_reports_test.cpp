// GitLab Code Quality (codeclimate) and SARIF runs per FILE, read back with a
// real JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

using json = nlohmann::json;

class json_reports : public ::testing::Test {
 protected:
  json dump(const std::string& stream_bytes, const std::string& options) {
    folder_.write("s", stream_bytes);
    EXPECT_EQ(folder_.shell("\"$DUMP\" " + options + " s > out"), 0) << options;
    return json::parse(folder_.read("out"));
  }
  json codeclimate(const std::string& stream_bytes, const std::string& options = "") {
    return dump(stream_bytes, "--format=codeclimate " + options);
  }

  scratch_folder folder_{std::string("reports-") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// What GitLab reads of each issue: all of these, of these types.
void expect_code_quality_issue(const json& issue) {
  ASSERT_TRUE(issue.is_object()) << issue;
  EXPECT_TRUE(issue["description"].is_string()) << issue;
  EXPECT_FALSE(issue["description"].get<std::string>().empty()) << issue;
  EXPECT_TRUE(issue["check_name"].is_string()) << issue;
  EXPECT_TRUE(issue["fingerprint"].is_string()) << issue;
  const std::set<std::string> severities{"info", "minor", "major", "critical", "blocker"};
  EXPECT_TRUE(severities.count(issue["severity"].get<std::string>())) << issue;
  EXPECT_TRUE(issue["location"]["path"].is_string()) << issue;
  EXPECT_FALSE(issue["location"]["path"].get<std::string>().empty()) << issue;
  EXPECT_TRUE(issue["location"]["lines"]["begin"].is_number_integer()) << issue;
  EXPECT_GE(issue["location"]["lines"]["begin"].get<int>(), 1) << issue;
}

const std::string hostile =
    stream(message(9, "error before any file") + file("dir\\\"q\" %,:\x01\x1B[2J.c") +
           message(0, "warning \"q\" \\ \t\n\r\x7F\xE9") + message(65535, "", fatal_class) +
           file("") + message(3, "Undefined symbol", error_class));

TEST_F(json_reports, codeclimate_issues_have_what_gitlab_reads_under_every_encoding) {
  for (const char* encoding : {"utf-8", "latin1", "cp437"}) {
    const json issues = codeclimate(hostile, std::string("--encoding=") + encoding);
    ASSERT_TRUE(issues.is_array());
    ASSERT_EQ(issues.size(), 4u) << encoding;
    for (const json& issue : issues) expect_code_quality_issue(issue);
    // By the path rule: the backslash is a slash.
    EXPECT_EQ(issues[1]["location"]["path"], "dir/\"q\" %,:\x01\x1B[2J.c");
  }
}

TEST_F(json_reports, codeclimate_fields_per_case) {
  const json issues = codeclimate(hostile, "--encoding=latin1");
  struct issue_case {
    const char* path;
    int line;
    const char* severity;
    const char* check;
    const char* description;
  };
  const issue_case cases[] = {
      // A message without a file: the project itself, ".".
      {".", 9, "critical", "error", "error before any file"},
      // Line 0 is no position: the file's first line; the backslash a slash.
      {"dir/\"q\" %,:\x01\x1B[2J.c", 1, "minor", "warning", "warning \"q\" \\ \t\n\r\x7F\xC3\xA9"},
      // An empty text is described by its level.
      {"dir/\"q\" %,:\x01\x1B[2J.c", 65535, "blocker", "fatal", "fatal"},
      // The level is the class's, whatever the text begins with.
      {".", 3, "critical", "error", "Undefined symbol"},
  };
  ASSERT_EQ(issues.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& issue = issues[i];
    EXPECT_EQ(issue["location"]["path"], cases[i].path) << i;
    EXPECT_EQ(issue["location"]["lines"]["begin"], cases[i].line) << i;
    EXPECT_EQ(issue["severity"], cases[i].severity) << i;
    EXPECT_EQ(issue["check_name"], cases[i].check) << i;
    EXPECT_EQ(issue["description"], cases[i].description) << i;
  }
}

// The check is the code a text names, the level where it names none.
TEST_F(json_reports, codeclimate_check_is_the_code_of_the_text) {
  const json issues = codeclimate(
      stream(file("a.c") + message(1, "warning: unused variable 'x' [-Wunused-variable]") +
             message(2, "error: unused variable 'y' [-Werror,-Wunused-variable]", error_class) +
             message(3, "warning: use nullptr [modernize-use-nullptr]") +
             message(4, "error LNK2019: unresolved external symbol") +
             message(5, "warning: see [with T = int]") + message(6, "Out of memory", fatal_class)));
  std::vector<std::string> checks;
  for (const json& issue : issues) {
    expect_code_quality_issue(issue);
    checks.push_back(issue["check_name"]);
  }
  EXPECT_EQ(checks,
            (std::vector<std::string>{"-Wunused-variable", "-Wunused-variable",
                                      "modernize-use-nullptr", "LNK2019", "warning", "fatal"}));
}

TEST_F(json_reports, codeclimate_fingerprints_follow_the_finding_not_its_line) {
  const std::string before = stream(
      file("a.c") + message(10, "warning w") + message(20, "warning w") + message(30, "error e") +
      file("b.c") + message(10, "warning w") + message(40, "Undefined"));
  // The same findings after lines moved.
  const std::string after = stream(file("a.c") + message(12, "warning w") +
                                   message(25, "warning w") + message(31, "error e") + file("b.c") +
                                   message(11, "warning w") + message(44, "Undefined"));
  const json first = codeclimate(before), second = codeclimate(after);
  ASSERT_EQ(first.size(), 5u);
  std::set<std::string> fingerprints;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i]["fingerprint"], second[i]["fingerprint"]) << i;
    fingerprints.insert(first[i]["fingerprint"].get<std::string>());
  }
  // A repeat, another file, another text: each its own fingerprint.
  EXPECT_EQ(fingerprints.size(), 5u);
  // The level is not: a warning made an error by -Werror is the same
  // finding, as --baseline finds it updated.
  const json raised = codeclimate(stream(
      file("a.c") + message(10, "warning w") + message(20, "warning w") + message(30, "error e") +
      file("b.c") + message(10, "warning w") + message(40, "Undefined", error_class)));
  EXPECT_EQ(raised[0]["fingerprint"], first[0]["fingerprint"]);
  EXPECT_EQ(raised[4]["fingerprint"], first[4]["fingerprint"]);
  // The same line again (a header's warning for each translation unit) is
  // the same finding, with the same fingerprint.
  const json repeated = codeclimate(stream(file("a.c") + message(10, "warning w") +
                                           message(20, "warning w") + message(10, "warning w")));
  EXPECT_EQ(repeated[2]["fingerprint"], repeated[0]["fingerprint"]);
  EXPECT_NE(repeated[1]["fingerprint"], repeated[0]["fingerprint"]);
  // And the same from another input encoding: the bytes count, not the decoding.
  EXPECT_EQ(codeclimate(before, "--encoding=cp437")[3]["fingerprint"], first[3]["fingerprint"]);
}

// The same file spelt another way by another build (a Windows agent, another
// checkout folder, MSBuild's node prefix) is the same file: one path, and so
// one fingerprint, in GitLab's comparison of the two reports.
TEST_F(json_reports, codeclimate_names_a_file_one_way_however_a_build_spells_it) {
  const char* const spellings[] = {"lib/net/s.c",          "lib\\net\\s.c",   "./lib/net/s.c",
                                   "/ci/calc/lib/net/s.c", "1>lib\\net\\s.c", "  lib/net/s.c "};
  std::set<std::string> paths, fingerprints;
  for (const char* name : spellings) {
    const json issues =
        codeclimate(stream(file(name) + message(7, "warning unused x")), "--root=/ci/calc");
    ASSERT_EQ(issues.size(), 1u) << name;
    expect_code_quality_issue(issues[0]);
    paths.insert(issues[0]["location"]["path"].get<std::string>());
    fingerprints.insert(issues[0]["fingerprint"].get<std::string>());
  }
  EXPECT_EQ(paths, std::set<std::string>{"lib/net/s.c"});
  EXPECT_EQ(fingerprints.size(), 1u);
  // Outside the root a name stays absolute; the root is given with a slash or none.
  for (const char* root : {"--root=/ci/calc/", "--root=/ci/calc", "--root=/ci/calc/../calc"}) {
    const json other = codeclimate(stream(file("/ci/calcium/y.c") + message(1, "warning w") +
                                          file("/ci/calc/z.c") + message(2, "warning w")),
                                   root);
    EXPECT_EQ(other[0]["location"]["path"], "/ci/calcium/y.c") << root;
    EXPECT_EQ(other[1]["location"]["path"], "z.c") << root;
  }
  // A relative root is taken under the working directory (the scratch folder).
  const json here =
      codeclimate(stream(file(folder_.path().string() + "/sub/x.c") + message(1, "warning w")),
                  "--root=sub");
  EXPECT_EQ(here[0]["location"]["path"], "x.c");
  // By default the root is the working directory.
  const json by_default =
      codeclimate(stream(file(folder_.path().string() + "/sub/x.c") + message(1, "warning w")));
  EXPECT_EQ(by_default[0]["location"]["path"], "sub/x.c");
}

// SARIF: a relative name is under %SRCROOT%, which each run names as the root;
// an absolute one outside the root is a file: URI of its own.
TEST_F(json_reports, sarif_names_relative_files_under_srcroot) {
  const std::string spelt =
      stream(file("   d.c") + message(1, "warning w") + file("/ci/calc/lib/x.c") +
             message(2, "warning w") + file("/usr/include/a.h") + message(3, "warning w") +
             file("C:\\work\\x.c") + message(4, "warning w"));
  struct root_case {
    const char* option;
    const char* root_uri;
    const char* drive_uri;  // of C:\work\x.c
  };
  for (const root_case& c :
       {root_case{"--root=/ci/calc", "file:///ci/calc/", "file:///C:/work/x.c"},
        root_case{"--root='C:\\work'", "file:///C:/work/", "x.c"}}) {
    const json log = dump(spelt, std::string("--format=sarif ") + c.option);
    const json& run = log["runs"][0];
    EXPECT_EQ(run["originalUriBaseIds"], json({{"%SRCROOT%", {{"uri", c.root_uri}}}})) << c.option;
    std::vector<json> artifacts;
    for (const json& result : run["results"])
      artifacts.push_back(result["locations"][0]["physicalLocation"]["artifactLocation"]);
    ASSERT_EQ(artifacts.size(), 4u);
    EXPECT_EQ(artifacts[0], json({{"uri", "d.c"}, {"uriBaseId", "%SRCROOT%"}})) << c.option;
    const bool posix_root = c.root_uri == std::string("file:///ci/calc/");
    EXPECT_EQ(artifacts[1], posix_root ? json({{"uri", "lib/x.c"}, {"uriBaseId", "%SRCROOT%"}})
                                       : json({{"uri", "file:///ci/calc/lib/x.c"}}))
        << c.option;
    EXPECT_EQ(artifacts[2], json({{"uri", "file:///usr/include/a.h"}})) << c.option;
    EXPECT_EQ(artifacts[3]["uri"], c.drive_uri) << c.option;
  }
}

TEST_F(json_reports, codeclimate_fingerprints_of_thousands_of_findings_stay_distinct) {
  // Enough findings that the table of repeats grows several times.
  std::string records, moved;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "warning w" + std::to_string(i % 1500);
    records += message(static_cast<std::uint16_t>(i + 1), text);
    moved += message(static_cast<std::uint16_t>(i + 7), text);
  }
  const json first = codeclimate(stream(file("a.c") + records));
  const json second = codeclimate(stream(file("a.c") + moved));
  ASSERT_EQ(first.size(), 3000u);
  std::set<std::string> fingerprints;
  for (std::size_t i = 0; i < first.size(); ++i) {
    fingerprints.insert(first[i]["fingerprint"].get<std::string>());
    EXPECT_EQ(first[i]["fingerprint"], second[i]["fingerprint"]) << i;
  }
  EXPECT_EQ(fingerprints.size(), 3000u);
}

TEST_F(json_reports, codeclimate_stays_a_document_for_empty_and_cut_streams) {
  EXPECT_EQ(codeclimate(stream(file("a.c"))), json::array());
  folder_.write("cut", hostile.substr(0, hostile.size() - 3));
  EXPECT_EQ(folder_.shell("\"$DUMP\" --format=codeclimate cut > out 2> err"), 1);
  const json issues = json::parse(folder_.read("out"));
  ASSERT_EQ(issues.size(), 3u);
  for (const json& issue : issues) expect_code_quality_issue(issue);
}

TEST_F(json_reports, several_files_one_array_and_one_sarif_run_each) {
  folder_.write("one", stream(file("a.c") + message(1, "error x") + message(2, "warning y")));
  folder_.write("two", stream(file("b.c") + message(3, "note z")));
  folder_.write("cut", header() + file("c.c") + message(4, "warning cut"));
  EXPECT_EQ(folder_.shell("\"$DUMP\" --format=sarif one cut two > out 2> err"), 1);
  const json log = json::parse(folder_.read("out"));
  ASSERT_EQ(log["runs"].size(), 3u);
  EXPECT_EQ(log["runs"][0]["results"].size(), 2u);
  EXPECT_EQ(log["runs"][1]["results"].size(), 1u);
  EXPECT_EQ(log["runs"][2]["results"].size(), 1u);
  EXPECT_EQ(log["runs"][2]["results"][0]["message"]["text"], "note z");
  // Only the cut FILE's run failed, and says why.
  EXPECT_EQ(log["runs"][0]["invocations"][0]["executionSuccessful"], true);
  EXPECT_EQ(log["runs"][1]["invocations"][0]["executionSuccessful"], false);
  EXPECT_EQ(log["runs"][1]["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
            "cut: malformed stream at byte 33: no end record");
  EXPECT_EQ(log["runs"][2]["invocations"][0]["executionSuccessful"], true);
  for (const json& run : log["runs"]) EXPECT_EQ(run["tool"]["driver"]["name"], "diagstream");
  // Code scanning takes one run per category: each FILE's run has its own,
  // named after the FILE; a repeated FILE is told apart by its place.
  EXPECT_EQ(log["runs"][0]["automationDetails"]["id"], "diagstream/one/");
  EXPECT_EQ(log["runs"][1]["automationDetails"]["id"], "diagstream/cut/");
  EXPECT_EQ(log["runs"][2]["automationDetails"]["id"], "diagstream/two/");
  EXPECT_EQ(folder_.shell("\"$DUMP\" --format=sarif one one - < one > out"), 0);
  const json repeated = json::parse(folder_.read("out"));
  EXPECT_EQ(repeated["runs"][1]["automationDetails"]["id"], "diagstream/one#2/");
  EXPECT_EQ(repeated["runs"][2]["automationDetails"]["id"], "diagstream/standard-input/");
  // One FILE: one run, its category left to the upload.
  EXPECT_EQ(folder_.shell("\"$DUMP\" --format=sarif one > out"), 0);
  EXPECT_FALSE(json::parse(folder_.read("out"))["runs"][0].contains("automationDetails"));

  EXPECT_EQ(folder_.shell("\"$DUMP\" --format=codeclimate one two > out"), 0);
  const json issues = json::parse(folder_.read("out"));
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[2]["location"]["path"], "b.c");
}

TEST_F(json_reports, codeclimate_of_the_examples) {
  for (const char* name : {"keyword", "starred"}) {
    const std::string example = std::string(EXAMPLES_DIR) + "/" + name + ".txt";
    ASSERT_EQ(folder_.shell("\"$DIAGSTREAM\" < '" + example +
                            "' | \"$DUMP\" --format=codeclimate > out"),
              0);
    const json issues = json::parse(folder_.read("out"));
    EXPECT_FALSE(issues.empty()) << name;
    for (const json& issue : issues) expect_code_quality_issue(issue);
    if (std::string(name) == "starred") {
      // Each at its prefix's level: *Warning* minor, **Error** critical, **Fatal** blocker.
      std::vector<std::string> severities;
      for (const json& issue : issues) severities.push_back(issue["severity"]);
      EXPECT_EQ(severities, (std::vector<std::string>{"minor", "minor", "critical", "blocker"}));
    }
  }
}

}  // namespace
}  // namespace diagstream::testing
