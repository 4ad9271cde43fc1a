"""diagstream-dump --baseline and --diff on the git scenario (scenario.py), each
format read by the program that reads it:

  comparison   jsonl and codeclimate by Python's json: every message's state,
               the fixed findings, --summary, --fail-on, --new-only,
               --changed, a baseline through a pipe, and the errors of a
               missing or malformed baseline or patch
  sarif        the SARIF multitool (npm) validates it; baselineState of each result
  github       @actions/core (npm) writes the same annotation for each new finding
  checkstyle   xmllint with the checkstyle DTD
  markdown     cmark-gfm, GitHub's extensions
  html         headless Chromium's DOM
  recipes      the README's CI recipes, run as written with stubbed CI pieces

Usage: baseline_test.py PART --filter PROGRAM --dump PROGRAM --work DIR
       [--npm DIR]
Exit status: 0 passed, 1 failed, 77 the program PART needs is absent."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "reports"))
import scenario as sc  # noqa: E402
import report_cases as cases  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("part")
parser.add_argument("--filter", required=True)
parser.add_argument("--dump", required=True)
parser.add_argument("--work", required=True)
parser.add_argument("--npm", default="")
args = parser.parse_args()
args.filter, args.dump = os.path.abspath(args.filter), os.path.abspath(args.dump)
args.npm = os.path.abspath(args.npm) if args.npm else ""


def skip(why):
    print(f"SKIPPED: {why}; `tools/install-deps --tests` installs it")
    sys.exit(77)


def need(program, package):
    return shutil.which(program) or skip(f"{program} not found (Debian package {package})")


def npm_package(name):
    need("node", "nodejs")
    folder = os.path.join(args.npm, "node_modules", name)
    if not args.npm or not os.path.isdir(folder):
        skip(f"npm package {name} is not installed in {args.npm or 'build/clients-npm'}")
    return folder


if not shutil.which("git"):
    print("SKIPPED: git not found (Debian package git): `sudo apt-get install git` enables this test")
    sys.exit(77)
failures, checks = [], 0


def read_pending():
    """pending.txt: what the dump does not get right yet, one check a line as
    `PART: CHECK  ## WHY` (CHECK the start of a check's name). Such a check is
    expected to fail (XFAIL); once it passes, the run fails (XPASS) until its
    line is taken away."""
    marks = {}
    with open(os.path.join(HERE, "pending.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                part, _, rest = line.partition(": ")
                what, _, why = rest.partition("  ## ")
                if part == args.part:
                    marks[what.strip()] = why.strip()
    return marks


pending = read_pending()
pending_failed = set()


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        mark = next((m for m in pending if what.startswith(m)), None)
        if mark is not None:
            pending_failed.add(mark)
            print(f"XFAIL ({pending[mark]}):", what)
        else:
            failures.append(what)
            print("FAILED:", what)


def equal(got, expected, what):
    check(got == expected, f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def finish():
    for mark, why in pending.items():
        if mark not in pending_failed:
            failures.append(f"XPASS {mark}: passes now; take its line out of pending.txt ({why})")
            print("FAILED:", failures[-1])
    if failures:
        print(f"{len(failures)} of {checks} checks failed")
        sys.exit(1)
    print(f"all {checks} checks passed" + (f", {len(pending_failed)} pending ones failed as expected"
                                          if pending_failed else ""))
    sys.exit(0)


shutil.rmtree(args.work, ignore_errors=True)
os.makedirs(args.work)
s = sc.Scenario(args.work, args.filter)
COMPARE = ["--baseline=old.stream", "--diff=change.patch"]


def dump(*options, status=0, stdin=None, pass_fds=()):
    """diagstream-dump OPTIONS in the scenario's folder; it must exit with status."""
    run = subprocess.run([args.dump, *options], cwd=s.work, capture_output=True, stdin=stdin,
                         pass_fds=pass_fds)
    equal(run.returncode, status, f"exit status of diagstream-dump {' '.join(options)} "
                                  f"(stderr: {run.stderr.decode(errors='replace').strip()})")
    return run


def clean(name):
    """The name the formats that clean paths show for a name of these logs
    (node prefix and backslashes), to compare jsonl's names, which are the
    stream's, with the expected ones."""
    return re.sub(r"^\d+>", "", name).replace("\\", "/")


def jsonl(*options, status=0):
    rows = [json.loads(line) for line in dump("--format=jsonl", *options, status=status)
            .stdout.decode().splitlines()]
    return rows


def states(rows):
    return [(clean(r["file"]), r["line"], r["severity"], r["baseline"]) for r in rows]


def summary_of(run):
    lines = run.stderr.decode().splitlines()
    return lines[-1] if lines else ""


# Where each expected message stands in the baseline, for the ones paired.
NEW = [(f, n) for f, n, _, state in sc.EXPECTED_MESSAGES if state == "new"]
FIXED = [(f, n) for f, n, _ in sc.EXPECTED_FIXED]


def part_comparison():
    rows = jsonl(*COMPARE, "new.stream")
    check(all(list(r)[-1] == "baseline" for r in rows), "jsonl: baseline is the last field")
    expected = [m for m in sc.EXPECTED_MESSAGES] + [(f, n, lv, "absent") for f, n, lv in sc.EXPECTED_FIXED]
    equal(states(rows), expected, "jsonl with --baseline and --diff: each message's state, then the fixed")

    # The summary, with the diff and without (the rename then unknown).
    equal(summary_of(dump("--summary", *COMPARE, "--format=jsonl", "new.stream")), sc.SUMMARY,
          "--summary with --diff")
    equal(summary_of(dump("--summary", "--baseline=old.stream", "--format=jsonl", "new.stream")),
          sc.SUMMARY_WITHOUT_DIFF, "--summary without --diff")
    without = jsonl("--baseline=old.stream", "new.stream")
    equal([(clean(r["file"]), r["line"]) for r in without if r["baseline"] == "absent"],
          [("src/main.c", 20), ("src/util.c", 7), ("src/legacy.c", 4)],
          "without --diff the renamed file's warning is fixed")
    check(("src/common/util.c", 8, "warning", "new") in states(without),
          "without --diff the renamed file's warning is new")

    # The gate counts new findings only; the same build as its own baseline passes.
    gates = [
        (["--fail-on=warning", *COMPARE, "new.stream"], 4),
        (["--fail-on=error", *COMPARE, "new.stream"], 4),  # src/extra.c's error is new
        (["--fail-on=fatal", *COMPARE, "new.stream"], 0),
        # The one error left is the warning turned into one: updated, not new.
        (["--fail-on=error", *COMPARE, "new-no-extra.stream"], 0),
        (["--fail-on=error", "new-no-extra.stream"], 4),
        (["--fail-on=warning", "--baseline=new.stream", "new.stream"], 0),
        (["--fail-on=warning", "new.stream"], 4),
        (["--fail-on=warning", "--baseline=old.stream", "old.stream"], 0),
    ]
    for options, status in gates:
        dump("--format=jsonl", *options, status=status)
    same = dump("--summary", "--fail-on=warning", "--baseline=new.stream", "--format=jsonl",
                "new.stream")
    equal(summary_of(same), "diagstream-dump: 0 new, 0 fixed, 12 unchanged against new.stream",
          "summary against the same build")

    # --new-only, and the rows it leaves out.
    new_only = jsonl("--new-only", *COMPARE, "new.stream")
    equal(states(new_only), [m for m in sc.EXPECTED_MESSAGES if m[3] == "new"], "jsonl --new-only")

    # The line forms write the new findings only too.
    for form in ("text", "gcc"):
        lines = dump(f"--format={form}", "--new-only", *COMPARE, "new.stream").stdout.decode().splitlines()
        located_lines = [re.match(r"(.*?):(\d+):1: ", line) for line in lines]
        equal([(clean(m[1]), int(m[2])) if m else line for m, line in zip(located_lines, lines)],
              NEW, f"{form} --new-only")

    # --changed without a baseline: the messages the change touched.
    for mode, kept in sc.CHANGED.items():
        got = jsonl("--diff=change.patch", f"--changed={mode}", "new.stream")
        equal([(clean(r["file"]), r["line"]) for r in got], kept, f"--changed={mode}")
        check(all("baseline" not in r for r in got), f"--changed={mode}: no baseline field without --baseline")
    # With a baseline: the messages and the fixed findings within hunks.
    got = jsonl("--changed=hunk", *COMPARE, "new.stream")
    equal(states(got), [m for m in sc.EXPECTED_MESSAGES if m[:2] in sc.CHANGED["hunk"]]
          + [(f, n, lv, "absent") for f, n, lv in sc.EXPECTED_FIXED],
          "--changed=hunk with a baseline")

    # A baseline through a pipe reads as one from a file.
    read_end, write_end = os.pipe()
    with open(s.path("old.stream"), "rb") as f:
        old = f.read()
    writer = threading.Thread(target=lambda: (os.write(write_end, old), os.close(write_end)))
    writer.start()
    piped = dump("--summary", f"--baseline=/dev/fd/{read_end}", "--diff=change.patch",
                 "--format=jsonl", "new.stream", pass_fds=(read_end,))
    writer.join()
    os.close(read_end)
    equal(summary_of(piped), sc.SUMMARY.replace("old.stream", f"/dev/fd/{read_end}"),
          "a baseline through a pipe")

    # A baseline or patch that cannot be read is an error with its name, never "nothing new".
    with open(s.path("cut.stream"), "wb") as f:
        f.write(old[:-5])
    with open(s.path("change.patch"), "rb") as f:
        patch = f.read().splitlines(keepends=True)
    with open(s.path("cut.patch"), "wb") as f:
        f.write(b"".join(patch[:-3]))  # the last hunk short of its lines
    with open(s.path("not-a.patch"), "wb") as f:
        f.write(b"@@ -1,2 +1,2 @@\n this is no diff\n")
    os.makedirs(s.path("folder"), exist_ok=True)
    broken = [("--baseline=missing.stream", "missing.stream"),
              ("--baseline=new.log", "new.log"),  # the log, not its stream
              ("--baseline=cut.stream", "cut.stream"),
              ("--baseline=folder", "folder"),
              ("--diff=missing.patch", "missing.patch"),
              ("--diff=cut.patch", "cut.patch"),
              ("--diff=not-a.patch", "not-a.patch"),
              ("--diff=new.stream", "new.stream")]
    for option, name in broken:
        options = [option] + [o for o in COMPARE if o.split("=")[0] != option.split("=")[0]]
        run = subprocess.run([args.dump, "--summary", "--fail-on=warning", "--format=jsonl",
                              *options, "new.stream"], cwd=s.work, capture_output=True)
        error = run.stderr.decode(errors="replace")
        check(run.returncode in (1, 2), f"{option}: exit status {run.returncode}, not 1 or 2")
        check(f"diagstream-dump: {name}: " in error, f"{option}: the error names it: {error!r}")
        check(re.search(r"^diagstream-dump: \d+ new\b", error, re.M) is None, f"{option}: no count of new findings: {error!r}")
    for options in (["--changed=added", "new.stream"], ["--new-only", "new.stream"]):
        run = subprocess.run([args.dump, *options], cwd=s.work, capture_output=True)
        equal(run.returncode, 2, f"{' '.join(options)}: a usage error")

    # codeclimate: GitLab's comparison of two reports keys the issues by
    # fingerprint (one issue per fingerprint in each report); new are those of
    # the second whose fingerprint the first lacks, resolved the others. It
    # knows no rename, so it must agree with the comparison without --diff.
    def report(stream, *options):
        out = dump("--format=codeclimate", *options, stream).stdout
        try:
            return json.loads(out)
        except ValueError as e:
            check(False, f"codeclimate {' '.join(options)} {stream}: {e}")
            return []
    base, head = report("old.stream"), report("new.stream")
    base_fp = {i["fingerprint"]: i for i in base}
    head_fp = {i["fingerprint"]: i for i in head}
    gitlab_new = sorted((i["location"]["path"], i["location"]["lines"]["begin"])
                        for fp, i in head_fp.items() if fp not in base_fp)
    gitlab_fixed = sorted((i["location"]["path"], i["location"]["lines"]["begin"])
                          for fp, i in base_fp.items() if fp not in head_fp)
    equal(len(gitlab_new), 5, f"GitLab's new findings, as ours without --diff: {gitlab_new}")
    equal(len(gitlab_fixed), 3, f"GitLab's resolved findings, as ours without --diff: {gitlab_fixed}")
    equal(report("new.stream", "--baseline=old.stream"), head,
          "codeclimate: the same report with a baseline")
    only_new = report("new.stream", "--new-only", *COMPARE)
    equal([(i["location"]["path"], i["location"]["lines"]["begin"]) for i in only_new], NEW,
          "codeclimate --new-only")
    check(all(i["fingerprint"] in head_fp for i in only_new), "codeclimate --new-only: the same fingerprints")


def part_sarif():
    folder = npm_package("@microsoft/sarif-multitool-linux")
    run = dump("--format=sarif", *COMPARE, "new.stream")
    with open(s.path("log.sarif"), "wb") as f:
        f.write(run.stdout)
    # As tests/clients runs it: no ICU needed, kept off the network.
    env = dict(os.environ, HOME=s.work, DOTNET_CLI_TELEMETRY_OPTOUT="1",
               DOTNET_SYSTEM_GLOBALIZATION_INVARIANT="1")
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
        env[proxy] = "http://127.0.0.1:9"
    validated = subprocess.run([os.path.join(folder, "Sarif.Multitool"), "validate", "--rule-kind",
                                "Sarif;Gh", "--level", "Error;Warning;Note", "-o", "validation.sarif",
                                "log.sarif"], cwd=s.work, env=env, capture_output=True, text=True)
    equal(validated.returncode, 0, f"multitool ran: {validated.stdout}{validated.stderr}")
    with open(s.path("validation.sarif"), encoding="utf-8-sig") as f:
        validation = json.load(f)
    log = json.loads(run.stdout)
    results = [r for run_ in log["runs"] for r in run_.get("results", [])]
    for run_ in validation["runs"]:
        findings = run_.get("results", [])
        equal(sum(r["ruleId"] == "SARIF2002" for r in findings), len(results),
              "the multitool checked every result")
        bad = [(r.get("level", "warning"), r["ruleId"], r["message"]) for r in findings
               if r.get("level", "warning") not in ("note", "none")]
        equal(bad, [], "the multitool's errors and warnings")
    sarif_state = {"new": "new", "unchanged": "unchanged", "updated": "updated"}
    got = []
    for r in results:
        where = r["locations"][0]["physicalLocation"]
        got.append((where["artifactLocation"]["uri"], where["region"]["startLine"], r["level"],
                    r.get("baselineState")))
        fingerprint = r.get("partialFingerprints", {}).get("diagstream/v1", "")
        check(re.fullmatch(r"[0-9a-f]{8,}", fingerprint) is not None,
              f"partialFingerprints of {got[-1]}: {r.get('partialFingerprints')}")
    level = {"warning": "warning", "error": "error", "fatal": "error"}
    equal(got, [(f, n, level[lv], sarif_state[st]) for f, n, lv, st in sc.EXPECTED_MESSAGES]
          + [(f, n, level[lv], "absent") for f, n, lv in sc.EXPECTED_FIXED],
          "SARIF: each result's file, line, level and baselineState")
    only_new = json.loads(dump("--format=sarif", "--new-only", *COMPARE, "new.stream").stdout)
    equal([(r["locations"][0]["physicalLocation"]["region"]["startLine"], r.get("baselineState"))
           for run_ in only_new["runs"] for r in run_.get("results", [])],
          [(n, "new") for _, n in NEW], "SARIF --new-only")


def part_github():
    core = os.path.join(npm_package("@actions/core"), "lib", "core.js")
    ours = dump("--format=github", *COMPARE, "new.stream").stdout
    with open(s.path("github.txt"), "wb") as f:
        f.write(ours)
    # The new findings only, errors and warnings as core writes them, with the
    # names as a checkout has them; then one notice.
    expected = [{"file": f, "line": n, "severity": lv} for f, n, lv, st in sc.EXPECTED_MESSAGES
                if st == "new"]
    texts = {(clean(r["file"]), r["line"]): r["text"] for r in jsonl("new.stream")}
    for e in expected:
        e["text"] = texts[(e["file"], e["line"])]
    with open(s.path("expected.json"), "w") as f:
        json.dump(expected, f)
    run = subprocess.run(["node", os.path.join(HERE, "annotations.mjs"), core, s.path("expected.json"),
                          s.path("github.txt")], capture_output=True, text=True)
    equal(run.returncode, 0, f"annotations.mjs ran: {run.stderr}")
    lines = run.stdout.splitlines()
    equal(lines[:len(expected)], ["same"] * len(expected), "the new findings' annotations")
    # Each finding once: the 8 findings not new (the header's 4 copies are one
    # finding) are counted, the 2 fixed too, and the baseline named.
    check(len(lines) == len(expected) + 1
          and re.fullmatch(r"notice .*\b8 findings\b.*\b2 fixed\b.*old\.stream.*", lines[-1])
          is not None,
          f"then one notice with the 8 findings left out: {lines[len(expected):]}")


def part_checkstyle():
    xmllint = need("xmllint", "libxml2-utils")
    import xml.etree.ElementTree as ElementTree
    for options, expected in (([*COMPARE], [(f, n) for f, n, _, _ in sc.EXPECTED_MESSAGES]),
                              (["--new-only", *COMPARE], NEW)):
        out = dump("--format=checkstyle", *options, "new.stream").stdout
        with open(s.path("checkstyle.xml"), "wb") as f:
            f.write(out)
        lint = subprocess.run([xmllint, "--noout", "--dtdvalid",
                               os.path.join(HERE, "..", "reports", "checkstyle.dtd"),
                               s.path("checkstyle.xml")], capture_output=True, text=True)
        equal(lint.returncode, 0, f"xmllint {' '.join(options)}: {lint.stderr}")
        rows = [(f.get("name"), int(e.get("line"))) for f in ElementTree.fromstring(out) for e in f]
        # A report lists its messages by file.
        equal(sorted(rows), sorted(expected), f"checkstyle {' '.join(options)}")


def sections(document, kinds, files=None):
    """{heading text: [(file, line)...]} of the rows of the tables after each
    heading of a tag in kinds. Where `files` names a tag, its headings under a
    section name the file of the tables after them ("NAME (N messages)"), whose
    rows start with the line; otherwise a row has a file cell and a line cell."""
    out, current, file_name = {}, None, None
    def walk(node):
        nonlocal current, file_name
        for child in node.children:
            if isinstance(child, str):
                continue
            if child.tag in kinds:
                current, file_name = child.text(), None
                out[current] = []
            elif child.tag == files and current is not None:
                file_name = re.sub(r" \(\d+ messages?\)$", "", child.text())
            elif child.tag == "table" and current is not None:
                for row in cases.table_rows(child)[1:]:
                    numbers = [i for i, c in enumerate(row) if c.isdigit()]
                    if files and file_name is not None and numbers and numbers[0] == 0:
                        out[current].append((file_name, int(row[0])))
                    elif not files and numbers and numbers[0] > 0:
                        out[current].append((row[numbers[0] - 1], int(row[numbers[0]])))
            else:
                walk(child)
    walk(document)
    return out


def check_report_sections(document, what, kinds, files=None):
    found = sections(document, kinds, files)
    text = document.text()
    check("old.stream" in text, f"{what}: names the baseline")
    def rows_of(word):
        keys = [k for k in found if k.startswith(word)]
        check(len(keys) == 1, f"{what}: one {word} section in {list(found)}")
        return found[keys[0]] if keys else []
    equal(sorted(rows_of("New")), sorted(NEW), f"{what}: New")
    equal(sorted(rows_of("Fixed")), sorted(FIXED), f"{what}: Fixed")
    outstanding = sorted(set((f, n) for f, n, _, st in sc.EXPECTED_MESSAGES if st != "new"))
    equal(sorted(set(rows_of("Outstanding"))), outstanding, f"{what}: Outstanding")


def part_markdown():
    cmark = need("cmark-gfm", "cmark-gfm")
    out = dump("--format=markdown", *COMPARE, "new.stream").stdout
    html = subprocess.run([cmark, "-e", "table", "-e", "autolink", "-e", "tagfilter", "--to", "html"],
                          input=out, capture_output=True, check=True).stdout.decode()
    check_report_sections(cases.parse_html(html), "markdown", {"h3", "h4"})


def part_html():
    chromium = need("chromium", "chromium")
    out = dump("--format=html", *COMPARE, "new.stream").stdout
    page = s.path("report.html")
    with open(page, "wb") as f:
        f.write(out)
    profile = s.path("chromium-profile")
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
             "--virtual-time-budget=3000", "--dump-dom"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    run = subprocess.run([chromium, *flags, "file://" + page], capture_output=True, text=True,
                         errors="replace", timeout=90)
    check(run.returncode == 0 and "<html" in run.stdout, "chromium --dump-dom")
    check_report_sections(cases.parse_html(run.stdout), "html", {"h2"}, files="h3")


if args.part == "recipes":
    import recipes  # noqa: E402
    recipes.run(s, args, check, equal)
elif f"part_{args.part}" in globals():
    globals()[f"part_{args.part}"]()
else:
    print(f"baseline_test.py: no part {args.part}", file=sys.stderr)
    sys.exit(2)
finish()
