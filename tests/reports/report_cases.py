"""What the report suites share: streams built by hand, the hostile fixture run
through the real filter, running diagstream-dump, and the visible text a
markup format must show for each name and text."""

import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = b"QZ#PIP#OK\0"
# The level of each severity class, by its byte.
CLASSES = ("warning", "error", "fatal")
# The levels as the reports list them, most severe first.
LEVELS = ("fatal", "error", "warning")


def file(name: bytes) -> bytes:
    return b"\0" + name + b"\0"


def keyword_level(text: bytes) -> str:
    """The level a keyword line with `text` gets: error for a text that begins
    with "error" (first letter in either case), else warning."""
    return "error" if text[:1].lower() + text[1:5] == b"error" else "warning"


def message(line: int, text: bytes, level: str = None, column: int = 1) -> bytes:
    """A message record; its class is `level`'s, or a keyword line's; its
    column 1, as the filter writes it, unless another is given."""
    kind = CLASSES.index(level or keyword_level(text))
    return (bytes([1, kind]) + line.to_bytes(2, "little") + column.to_bytes(2, "little") + text
            + b"\0")


def stream(records: bytes) -> bytes:
    return HEADER + records + b"\x7f"


def messages_of(stream_bytes: bytes):
    """(file or None, line, level, text) of each message record of a
    well-formed stream."""
    out, current, at = [], None, len(HEADER)
    while stream_bytes[at] != 0x7F:
        kind = stream_bytes[at]
        if kind == 0:
            end = stream_bytes.index(b"\0", at + 1)
            current = stream_bytes[at + 1:end] or None
            at = end + 1
        else:
            if stream_bytes[at + 1] >= len(CLASSES):
                raise ValueError(f"unknown severity class {stream_bytes[at + 1]} at byte {at}")
            level = CLASSES[stream_bytes[at + 1]]
            line = int.from_bytes(stream_bytes[at + 2:at + 4], "little")
            end = stream_bytes.index(b"\0", at + 6)
            out.append((current, line, level, stream_bytes[at + 6:end]))
            at = end + 1
    return out


def shown_order(messages):
    """`messages` in the order markdown and html show them: the most severe
    first, then no file before the files by their names' bytes (by the path
    rule), then by line, then as they came."""
    return [m for _, m in sorted(enumerate(messages), key=lambda item: (
        -CLASSES.index(item[1][2]), item[1][0] is not None,
        clean_name(item[1][0]) if item[1][0] is not None else b"", item[1][1], item[0]))]


def left_out_text(messages, shown):
    """"2 errors, 147 warnings": what was left out of `messages` by level."""
    parts = []
    for level, noun in (("fatal", "fatal error"), ("error", "error"), ("warning", "warning")):
        n = sum(1 for m in messages if m[2] == level) - sum(1 for m in shown if m[2] == level)
        if n:
            parts.append(f"{n} {noun}{'' if n == 1 else 's'}")
    return ", ".join(parts)
def clean_name(raw: bytes) -> bytes:
    """A file name as the reports name it: the path rule of diagstream-dump(1)
    (no blanks at the ends, no MSBuild node prefix, slashes, no leading ./),
    for the names here, none of which lies under the root."""
    name = raw.strip(b" \t")
    prefix = re.match(rb"[0-9]+>[ \t]*", name)
    if prefix and prefix.end() < len(name):
        name = name[prefix.end():]
    if not name:
        return raw
    name = name.replace(b"\\", b"/")
    while name.startswith(b"./"):
        name = name[1:].lstrip(b"/")
    return name or b"."


def visible(raw: bytes, keep_line_breaks: bool, encoding: str = "utf-8") -> str:
    """The text a markup format shows for `raw` (UTF-8, ill-formed bytes as
    U+FFFD): controls as their control pictures, U+FFFE/U+FFFF as U+FFFD; tab
    kept, and LF and CR too when `keep_line_breaks`."""
    shown = []
    for ch in raw.decode(encoding, errors="replace"):
        c = ord(ch)
        if ch == "\t" or (keep_line_breaks and ch in "\n\r"):
            shown.append(ch)
        elif c < 0x20:
            shown.append(chr(0x2400 + c))
        elif c == 0x7F:
            shown.append("\u2421")
        elif c in (0xFFFE, 0xFFFF):
            shown.append("\ufffd")
        else:
            shown.append(ch)
    return "".join(shown)


# Names and texts no build prints but a stream can hold: controls, line breaks,
# terminal escapes, ill-formed UTF-8, noncharacters, every byte, no file, line 0;
# every class, some of them on a text that names another level.
BUILT_HOSTILE = stream(
    message(5, b"error before any file <b>x</b>")
    + file(b"ctl\x01\x1b[31m\x7f|`*.c")
    + message(0, b"warning tab\there\nnew line\rcr \x1b[2J\x08")
    + message(7, b"bad \xe9\x82\xff utf-8 \xef\xbf\xbe\xef\xbf\xbf nonchars", "fatal")
    + message(8, bytes(range(1, 256)))
    + message(9, b"", "error")
    + file(b"")
    + message(65535, b"Undefined symbol after an empty name", "fatal")
)
# Where its last record starts: cut inside it, a stream is malformed there.
BUILT_HOSTILE_LAST_RECORD = len(BUILT_HOSTILE) - 1 - len(
    message(65535, b"Undefined symbol after an empty name", "fatal"))


class Suite:
    """Command line, scratch folder and the list of failed checks."""

    def __init__(self, description: str):
        parser = argparse.ArgumentParser(description=description)
        parser.add_argument("--filter", required=True)
        parser.add_argument("--dump", required=True)
        parser.add_argument("--work", required=True)
        self.args = parser.parse_args()
        self.work = self.args.work
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.failures = []
        self.checks = 0

    @staticmethod
    def need(program: str, package: str) -> str:
        found = shutil.which(program)
        if not found:
            print(f"SKIPPED: {program} not found (Debian package {package}); "
                  "`tools/install-deps --tests` installs it")
            sys.exit(77)
        return found

    def check(self, condition: bool, what: str):
        self.checks += 1
        if not condition:
            self.failures.append(what)
            print("FAILED:", what)

    def equal(self, got, expected, what: str):
        self.check(got == expected, f"{what}: got {got!r}, expected {expected!r}")

    def path(self, name: str) -> str:
        return os.path.join(self.work, name)

    def dump(self, stream_bytes: bytes, *options: str, status: int = 0):
        """diagstream-dump OPTIONS on a stream in a file; its standard output."""
        with open(self.path("input.stream"), "wb") as f:
            f.write(stream_bytes)
        run = subprocess.run([self.args.dump, *options, self.path("input.stream")],
                             capture_output=True)
        self.equal(run.returncode, status, f"exit status of dump {' '.join(options)}")
        return run.stdout

    def baseline(self, name: str, stream_bytes: bytes) -> str:
        """A baseline stream in a file of the work folder named `name`; its path."""
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(stream_bytes)
        return path

    def filtered(self, log_name: str) -> bytes:
        """The stream the real filter makes of a log in this folder, examples/ or
        tests/clients/fixtures/."""
        for folder in (HERE, os.path.join(HERE, "..", "..", "examples"),
                       os.path.join(HERE, "..", "clients", "fixtures")):
            path = os.path.join(folder, log_name)
            if os.path.exists(path):
                with open(path, "rb") as log:
                    return subprocess.run([self.args.filter], stdin=log, capture_output=True,
                                          check=True).stdout
        raise FileNotFoundError(log_name)

    def finish(self):
        if self.failures:
            print(f"{len(self.failures)} of {self.checks} checks failed")
            sys.exit(1)
        print(f"all {self.checks} checks passed")
        sys.exit(0)


class Element:
    """An element of an HTML document as html.parser reads it."""

    def __init__(self, tag, attrs, parent=None):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self) -> str:
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def all(self, tag=None):
        for child in self.children:
            if isinstance(child, Element):
                if tag is None or child.tag == tag:
                    yield child
                yield from child.all(tag)


VOID_TAGS = {"meta", "br", "img", "hr", "input", "link", "rect", "area", "base", "col", "embed",
             "source", "track", "wbr"}


def parse_html(markup: str) -> Element:
    """A tree of the elements of `markup` (entities decoded in texts and attributes)."""
    from html.parser import HTMLParser

    root = Element("#document", [])

    class Builder(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.current = root

        def handle_starttag(self, tag, attrs):
            element = Element(tag, attrs, self.current)
            self.current.children.append(element)
            if tag not in VOID_TAGS:
                self.current = element

        def handle_startendtag(self, tag, attrs):
            self.current.children.append(Element(tag, attrs, self.current))

        def handle_endtag(self, tag):
            node = self.current
            while node is not root and node.tag != tag:
                node = node.parent
            if node is not root:
                self.current = node.parent

        def handle_data(self, data):
            self.current.children.append(data)

    builder = Builder()
    builder.feed(markup)
    builder.close()
    return root


def table_rows(table: Element):
    """The text of each cell of each row of a table."""
    return [[cell.text() for cell in row.children if isinstance(cell, Element)]
            for row in table.all("tr")]


BASELINE_STREAM = stream(file(b"a.c") + message(3, b"warning unused [-Wunused-variable]")
                         + message(9, b"warning gone") + file(b"b.c")
                         + message(2, b"warning C4996: strcpy"))
CURRENT_STREAM = stream(file(b"a.c") + message(4, b"warning unused [-Wunused-variable]")
                        + file(b"b.c") + message(2, b"error C4996: strcpy")
                        + file(b"c.c") + message(7, b"warning new warning")
                        + message(1, b"error new <b>one</b> | `x`"))
# A baseline's name as a crafted path could make it.
BASELINE_NAME = "base <img src=x onerror=alert(1)> `|` *x* <script>document.title='ran:base'.msg"
