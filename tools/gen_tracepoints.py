#!/usr/bin/env python3
"""Rebuild data/tracepoints.txt, the tracepoint list compiled into olvex.

The entries come from the kernel's own definitions, not from a hand-kept list:

* Every include/trace/events/*.h is run through the C preprocessor twice, the way the
  kernel's own trace machinery reads it: once normally, then again with
  TRACE_HEADER_MULTI_READ set and TRACE_EVENT, DEFINE_EVENT and their relatives redefined to
  print a marker holding the stringified TRACE_SYSTEM and event name. So names that headers
  build with "##" helper macros, and events switched by the kernel configuration, come out
  as the kernel itself sees them.
* The system-call tracepoints syscalls:sys_enter_NAME and syscalls:sys_exit_NAME are made
  for each system call that include/linux/syscalls.h declares (sys_NAME), in every branch
  of its conditionals, so that the list stays portable across architectures.

Needs Debian's linux-headers-VERSION-common and linux-headers-VERSION-amd64 (the latter
carries the generated configuration headers), for example:

    apt-get install linux-headers-6.1.0-58-amd64
    python3 tools/gen_tracepoints.py -o data/tracepoints.txt
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

# Macros that define a trace event (a directory under the tracing events tree). The first
# value is the position of the event name among the macro's parameters.
EVENT_MACROS = {
    "TRACE_EVENT": (0, "name, proto, args, tstruct, assign, print"),
    "TRACE_EVENT_FN": (0, "name, proto, args, tstruct, assign, print, reg, unreg"),
    "TRACE_EVENT_FN_COND": (0, "name, proto, args, cond, tstruct, assign, print, reg, unreg"),
    "TRACE_EVENT_CONDITION": (0, "name, proto, args, cond, tstruct, assign, print"),
    "DEFINE_EVENT": (1, "template, name, proto, args"),
    "DEFINE_EVENT_FN": (1, "template, name, proto, args, reg, unreg"),
    "DEFINE_EVENT_PRINT": (1, "template, name, proto, args, print"),
    "DEFINE_EVENT_CONDITION": (1, "template, name, proto, args, cond"),
}

# Relatives that declare no event of their own: classes, bare tracepoints without an events
# directory, disabled events and metadata.
SILENT_MACROS = [
    "DECLARE_EVENT_CLASS(name, proto, args, tstruct, assign, print)",
    "DECLARE_EVENT_CLASS_NOP(name, proto, args, tstruct, assign, print)",
    "TRACE_EVENT_NOP(name, proto, args, struct, assign, print)",
    "DEFINE_EVENT_NOP(template, name, proto, args)",
    "DECLARE_TRACE(name, proto, args)",
    "DECLARE_TRACE_CONDITION(name, proto, args, cond)",
    "TRACE_EVENT_FLAGS(event, flag)",
    "TRACE_EVENT_PERF_PERM(event, expr...)",
    "TRACE_DEFINE_ENUM(a)",
    "TRACE_DEFINE_SIZEOF(a)",
]

MARKER = "__olvex_trace_event__"
ENTRY = re.compile(r"^[A-Za-z0-9_-]+:[A-Za-z0-9_]+$")


def newest(pattern):
    found = sorted(glob.glob(pattern), key=version_key)
    return found[-1] if found else None


def version_key(path):
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", path)]


def marker_prelude():
    # The second read is the one a kernel source file makes after defining CREATE_TRACE_POINTS
    # (some headers set TRACE_SYSTEM only then); trace/define_trace.h, which would read the
    # header a third time, is an empty stub here.
    lines = [
        "#define TRACE_HEADER_MULTI_READ",
        "#define CREATE_TRACE_POINTS",
        "#define __olvex_str(x) #x",
        "#define __olvex_xstr(x) __olvex_str(x)",
    ]
    for name, (index, params) in EVENT_MACROS.items():
        event = params.split(", ")[index]
        lines.append(f"#undef {name}")
        lines.append(f"#define {name}({params}) "
                     f"{MARKER} __olvex_xstr(TRACE_SYSTEM) __olvex_xstr({event})")
    for signature in SILENT_MACROS:
        lines.append(f"#undef {signature.split('(')[0]}")
        lines.append(f"#define {signature}")
    return "\n".join(lines) + "\n"


def preprocess_flags(common, arch, stub):
    gcc_include = subprocess.run(["gcc", "-print-file-name=include"], check=True,
                                 capture_output=True, text=True).stdout.strip()
    includes = [
        f"{common}/arch/x86/include", f"{arch}/arch/x86/include/generated",
        f"{common}/include", f"{arch}/include",
        f"{common}/arch/x86/include/uapi", f"{arch}/arch/x86/include/generated/uapi",
        f"{common}/include/uapi", f"{arch}/include/generated/uapi",
    ]
    # CC_USING_FENTRY: the kernel's own build passes it with -mfentry, and x86's ftrace.h
    # refuses to be read without it.
    flags = ["gcc", "-E", "-P", "-nostdinc", "-isystem", gcc_include, "-D__KERNEL__",
             "-DCC_USING_FENTRY", "-I", os.path.join(stub, "include")]
    for d in includes:
        flags += ["-I", d]
    flags += ["-include", f"{common}/include/linux/kconfig.h",
              "-include", f"{common}/include/linux/compiler_types.h"]
    return flags


def preprocess_twice(include, flags, workdir):
    driver = os.path.join(workdir, "driver.c")
    with open(driver, "w") as f:
        f.write(f"#include {include}\n")
        f.write(marker_prelude())
        f.write(f"#include {include}\n")
    return subprocess.run(flags + [driver], capture_output=True, text=True)


def events_of(header, flags, workdir):
    rel = os.path.relpath(header, os.path.dirname(os.path.dirname(os.path.dirname(header))))
    run = preprocess_twice(f"<{rel}>", flags, workdir)
    if run.returncode != 0:
        # A few headers include private headers of their subsystem's source tree, which the
        # headers package does not carry. Their event declarations need none of it: read
        # them with the header's own includes left out.
        copy = os.path.join(workdir, "header_without_includes.h")
        with open(header) as src, open(copy, "w") as dst:
            for line in src:
                dst.write("\n" if re.match(r"\s*#\s*include\b", line) else line)
        run = preprocess_twice(f'"{copy}"', flags, workdir)
        if run.returncode != 0:
            raise SystemExit(f"preprocessing {header} failed:\n{run.stderr}")
        print(f"{os.path.basename(header)}: read without its includes", file=sys.stderr)
    found = []
    pattern = re.compile(re.escape(MARKER) + r'\s*"([^"]*)"\s*"([^"]*)"')
    for system, event in pattern.findall(run.stdout):
        found.append(f"{system}:{event}")
    return found


def strip_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def syscall_events(common):
    with open(f"{common}/include/linux/syscalls.h") as f:
        text = strip_comments(f.read())
    names = set(re.findall(r"\basmlinkage\s+long\s+sys_([A-Za-z0-9_]+)\s*\(", text))
    # sys_ni_syscall is the stub behind numbers that have no system call.
    names.discard("ni_syscall")
    out = []
    for name in names:
        out.append(f"syscalls:sys_enter_{name}")
        out.append(f"syscalls:sys_exit_{name}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--common", default=newest("/usr/src/linux-headers-*-common"),
                        help="linux-headers-VERSION-common tree")
    parser.add_argument("--arch", help="linux-headers-VERSION-amd64 tree (default: the one "
                                       "matching --common)")
    parser.add_argument("-o", "--output", help="output file (default: standard output)")
    args = parser.parse_args()
    if not args.common or not os.path.isdir(args.common):
        raise SystemExit("no linux-headers-*-common tree found; install Debian's "
                         "linux-headers-VERSION-amd64")
    common = args.common.rstrip("/")
    arch = args.arch or re.sub(r"-common$", "-amd64", common)
    if not os.path.isfile(f"{arch}/include/generated/autoconf.h"):
        raise SystemExit(f"{arch}/include/generated/autoconf.h missing; install Debian's "
                         f"{os.path.basename(arch)}")

    entries = set()
    with tempfile.TemporaryDirectory() as workdir:
        os.makedirs(os.path.join(workdir, "include", "trace"))
        open(os.path.join(workdir, "include", "trace", "define_trace.h"), "w").close()
        flags = preprocess_flags(common, arch, workdir)
        for header in sorted(glob.glob(f"{common}/include/trace/events/*.h")):
            entries.update(events_of(header, flags, workdir))
    entries.update(syscall_events(common))

    bad = sorted(e for e in entries if not ENTRY.match(e))
    if bad:
        raise SystemExit("entries outside the list's format: " + ", ".join(bad))
    ordered = sorted(entries, key=lambda e: e.encode())

    version = os.path.basename(common)[len("linux-headers-"):-len("-common")]
    lines = [
        "# Linux tracepoints offered by completion, one category:event a line, sorted.",
        f"# From the trace event headers and syscalls.h of Debian's Linux {version} "
        "(amd64 configuration).",
        "# Rebuilt by tools/gen_tracepoints.py; do not edit by hand.",
    ] + ordered
    text = "\n".join(lines) + "\n"
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    print(f"{len(ordered)} entries in {len({e.split(':')[0] for e in ordered})} categories",
          file=sys.stderr)


if __name__ == "__main__":
    main()
