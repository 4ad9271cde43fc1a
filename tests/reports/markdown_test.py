"""markdown: rendered by cmark-gfm with GitHub's extensions, every name and
text is exactly its own literal text in its own cell, the counts are right and
the table is cut after --max-rows with a line saying how many were left out."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_cases as cases  # noqa: E402

suite = cases.Suite(__doc__)
cmark = suite.need("cmark-gfm", "cmark-gfm")
# What GitHub renders step summaries and comments with.
EXTENSIONS = ["-e", "table", "-e", "autolink", "-e", "strikethrough", "-e", "tagfilter",
              "-e", "tasklist"]
# Everything else (a, em, strong, img, del, h1, h2, br, raw HTML) would mean a
# name or text was read as Markdown.
ALLOWED = {"h3", "p", "table", "thead", "tbody", "tr", "th", "td", "code"}


def render(markdown: bytes, what: str):
    html = subprocess.run([cmark, *EXTENSIONS, "--to", "html"], input=markdown,
                          capture_output=True, check=True).stdout.decode()
    document = cases.parse_html(html)
    for element in document.all():
        suite.check(element.tag in ALLOWED, f"{what}: <{element.tag}> in the rendered page")
    return document


def summary(counts, files):
    def counted(n, noun):
        return f"{n} {noun}{'' if n == 1 else 's'}"
    # A fatal error is counted among the errors, and said apart where there is one.
    errors = counted(counts["error"] + counts["fatal"], "error")
    if counts["fatal"]:
        errors += f" ({counts['fatal']} fatal)"
    return f"{errors}, {counted(counts['warning'], 'warning')} in {counted(files, 'file')}"


def check_report(stream_bytes, what, *options, encoding="utf-8", max_rows=100):
    document = render(suite.dump(stream_bytes, "--format=markdown", *options), what)
    messages = cases.messages_of(stream_bytes)
    levels = [level for _, _, level, _ in messages]
    counts = {level: levels.count(level) for level in cases.LEVELS}
    files = len({cases.clean_name(name) for name, _, _, _ in messages if name is not None})
    headings = list(document.all("h3"))
    suite.equal([h.text() for h in headings], ["Diagnostics: " + summary(counts, files)],
                f"{what}: heading")
    tables = list(document.all("table"))
    suite.equal(cases.table_rows(tables[0]),
                [["Level", "Messages"]] + [[level, str(counts[level])] for level in cases.LEVELS],
                f"{what}: counts")
    shown = cases.shown_order(messages)[:max_rows]
    suite.equal(len(tables), 2 if shown else 1, f"{what}: tables")
    if shown:
        rows = cases.table_rows(tables[1])
        suite.equal(rows[0], ["File", "Line", "Level", "Text"], f"{what}: table header")
        suite.equal(len(rows) - 1, len(shown), f"{what}: rows")
        for index, ((name, line, level, text), row) in enumerate(zip(shown, rows[1:])):
            suite.equal(row, [cases.visible(cases.clean_name(name), False, encoding) if name else "",
                              str(line) if line else "", level,
                              cases.visible(text, False, encoding)], f"{what}: row {index}")
    left_out = len(messages) - len(shown)
    paragraphs = [p.text() for p in document.all("p")]
    if left_out:
        noun = "message" if left_out == 1 else "messages"
        suite.equal(paragraphs,
                    [f"{left_out} {noun} left out of the table (--max-rows={max_rows}): "
                     f"{cases.left_out_text(messages, shown)}."],
                    f"{what}: left-out line")
    else:
        suite.equal(paragraphs, [], f"{what}: no left-out line")


check_report(suite.filtered("hostile.log"), "hostile.log through the filter")
check_report(cases.BUILT_HOSTILE, "built hostile stream")
check_report(cases.BUILT_HOSTILE, "built hostile stream, latin1", "--encoding=latin1",
             encoding="latin1")
check_report(suite.filtered("keyword.txt"), "keyword example")
check_report(suite.filtered("starred.txt"), "starred example")
# Its levels as its prefixes give them, not its texts (line 0 is not a message).
heading = [h.text() for h in render(suite.dump(suite.filtered("starred.txt"), "--format=markdown"),
                                    "starred levels").all("h3")]
suite.equal(heading, ["Diagnostics: 2 errors (1 fatal), 2 warnings in 2 files"],
            "starred example: counts by class")
check_report(cases.stream(cases.file(b"a.c")), "no messages")
# One file however the build spelt it: one name in the table and in the count.
spelt = render(suite.dump(suite.filtered("spellings.log"), "--format=markdown",
                          "--root=/home/ci/calc"), "spellings")
suite.equal([row[0] for row in cases.table_rows(list(spelt.all("table"))[1])[1:]],
            # The error first, then the warnings by file.
            ["C:/work/x.c", "/home/ci/calcium/y.c", "1>", "c.c"] + ["lib/net/s.c"] * 7,
            "spellings: the file column")
suite.equal([h.text() for h in spelt.all("h3")],
            ["Diagnostics: 1 error, 10 warnings in 5 files"], "spellings: five files")

# Code spans and table escapes at their edges: backtick runs, spaces, pipes and
# backslashes side by side, a lone backtick.
edges = [b"`", b"``", b"` x `", b"  two spaces  ", b" ", b"a\\|b", b"\\", b"|", b"x ``` y",
         b"&#124; &amp; &lt;b&gt; <!-- -->", b"- [ ] task", b"~~struck~~ ~one~", b"> quote",
         b"1. list", b"http://e.com/x_y_z www.e.org <https://e.com> mailto:a@b.c a@b.co"]
check_report(cases.stream(b"".join(cases.file(t) + cases.message(1, t) for t in edges)),
             "code span edges")

many = cases.stream(cases.file(b"m.c") + b"".join(cases.message(i, b"warning w%d" % i)
                                                  for i in range(1, 151)))
check_report(many, "150 messages", max_rows=100)
check_report(many, "--max-rows=149", "--max-rows=149", max_rows=149)
check_report(many, "--max-rows=3", "--max-rows=3", max_rows=3)
check_report(many, "--max-rows=0", "--max-rows=0", max_rows=0)
check_report(many, "--max-rows=150", "--max-rows=150", max_rows=150)
# Errors first: the table is cut in the warnings, whatever the order of the
# stream; of one level, by file and line.
mixed = cases.stream(cases.file(b"z.c") + b"".join(cases.message(i, b"warning w%d" % i)
                                                   for i in range(1, 120))
                     + cases.message(7, b"Out of memory", "fatal") + cases.file(b"b.c")
                     + cases.message(9, b"error late") + cases.message(3, b"error earlier")
                     + cases.file(b"a.c") + cases.message(50, b"error first file"))
check_report(mixed, "errors after warnings, --max-rows=5", "--max-rows=5", max_rows=5)
rows = cases.table_rows(list(render(suite.dump(mixed, "--format=markdown", "--max-rows=5"),
                                    "mixed").all("table"))[1])
suite.equal([row[:3] for row in rows[1:]],
            [["z.c", "7", "fatal"], ["a.c", "50", "error"], ["b.c", "3", "error"],
             ["b.c", "9", "error"], ["z.c", "1", "warning"]], "errors first, then file and line")

# Against a baseline: the baseline named literally, and New, Fixed and
# Outstanding sections, each errors first, as GitHub renders them.
base = suite.baseline(cases.BASELINE_NAME, cases.BASELINE_STREAM)
markdown = suite.dump(cases.CURRENT_STREAM, "--format=markdown", "--baseline=" + base)
html = subprocess.run([cmark, *EXTENSIONS, "--to", "html"], input=markdown, capture_output=True,
                      check=True).stdout.decode()
document = cases.parse_html(html)
for element in document.all():
    suite.check(element.tag in ALLOWED | {"h4"}, f"baseline: <{element.tag}> in the rendered page")
suite.equal([p.text() for p in document.all("p")],
            [f"Against the baseline {base}: 2 new, 1 fixed, 2 outstanding."], "baseline named")
suite.equal([h.text() for h in document.all("h4")],
            ["New: 1 error, 1 warning", "Fixed: 1 warning", "Outstanding: 1 error, 1 warning"],
            "baseline sections")
tables = list(document.all("table"))[1:]
suite.equal([cases.table_rows(t)[1:] for t in tables],
            [[["c.c", "1", "error", "error new <b>one</b> | `x`"],
              ["c.c", "7", "warning", "warning new warning"]],
             [["a.c", "9", "warning", "warning gone"]],
             [["b.c", "2", "error", "error C4996: strcpy"],
              ["a.c", "4", "warning", "warning unused [-Wunused-variable]"]]],
            "baseline tables, errors first")
cut = cases.parse_html(subprocess.run(
    [cmark, *EXTENSIONS, "--to", "html"], capture_output=True, check=True,
    input=suite.dump(cases.CURRENT_STREAM, "--format=markdown", "--baseline=" + base,
                     "--max-rows=1")).stdout.decode())
suite.equal([p.text() for p in cut.all("p")][1:],
            ["1 finding left out of the table (--max-rows=1): 1 warning.",
             "1 finding left out of the table (--max-rows=1): 1 warning."],
            "baseline sections cut by --max-rows")

# A FILE not read to its end is named in the summary, literally; the others are read.
hostile_name = "<b>no|such</b> `file` *x*"
cut = cases.BUILT_HOSTILE[:-3]
with open(suite.path("cut.stream"), "wb") as f:
    f.write(cut)
run = subprocess.run([suite.args.dump, "--format=markdown", suite.path("cut.stream"),
                      os.path.join(suite.work, hostile_name)], capture_output=True)
suite.equal(run.returncode, 2, "exit status with a cut and a missing FILE")
document = render(run.stdout, "incomplete inputs")
suite.equal([p.text() for p in document.all("p")],
            [f"Incomplete: {suite.path('cut.stream')}: malformed stream at byte {cases.BUILT_HOSTILE_LAST_RECORD}: "
             "record cut off",
             f"Incomplete: {os.path.join(suite.work, hostile_name)}: No such file or directory"],
            "incomplete inputs named")

suite.finish()
