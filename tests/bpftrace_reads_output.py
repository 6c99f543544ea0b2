#!/usr/bin/env python3
"""bpftrace's own parser reads the formatted output of real scripts as it reads the scripts.

For every script of the shared corpus that `bpftrace -d` reads, the output of `olvex` under
several option sets must give the same tree as the script: the tree bpftrace prints after its
parser, with the C definitions it echoes above the tree compared token by token (the formatter
lays C text out again). `bpftrace -d` parses without attaching anything; it prints the tree on
standard output, or the syntax error on standard error.

Usage: bpftrace_reads_output.py OLVEX SOURCE_DIR. The corpus is OLVEX_CORPUS, or the shared
folder beside the checkout. Exits 77 (skipped, saying why) when bpftrace or the corpus is absent.
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77

# The defaults, and sets that between them change every brace style, indentation, spacing and
# comment rule.
OPTION_SETS = {
    "defaults": {},
    "same_line, tight": {
        "spacing": {"around_operators": False, "around_commas": False, "before_block_start": False},
        "blocks": {"brace_style": "same_line"},
    },
    "gnu, flat, tabs": {
        "indent": {"use_spaces": False},
        "spacing": {"around_parentheses": True},
        "comments": {"preserve_inline": False},
        "blocks": {"brace_style": "gnu", "indent_statements": False},
    },
    "gnu, brackets, 2": {
        "indent": {"size": 2},
        "spacing": {"around_brackets": True},
        "line_breaks": {"empty_lines_between_probes": 0},
        "blocks": {"brace_style": "gnu"},
    },
}

SECTION = re.compile(r"^AST after: parser\n-+\n(.*?)(?:\n\nAST after: |\Z)", re.S | re.M)
C_TOKEN = re.compile(r"[A-Za-z0-9_]+|\S")


def bpftrace_tree(path):
    """(C definitions as tokens, the tree) that `bpftrace -d` prints, or (None, its error)."""
    run = subprocess.run(["bpftrace", "-d", str(path)], capture_output=True, text=True, errors="replace",
                         stdin=subprocess.DEVNULL, timeout=120)
    found = SECTION.search(run.stdout)
    if not found:
        errors = [line for line in run.stderr.splitlines() if "ERROR" in line and "RLIMIT" not in line]
        return None, "\n".join(errors[:3]) or run.stderr.strip()[:300]
    section = found.group(1)
    at = re.search(r"^Program$", section, re.M)
    c_text, tree = (section[:at.start()], section[at.start():]) if at else (section, "")
    return C_TOKEN.findall(c_text), tree.rstrip("\n")


def first_difference(a, b):
    a_lines, b_lines = a.splitlines(), b.splitlines()
    for i, (x, y) in enumerate(zip(a_lines, b_lines)):
        if x != y:
            return f"line {i + 1} of the tree: {x.strip()!r} became {y.strip()!r}"
    return f"the tree has {len(a_lines)} lines, after formatting {len(b_lines)}"


def main():
    if len(sys.argv) != 3:
        print("usage: bpftrace_reads_output.py OLVEX SOURCE_DIR", file=sys.stderr)
        return 2
    olvex, source_dir = sys.argv[1], Path(sys.argv[2])
    if not shutil.which("bpftrace"):
        print("skipped: bpftrace is not on PATH")
        return SKIPPED
    corpus = Path(os.environ.get("OLVEX_CORPUS") or source_dir.parent / "shared" / "corpus")
    scripts = sorted(corpus.glob("*.bt")) if corpus.is_dir() else []
    if not scripts:
        print(f"skipped: no corpus scripts in {corpus}")
        return SKIPPED

    workers = max(4, len(os.sched_getaffinity(0)))
    with tempfile.TemporaryDirectory(prefix="olvex-bpftrace-") as tmp, \
            concurrent.futures.ThreadPoolExecutor(workers) as pool:
        tmp = Path(tmp)
        probe = tmp / "probe.bt"
        probe.write_text("BEGIN { }\n")
        tokens, tree = bpftrace_tree(probe)
        if tokens is None:
            print(f"skipped: bpftrace -d does not read a script here: {tree}")
            return SKIPPED

        configs = {}
        for i, (name, options) in enumerate(OPTION_SETS.items()):
            configs[name] = tmp / f"options-{i}.json"
            configs[name].write_text(json.dumps(options))

        originals = dict(zip(scripts, pool.map(bpftrace_tree, scripts)))
        read = [s for s in scripts if originals[s][0] is not None]

        # Each distinct output of a script once; an output equal to the script reads as it does.
        def format_with(job):
            script, name = job
            run = subprocess.run([olvex, "-c", str(configs[name]), str(script)], capture_output=True, text=True,
                                 errors="surrogateescape", stdin=subprocess.DEVNULL, timeout=60)
            return run.returncode, run.stdout, run.stderr.strip()

        jobs = [(s, name) for s in read for name in OPTION_SETS]
        outputs, refused, failures = {}, set(), []
        for (script, name), (status, text, err) in zip(jobs, pool.map(format_with, jobs)):
            if status != 0:
                if "parse failed" in err:
                    refused.add(script.name)  # a form the grammar does not read
                else:
                    failures.append(f"{script.name} ({name}): olvex failed: {err}")
                continue
            if text == script.read_text(errors="surrogateescape"):
                continue
            outputs.setdefault((script, text), []).append(name)

        files = []
        for n, ((script, text), names) in enumerate(outputs.items()):
            path = tmp / f"{n}-{script.name}"
            path.write_text(text, errors="surrogateescape")
            files.append((script, names, path))
        for (script, names, _), (tokens, tree) in zip(files, pool.map(bpftrace_tree, [f[2] for f in files])):
            want_tokens, want_tree = originals[script]
            options = ", ".join(f"[{n}]" for n in names)
            if tokens is None:
                failures.append(f"{script.name} {options}: bpftrace does not read the output: {tree}")
            elif tree != want_tree:
                failures.append(f"{script.name} {options}: {first_difference(want_tree, tree)}")
            elif tokens != want_tokens:
                failures.append(f"{script.name} {options}: the C definitions it echoes differ")

    print(f"{len(scripts)} corpus scripts, {len(read)} read by bpftrace -d ({len(refused)} of them refused by "
          f"olvex); {len(files)} distinct outputs under {len(OPTION_SETS)} option sets given to bpftrace -d")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
