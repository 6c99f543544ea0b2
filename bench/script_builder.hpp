/*
 * Builds a bpftrace script by writing a fixed header of shebang, include, define, struct and
 * config lines, then appending numbered groups until the text reaches target_bytes. Each group
 * holds a comment, a tracepoint with a predicate, a pair of read and write probes, a macro and an
 * interval probe. The group number is appended to every probe, map and macro name, so no two
 * groups share a name.
 */
#pragma once
// A large script of varied bpftrace (probes, predicates, maps, strings, comments, preprocessor
// lines, C structs), shared by the benchmarks so their figures compare.

#include <string>

namespace olvex::bench {

inline std::string varied_script(size_t target_bytes) {
    std::string out =
        "#!/usr/bin/env bpftrace\n"
        "#include <linux/sched.h>\n"
        "#define MAX_LEN 64 /* bytes */\n"
        "struct task_info { int pid; /* id */ char comm[16]; struct { int x; } inner; };\n"
        "config = { max_map_keys = 4096; stack_mode = perf }\n\n";
    size_t i = 0;
    // The size is checked only before each group, so the text can overshoot the target by up to
    // one group. A target no larger than the header returns the header alone.
    while (out.size() < target_bytes) {
        // The first group gets number 0, giving @start0 and scale0; the next gets @start1 and
        // scale1.
        std::string n = std::to_string(i++);
        out += "// probe group " + n + ": syscall latency and counts\n";
        out += "tracepoint:syscalls:sys_enter_read" + n +
               " /pid == $1 && comm != \"bash\"/ {\n"
               "  @start" +
               n +
               "[tid] = nsecs; /* entry time */\n"
               "  $len = (uint64)args.count * 2 + 1;\n"
               "  if ($len > MAX_LEN) { @big" +
               n + " = count(); } else { @small" + n +
               "[comm] = sum($len); }\n"
               "}\n\n";
        // This probe reads @start<n>[tid], which the tracepoint above sets, and deletes it
        // afterwards.
        out += "kretprobe:vfs_read" + n + ", kprobe:vfs_write" + n +
               " {\n"
               "  $t = @start" +
               n +
               "[tid];\n"
               "  @lat" +
               n +
               " = hist((nsecs - $t) / 1000);\n"
               "  printf(\"%s %d took %lld us\\n\", comm, pid, (nsecs - $t) / 1000);\n"
               "  for ($i : 0 .. 4) { @loops" +
               n +
               "[$i] += $i << 2; }\n"
               "  delete(@start" +
               n +
               "[tid]);\n"
               "}\n\n";
        out += "macro scale" + n + "($v, $k) { $v * $k % 7 }\n\n";
        // It calls the macro scale<n> defined just above with the arguments (3, 4).
        out += "interval:s:10 { print(@lat" + n + "); clear(@lat" + n + "); $x = scale" + n +
               "(3, 4) ? -1 : 0x1fULL; }\n\n";
    }
    return out;
}

}  // namespace olvex::bench
