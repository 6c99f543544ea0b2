// The built olvex binary run as a process: exit statuses, exact output streams, and what is
// left on disk.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "version.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    bool hung = false;
    std::string out;
    std::string err;
};

const std::string VERSION_LINE = "olvex " + std::string(olvex::VERSION) + "\n";

using Limits = std::vector<std::pair<int, rlim_t>>;

// New threads take RLIMIT_STACK as their stack size; 4 GiB cannot fit in 1 GiB.
const Limits NO_ROOM_FOR_THREADS{{RLIMIT_STACK, 4ull << 30}, {RLIMIT_AS, 1ull << 30}};

struct Spawn {
    std::vector<std::string> args;
    std::string input;          // fed on standard input
    bool unprivileged = false;  // run as `user` when the tests run as root
    bool stdout_to_closed_pipe = false;
    bool stdout_closed = false;   // descriptor 1 not open at all
    Limits limits{};              // resource limits, soft and hard
    uid_t user = 65534;           // "nobody"
    std::vector<gid_t> groups{};  // the supplementary groups of `user`
    std::string input_path{};     // standard input read from this file instead of `input`
    // Run while the program is held at its first fdatasync (a temporary file is written then).
    std::function<void(pid_t)> at_first_sync{};
    bool one_cpu = false;  // pinned to the first CPU it may run on
};

// Waits for the child, killing it when it has not ended after a generous while: a hang must
// fail the test, not stall the suite.
int wait_or_kill(pid_t pid, bool& hung) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return wstatus;
}

// The child is traced from its exec on, up to its first call of fdatasync; `action` runs while
// it is held there, and then it runs on untraced. The wait status when it ended before that.
std::optional<int> hold_at_first_sync(pid_t pid, const std::function<void(pid_t)>& action) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) return wstatus;  // the exec stop
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass_on = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) != 0) return std::nullopt;
        if (::waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) {
            ADD_FAILURE() << "ended before syncing a file";
            return wstatus;
        }
        pass_on = 0;
        if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
            pass_on = WSTOPSIG(wstatus);
            continue;
        }
        __ptrace_syscall_info info{};
        ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_fdatasync) {
            action(pid);
            ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
            return std::nullopt;
        }
    }
}

// Two scripts as written and as the formatter lays them out under the default options.
const std::string MESSY_A = "BEGIN{printf(\"hello\\n\");}\n";
const std::string FORMATTED_A = "BEGIN\n{\n    printf(\"hello\\n\");\n}\n";
const std::string MESSY_B = "kprobe:vfs_read{@reads[comm]=count();}\n";
const std::string FORMATTED_B = "kprobe:vfs_read\n{\n    @reads[comm] = count();\n}\n";

class OlvexProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/olvex-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        work_ = root_ / "work";
        home_ = root_ / "home";
        io_ = root_ / "io";
        for (const auto& d : {work_, home_, io_}) fs::create_directory(d);
        // Searchable and writable for the unprivileged runs too.
        for (const auto& d : {root_, work_, home_, io_}) fs::permissions(d, fs::perms::all);
    }

    void TearDown() override {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }

    fs::path file(const std::string& name, const std::string& text) {
        fs::path p = work_ / name;
        fs::create_directories(p.parent_path());
        put(p, text);
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        return p;
    }

    Outcome run_with(const Spawn& spawn) {
        put(io_ / "in", spawn.input);
        fs::path in_path = spawn.input_path.empty() ? io_ / "in" : fs::path(spawn.input_path);
        int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        int out = ::open((io_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        int err = ::open((io_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        int pipe_fds[2] = {-1, -1};
        if (spawn.stdout_to_closed_pipe) {
            EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
            ::close(pipe_fds[0]);
            ::close(out);
            out = pipe_fds[1];
        }

        std::vector<std::string> argv_text{OLVEX_BINARY};
        argv_text.insert(argv_text.end(), spawn.args.begin(), spawn.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"HOME=" + home_.string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0) env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        bool drop = spawn.unprivileged && ::geteuid() == 0;

        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(work_.c_str()) != 0) ::_exit(127);
            ::dup2(in, 0);
            if (spawn.stdout_closed) {
                ::close(1);
            } else {
                ::dup2(out, 1);
            }
            ::dup2(err, 2);
            // The program must meet every signal as it would from a shell.
            for (int sig : {SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
            for (const auto& [resource, value] : spawn.limits) {
                struct rlimit limit {
                    value, value
                };
                if (::setrlimit(resource, &limit) != 0) ::_exit(127);
            }
            if (drop && (::setgroups(spawn.groups.size(), spawn.groups.data()) != 0 || ::setgid(spawn.user) != 0 ||
                         ::setuid(spawn.user) != 0))
                ::_exit(127);
            if (spawn.one_cpu) {
                cpu_set_t cpus;
                if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(127);
                int first = 0;
                while (!CPU_ISSET(first, &cpus)) ++first;
                CPU_ZERO(&cpus);
                CPU_SET(first, &cpus);
                if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(127);
            }
            if (spawn.at_first_sync && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in);
        ::close(out);
        ::close(err);
        std::optional<int> ended;
        if (spawn.at_first_sync) ended = hold_at_first_sync(pid, spawn.at_first_sync);
        Outcome o;
        int wstatus = ended ? *ended : wait_or_kill(pid, o.hung);
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        o.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        if (!spawn.stdout_to_closed_pipe && !spawn.stdout_closed) o.out = slurp(io_ / "out");
        o.err = slurp(io_ / "err");
        return o;
    }

    Outcome run(std::vector<std::string> args, std::string input = "") {
        return run_with(Spawn{std::move(args), std::move(input)});
    }

    // A modification time far in the past, so that any rewrite shows.
    static void age(const fs::path& p) {
        struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    static struct stat stat_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st;
    }
    static void expect_untouched(const fs::path& p, const std::string& text) {
        EXPECT_EQ(slurp(p), text) << p;
        EXPECT_EQ(stat_of(p).st_mtim.tv_sec, 978307200) << p;
    }
    bool leftover_temporary_files() {
        for (const auto& e : fs::recursive_directory_iterator(work_))
            if (e.path().filename().string().rfind(".tmp", 0) == 0) return true;
        return false;
    }

    fs::path root_, work_, home_, io_;
};

TEST_F(OlvexProcess, ParserOutcomesReachTheRightStreamWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_prefix, err_prefix;
    };
    const std::vector<Case> cases{
        {{"-V"}, 0, VERSION_LINE, ""},
        {{"-version"}, 0, VERSION_LINE, ""},
        {{"--help"}, 0, "Format bpftrace scripts\n\nUsage: olvex [OPTIONS] [FILE]... [COMMAND]\n", ""},
        {{"help", "lsp"}, 0, "Usage: olvex lsp\n", ""},
        {{"-vv", "a.bt"}, 2, "", "error: the argument '--verbose' cannot be used multiple times\n\nUsage: "},
        {{"--check", "-w", "a.bt"}, 2, "", "error: the argument '--check' cannot be used with '--write'\n"},
        {{"--force"}, 2, "", "error: the following required arguments were not provided:\n  --generate-config\n"},
        {{"lsp", "x"}, 2, "", "error: unexpected argument 'x' found\n\nUsage: olvex lsp\n"},
        {{}, 1, "", "no input files specified\n"},
        {{"-v"}, 1, "", "no input files specified\n"},
    };
    for (const auto& c : cases) {
        auto o = run(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(o.status, c.status) << shown;
        EXPECT_EQ(o.out.rfind(c.out_prefix, 0), 0u) << shown << "\n" << o.out;
        EXPECT_EQ(o.err.rfind(c.err_prefix, 0), 0u) << shown << "\n" << o.err;
        if (c.out_prefix.empty()) {
            EXPECT_EQ(o.out, "") << shown;
        }
        if (c.err_prefix.empty()) {
            EXPECT_EQ(o.err, "") << shown;
        }
    }
}

// The README lists bpftrace syntax the grammar does not read, one whole script a line in the
// fenced block of its section "The bpftrace it reads"; each must still be refused, or the
// list tells users something untrue.
std::vector<std::string> readme_refused_scripts() {
    std::istringstream readme(slurp(fs::path(OLVEX_SOURCE_DIR) / "README.md"));
    std::vector<std::string> scripts;
    std::string line;
    while (std::getline(readme, line) && line != "## The bpftrace it reads") {
    }
    bool in_block = false;
    while (std::getline(readme, line)) {
        if (line.rfind("```", 0) == 0) {
            if (in_block) break;
            in_block = true;
        } else if (in_block && !line.empty()) {
            scripts.push_back(line);
        } else if (line.rfind("## ", 0) == 0) {
            break;  // the section has no block
        }
    }
    return scripts;
}

TEST_F(OlvexProcess, SyntaxTheReadmeSaysIsRefusedIsRefused) {
    const auto scripts = readme_refused_scripts();
    ASSERT_FALSE(scripts.empty()) << "no fenced block under \"## The bpftrace it reads\" in README.md";
    for (const auto& script : scripts) {
        auto o = run({"-"}, script + "\n");
        EXPECT_EQ(o.status, 1) << script;
        EXPECT_EQ(o.out, "") << script;
        EXPECT_EQ(o.err.rfind("formatting <stdin>: parse failed: ", 0), 0u) << script << "\n" << o.err;
    }
}

TEST_F(OlvexProcess, PrintModeWritesEveryTextBackToBack) {
    auto a = file("a.bt", MESSY_A);
    auto b = file("b.bt", FORMATTED_B);
    age(a);
    age(b);
    auto o = run({"-v", "a.bt", "b.bt"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, FORMATTED_A + FORMATTED_B);
    EXPECT_EQ(o.err, "Processing: a.bt\nProcessing: b.bt\n");
    expect_untouched(a, MESSY_A);
    expect_untouched(b, FORMATTED_B);
}

// Inputs are formatted side by side on the CPUs the process may use, and the run says and
// does what one input after another would, as the same run on one CPU shows.
class OlvexInParallel : public OlvexProcess {
protected:
    // The run as it is and pinned to one CPU: the same in every stream and on disk.
    Outcome run_both(const std::vector<std::string>& args) {
        Spawn pinned{args, ""};
        pinned.one_cpu = true;
        Outcome one = run_with(pinned);
        Outcome all = run(args);
        EXPECT_EQ(all.status, one.status);
        EXPECT_EQ(all.out, one.out);
        EXPECT_EQ(all.err, one.err);
        return all;
    }
    // A valid script of about `bytes`, slow to format beside the small ones.
    static std::string large(size_t bytes) {
        std::string text;
        for (int i = 0; text.size() < bytes; ++i)
            text += "kprobe:f" + std::to_string(i) + "{@x[comm]=count();if(pid>1){printf(\"%d\\n\",pid);}}\n";
        return text;
    }
};

TEST_F(OlvexInParallel, ManyInputsComeOutInArgumentOrder) {
    std::vector<std::string> names;
    std::string printed, verbose_check, would_change;
    for (int i = 0; i < 30; ++i) {
        std::string name = "s" + std::to_string(i) + ".bt";
        bool messy = i % 3 != 1;
        // Every tenth one large, so that later inputs end first.
        std::string text = i % 10 == 0 ? large(20000) : messy ? MESSY_A : FORMATTED_B;
        file(name, text);
        names.push_back(name);
        if (i % 10 == 0) {
            messy = true;
            printed += run({name}).out;
        } else {
            printed += messy ? FORMATTED_A : FORMATTED_B;
        }
        verbose_check += (messy ? "Would reformat: " : "Unchanged: ") + name + "\n";
        if (messy) would_change += (would_change.empty() ? "" : ", ") + name;
    }
    std::string processing;
    for (const auto& name : names) processing += "Processing: " + name + "\n";

    auto print = run_both(names);
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(print.out, printed);

    std::vector<std::string> check_args{"--check", "-v"};
    check_args.insert(check_args.end(), names.begin(), names.end());
    auto check = run_both(check_args);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, processing + verbose_check + "format check failed for: " + would_change + "\n");

    std::vector<std::string> write_args{"-w"};
    write_args.insert(write_args.end(), names.begin(), names.end());
    auto write = run(write_args);
    EXPECT_EQ(write.status, 0) << write.err;
    std::string written;
    for (const auto& name : names) written += slurp(work_ / name);
    EXPECT_EQ(written, printed);
}

// A later input that fails sooner does not decide: the first failing input in argument order
// does, with the lines one input after another writes before it, and nothing is printed.
TEST_F(OlvexInParallel, TheFirstFailingInputInArgumentOrderDecides) {
    file("ok.bt", MESSY_A);
    file("slow_broken.bt", large(80000) + "BEGIN { printf(\"x\"\n");
    file("quick_broken.bt", "BEGIN { @x = }\n");
    std::vector<std::string> args{"-v", "ok.bt", "slow_broken.bt"};
    for (int i = 0; i < 16; ++i) args.push_back(i == 3 ? "quick_broken.bt" : "ok.bt");
    for (const auto& mode : {"", "--check", "-w"}) {
        std::vector<std::string> run_args = args;
        if (*mode) run_args.insert(run_args.begin(), mode);
        auto o = run_both(run_args);
        EXPECT_EQ(o.status, 1) << mode;
        EXPECT_EQ(o.out, "") << mode;
        EXPECT_EQ(
            o.err.rfind("Processing: ok.bt\nProcessing: slow_broken.bt\nformatting slow_broken.bt: parse failed: ", 0),
            0u)
            << mode << "\n"
            << o.err;
        EXPECT_EQ(slurp(work_ / "ok.bt"), MESSY_A) << mode;
    }
}

// Writing reports what printing and checking report: the first failing input in argument
// order, whether its reading or its formatting fails, after the lines of the inputs before it.
TEST_F(OlvexInParallel, WriteReportsTheFailureOneInputAfterAnotherMeets) {
    auto ok = file("ok.bt", MESSY_A);
    file("b1.bt", "BEGIN { @x = }\n");
    age(ok);
    const std::string missing = "reading missing.bt: No such file or directory (os error 2)\n";
    struct Case {
        std::vector<std::string> files;
        std::string lines;          // with -v, before the error
        std::string written_lines;  // the same with -w, where a file named twice is read once
        std::string error;          // its start
    };
    const Case cases[] = {
        {{"ok.bt", "b1.bt", "missing.bt"},
         "Processing: ok.bt\nProcessing: b1.bt\n",
         "",
         "formatting b1.bt: parse failed: "},
        {{"ok.bt", "missing.bt", "b1.bt"}, "Processing: ok.bt\nProcessing: missing.bt\n", "", missing},
        {{"ok.bt", "ok.bt", "missing.bt"},
         "Processing: ok.bt\nProcessing: ok.bt\nProcessing: missing.bt\n",
         "Processing: ok.bt\nProcessing: missing.bt\n",
         missing},
    };
    for (const auto& c : cases) {
        for (const auto& mode : {"", "--check", "-w"}) {
            const bool writing = mode == std::string("-w");
            const std::string shown = mode + (" " + c.files[1] + " " + c.files[2]);
            for (bool verbose : {false, true}) {
                std::vector<std::string> args = c.files;
                if (verbose) args.insert(args.begin(), "-v");
                if (*mode) args.insert(args.begin(), mode);
                auto o = run_both(args);
                EXPECT_EQ(o.status, 1) << shown;
                EXPECT_EQ(o.out, "") << shown;
                std::string lines = !verbose ? "" : writing && !c.written_lines.empty() ? c.written_lines : c.lines;
                EXPECT_EQ(o.err.rfind(lines + c.error, 0), 0u) << shown << "\n" << o.err;
                EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'),
                          std::count(lines.begin(), lines.end(), '\n') + 1)
                    << shown << "\n"
                    << o.err;
            }
        }
        expect_untouched(ok, MESSY_A);
    }
}

// One input after another never opens what follows a failing input. Side by side, an input that
// may block when opened or read (a FIFO nobody writes to) waits for every input before it, so
// the run still ends; after inputs that succeed it is read as ever.
TEST_F(OlvexInParallel, WhatMayBlockIsOpenedOnlyAfterEveryInputBeforeIt) {
    file("slow_broken.bt", large(80000) + "BEGIN { printf(\"x\"\n");
    file("ok.bt", MESSY_A);
    fs::path fifo = work_ / "fifo.bt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    for (const auto& mode : {"", "--check"}) {
        std::vector<std::string> args{"slow_broken.bt", "fifo.bt", "ok.bt"};
        if (*mode) args.insert(args.begin(), mode);
        auto o = run_both(args);
        EXPECT_FALSE(o.hung) << mode;
        EXPECT_EQ(o.status, 1) << mode;
        EXPECT_EQ(o.err.rfind("formatting slow_broken.bt: parse failed: ", 0), 0u) << mode << "\n" << o.err;
    }

    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, MESSY_A.data(), MESSY_A.size()), static_cast<ssize_t>(MESSY_A.size()));
            ::close(fd);
        }
    });
    auto printed = run({"ok.bt", "fifo.bt", "ok.bt"});
    // Lets the writer go should the program never have opened the pipe.
    int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(unblock);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, FORMATTED_A + FORMATTED_A + FORMATTED_A);
}

TEST_F(OlvexProcess, StandardInputIsNamedByDashAlone) {
    file("-", FORMATTED_B);
    struct Case {
        std::string arg;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{"-", FORMATTED_A},
                                           {"-/", FORMATTED_A},
                                           {"-//", FORMATTED_A},
                                           {"-/.", FORMATTED_A},
                                           {"./-", FORMATTED_B}}) {
        auto o = run({c.arg}, MESSY_A);
        EXPECT_EQ(o.status, 0) << c.arg << o.err;
        EXPECT_EQ(o.out, c.out) << c.arg;
    }
    auto v = run({"-v", "-"}, MESSY_A);
    EXPECT_EQ(v.err, "Processing: <stdin>\n");
}

TEST_F(OlvexProcess, StandardInputRulesComeAfterTheConfigurationAndBeforeReading) {
    file("a.bt", FORMATTED_A);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"--write", "-"}, "cannot write stdin in place\n"},
        {{"-i", "a.bt", "-/"}, "cannot write stdin in place\n"},
        {{"-", "a.bt", "-"}, "stdin may only be specified once\n"},
        {{"-w", "-", "-"}, "stdin may only be specified once\n"},
        {{"-c", "missing.json", "-w", "-"}, "config file does not exist: missing.json\n"},
        {{"-c", "missing.json", "-", "-"}, "config file does not exist: missing.json\n"},
        {{"-c", "missing.json", "-"}, "config file does not exist: missing.json\n"},
    };
    for (const auto& c : cases) {
        // Standard input holds text that is not UTF-8: reading it would be a different error.
        auto o = run(c.args, "\xff\xfe");
        EXPECT_EQ(o.status, 1) << c.args.back();
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(OlvexProcess, FailuresBeforeWritingChangeNothingAndPrintNothing) {
    auto a = file("a.bt", MESSY_A);
    auto broken = file("broken.bt", "BEGIN { printf(\"x\"\n");
    std::string declarations;
    while (declarations.size() < 16000) declarations += "int\n";
    file("pasted.bt", declarations);
    auto c = file("c.bt", MESSY_B);
    file("latin1.bt", "BEGIN { printf(\"caf\xe9\"); }\n");
    fs::create_directory(work_ / "dir");
    for (const auto& p : {a, c}) age(p);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err_prefix;
        std::string err_part;  // the system's description, when there is one
    };
    const std::vector<Case> cases{
        {{"-w", "a.bt", "broken.bt", "c.bt"}, "", "formatting broken.bt: ", ""},
        {{"a.bt", "broken.bt", "c.bt"}, "", "formatting broken.bt: ", ""},
        {{"-w", "a.bt", "pasted.bt", "c.bt"},
         "",
         "formatting pasted.bt: parse failed: input too complex to parse\n",
         ""},
        {{"-w", "a.bt", "missing.bt", "c.bt"}, "", "reading missing.bt: ", "No such file or directory"},
        {{"-w", "a.bt", "dir"}, "", "reading dir: ", "Is a directory"},
        {{"-w", "a.bt", "latin1.bt"}, "", "reading latin1.bt: ", "valid UTF-8"},
        {{"a.bt", "-"}, "BEGIN { \xc3\x28 }\n", "reading stdin: ", "valid UTF-8"},
        {{"a.bt", "-"}, "BEGIN { printf(\"x\"\n", "formatting <stdin>: ", ""},
        // Words that look like options after a FILE, or unknown ones before it, are files.
        {{"a.bt", "--write"}, "", "reading --write: ", "No such file or directory"},
        {{"-write", "a.bt"}, "", "reading -write: ", "No such file or directory"},
        {{"--in-placee", "a.bt"}, "", "reading --in-placee: ", "No such file or directory"},
        {{"a.bt", "lsp"}, "", "reading lsp: ", "No such file or directory"},
        // Bytes of a path that are not UTF-8 are shown as U+FFFD.
        {{"-w", "a.bt", "caf\xe9.bt"}, "", "reading caf\xef\xbf\xbd.bt: ", "No such file or directory"},
        // Control characters are escaped, so that none reaches the terminal.
        {{"-w", "a.bt", "\x1b[2J\n.bt"}, "", "reading \\u{1b}[2J\\n.bt: ", "No such file or directory"},
        {{"a.bt", "\x1b[2J.bt"}, "", "reading \\u{1b}[2J.bt: ", "No such file or directory"},
    };
    for (const auto& k : cases) {
        auto o = run(k.args, k.input);
        std::string shown = k.args[1];
        EXPECT_EQ(o.status, 1) << shown;
        EXPECT_EQ(o.out, "") << shown;
        EXPECT_EQ(o.err.rfind(k.err_prefix, 0), 0u) << shown << "\n" << o.err;
        EXPECT_NE(o.err.find(k.err_part), std::string::npos) << shown << "\n" << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        expect_untouched(a, MESSY_A);
        expect_untouched(c, MESSY_B);
    }
}

TEST_F(OlvexProcess, CheckModeOverFormattedInputsSaysNothingUnlessVerbose) {
    auto a = file("a.bt", FORMATTED_A);
    auto b = file("b.bt", FORMATTED_B);
    auto quiet = run({"--check", "a.bt", "b.bt"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    auto verbose = run({"--check", "-v", "a.bt", "-"}, FORMATTED_B);
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "");
    EXPECT_EQ(verbose.err, "Processing: a.bt\nProcessing: <stdin>\nUnchanged: a.bt\nUnchanged: <stdin>\n");
}

TEST_F(OlvexProcess, CheckModeListsEveryInputThatWouldChange) {
    auto a = file("a.bt", MESSY_A);
    auto f = file("f.bt", FORMATTED_B);
    age(a);
    auto o = run({"--check", "-v", "a.bt", "f.bt", "-"}, MESSY_B);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "Processing: a.bt\nProcessing: f.bt\nProcessing: <stdin>\n"
              "Would reformat: a.bt\nUnchanged: f.bt\nWould reformat: <stdin>\n"
              "format check failed for: a.bt, <stdin>\n");
    expect_untouched(a, MESSY_A);
}

TEST_F(OlvexProcess, WriteModeRewritesOnlyChangedFiles) {
    auto a = file("a.bt", MESSY_A);
    auto b = file("b.bt", FORMATTED_B);
    age(a);
    age(b);
    ino_t b_inode = stat_of(b).st_ino;
    auto o = run({"--write", "--verbose", "a.bt", "b.bt"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Processing: a.bt\nProcessing: b.bt\nFormatted: a.bt\nUnchanged: b.bt\n");
    EXPECT_EQ(slurp(a), FORMATTED_A);
    expect_untouched(b, FORMATTED_B);
    EXPECT_EQ(stat_of(b).st_ino, b_inode);
    EXPECT_FALSE(leftover_temporary_files());
    // -i means the same; a second pass has nothing left to do.
    auto again = run({"-i", "-v", "a.bt"});
    EXPECT_EQ(again.err, "Processing: a.bt\nUnchanged: a.bt\n");
}

TEST_F(OlvexProcess, WriteFailureKeepsEarlierFilesWrittenAndLaterOnesUntouched) {
    auto a = file("a.bt", MESSY_A);
    auto b = file("locked/b.bt", MESSY_B);
    auto c = file("c.bt", MESSY_B);
    age(b);
    age(c);
    // No temporary file can be created beside b.bt.
    fs::permissions(work_ / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    Spawn spawn{{"-w", "a.bt", "locked/b.bt", "c.bt"}, "", true};
    auto o = run_with(spawn);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("creating temporary file in locked: ", 0), 0u) << o.err;
    EXPECT_EQ(slurp(a), FORMATTED_A);
    expect_untouched(b, MESSY_B);
    expect_untouched(c, MESSY_B);
    EXPECT_FALSE(leftover_temporary_files());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SPACE_LIMITS_WORK = false;  // the sanitizer's shadow memory needs more
#else
constexpr bool ADDRESS_SPACE_LIMITS_WORK = true;
#endif

TEST_F(OlvexProcess, RuntimeThatCannotBeBuiltEndsWithStatus101BeforeParsing) {
    struct Case {
        const char* name;
        Limits limits;
        bool unprivileged;
        uid_t user;
    };
    const Case cases[] = {
        {"no thread fits", NO_ROOM_FOR_THREADS, false, 65534},
        // The main thread and two more: the rest of the pool cannot start. The user runs
        // nothing else, so the count is exact.
        {"only some threads start", {{RLIMIT_NPROC, 3}}, true, 54321},
    };
    for (const auto& c : cases) {
        if (!ADDRESS_SPACE_LIMITS_WORK && c.limits == NO_ROOM_FOR_THREADS) continue;
        Spawn spawn{{"--version"}, ""};
        spawn.limits = c.limits;
        spawn.unprivileged = c.unprivileged;
        spawn.user = c.user;
        auto o = run_with(spawn);
        EXPECT_FALSE(o.hung) << c.name;
        EXPECT_EQ(o.status, 101) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_EQ(o.err.rfind("Failed building the Runtime: ", 0), 0u) << c.name << ": " << o.err;
    }
}

TEST_F(OlvexProcess, ClosedStandardOutputIsAnOrdinaryWriteError) {
    file("a.bt", FORMATTED_A);
    Spawn pipe{{"a.bt"}, ""};
    pipe.stdout_to_closed_pipe = true;
    auto broken = run_with(pipe);
    EXPECT_EQ(broken.status, 1) << "the process must not die of SIGPIPE";
    EXPECT_EQ(broken.err.rfind("Broken pipe", 0), 0u) << broken.err;

    // With no descriptor 1 at all the confirmation line cannot be written: the file is made,
    // and the run still reports the failure.
    Spawn closed{{"--generate-config"}, ""};
    closed.stdout_closed = true;
    auto gone = run_with(closed);
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("Bad file descriptor"), std::string::npos) << gone.err;
    EXPECT_EQ(slurp(work_ / ".olvex.json").rfind("{\n  \"indent\"", 0), 0u);
    EXPECT_EQ(slurp(work_ / ".olvex.json").find("Generated"), std::string::npos);
}

TEST_F(OlvexProcess, GenerateConfigCreatesOnceAndReplacesOnlyWithForce) {
    const std::string defaults =
        "{\n"
        "  \"indent\": {\n"
        "    \"size\": 4,\n"
        "    \"use_spaces\": true\n"
        "  },\n"
        "  \"spacing\": {\n"
        "    \"around_operators\": true,\n"
        "    \"around_commas\": true,\n"
        "    \"around_parentheses\": false,\n"
        "    \"around_brackets\": false,\n"
        "    \"before_block_start\": true\n"
        "  },\n"
        "  \"line_breaks\": {\n"
        "    \"empty_lines_between_probes\": 1,\n"
        "    \"empty_lines_after_shebang\": 1\n"
        "  },\n"
        "  \"comments\": {\n"
        "    \"preserve_inline\": true\n"
        "  },\n"
        "  \"blocks\": {\n"
        "    \"brace_style\": \"next_line\",\n"
        "    \"indent_statements\": true\n"
        "  }\n"
        "}\n";
    fs::path cfg = work_ / ".olvex.json";
    // FILE arguments and the formatting options play no part on this road.
    auto first = run({"-w", "-v", "--generate-config", "missing.bt"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Generated default configuration at: .olvex.json\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(slurp(cfg), defaults);

    put(cfg, "{\"indent\": {\"size\": 2}}\n");
    auto second = run({"--generate-config"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "configuration already exists at .olvex.json; use --force to overwrite it\n");
    EXPECT_EQ(slurp(cfg), "{\"indent\": {\"size\": 2}}\n");

    auto forced = run({"-generate-config", "-force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "Generated default configuration at: .olvex.json\n");
    EXPECT_EQ(slurp(cfg), defaults);

    // Anything at the path counts as existing, a directory included.
    fs::create_directory(work_ / "taken");
    auto dir = run({"--generate-config", "--config-output", "taken"});
    EXPECT_EQ(dir.err, "configuration already exists at taken; use --force to overwrite it\n");

    auto nested = run({"--generate-config", "-config-output", "conf/olvex/settings.json"});
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(nested.out, "Generated default configuration at: conf/olvex/settings.json\n");
    EXPECT_EQ(slurp(work_ / "conf/olvex/settings.json"), defaults);
}

TEST_F(OlvexProcess, ConfigurationFailuresComeBeforeAnyInputIsRead) {
    put(work_ / "bad.json", "{\"indent\": {\"size\": 0}}");
    auto explicit_path = run({"-c", "bad.json", "missing.bt"});
    EXPECT_EQ(explicit_path.status, 1);
    EXPECT_EQ(explicit_path.err, "indent.size must be between 1 and 16, got 0\n");

    // Found by the upward search from the working directory.
    put(work_ / ".olvex.json", "{\"indent\": {\"size\": 0}}");
    fs::create_directory(work_ / "sub");
    auto found = run({"sub/missing.bt"});
    EXPECT_EQ(found.err, "indent.size must be between 1 and 16, got 0\n");
}

TEST_F(OlvexProcess, OptionsBeforeLspDoNotMakeItAFile) {
    // Standard input is at its end, so the server has no client.
    auto o = run({"--verbose", "--write", "lsp"});
    EXPECT_EQ(o.err.find("Processing"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("reading lsp"), std::string::npos) << o.err;
    EXPECT_NE(o.status, 2) << o.err;
}

TEST(Version, IsTheProjectVersion) {
    std::smatch m;
    std::string cmake = slurp(fs::path(OLVEX_SOURCE_DIR) / "CMakeLists.txt");
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(olvex VERSION ([0-9.]+))")));
    EXPECT_EQ(olvex::VERSION, m[1].str());
}

TEST_F(OlvexProcess, RunningOutOfMemoryIsAnOrdinaryError) {
    if (!ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizer's shadow memory needs more";
    file("a.bt", FORMATTED_A);
    // Endless input: reading it exhausts the address space.
    Spawn spawn{{"a.bt", "-"}, ""};
    spawn.input_path = "/dev/zero";
    spawn.limits = {{RLIMIT_AS, 1ull << 28}};
    auto o = run_with(spawn);
    EXPECT_EQ(o.status, 1) << "signal " << o.signal;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "out of memory\n");
}

TEST_F(OlvexProcess, FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    std::string messy;
    while (messy.size() < 8192) messy += MESSY_A;
    auto big = file("big.bt", messy);
    age(big);
    Spawn spawn{{"--write", "big.bt"}, ""};
    spawn.limits = {{RLIMIT_FSIZE, 4096}};
    auto o = run_with(spawn);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "writing temporary file for big.bt: File too large (os error 27)\n");
    expect_untouched(big, messy);
    EXPECT_FALSE(leftover_temporary_files());
}

// Unprivileged runs are nobody's (65534), with the supplementary group 4242 where a case says.
TEST_F(OlvexProcess, WriteKeepsOwnerAndGroupOrDropsSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool run_unprivileged;
        std::vector<gid_t> groups;
        uid_t expected_owner;
        gid_t expected_group;
        mode_t expected_mode;
    };
    const Case cases[] = {
        {"root rewrites nobody's set-uid file", 65534, 65534, 04755, false, {}, 65534, 65534, 04755},
        {"root keeps a foreign group", 0, 65534, 02775, false, {}, 0, 65534, 02775},
        // Files that anyone may write: nobody may rewrite them, not under root's name.
        {"nobody cannot keep root as owner", 0, 0, 04757, true, {}, 65534, 65534, 0757},
        {"nobody cannot keep root's group", 0, 0, 02777, true, {}, 65534, 65534, 0777},
        // The kernel clears set-id bits at a write by the unprivileged.
        {"nobody keeps their own set-uid bit", 65534, 65534, 04750, true, {}, 65534, 65534, 04750},
        {"nobody keeps their set-uid bit, not root's group's set-gid bit",
         65534,
         0,
         06750,
         true,
         {},
         65534,
         65534,
         04750},
        {"a member keeps the group and its set-gid bit", 0, 4242, 02775, true, {4242}, 65534, 4242, 02775},
        {"a member keeps the group, not another's set-uid bit", 0, 4242, 04775, true, {4242}, 65534, 4242, 0775},
    };
    for (const auto& c : cases) {
        auto p = file("owned.bt", MESSY_A);
        ASSERT_EQ(::chown(p.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
        Spawn spawn{{"--write", "owned.bt"}, ""};
        spawn.unprivileged = c.run_unprivileged;
        spawn.groups = c.groups;
        auto o = run_with(spawn);
        EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
        auto st = stat_of(p);
        EXPECT_EQ(slurp(p), FORMATTED_A) << c.name;
        EXPECT_EQ(st.st_uid, c.expected_owner) << c.name;
        EXPECT_EQ(st.st_gid, c.expected_group) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.expected_mode) << c.name;
        fs::remove(p);
    }
}

TEST_F(OlvexProcess, FilesChangedWhileFormattingAreLeftAlone) {
    // Written first: its change comes while its new text is being synced.
    auto edited = file("edited.bt", MESSY_A);
    auto touched = file("touched.bt", MESSY_A);
    auto restored = file("restored.bt", MESSY_A);
    fs::create_hard_link(restored, work_ / "restored_link.bt");  // changed under both names
    auto linked = file("linked.bt", MESSY_A);
    auto elsewhere = file("elsewhere.bt", MESSY_A);
    auto t1 = file("t1.bt", MESSY_A);
    auto t2 = file("t2.bt", MESSY_A);
    fs::create_symlink("t1.bt", work_ / "retargeted.bt");
    auto renamed = file("renamed.bt", MESSY_A);
    auto kept = file("kept.bt", MESSY_A);
    for (const auto& p : {elsewhere, t1, t2}) age(p);

    Spawn spawn{{"-w", "edited.bt", "touched.bt", "restored.bt", "restored_link.bt", "linked.bt", "retargeted.bt",
                 "renamed.bt", "kept.bt"},
                ""};
    spawn.at_first_sync = [&](pid_t) {
        put(edited, "BEGIN { exit(); }\n");
        age(touched);  // same size and content, another modification time
        {
            // Same size, other bytes, and the modification time put back, as editors do.
            struct stat before = stat_of(restored);
            put(restored, std::string(MESSY_A.size() - 1, ' ') + "\n");
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, restored.c_str(), times, 0);
        }
        fs::remove(linked);
        fs::create_symlink("elsewhere.bt", linked);
        fs::remove(work_ / "retargeted.bt");
        fs::create_symlink("t2.bt", work_ / "retargeted.bt");
        // The same bytes and times in a new file.
        auto copy = work_ / "copy";
        put(copy, MESSY_A);
        struct stat st = stat_of(renamed);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
        fs::rename(copy, renamed);
    };
    auto o = run_with(spawn);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(
        o.err,
        "edited.bt, touched.bt, restored.bt, restored_link.bt, linked.bt, retargeted.bt, renamed.bt changed while "
        "formatting\n");
    EXPECT_EQ(slurp(restored), std::string(MESSY_A.size() - 1, ' ') + "\n");
    EXPECT_EQ(slurp(work_ / "restored_link.bt"), std::string(MESSY_A.size() - 1, ' ') + "\n");
    EXPECT_EQ(slurp(edited), "BEGIN { exit(); }\n");
    expect_untouched(touched, MESSY_A);
    EXPECT_EQ(fs::read_symlink(linked), "elsewhere.bt");
    EXPECT_EQ(fs::read_symlink(work_ / "retargeted.bt"), "t2.bt");
    for (const auto& p : {elsewhere, t1, t2}) expect_untouched(p, MESSY_A);
    EXPECT_EQ(slurp(renamed), MESSY_A);
    EXPECT_EQ(slurp(kept), FORMATTED_A);
    EXPECT_FALSE(leftover_temporary_files());
}

TEST_F(OlvexProcess, InterruptedWriteRemovesItsTemporaryFile) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        auto a = file("a.bt", MESSY_A);
        age(a);
        Spawn spawn{{"--write", "a.bt"}, ""};
        spawn.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT would dump core
        spawn.at_first_sync = [sig](pid_t pid) { ::kill(pid, sig); };
        auto o = run_with(spawn);
        EXPECT_EQ(o.signal, sig) << "status " << o.status << ": " << o.err;
        expect_untouched(a, MESSY_A);
        EXPECT_FALSE(leftover_temporary_files()) << sig;
    }
}

// A kill that cannot be caught, while the new text is in a file of its own, leaves no file beside
// the target where the file system makes unnamed files.
TEST_F(OlvexProcess, KilledWriteLeavesNoTemporaryFile) {
    int probe = ::open(work_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "no O_TMPFILE on " << work_;
    ::close(probe);
    std::string messy;
    while (messy.size() < (1 << 20)) messy += MESSY_A;
    auto a = file("a.bt", messy);
    age(a);
    Spawn spawn{{"--write", "a.bt"}, ""};
    bool killed = false;
    spawn.at_first_sync = [&](pid_t pid) {
        killed = true;
        ::kill(pid, SIGKILL);
    };
    auto o = run_with(spawn);
    EXPECT_TRUE(killed);
    EXPECT_EQ(o.signal, SIGKILL) << "status " << o.status << ": " << o.err;
    expect_untouched(a, messy);
    EXPECT_FALSE(leftover_temporary_files());
}

TEST_F(OlvexProcess, ConfigurationMessagesEscapeControlCharacters) {
    put(work_ / "bad.json", "{\"blocks\": {\"brace_style\": \"\\u001b[2J\\u0000\"}}");
    auto o = run({"-c", "bad.json", "a.bt"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("parsing bad.json: unknown variant `\\u{1b}[2J\\0`, expected", 0), 0u) << o.err;

    auto missing = run({"-c", "\x1b]0;title\x07.json", "a.bt"});
    EXPECT_EQ(missing.err, "config file does not exist: \\u{1b}]0;title\\u{7}.json\n");
    fs::copy_file(work_ / "bad.json", work_ / "\x1b[1m.json");
    auto named = run({"-c", "\x1b[1m.json", "a.bt"});
    EXPECT_EQ(named.err.rfind("parsing \\u{1b}[1m.json: unknown variant", 0), 0u) << named.err;
}

TEST_F(OlvexProcess, LabelsOfWrittenFilesAreEscaped) {
    auto odd = file("\x1b[2Jodd.bt", MESSY_A);
    auto o = run({"-w", "-v", odd.filename().string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Processing: \\u{1b}[2Jodd.bt\nFormatted: \\u{1b}[2Jodd.bt\n");
    EXPECT_EQ(slurp(odd), FORMATTED_A);
}

TEST_F(OlvexProcess, WriteTakesOnlyRegularFilesAndNeverOpensTheOthers) {
    auto a = file("a.bt", MESSY_A);
    age(a);
    // A device of our own (a program that replaced it must not replace the system's), reached
    // through a link, and a FIFO.
    std::vector<std::string> names{"fifo.bt"};
    ASSERT_EQ(::mkfifo((work_ / "fifo.bt").c_str(), 0666), 0);
    const bool device = ::mknod((work_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (device) {
        fs::create_symlink("null", work_ / "null.bt");
        names.push_back("null.bt");
    }
    for (const auto& name : names) {
        auto o = run({"-w", "a.bt", name});
        EXPECT_FALSE(o.hung) << name;
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(o.err, "reading " + name + ": not a regular file\n");
        expect_untouched(a, MESSY_A);
    }
    EXPECT_TRUE(fs::is_fifo(work_ / "fifo.bt"));
    if (device) {
        EXPECT_EQ(fs::read_symlink(work_ / "null.bt"), "null");
        EXPECT_TRUE(fs::is_character_file(work_ / "null"));
    }

    // To print, a pipe is read as ever.
    fs::path fifo = work_ / "fifo.bt";
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, MESSY_A.data(), MESSY_A.size()), static_cast<ssize_t>(MESSY_A.size()));
            ::close(fd);
        }
    });
    auto printed = run({"fifo.bt"});
    // Lets the writer go should the program never have opened the pipe.
    int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(unblock);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, FORMATTED_A);
}

TEST_F(OlvexProcess, OneFileNamedTwiceIsWrittenOnce) {
    auto a = file("a.bt", MESSY_A);
    fs::create_symlink("a.bt", work_ / "soft.bt");
    const std::vector<std::vector<std::string>> cases{{"a.bt", "a.bt"},
                                                      {"a.bt", "./a.bt"},
                                                      {"a.bt", "soft.bt"},
                                                      {"soft.bt", "a.bt", "soft.bt"}};
    for (const auto& names : cases) {
        put(a, MESSY_A);
        std::vector<std::string> args{"-w", "-v"};
        args.insert(args.end(), names.begin(), names.end());
        auto o = run(args);
        EXPECT_EQ(o.status, 0) << names[1] << ": " << o.err;
        EXPECT_EQ(o.err, "Processing: " + names[0] + "\nFormatted: " + names[0] + "\n");
        EXPECT_EQ(slurp(a), FORMATTED_A);
        EXPECT_EQ(fs::read_symlink(work_ / "soft.bt"), "a.bt");
    }
    // Printing and checking still take every name.
    auto printed = run({"a.bt", "soft.bt"});
    EXPECT_EQ(printed.out, FORMATTED_A + FORMATTED_A);

    // Hard links are names of their own: replacing one leaves the other with the old text,
    // so each is written, the first write being no change to the second.
    put(a, MESSY_A);
    fs::create_hard_link(a, work_ / "hard.bt");
    auto linked = run({"-w", "-v", "a.bt", "hard.bt", "soft.bt"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "Processing: a.bt\nProcessing: hard.bt\nFormatted: a.bt\nFormatted: hard.bt\n");
    EXPECT_EQ(slurp(a), FORMATTED_A);
    EXPECT_EQ(slurp(work_ / "hard.bt"), FORMATTED_A);
}

// As root the program runs as another user: root may open any file for writing.
TEST_F(OlvexProcess, WriteRefusesFilesTheUserCouldNotOpenForWriting) {
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    auto read_only = file("read_only.bt", MESSY_A);
    auto formatted_read_only = file("formatted_read_only.bt", FORMATTED_B);
    auto writable = file("writable.bt", MESSY_B);
    std::vector<fs::path> refused{read_only};
    for (const auto& p : {read_only, formatted_read_only}) {
        ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
        if (root) {
            ASSERT_EQ(::chown(p.c_str(), user, user), 0);
        }
    }
    // Another's file in a directory anyone may write: the rename alone would replace it.
    std::vector<std::string> args{"-w", "read_only.bt", "formatted_read_only.bt", "writable.bt"};
    fs::path foreign = work_ / "foreign.bt";
    if (root) {
        foreign = file("foreign.bt", MESSY_A);
        ASSERT_EQ(::chmod(foreign.c_str(), 0644), 0);
        args.push_back("foreign.bt");
        refused.push_back(foreign);
    }
    for (const auto& p : refused) age(p);
    Spawn spawn{args, ""};
    spawn.unprivileged = true;
    spawn.user = user;
    auto o = run_with(spawn);
    EXPECT_EQ(o.status, 1);
    std::string expected = "writing read_only.bt: Permission denied (os error 13)\n";
    if (root) expected += "writing foreign.bt: Permission denied (os error 13)\n";
    EXPECT_EQ(o.err, expected);
    for (const auto& p : refused) expect_untouched(p, MESSY_A);
    EXPECT_EQ(stat_of(read_only).st_mode & 07777, 0444u);
    if (root) {
        EXPECT_EQ(stat_of(foreign).st_uid, 0u);
    }
    EXPECT_EQ(slurp(formatted_read_only), FORMATTED_B);
    EXPECT_EQ(slurp(writable), FORMATTED_B);
    EXPECT_FALSE(leftover_temporary_files());

    // A failure that stops the writing (no temporary file in a directory the user may not
    // write) still reports the files refused before it.
    fs::path locked = work_ / "locked";
    auto own = file("locked/own.bt", MESSY_A);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    Spawn stopped{{"-w", "read_only.bt", "locked/own.bt"}, ""};
    stopped.unprivileged = true;
    stopped.user = user;
    auto s = run_with(stopped);
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err,
              "writing read_only.bt: Permission denied (os error 13)\n"
              "creating temporary file in locked: Permission denied (os error 13)\n");
    expect_untouched(read_only, MESSY_A);
    EXPECT_EQ(slurp(own), MESSY_A);
}

// 1.4 MB of probes, where the parser's own allocations are the ones that fail under an
// address-space limit of 60 to 100 MiB.
std::string large_script() {
    std::string script;
    for (int i = 0; script.size() < 1400000; ++i) {
        std::string n = std::to_string(i);
        script += "kprobe:vfs_read" + n + "{@reads[comm,pid]=count();if($x>" + n + "){@a=$x;}else{@h=hist(arg0);}}\n";
    }
    return script;
}

TEST_F(OlvexProcess, RunningOutOfMemoryWhileParsingChangesNothing) {
    if (!ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizer's shadow memory needs more";
    const std::string script = large_script();
    auto big = file("big.bt", script);
    age(big);
    for (rlim_t mib : {60, 100}) {
        Spawn spawn{{"-w", "big.bt"}, ""};
        spawn.limits = {{RLIMIT_AS, mib << 20}};
        auto o = run_with(spawn);
        EXPECT_EQ(o.signal, 0) << mib << " MiB";
        EXPECT_EQ(o.status, 1) << mib << " MiB";
        EXPECT_EQ(o.err, "out of memory\n") << mib << " MiB";
        expect_untouched(big, script);
        EXPECT_FALSE(leftover_temporary_files());
    }
}

TEST_F(OlvexProcess, LanguageServerOutOfMemoryEndsWithALogLine) {
    if (!ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizer's shadow memory needs more";
    auto frame = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string text;
    for (char c : large_script()) text += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string uri = "file:///tmp/big.bt";
    std::string input =
        frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"capabilities":{}}})") +
        frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
        frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
              R"(","languageId":"bpftrace","version":1,"text":")" + text + R"("}}})") +
        // Answered from the parsed document before the server leaves at the end of its input.
        frame(R"({"jsonrpc":"2.0","id":2,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":")" +
              uri + R"("}}})");
    Spawn spawn{{"lsp"}, input};
    spawn.limits = {{RLIMIT_AS, 120ull << 20}};
    auto o = run_with(spawn);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "out of memory\n");
    EXPECT_EQ(o.out.find("\"id\":2"), std::string::npos) << "no answer from a broken tree";
}

}  // namespace
