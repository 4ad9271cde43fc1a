"""html: headless Chromium loads pages made from fixtures with hostile names;
a screenshot is kept in the work folder, and the DOM after loading shows every
name and text as its own text, holds no element or attribute from them, and
shows that no script ran (the title a script would change is unchanged). A
control page with a script of our own proves the check sees a script that runs."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_cases as cases  # noqa: E402

suite = cases.Suite(__doc__)
chromium = suite.need("chromium", "chromium")
PAGE_TAGS = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "p", "span",
             "table", "thead", "tbody", "tr", "th", "td", "svg", "rect", "section", "a"}
CSP = "<meta http-equiv=\"Content-Security-Policy\""


def chromium_run(page: str, *what: str) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory(dir=suite.work) as profile:
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--enable-logging=stderr",
                 "--virtual-time-budget=3000"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        return subprocess.run([chromium, *flags, *what, "file://" + page], capture_output=True,
                              text=True, errors="replace", timeout=90)


def write_page(name: str, markup: str) -> str:
    path = suite.path(name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(markup)
    return path


def loaded_dom(page: str):
    run = chromium_run(page, "--dump-dom")
    suite.check(run.returncode == 0 and "<html" in run.stdout, f"chromium --dump-dom {page}")
    return cases.parse_html(run.stdout), run.stderr


def summary_of(messages):
    levels = [level for _, _, level, _ in messages]
    files = len({cases.clean_name(name) for name, _, _, _ in messages if name is not None})
    def counted(n, noun):
        return f"{n} {noun}{'' if n == 1 else 's'}"
    # A fatal error is counted among the errors, and said apart where there is one.
    fatal = levels.count("fatal")
    errors = counted(levels.count("error") + fatal, "error") + (f" ({fatal} fatal)" if fatal else "")
    return f"{errors}, {counted(levels.count('warning'), 'warning')} in {counted(files, 'file')}"


# Two FILEs: the hostile log through the real filter, then streams no build
# prints (controls, line breaks, ill-formed UTF-8, no file, line 0).
hostile_log = suite.filtered("hostile.log")
with open(suite.path("hostile-log.stream"), "wb") as f:
    f.write(hostile_log)
with open(suite.path("built.stream"), "wb") as f:
    f.write(cases.BUILT_HOSTILE)
dumped = subprocess.run([suite.args.dump, "--format=html", suite.path("hostile-log.stream"),
                         suite.path("built.stream")], capture_output=True)
suite.equal(dumped.returncode, 0, "exit status of the dump")
markup = dumped.stdout.decode("utf-8")
page = write_page("hostile.html", markup)
messages = cases.messages_of(hostile_log) + cases.messages_of(cases.BUILT_HOSTILE)
title = "Diagnostics: " + summary_of(messages)

suite.check(markup.startswith("<!DOCTYPE html>"), "doctype")
suite.check('<meta charset="utf-8">' in markup[:200], "charset declared at the start of the head")

# The screenshot, kept with the pages for a person to look at.
screenshot = suite.path("hostile.png")
shot = chromium_run(page, f"--screenshot={screenshot}", "--window-size=1280,2200",
                    "--hide-scrollbars")
suite.check(shot.returncode == 0 and os.path.exists(screenshot), "screenshot taken")
with open(screenshot, "rb") as f:
    suite.check(f.read(8) == b"\x89PNG\r\n\x1a\n", "screenshot is a PNG")
print("screenshot:", screenshot)


def check_page(page_path: str, what: str):
    dom, log = loaded_dom(page_path)
    titles = [t.text() for t in dom.all("title")]
    suite.equal(titles, [title], f"{what}: title (a script would have changed it)")
    for element in dom.all():
        suite.check(element.tag in PAGE_TAGS, f"{what}: <{element.tag}> in the page")
        for attribute, value in element.attrs.items():
            suite.check(not attribute.startswith("on"), f"{what}: {attribute} on <{element.tag}>")
            suite.check(attribute != "src", f"{what}: src on <{element.tag}>")
            if attribute == "href":
                suite.check(value.startswith("#s"), f"{what}: link to {value!r}")
    suite.equal(len(list(dom.all("style"))), 1, f"{what}: style elements")
    suite.check("Content Security Policy" not in log and "Refused to" not in log,
                f"{what}: nothing was refused by the page's policy")

    # Messages grouped by file, the files in the order of their first message
    # shown (the most severe first, then by name), each name and text its own
    # text; no column of columns, as every message's is 1.
    groups = {}
    for name, line, level, text in cases.shown_order(messages):
        # One group for each file by the path rule, however it was spelled.
        groups.setdefault(cases.clean_name(name) if name is not None else None,
                          []).append((line, level, text))
    sections = list(dom.all("section"))
    suite.equal(len(sections), len(groups), f"{what}: sections")
    for section, (name, group) in zip(sections, groups.items()):
        noun = "message" if len(group) == 1 else "messages"
        shown = cases.visible(name, False) if name is not None else "no file"
        suite.equal(next(section.all("h3")).text(), f"{shown} ({len(group)} {noun})",
                    f"{what}: heading of {name!r}")
        table = next(section.all("table"))
        rows = cases.table_rows(table)[1:]
        suite.equal(rows, [[str(line) if line else "", level,
                            cases.visible(text, False)] for line, level, text in group],
                    f"{what}: messages of {name!r}")
        # Each level cell is styled as its level.
        styled = [cell.attrs.get("class") for row in table.all("tr") for cell in row.all("td")
                  if cell.text() in cases.LEVELS and cell.attrs.get("class") != "text"]
        suite.equal(styled, [level for _, level, _ in group], f"{what}: level styles of {name!r}")

    # The chart of files, most messages first (of as many, the first in the
    # stream first); each bar's name links to its section.
    charted = [(a.text(), a.attrs["href"], a.attrs["title"]) for a in dom.all("a")]
    in_stream = list(dict.fromkeys(name for name, _, _, _ in messages))
    by_count = sorted(groups.items(), key=lambda item: (-len(item[1]), in_stream.index(item[0])))
    expected = []
    for name, _ in by_count:
        index = list(groups).index(name) + 1
        shown = cases.visible(name, False) if name is not None else "no file"
        expected.append((shown, f"#s{index}", shown))
    suite.equal(charted, expected, f"{what}: chart of files")


check_page(page, "page")
# Escaping alone keeps them out: the same page without its security policy.
suite.check(CSP in markup, "page has a content security policy")
without_policy = "\n".join(line for line in markup.split("\n") if not line.startswith(CSP))
check_page(write_page("hostile-without-policy.html", without_policy), "page without policy")

# Control: a script of our own in that page runs, and the check above sees it.
control = without_policy.replace("</body>", "<script>document.title='ran:control'</script></body>")
dom, _ = loaded_dom(write_page("control.html", control))
suite.equal([t.text() for t in dom.all("title")], ["ran:control"], "control script ran")
# And with the policy, Chromium refuses it and says so.
refused = markup.replace("</body>", "<script>document.title='ran:control'</script></body>")
dom, log = loaded_dom(write_page("control-with-policy.html", refused))
suite.equal([t.text() for t in dom.all("title")], [title], "control script refused by the policy")
suite.check("Content Security Policy" in log, "Chromium logs the refusal")

# The shipped examples and an empty stream make pages too.
for example in ("keyword.txt", "starred.txt"):
    out = suite.dump(suite.filtered(example), "--format=html")
    dom, _ = loaded_dom(write_page(example + ".html", out.decode()))
    example_messages = cases.messages_of(suite.filtered(example))
    suite.equal(sum(len(cases.table_rows(t)) - 1 for t in dom.all("table")
                    if t.attrs.get("class") == "messages"),
                len(example_messages), f"{example}: messages shown")
# One file however the build spelt it is one section, named by the path rule.
spelt = suite.dump(suite.filtered("spellings.log"), "--format=html", "--root=/home/ci/calc")
dom, _ = loaded_dom(write_page("spellings.html", spelt.decode()))
suite.equal([h.text() for h in dom.all("h3")],
            # The file of the error first, then the others by name.
            ["C:/work/x.c (1 message)", "/home/ci/calcium/y.c (1 message)", "1> (1 message)",
             "c.c (1 message)", "lib/net/s.c (7 messages)"],
            "spellings: one section a file")
# The chart shows the 30 files with most messages; the page lists them all.
many_files = cases.stream(b"".join(cases.file(b"f%02d.c" % i) + b"".join(
    cases.message(n, b"warning w") for n in range(1, i + 2)) for i in range(35)))
dom, _ = loaded_dom(write_page("many-files.html",
                               suite.dump(many_files, "--format=html").decode()))
charted = [a.text() for a in dom.all("a")]
suite.equal(charted, ["f%02d.c" % i for i in range(34, 4, -1)], "30 files charted, most first")
suite.equal([a.attrs.get("title") for a in dom.all("a")], charted, "tooltips name the files")
suite.check("5 more files with fewer messages, listed below." in
            [p.text() for p in dom.all("p")], "a line for the files not charted")
suite.equal(len(list(dom.all("section"))), 35, "every file has its section")
# --max-rows: the page shows the most severe rows, says what it left out, and
# links only the files it shows; errors first however late they came.
dom, _ = loaded_dom(write_page("many-files-cut.html", suite.dump(
    many_files + b"", "--format=html", "--max-rows=40").decode()))
rows = [row for t in dom.all("table") if t.attrs.get("class") == "messages"
        for row in cases.table_rows(t)[1:]]
suite.equal(len(rows), 40, "--max-rows=40: rows shown")
suite.equal([p.text() for p in dom.all("p") if p.attrs.get("class") == "left-out"],
            ["590 messages left out (--max-rows=40): 590 warnings."], "--max-rows=40: left-out line")
suite.equal([s.all("h3").__next__().text() for s in dom.all("section")],
            ["f00.c (1 message)", "f01.c (2 messages)", "f02.c (3 messages)",
             "f03.c (4 messages)", "f04.c (5 messages)", "f05.c (6 messages)",
             "f06.c (7 messages)", "f07.c (8 messages)", "f08.c (4 messages)"],
            "--max-rows=40: the first files by name")
# Of the 30 charted (f34 to f05), f05 to f08 have rows shown.
suite.equal([a.text() for a in dom.all("a")], ["f08.c", "f07.c", "f06.c", "f05.c"],
            "--max-rows=40: links only to files shown")
suite.check("5 more files with fewer messages, listed below." in [p.text() for p in dom.all("p")],
            "--max-rows=40: the files not charted (f00 to f04) are all shown")
dom, _ = loaded_dom(write_page("many-files-cut-more.html", suite.dump(
    many_files, "--format=html", "--max-rows=3").decode()))
suite.check("5 more files with fewer messages." in [p.text() for p in dom.all("p")],
            "--max-rows=3: files not charted and not shown are not said to be below")
late_errors = cases.stream(cases.file(b"w.c") + b"".join(
    cases.message(n, b"warning w") for n in range(1, 300)) + cases.file(b"x.c")
    + cases.message(5, b"error late") + cases.message(6, b"Out of memory", "fatal"))
dom, _ = loaded_dom(write_page("late-errors.html", suite.dump(
    late_errors, "--format=html", "--max-rows=2").decode()))
suite.equal([row for t in dom.all("table") if t.attrs.get("class") == "messages"
             for row in cases.table_rows(t)[1:]],
            [["6", "fatal", "Out of memory"], ["5", "error", "error late"]],
            "--max-rows=2: errors first")
suite.equal([p.text() for p in dom.all("p") if p.attrs.get("class") == "left-out"],
            ["299 messages left out (--max-rows=2): 299 warnings."], "--max-rows=2: left-out line")
# A column only where a message has one other than 1.
dom, _ = loaded_dom(write_page("column.html", suite.dump(cases.stream(
    cases.file(b"c.c") + cases.message(3, b"error at 7", column=7)
    + cases.message(4, b"warning at 1")), "--format=html").decode()))
suite.equal(cases.table_rows(next(t for t in dom.all("table") if t.attrs.get("class") == "messages")),
            [["Line", "Column", "Level", "Message"], ["3", "7", "error", "error at 7"],
             ["4", "1", "warning", "warning at 1"]], "column shown where one is not 1")
# Against a baseline: the baseline named as text (no script from its name),
# and New, Fixed and Outstanding sections, each errors first.
base = suite.baseline(cases.BASELINE_NAME, cases.BASELINE_STREAM)
dom, _ = loaded_dom(write_page("baseline.html", suite.dump(
    cases.CURRENT_STREAM, "--format=html", "--baseline=" + base).decode().replace(CSP, "<meta")))
suite.check(not any(t.text().startswith("ran:") for t in dom.all("title")),
            "no script from the baseline's name")
for element in dom.all():
    suite.check(element.tag in PAGE_TAGS, f"baseline: <{element.tag}> in the page")
suite.equal([p.text() for p in dom.all("p") if p.attrs.get("class") == "baseline"],
            [f"Against the baseline {base}: 2 new, 1 fixed, 2 outstanding."], "baseline named")
suite.equal([h.text() for h in dom.all("h2")][2:],
            ["New findings (2)", "Fixed findings (1)", "Outstanding findings (2)"],
            "baseline sections")
suite.equal([[next(s.all("h3")).text()] + [row[2] for row in cases.table_rows(next(s.all("table")))[1:]]
             for s in dom.all("section")],
            [["c.c (2 messages)", "error new <b>one</b> | `x`", "warning new warning"],
             ["a.c (1 message)", "warning gone"],
             ["b.c (1 message)", "error C4996: strcpy"],
             ["a.c (1 message)", "warning unused [-Wunused-variable]"]],
            "baseline sections' files and messages, errors first")
# A FILE not read to its end is named on the page, as text.
hostile_file = os.path.join(suite.work, "<script>document.title='ran:file'</script>")
with open(suite.path("cut.stream"), "wb") as f:
    f.write(cases.BUILT_HOSTILE[:-3])
run = subprocess.run([suite.args.dump, "--format=html", suite.path("cut.stream"), hostile_file],
                     capture_output=True)
suite.equal(run.returncode, 2, "exit status with a cut and a missing FILE")
dom, _ = loaded_dom(write_page("incomplete.html", run.stdout.decode().replace(CSP, "<meta")))
suite.check(not any(t.text().startswith("ran:") for t in dom.all("title")), "no script from a FILE name")
suite.equal([p.text() for p in dom.all("p") if p.attrs.get("class") == "problem"],
            [f"Incomplete: {suite.path('cut.stream')}: malformed stream at byte "
             f"{cases.BUILT_HOSTILE_LAST_RECORD}: record cut off",
             f"Incomplete: {hostile_file}: No such file or directory"], "incomplete inputs named")
empty = suite.dump(cases.stream(b""), "--format=html").decode()
dom, _ = loaded_dom(write_page("empty.html", empty))
suite.equal([p.text() for p in dom.all("p")][-1], "No messages.", "empty stream")

suite.finish()
