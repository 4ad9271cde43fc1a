"""The git scenario the baseline suites share: a small C project in a real git
repository, two commits, the build log a compiler prints for each, both logs
through the real filter and `git diff -M` between the commits.

Between the commits: lines inserted above warnings (they move), src/util.c
renamed with `git mv` to src/common/util.c (its warning moves with it), a
warning fixed, one added, a file deleted and one added, a text that occurs at
3 lines of src/parse.c in the first build and at 5 in the second (2 new), a
header's warning printed once per translation unit (4 times, then 3), and a
warning that became an error under /WX (the same text: updated).

The logs are MSBuild's: `N>FILE(LINE): warning CODE: TEXT`, backslashes and
node prefixes included, and one file as ` : ` with slashes; a compiler's
`note:` lines are in them too, which the filter drops. Each message's line is
found from a snippet of its source line, so the line numbers cannot drift from
the committed files."""

import os
import subprocess

CONFIG_H = ["#define MAX 16", "/* the limit callers expect */", "#define MAX 100"]

MAIN_C_1 = [
    "/* calc: the command line */",
    '#include "config.h"',
    "",
    "int main(void) {",
    "    int tmp;",
    "    int x = 0;",
    "    {",
    "        int y = 1;",
    "        (void)y;",
    "        int x = 2;",
    "        (void)x;",
    "        int narrow = 1L << 40;",
    "        (void)narrow;",
    "    }",
    "    x += 1;",
    "    x *= 2;",
    "    x -= 3;",
    "    x /= 4;",
    "    x %= 5;",
    "    helper();",
    "    return x;",
    "}",
]
# Three lines above every warning, helper() replaced, a variable added.
MAIN_C_2 = (MAIN_C_1[:2] + ['#include "util.h"', "", "/* counts the runs */"] + MAIN_C_1[2:19]
            + ["    util_helper(x);", "    int count = 0;"] + MAIN_C_1[20:])


def parse_c(second: bool):
    """The comparisons at 10, 20 and 30 of the first commit; the second inserts
    one after line 14 (a new one, at 15) and eight lines after line 29, the
    first of them another new one (31), which moves line 30 to 39."""
    lines = ["/* calc: the parser */", '#include "config.h"', "",
             "int parse(const int *v, unsigned n) {", "    int total = 0;"]
    comparisons = {10: "total", 20: "v[0]", 30: "v[1]"}
    for number in range(6, 31):
        if number in comparisons:
            lines.append(f"    if ({comparisons[number]} < n) total += {number};")
        else:
            lines.append(f"    total += v[{number}];")
        if second and number == 14:
            lines.append("    if (v[2] < n) total -= 1;")
        if second and number == 29:
            lines.append("    if (v[3] < n) total -= 2;")
            lines.extend(f"    total ^= v[{k}];" for k in range(7))
    return lines + ["    return total;", "}"]


UTIL_C_1 = [
    "/* calc: helpers */",
    "",
    "int util_twice(int v) {",
    "    return v * 2;",
    "}",
    "",
    "void util_helper(int n) {",
    "}",
    "",
    "int util_half(int v) {",
    "    return v / 2;",
    "}",
]
# Renamed, and the header included above the warning.
UTIL_C_2 = UTIL_C_1[:1] + ['#include "config.h"'] + UTIL_C_1[1:]

LEGACY_C = ["/* calc: the old input */", '#include "config.h"', "#include <stdio.h>",
            "char *read_line(char *b) { return gets(b); }"]
EXTRA_C = ["/* calc: sizes */", '#include "config.h"', "",
           "size_t extra_size(void) { return MAX; }"]

COMMIT_1 = {"include/config.h": CONFIG_H, "src/main.c": MAIN_C_1,
            "src/parse.c": parse_c(False), "src/util.c": UTIL_C_1,
            "src/legacy.c": LEGACY_C}
COMMIT_2 = {"include/config.h": CONFIG_H, "src/main.c": MAIN_C_2,
            "src/parse.c": parse_c(True), "src/common/util.c": UTIL_C_2,
            "src/extra.c": EXTRA_C}

REDEFINED = ("include/config.h", "#define MAX 100", "warning C4005: 'MAX': macro redefinition")
PREVIOUS = ("include/config.h", "#define MAX 16", "note: see previous definition of 'MAX'")
COMPARISON = "warning C4018: '<': signed/unsigned mismatch"
CONVERSION = "C4244: 'initializing': conversion from 'long' to 'int', possible loss of data"


def _main_messages(second: bool):
    shadow = "warning C4456: declaration of 'x' hides previous local declaration at line {}"
    out = [REDEFINED, PREVIOUS,
           ("src/main.c", "int tmp;", "warning C4101: 'tmp': unreferenced local variable"),
           ("src/main.c", "int x = 2;", shadow.format("@int x = 0;")),
           ("src/main.c", "int narrow", ("error " if second else "warning ") + CONVERSION)]
    if second:
        out.append(("src/main.c", "int count",
                    "warning C4189: 'count': local variable is initialized but not referenced"))
    else:
        out.append(("src/main.c", "helper();",
                    "warning C4013: 'helper' undefined; assuming extern returning int"))
    return out


def _parse_messages(second: bool):
    snippets = ["total < n", "v[2] < n", "v[0] < n", "v[3] < n", "v[1] < n"]
    if not second:
        snippets = [s for s in snippets if s not in ("v[2] < n", "v[3] < n")]
    return [REDEFINED, PREVIOUS] + [("src/parse.c", s, COMPARISON) for s in snippets]


# Each build: its translation units in order, each (its chatter, the name its
# lines give a file as "N>NAME(LINE): " (True) or "NAME(LINE) : " (False),
# its messages as (file, snippet of its line, text)).
BUILD_1 = [
    ("main.c", True, _main_messages(False)),
    ("parse.c", True, _parse_messages(False)),
    ("util.c", False, [("src/util.c", "void util_helper",
                        "warning C4100: 'n': unreferenced formal parameter")]),
    ("legacy.c", True, [REDEFINED, PREVIOUS, ("src/legacy.c", "gets(b)",
                        "warning C4996: 'gets': This function or variable may be unsafe.")]),
]
BUILD_2 = [
    ("main.c", True, _main_messages(True)),
    ("parse.c", True, _parse_messages(True)),
    ("util.c", False, [REDEFINED, PREVIOUS, ("src/common/util.c", "void util_helper",
                                             "warning C4100: 'n': unreferenced formal parameter")]),
    ("extra.c", True, [REDEFINED, PREVIOUS,
                       ("src/extra.c", "size_t", "error C2061: syntax error: identifier 'size_t'")]),
]


def line_of(files, path, snippet):
    found = [n for n, line in enumerate(files[path], 1) if snippet in line]
    if len(found) != 1:
        raise ValueError(f"{snippet!r} is on {len(found)} lines of {path}, not on one")
    return found[0]


def build_log(files, build, node: int, skip=()) -> bytes:
    """What MSBuild prints for `build` of `files` (the translation units in
    `skip` left out)."""
    out = [f"{node}>------ Build started: Project: calc, Configuration: Release x64 ------"]
    for unit, msbuild, messages in build:
        if unit in skip:
            continue
        out.append(f"{node}>{unit}" if msbuild else f"Compiling {unit}")
        for path, snippet, text in messages:
            # "@SNIPPET" in a text is the line of that snippet (a note's position).
            if "@" in text:
                head, _, tail = text.partition("@")
                text = head + str(line_of(files, path, tail))
            line = line_of(files, path, snippet)
            if msbuild:
                out.append(f"{node}>{path.replace('/', chr(92))}({line}): {text}")
            else:
                out.append(f"{path}({line}) : {text}")
    out.append(f"{node}>Done building project \"calc.vcxproj\".")
    return ("\r\n".join(out) + "\r\n").encode()


# What the comparison of the second build with the first must find, with the
# diff: each current message (file, line, level, state) in the order of the
# log, then each fixed finding (file, line, level) in the baseline's order.
EXPECTED_MESSAGES = [
    ("include/config.h", 3, "warning", "unchanged"),
    ("src/main.c", 8, "warning", "unchanged"),
    ("src/main.c", 13, "warning", "unchanged"),
    ("src/main.c", 15, "error", "updated"),
    ("src/main.c", 24, "warning", "new"),
    ("include/config.h", 3, "warning", "unchanged"),
    ("src/parse.c", 10, "warning", "unchanged"),
    ("src/parse.c", 15, "warning", "new"),
    ("src/parse.c", 21, "warning", "unchanged"),
    ("src/parse.c", 31, "warning", "new"),
    ("src/parse.c", 39, "warning", "unchanged"),
    ("include/config.h", 3, "warning", "unchanged"),
    ("src/common/util.c", 8, "warning", "unchanged"),
    ("include/config.h", 3, "warning", "unchanged"),
    ("src/extra.c", 4, "error", "new"),
]
EXPECTED_FIXED = [("src/main.c", 20, "warning"), ("src/legacy.c", 4, "warning")]
SUMMARY = ("diagstream-dump: 4 new (1 error, 3 warnings), 2 fixed, 1 updated, 7 unchanged "
           "against old.stream")
# Without the diff the rename is not known: the renamed file's warning is a
# fixed one and a new one.
SUMMARY_WITHOUT_DIFF = ("diagstream-dump: 5 new (1 error, 4 warnings), 3 fixed, 1 updated, "
                        "6 unchanged against old.stream")
# Messages kept by --changed (no baseline), as (file, line).
CHANGED = {
    "added": [("src/main.c", 24), ("src/parse.c", 15), ("src/parse.c", 31), ("src/extra.c", 4)],
    "hunk": [("src/main.c", 8), ("src/main.c", 24), ("src/parse.c", 15), ("src/parse.c", 31),
             ("src/parse.c", 39), ("src/extra.c", 4)],
    "file": [(f, n) for f, n, _, _ in EXPECTED_MESSAGES if f != "include/config.h"],
}


def git(repo, *args, **kwargs):
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, **kwargs)


def git_environment():
    """git alone, whatever the machine's configuration says."""
    env = dict(os.environ)
    env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, GIT_AUTHOR_NAME="Dev",
               GIT_AUTHOR_EMAIL="dev@example.org", GIT_COMMITTER_NAME="Dev",
               GIT_COMMITTER_EMAIL="dev@example.org", GIT_AUTHOR_DATE="2026-01-01T00:00:00Z",
               GIT_COMMITTER_DATE="2026-01-01T00:00:00Z")
    return env


def write_tree(repo, files):
    for path, lines in files.items():
        full = os.path.join(repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")


MAKEFILE = "# The build prints the compiler's output for this commit.\nall:\n\t@cat \"$(BUILD_LOG)\"\n"


class Scenario:
    """The repository at work/repo (main at the first commit, branch change at
    the second), the logs and streams of both builds and the patch, in work."""

    def __init__(self, work, filter_program):
        self.work = work
        self.repo = os.path.join(work, "repo")
        os.makedirs(self.repo)
        os.environ.update(git_environment())
        git(self.repo, "init", "-q", "-b", "main")
        write_tree(self.repo, COMMIT_1)
        with open(os.path.join(self.repo, "Makefile"), "w") as f:
            f.write(MAKEFILE)
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "calc")
        self.commit_1 = git(self.repo, "rev-parse", "HEAD", text=True).stdout.strip()
        git(self.repo, "checkout", "-q", "-b", "change")
        os.makedirs(os.path.join(self.repo, "src/common"))
        git(self.repo, "mv", "src/util.c", "src/common/util.c")
        git(self.repo, "rm", "-q", "src/legacy.c")
        write_tree(self.repo, {p: l for p, l in COMMIT_2.items()})
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "calc: helpers moved, sizes added")
        self.commit_2 = git(self.repo, "rev-parse", "HEAD", text=True).stdout.strip()
        self.filter = filter_program
        self.logs = {"old": build_log(COMMIT_1, BUILD_1, 1), "new": build_log(COMMIT_2, BUILD_2, 2),
                     "new-no-extra": build_log(COMMIT_2, BUILD_2, 2, skip={"extra.c"})}
        for name, log in self.logs.items():
            with open(self.path(name + ".log"), "wb") as f:
                f.write(log)
            with open(self.path(name + ".stream"), "wb") as f:
                f.write(self.filtered(log))
        with open(self.path("change.patch"), "wb") as f:
            f.write(git(self.repo, "diff", "-M", self.commit_1, self.commit_2).stdout)

    def path(self, name):
        return os.path.join(self.work, name)

    def filtered(self, log: bytes) -> bytes:
        return subprocess.run([self.filter], input=log, capture_output=True, check=True).stdout
