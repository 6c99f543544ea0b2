#!/usr/bin/env python3
"""Whole-process figures of `olvex lsp` on a ~1 MiB script.

  didChange -> publishDiagnostics   beside DocumentSnapshot::analyze of the same text
  textDocument/hover                answer time
  textDocument/documentSymbol       answer time
  hover on another document         sent right behind a change or a formatting request of a
                                    script of 32 KiB or 1 MiB (valid, or hostile to the parser),
                                    and behind ten changes of a 32 KiB script sent together;
                                    also behind a workspace file of 1 MiB read again from disk
                                    (didSave, a watched change, a folder rescan, a rename,
                                    a rename with a didClose of a third document behind it)
  definition, references, completion on a small document of a trusted workspace, sent right
                                    behind a change of an unrelated 1 MiB script
  didChange + hover                 in a workspace of 10 and of 3,000 scripts that import a library
  initialize                        of a trusted workspace of 5,000 small scripts
  hover on another document         sent right behind references, highlights or rename over
                                    32,000 uses of `$x` on one line (and the time of that answer)

Usage: bench/lsp_bench.py [BUILD_DIR] [OLVEX] [SECTION...]   (default: build and BUILD_DIR/olvex,
every section; needs bench_lsp built; OLVEX may be another build's binary, to compare).
Sections: document, hover, workspace, program, graph, scan, uses.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
OLVEX = sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "olvex")
SECTIONS = set(sys.argv[3:]) or {"document", "hover", "workspace", "program", "graph", "scan", "uses"}
BENCH = os.path.join(BUILD, "bench_lsp")
URI = "file:///tmp/olvex-bench/big.bt"


class Server:
    def __init__(self):
        self.proc = subprocess.Popen([OLVEX, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.next_id = 1

    def send(self, message):
        body = json.dumps(message).encode()
        self.send_bytes(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def read(self):
        return json.loads(self.read_body())

    def read_body(self):
        length = None
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise EOFError("server closed its output")
            line = line.strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.lower() == b"content-length":
                length = int(value)
        # Read into one buffer of the body's size: a fresh buffer per read costs the client
        # more than the server spends on a large answer.
        body = bytearray(length)
        view = memoryview(body)
        got = 0
        while got < length:
            n = self.proc.stdout.readinto(view[got:])
            if not n:
                raise EOFError("server closed its output inside a message")
            got += n
        return body

    def wait_for(self, predicate):
        while True:
            message = self.read()
            if predicate(message):
                return message

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        return self.wait_for(lambda m: m.get("id") == rid and "method" not in m)

    def timed_request(self, method, params):
        """Milliseconds from sending a request to holding its whole answer (parsed afterwards,
        outside the measured time, and checked to be the answer)."""
        rid = self.next_id
        self.next_id += 1
        data = frame({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        start = time.perf_counter()
        self.send_bytes(data)
        body = self.read_body()
        elapsed = (time.perf_counter() - start) * 1000.0
        message = json.loads(body)
        assert message.get("id") == rid and "method" not in message, message
        return elapsed

    def close(self):
        self.request("shutdown", None)
        self.send({"jsonrpc": "2.0", "method": "exit"})
        self.proc.wait()


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def did_change(uri, version, text):
    """The frame of a didChange that replaces the whole text."""
    return frame({"jsonrpc": "2.0", "method": "textDocument/didChange",
                  "params": {"textDocument": {"uri": uri, "version": version}, "contentChanges": [{"text": text}]}})


def request(server, method, params):
    """The frame of a request with the server's next id, and that id."""
    rid = server.next_id
    server.next_id += 1
    return frame({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}), rid


def describe(samples):
    samples = sorted(samples)
    p95 = samples[min(len(samples) - 1, int(len(samples) * 0.95))]
    return "median %.2f ms, min %.2f ms, p95 %.2f ms (%d runs)" % (statistics.median(samples), samples[0], p95, len(samples))


def hostile(family, size):
    if family == "struct /*{":
        unit, text = "struct /*{\n", ""
    elif family == "struct struct":
        unit, text = "struct ", "struct S { "
    elif family == "declarations":
        unit, text = "int\n", ""
    else:  # nested if/else
        depth = size // 34
        return "BEGIN {\n" + "if ($x) { @m[$x] = 1; } else {\n" * depth + "}\n" * depth + "}\n"
    return text + unit * ((size - len(text)) // len(unit) + 1)


def hover_time(server, data, hover_id, ends_work, answers=lambda m: True):
    """Milliseconds from sending `data` (some work, then a hover with id `hover_id`) to the
    hover's answer, which `answers` checks; returns once `ends_work` has seen the work end too,
    in either order, so that the next run starts from a quiet server."""
    start = time.perf_counter()
    server.send_bytes(data)
    elapsed = None
    ended = False
    while elapsed is None or not ended:
        m = server.read()
        if m.get("id") == hover_id and "method" not in m:
            elapsed = (time.perf_counter() - start) * 1000.0
            assert answers(m), m
        ended = ended or ends_work(m)
    return elapsed


def hover_behind(valid, runs):
    """Prints the milliseconds to answer a hover on a small document sent right behind work on
    a large one."""
    other = "file:///tmp/olvex-bench/other.bt"
    big = "file:///tmp/olvex-bench/busy.bt"
    hover_params = {"textDocument": {"uri": other}, "position": {"line": 0, "character": 9}}
    cases = []
    for size in (32 << 10, 1 << 20):
        # A valid script cut after a whole top-level item.
        cases.append(("valid", size, valid[:valid.rfind("\n\n", 0, size) + 2]))
        for family in ("struct /*{", "struct struct", "declarations", "nested if/else"):
            cases.append((family, size, hostile(family, size)))
    for family, size, text in cases:
        for work in ("change", "format") + (("ten changes",) if size == 32 << 10 else ()):
            server = Server()
            server.request("initialize", {"capabilities": {}, "initializationOptions": {"trusted": False}})
            server.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
            for uri, body in ((other, "BEGIN { printf(\"hi\"); }\n"), (big, text)):
                server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                             "params": {"textDocument": {"uri": uri, "languageId": "bpftrace", "version": 0,
                                                         "text": body}}})
                server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                                and m["params"]["uri"] == uri)
            samples = []
            version = 0
            for _ in range(runs):
                data = b""
                if work == "format":
                    data, pending = request(server, "textDocument/formatting", {"textDocument": {"uri": big}})
                else:
                    for _ in range(10 if work == "ten changes" else 1):
                        version += 1
                        data += did_change(big, version, text)
                hover, rid = request(server, "textDocument/hover", hover_params)
                data += hover
                if work == "format":
                    ends_work = lambda m, pending=pending: m.get("id") == pending and "method" not in m
                else:
                    ends_work = lambda m, v=version: (m.get("method") == "textDocument/publishDiagnostics"
                                                      and m["params"].get("version") == v)
                samples.append(hover_time(server, data, rid, ends_work))
            server.close()
            print("hover behind %-11s of %-14s %5d KiB: %s" % (work, family, size >> 10, describe(samples)),
                  flush=True)


def hover_behind_workspace(valid, runs):
    """Prints the milliseconds to answer a hover on an open document sent right behind an update
    that reads a large script of a trusted workspace from disk again."""
    with tempfile.TemporaryDirectory() as root:
        root_uri = "file://" + root
        other = root_uri + "/other.bt"
        big_path = os.path.join(root, "big.bt")
        big = root_uri + "/big.bt"
        # The open document imports the big script and uses a map it also uses, so a rename of
        # the map reads the big script again.
        other_text = 'import "big.bt";\nBEGIN { @busy = 1; printf("hi"); }\n'
        hover_params = {"textDocument": {"uri": other}, "position": {"line": 1, "character": 21}}
        rename_params = {"textDocument": {"uri": other}, "position": {"line": 1, "character": 9}, "newName": "@idle"}
        cases = [("valid", 1 << 20, valid[:valid.rfind("\n\n", 0, 1 << 20) + 2] + "BEGIN { @busy = 2; }\n")]
        for family, size in (("struct /*{", 256 << 10), ("struct /*{", 1 << 20), ("struct struct", 1 << 20),
                             ("nested if/else", 1 << 20)):
            cases.append((family, size, hostile(family, size)))
        for family, size, text in cases:
            with open(big_path, "w", encoding="utf-8") as f:
                f.write(text)
            for work in ("didSave", "watched change", "folder rescan", "rename", "rename, didClose"):
                server = Server()
                server.request("initialize", {"capabilities": {"workspace": {"workspaceEdit": {"documentChanges": True}}},
                                              "rootUri": root_uri, "initializationOptions": {"trusted": True}})
                server.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
                server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                             "params": {"textDocument": {"uri": other, "languageId": "bpftrace", "version": 0,
                                                         "text": other_text}}})
                server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")
                third = root_uri + "/third.bt"
                samples = []
                for run in range(runs):
                    if work == "rename, didClose":
                        server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                                     "params": {"textDocument": {"uri": third, "languageId": "bpftrace",
                                                                 "version": 0, "text": "BEGIN { }\n"}}})
                        server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                                        and m["params"]["uri"] == third)
                    # Another text on disk each time, so that every update analyses it again.
                    with open(big_path, "w", encoding="utf-8") as f:
                        f.write(text + "// %d\n" % run)
                    if work == "didSave":
                        data = frame({"jsonrpc": "2.0", "method": "textDocument/didSave",
                                      "params": {"textDocument": {"uri": big}}})
                    elif work == "watched change":
                        data = frame({"jsonrpc": "2.0", "method": "workspace/didChangeWatchedFiles",
                                      "params": {"changes": [{"uri": big, "type": 2}]}})
                    elif work == "folder rescan":
                        data = frame({"jsonrpc": "2.0", "method": "workspace/didChangeWorkspaceFolders",
                                      "params": {"event": {"added": [], "removed": []}}})
                    else:
                        data = frame({"jsonrpc": "2.0", "id": server.next_id, "method": "textDocument/rename",
                                      "params": rename_params})
                        server.next_id += 1
                        if work == "rename, didClose":
                            data += frame({"jsonrpc": "2.0", "method": "textDocument/didClose",
                                           "params": {"textDocument": {"uri": third}}})
                    hover_id = server.next_id
                    # A request that reads the program ends after the update.
                    done_id = hover_id + 1
                    server.next_id += 2
                    data += frame({"jsonrpc": "2.0", "id": hover_id, "method": "textDocument/hover",
                                   "params": hover_params})
                    data += frame({"jsonrpc": "2.0", "id": done_id, "method": "textDocument/definition",
                                   "params": hover_params})
                    samples.append(hover_time(server, data, hover_id,
                                              lambda m: m.get("id") == done_id and "method" not in m,
                                              lambda m: m["result"] and "printf" in m["result"]["contents"]["value"]))
                server.close()
                print("hover behind %-14s of %-14s %5d KiB: %s" % (work, family, size >> 10, describe(samples)),
                      flush=True)


def trusted_server(root_uri, document_changes=False):
    server = Server()
    capabilities = {"workspace": {"workspaceEdit": {"documentChanges": document_changes}}}
    server.request("initialize", {"capabilities": capabilities, "rootUri": root_uri,
                                  "initializationOptions": {"trusted": True}})
    server.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    return server


def open_document(server, uri, text, version=0):
    server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                 "params": {"textDocument": {"uri": uri, "languageId": "bpftrace", "version": version, "text": text}}})
    server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri)


def program_requests_behind(runs):
    """Prints the milliseconds to answer definition, references and completion on a small
    document sent right behind a change of an unrelated 1 MiB script (hostile to the parser)."""
    with tempfile.TemporaryDirectory() as root:
        root_uri = "file://" + root
        small, big = root_uri + "/small.bt", root_uri + "/busy.bt"
        small_text = "BEGIN { @hits = 1; }\nEND { print(@hits); }\n"
        position = {"line": 1, "character": 16}
        text = hostile("struct /*{", 1 << 20)
        for method in ("textDocument/definition", "textDocument/references", "textDocument/completion"):
            server = trusted_server(root_uri)
            open_document(server, small, small_text)
            open_document(server, big, text)
            params = {"textDocument": {"uri": small}, "position": position}
            if method == "textDocument/references":
                params["context"] = {"includeDeclaration": True}
            samples = []
            for version in range(1, runs + 1):
                asked, rid = request(server, method, params)
                data = did_change(big, version, text + "\n" * version) + asked
                samples.append(hover_time(server, data, rid,
                                          lambda m, v=version: m.get("method") == "textDocument/publishDiagnostics"
                                          and m["params"].get("version") == v))
            server.close()
            print("%-24s behind a change of an unrelated 1 MiB script: %s" % (method[13:], describe(samples)),
                  flush=True)


def change_and_hover(runs):
    """Prints the milliseconds from a didChange of an open script to the answer of a hover on it,
    in workspaces of 10 and 3,000 scripts that each import one library."""
    for count in (10, 3000):
        with tempfile.TemporaryDirectory() as root:
            root_uri = "file://" + root
            with open(os.path.join(root, "lib.bt"), "w", encoding="utf-8") as f:
                f.write("macro twice($x) { $x * 2 }\n")
            for i in range(count):
                with open(os.path.join(root, "s%04d.bt" % i), "w", encoding="utf-8") as f:
                    f.write('import "lib.bt";\nkprobe:f%d { @m[%d] = twice(%d); }\n' % (i, i, i))
            server = trusted_server(root_uri)
            uri = root_uri + "/s0000.bt"
            text = 'import "lib.bt";\nBEGIN { printf("hi"); }\n'
            open_document(server, uri, text)
            hover = {"textDocument": {"uri": uri}, "position": {"line": 1, "character": 10}}
            samples = []
            for version in range(1, runs + 1):
                asked, rid = request(server, "textDocument/hover", hover)
                data = did_change(uri, version, text + "\n" * (version % 2)) + asked
                samples.append(hover_time(server, data, rid,
                                          lambda m, v=version: m.get("method") == "textDocument/publishDiagnostics"
                                          and m["params"].get("version") == v))
            server.close()
            print("didChange + hover, %4d scripts importing a library: %s" % (count, describe(samples)), flush=True)


def initialize_scan(runs):
    """Prints the milliseconds to answer initialize of a trusted workspace of 5,000 small scripts."""
    with tempfile.TemporaryDirectory() as root:
        for i in range(5000):
            with open(os.path.join(root, "s%04d.bt" % i), "w", encoding="utf-8") as f:
                f.write("kprobe:f%d /pid == %d/ {\n  @m[comm, %d] = count();\n  printf(\"%%d\\n\", %d);\n}\n"
                        % (i, i, i, i))
        samples = []
        for _ in range(runs):
            server = Server()
            start = time.perf_counter()
            server.request("initialize", {"capabilities": {}, "rootUri": "file://" + root,
                                          "initializationOptions": {"trusted": True}})
            samples.append((time.perf_counter() - start) * 1000.0)
            server.close()
        print("initialize, 5,000 scripts:  %s" % describe(samples), flush=True)


def hover_behind_uses(runs, count=32000):
    """Prints the milliseconds to answer a hover on a small document sent right behind
    references, highlights or rename over `count` uses of `$x` on one line, and to answer
    those."""
    with tempfile.TemporaryDirectory() as root:
        root_uri = "file://" + root
        uses, other = root_uri + "/uses.bt", root_uri + "/other.bt"
        text = "BEGIN { $x = 1;" + " $x;" * (count - 1) + " }\n"
        position = {"line": 0, "character": 9}
        hover = {"textDocument": {"uri": other}, "position": {"line": 0, "character": 9}}
        for method, extra in (("textDocument/references", {"context": {"includeDeclaration": True}}),
                              ("textDocument/documentHighlight", {}),
                              ("textDocument/rename", {"newName": "$y"})):
            server = trusted_server(root_uri, document_changes=True)
            open_document(server, uses, text)
            open_document(server, other, 'BEGIN { printf("hi"); }\n')
            params = dict({"textDocument": {"uri": uses}, "position": position}, **extra)
            hovers, answers = [], []
            for _ in range(runs):
                big_id, hover_id = server.next_id, server.next_id + 1
                server.next_id += 2
                data = frame({"jsonrpc": "2.0", "id": big_id, "method": method, "params": params})
                data += frame({"jsonrpc": "2.0", "id": hover_id, "method": "textDocument/hover", "params": hover})
                start = time.perf_counter()
                server.send_bytes(data)
                times, bodies = {}, []
                while len(times) < 2:
                    body = server.read_body()
                    elapsed = (time.perf_counter() - start) * 1000.0
                    # The id is taken from the head of the body: parsing a large answer here
                    # would count the client's time in the hover's.
                    head = re.search(rb'^\{(?:"jsonrpc":"2.0",)?"id":(\d+),', bytes(body[:64]))
                    if head and int(head.group(1)) in (big_id, hover_id):
                        times[int(head.group(1))] = elapsed
                        bodies.append(body)
                for body in bodies:
                    assert "result" in json.loads(body), body[:200]
                hovers.append(times[hover_id])
                answers.append(times[big_id])
            server.close()
            name = method[13:]
            print("hover behind %-17s over %d uses on one line: %s" % (name, count, describe(hovers)), flush=True)
            print("%-17s over %d uses on one line:              %s" % (name, count, describe(answers)), flush=True)


def main():
    if "document" in SECTIONS or "hover" in SECTIONS:
        document_figures()
    if "workspace" in SECTIONS:
        hover_behind_workspace(large_valid_script(), 3)
    if "program" in SECTIONS:
        program_requests_behind(5)
    if "graph" in SECTIONS:
        change_and_hover(30)
    if "scan" in SECTIONS:
        initialize_scan(3)
    if "uses" in SECTIONS:
        hover_behind_uses(10)


def large_valid_script():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.bt")
        subprocess.run([BENCH, "--write-script=" + path], check=True)
        with open(path, encoding="utf-8") as f:
            return f.read()


def document_figures():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.bt")
        subprocess.run([BENCH, "--write-script=" + path], check=True)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        out = subprocess.run([BENCH, "--benchmark_filter=AnalyzeSnapshot", "--benchmark_format=json",
                              "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True).stdout
    analyze = next(b for b in json.loads(out)["benchmarks"] if b["name"].endswith("_median"))
    analyze_ms = analyze["real_time"] if analyze["time_unit"] == "ms" else analyze["real_time"] / 1e6

    server = Server()
    server.request("initialize", {"capabilities": {}, "initializationOptions": {"trusted": False}})
    server.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                 "params": {"textDocument": {"uri": URI, "languageId": "bpftrace", "version": 0, "text": text}}})
    first = server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    if first["params"]["diagnostics"]:
        sys.exit("the benchmark script has syntax errors")

    version = [0]

    def change():
        version[0] += 1
        data = did_change(URI, version[0], text)
        start = time.perf_counter()
        server.send_bytes(data)
        server.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                        and m["params"].get("version") == version[0])
        return (time.perf_counter() - start) * 1000.0

    change_samples = [change() for _ in range(15)]
    change_ms = statistics.median(change_samples)

    lines = text.split("\n")
    line = next(i for i, l in enumerate(lines) if "printf(" in l and i > len(lines) // 2)
    hover_params = {"textDocument": {"uri": URI}, "position": {"line": line, "character": lines[line].index("printf") + 2}}
    hover = server.request("textDocument/hover", hover_params)
    assert hover["result"] and "printf" in hover["result"]["contents"]["value"], hover
    hover_samples = [server.timed_request("textDocument/hover", hover_params) for _ in range(200)]
    symbols = server.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})["result"]
    symbol_samples = [server.timed_request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
                      for _ in range(50)]
    server.close()

    print("script: %d bytes, %d lines, %d outline entries" % (len(text.encode()), len(lines), len(symbols)))
    print("DocumentSnapshot::analyze:          %.1f ms (median of 5)" % analyze_ms)
    print("didChange -> publishDiagnostics:    " + describe(change_samples))
    print("protocol overhead:                  %.1f%% (target <= 30%%)" % ((change_ms - analyze_ms) / analyze_ms * 100.0))
    print("hover:                              " + describe(hover_samples))
    print("documentSymbol:                     " + describe(symbol_samples))
    print("target: hover on another document within 50 ms whatever is analysed or formatted")
    if "hover" in SECTIONS:
        hover_behind(text, 3)


if __name__ == "__main__":
    main()
