"""checkstyle: every output is well-formed XML of the checkstyle shape for
xmllint (libxml2), and Python's XML parser reads back every name and text."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_cases as cases  # noqa: E402

suite = cases.Suite(__doc__)
xmllint = suite.need("xmllint", "libxml2-utils")
dtd = os.path.join(cases.HERE, "checkstyle.dtd")
# Checkstyle knows no level above error: a fatal error is one, its source says which.
CHECKSTYLE_LEVEL = {"warning": "warning", "error": "error", "fatal": "error"}


def expected_errors(stream_bytes, encoding):
    """(file name, line, column, severity, message, source) the report should hold."""
    rows = []
    for name, line, level, text in cases.messages_of(stream_bytes):
        rows.append((cases.visible(cases.clean_name(name), True, encoding)
                     if name is not None else ".",
                     # The column is a position only within its line.
                     str(line) if line else None, "1" if line else None, CHECKSTYLE_LEVEL[level],
                     cases.visible(text, True, encoding), "diagstream." + level))
    return rows


def read_report(xml_bytes, what):
    with open(suite.path("report.xml"), "wb") as f:
        f.write(xml_bytes)
    lint = subprocess.run([xmllint, "--noout", "--dtdvalid", dtd, suite.path("report.xml")],
                          capture_output=True, text=True)
    suite.check(lint.returncode == 0, f"{what}: xmllint: {lint.stderr.strip()}")
    root = ElementTree.fromstring(xml_bytes)
    suite.equal(root.tag, "checkstyle", f"{what}: root element")
    rows = []
    for file_element in root:
        suite.equal(file_element.tag, "file", f"{what}: child of checkstyle")
        for error in file_element:
            rows.append((file_element.get("name"), error.get("line"), error.get("column"),
                         error.get("severity"), error.get("message"), error.get("source")))
    return rows


report_cases = [
    ("hostile.log through the filter", suite.filtered("hostile.log"), "utf-8"),
    ("built hostile stream", cases.BUILT_HOSTILE, "utf-8"),
    ("built hostile stream, latin1", cases.BUILT_HOSTILE, "latin1"),
    ("keyword example", suite.filtered("keyword.txt"), "utf-8"),
    ("starred example", suite.filtered("starred.txt"), "utf-8"),
    ("no messages", cases.stream(cases.file(b"a.c")), "utf-8"),
]
for what, stream_bytes, encoding in report_cases:
    out = suite.dump(stream_bytes, "--format=checkstyle", "--encoding=" + encoding)
    suite.check(out.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n'), f"{what}: declaration")
    got = read_report(out, what)
    expected = expected_errors(stream_bytes, encoding)
    suite.equal(len(got), len(expected), f"{what}: number of errors")
    for index, (row, want) in enumerate(zip(got, expected)):
        suite.equal(row, want, f"{what}: error {index}")

# The starred example's levels as its prefixes give them, not its texts.
got = read_report(suite.dump(suite.filtered("starred.txt"), "--format=checkstyle"), "starred")
suite.equal([(row[3], row[5]) for row in got],
            [("warning", "diagstream.warning")] * 2 + [("error", "diagstream.error")]
            + [("error", "diagstream.fatal")], "starred example: severity and source of each")

# The source is the code a text names, under diagstream., else the level.
coded = cases.stream(cases.file(b"a.c") + b"".join(cases.message(n, t, level) for n, t, level in [
    (1, b"warning: unused variable 'x' [-Wunused-variable]", "warning"),
    (2, b"error: unused variable 'y' [-Werror=unused-variable]", "error"),
    (3, b"warning: Null pointer [clang-analyzer-core.NullDereference]", "warning"),
    (4, b"fatal error C1083: Cannot open include file: 'x.h'", "fatal"),
    (5, b"error: parameter [in] is never read", "error")]))
got = read_report(suite.dump(coded, "--format=checkstyle"), "codes")
suite.equal([(row[3], row[5]) for row in got],
            [("warning", "diagstream.-Wunused-variable"), ("error", "diagstream.-Wunused-variable"),
             ("warning", "diagstream.clang-analyzer-core.NullDereference"),
             ("error", "diagstream.C1083"), ("error", "diagstream.error")],
            "codes: severity and source of each")

# Messages of one file stay in one <file> while it lasts.
grouped = ElementTree.fromstring(suite.dump(suite.filtered("hostile.log"), "--format=checkstyle"))
suite.equal([f.get("name") for f in grouped][4:6],
            ["a|b`*_[x]!#h.c", "src/caf\u00e9 dir/m\u00e9nage.c"], "one <file> per run of a name")
suite.equal(len(grouped[4]), 2, "both messages of a|b`*_[x]!#h.c in one <file>")

# One file however the build spelt it: one <file> element, named by the path
# rule; absolute names under --root relative to it, others as they are.
spellings = read_report(suite.dump(suite.filtered("spellings.log"), "--format=checkstyle",
                                   "--root=/home/ci/calc"), "spellings")
suite.equal(sorted({row[0] for row in spellings}),
            ["/home/ci/calcium/y.c", "1>", "C:/work/x.c", "c.c", "lib/net/s.c"],
            "spellings: the files")
spelt = ElementTree.fromstring(suite.dump(suite.filtered("spellings.log"), "--format=checkstyle",
                                          "--root=/home/ci/calc"))
suite.equal([(f.get("name"), len(f)) for f in spelt][0], ("lib/net/s.c", 7),
            "spellings: seven spellings of lib/net/s.c in one <file>")

# A cut stream still closes the document, and several FILEs make one report.
cut = cases.BUILT_HOSTILE[:-3]
got = read_report(suite.dump(cut, "--format=checkstyle", status=1), "cut stream")
suite.equal(len(got), len(expected_errors(cases.BUILT_HOSTILE, "utf-8")) - 1, "cut stream: errors")
with open(suite.path("second.stream"), "wb") as f:
    f.write(cases.stream(cases.message(4, b"warning no file in the second FILE")))
both = subprocess.run([suite.args.dump, "--format=checkstyle", suite.path("input.stream"),
                       suite.path("second.stream")], capture_output=True).stdout
got = read_report(both, "two FILEs")
suite.equal(got[-1][0], ".", "the second FILE's file state starts afresh")

suite.finish()
