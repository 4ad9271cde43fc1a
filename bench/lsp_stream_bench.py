#!/usr/bin/env python3
"""diagstream-lsp against a stream file a writer works on, as a client sees it.

  lsp_stream_bench.py LSP grow [MB_PER_S] [TOTAL_MB]
      A build appending to the stream at MB_PER_S (default 150) up to TOTAL_MB
      (default 1500); a request every 50 ms. Prints how late the answers
      came (median, 99th percentile, worst) and how many readings were sent.
  lsp_stream_bench.py LSP rewrite [SECONDS]
      `> build.msg` again and again for SECONDS (default 40): two versions of
      90,000 messages (tagged AAA and BBB, the same size), each written with
      O_TRUNC and then in two parts 0-250 ms apart. Prints how many lists were
      sent and how many of them mixed the two versions (there must be none).

The stream file is made in a scratch folder, removed at the end.
"""
import json
import os
import random
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HEADER = b"QZ#PIP#OK\0"


def file_record(name):
    return b"\0" + name + b"\0"


def message_record(line, text):
    return b"\x01" + struct.pack("<HH", line, 1) + text + b"\0"


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class client:
    """The server on pipes; messages read on a thread, with their arrival time."""

    def __init__(self, lsp, folder, stream):
        self.proc = subprocess.Popen([lsp], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     cwd=folder)
        self.answers = {}  # id -> time the answer came
        self.raw_published = []  # (time, content)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"rootUri": "file://" + folder,
                              "initializationOptions": {"stream": stream}}})
        self.send({"jsonrpc": "2.0", "method": "initialized"})

    def send(self, message):
        self.proc.stdin.write(frame(message))
        self.proc.stdin.flush()

    def _read(self):
        out = self.proc.stdout
        while True:
            header = b""
            while not header.endswith(b"\r\n\r\n"):
                byte = out.read(1)
                if not byte:
                    return
                header += byte
            length = int(header.split(b"Content-Length:")[1].split(b"\r\n")[0])
            body = out.read(length)
            now = time.monotonic()
            # A list of 100,000 diagnostics takes this client longer to parse
            # than the server to send: parsed at the end, so that the answers
            # after it are timed as they arrive.
            if b"publishDiagnostics" in body[:100]:
                with self.lock:
                    self.raw_published.append((now, body))
                continue
            message = json.loads(body)
            with self.lock:
                if "id" in message and "method" not in message:
                    self.answers[message["id"]] = now

    def close(self):
        self.send({"jsonrpc": "2.0", "id": 10**9, "method": "shutdown"})
        self.send({"jsonrpc": "2.0", "method": "exit"})
        self.proc.wait(timeout=60)

    @property
    def published(self):
        """(time, uri, diagnostics) of each list sent."""
        lists = []
        for at, body in self.raw_published:
            params = json.loads(body)["params"]
            lists.append((at, params["uri"], params["diagnostics"]))
        return lists


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def grow(lsp, folder, rate_mb, total_mb):
    stream = os.path.join(folder, "build.msg")
    chunk = b"".join(message_record(i % 60000 + 1, b"warning growing stream message %d" % i)
                     for i in range(40000))
    with open(stream, "wb") as f:
        f.write(HEADER + file_record(b"a.c"))
    c = client(lsp, folder, stream)
    done = threading.Event()

    def writer():
        written, start = 0, time.monotonic()
        with open(stream, "ab") as f:
            while written < total_mb * 1e6:
                due = start + written / (rate_mb * 1e6)
                if due > time.monotonic():
                    time.sleep(due - time.monotonic())
                f.write(chunk)
                f.flush()
                written += len(chunk)
            f.write(b"\x7f")
        done.set()

    threading.Thread(target=writer, daemon=True).start()
    sent = {}
    request = 1
    while not done.is_set():
        sent[request] = time.monotonic()
        c.send({"jsonrpc": "2.0", "id": request, "method": "bench/ping"})
        request += 1
        time.sleep(0.05)
    time.sleep(2)
    c.close()
    late = [(c.answers[i] - t) * 1000 for i, t in sent.items() if i in c.answers]
    missing = len(sent) - len(late)
    print("grow %d MB/s to %d MB: %d requests, answered after median %.1f ms, "
          "99%% %.1f ms, worst %.1f ms%s; %d lists sent" %
          (rate_mb, total_mb, len(sent), percentile(late, 0.5), percentile(late, 0.99),
           max(late), ", %d unanswered" % missing if missing else "", len(c.published)))


def rewrite(lsp, folder, seconds):
    stream = os.path.join(folder, "build.msg")
    versions = []
    for tag in (b"AAA", b"BBB"):
        records = [file_record(b"a.c")]
        records += [message_record(i % 60000 + 1, b"error " + tag + b" message number %06d" % i)
                    for i in range(90000)]
        versions.append(HEADER + b"".join(records) + b"\x7f")
    with open(stream, "wb") as f:
        f.write(versions[0])
    c = client(lsp, folder, stream)
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        data = versions[n % 2]
        n += 1
        half = len(data) // 2
        fd = os.open(stream, os.O_WRONLY | os.O_TRUNC)
        os.write(fd, data[:half])
        time.sleep(random.uniform(0, 0.25))
        os.write(fd, data[half:])
        os.close(fd)
        time.sleep(random.uniform(0, 0.25))
    time.sleep(3)
    c.close()
    mixed = 0
    for _, _, diagnostics in c.published:
        tags = {d["message"][6:9] for d in diagnostics}
        if len(tags) > 1:
            mixed += 1
    print("rewrite for %d s: %d versions written, %d lists sent, %d of them mixed" %
          (seconds, n, len(c.published), mixed))
    return mixed


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("grow", "rewrite"):
        sys.exit(__doc__)
    lsp = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="lsp-bench-")
    try:
        if sys.argv[2] == "grow":
            grow(lsp, folder, float(sys.argv[3]) if len(sys.argv) > 3 else 150,
                 float(sys.argv[4]) if len(sys.argv) > 4 else 1500)
        else:
            sys.exit(1 if rewrite(lsp, folder, float(sys.argv[3]) if len(sys.argv) > 3 else 40)
                     else 0)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
