#!/usr/bin/env python3
"""Whole-process figures of `olvex lsp` on large documents:

  hover sent right after the publication of a change to an ~8 MiB document (the old
  version is freed meanwhile), beside a hover with nothing being freed
  resident memory before opening a ~10 MiB document, after it, and after closing it
  resident memory before opening 1,000 documents of 2 KiB, after it, and after closing them

Usage: bench/lsp_memory_bench.py [BUILD_DIR] [small]   (default: build; needs olvex and bench_lsp
built; "small" runs the last figure alone)
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lsp_bench  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
lsp_bench.OLVEX = os.path.join(BUILD, "olvex")
BENCH = os.path.join(BUILD, "bench_lsp")
URI = "file:///tmp/olvex-bench/huge.bt"


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def open_document(server, text, version=0):
    server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                 "params": {"textDocument": {"uri": URI, "languageId": "bpftrace", "version": version, "text": text}}})
    server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.bt")
        subprocess.run([BENCH, "--write-script=" + path], check=True)
        with open(path, encoding="utf-8") as f:
            one = f.read()
    hover_params = {"textDocument": {"uri": URI}, "position": {"line": 0, "character": 0}}

    server = lsp_bench.Server()
    server.request("initialize", {"capabilities": {}, "initializationOptions": {"trusted": False}})
    text = one * 8
    open_document(server, text)
    after_change, quiet = [], []
    for version in range(1, 8):
        server.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                     "params": {"textDocument": {"uri": URI, "version": version}, "contentChanges": [{"text": text}]}})
        server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                        and m["params"].get("version") == version)
        after_change.append(server.timed_request("textDocument/hover", hover_params))
        time.sleep(1.0)
        quiet.append(server.timed_request("textDocument/hover", hover_params))
    server.send({"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {"textDocument": {"uri": URI}}})
    server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    server.close()

    server = lsp_bench.Server()
    server.request("initialize", {"capabilities": {}, "initializationOptions": {"trusted": False}})
    before = rss_mib(server.proc.pid)
    open_document(server, one * 10)
    opened = rss_mib(server.proc.pid)
    server.send({"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {"textDocument": {"uri": URI}}})
    server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    server.request("textDocument/hover", hover_params)
    time.sleep(2.0)  # the release runs on the blocking pool
    closed = rss_mib(server.proc.pid)
    server.close()

    print("document: %d bytes" % len(text.encode()))
    print("hover right after a change's publication: median %.2f ms, max %.2f ms" %
          (statistics.median(after_change), max(after_change)))
    print("hover a second later:                     median %.2f ms, max %.2f ms" %
          (statistics.median(quiet), max(quiet)))
    print("resident memory: %.0f MiB before opening %d bytes, %.0f MiB open, %.0f MiB after closing" %
          (before, len((one * 10).encode()), opened, closed))


def small_documents():
    server = lsp_bench.Server()
    server.request("initialize", {"capabilities": {}, "initializationOptions": {"trusted": False}})
    unit = "kprobe:vfs_read /pid > 100/ { @reads[comm] = count(); $n = arg2; printf(\"%d\\n\", $n); }\n"
    text = (unit * (2048 // len(unit) + 1))[:2048]
    text = text[:text.rfind("\n") + 1]
    before = rss_mib(server.proc.pid)
    uris = ["file:///tmp/olvex-bench/small%04d.bt" % i for i in range(1000)]
    for uri in uris:
        server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                     "params": {"textDocument": {"uri": uri, "languageId": "bpftrace", "version": 0, "text": text}}})
    for _ in uris:
        server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    opened = rss_mib(server.proc.pid)
    for uri in uris:
        server.send({"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {"textDocument": {"uri": uri}}})
    for _ in uris:
        server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    time.sleep(0.5)  # what the pool frees and gives back
    closed = rss_mib(server.proc.pid)
    server.close()
    print("resident, 1,000 documents of %d bytes: %.1f MiB before, %.1f MiB open (%.0fx the text), %.1f MiB closed"
          % (len(text), before, opened, (opened - before) * 1024 * 1024 / (1000 * len(text)), closed))


if __name__ == "__main__":
    if sys.argv[2:] == ["small"]:
        small_documents()
    else:
        main()
        small_documents()
