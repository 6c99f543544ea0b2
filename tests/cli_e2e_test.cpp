// The built olvex binary run as a process: exit statuses, exact output streams, and what is
// left on disk.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "format/format.hpp"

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
    std::string out;
    std::string err;
};

struct Spawn {
    std::vector<std::string> args;
    std::string input;                 // fed on standard input
    bool unprivileged = false;         // run as "nobody" when the tests run as root
    bool stdout_to_closed_pipe = false;
    bool stdout_closed = false;        // descriptor 1 not open at all
    bool no_room_for_threads = false;  // thread stacks larger than the address space allowed
};

// Scripts the formatter leaves as they are, and scripts it changes, taken from the formatter
// itself so these tests do not depend on its layout rules.
struct Scripts {
    std::string formatted_a, formatted_b;
    std::optional<std::string> messy_a, messy_b;  // absent when nothing would change
};

const Scripts& scripts() {
    static const Scripts s = [] {
        olvex::config::Config defaults;
        auto fixed_point = [&](const std::string& text) {
            auto once = olvex::format::format_source(text, defaults);
            EXPECT_TRUE(once.ok()) << text;
            auto twice = olvex::format::format_source(*once, defaults);
            EXPECT_TRUE(twice.ok() && *twice == *once) << text;
            return *once;
        };
        Scripts r;
        const std::string a = "BEGIN{printf(\"hello\\n\");}\n";
        const std::string b = "kprobe:vfs_read{@reads[comm]=count();}\n";
        r.formatted_a = fixed_point(a);
        r.formatted_b = fixed_point(b);
        if (r.formatted_a != a && r.formatted_b != b) {
            r.messy_a = a;
            r.messy_b = b;
        }
        return r;
    }();
    return s;
}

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
        for (const auto& d : {root_, work_, home_, io_})
            fs::permissions(d, fs::perms::all);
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
        int in = ::open((io_ / "in").c_str(), O_RDONLY | O_CLOEXEC);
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
            if (spawn.no_room_for_threads) {
                // New threads take RLIMIT_STACK as their stack size; 4 GiB cannot fit in 1 GiB.
                struct rlimit stack{4ull << 30, 4ull << 30}, space{1ull << 30, 1ull << 30};
                if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(127);
            }
            if (drop && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in);
        ::close(out);
        ::close(err);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        Outcome o;
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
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
        struct stat st{};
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

#define NEED_CHANGING_SCRIPTS()                                                       \
    if (!scripts().messy_a) GTEST_SKIP() << "the formatter changes no script yet"

TEST_F(OlvexProcess, ParserOutcomesReachTheRightStreamWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_prefix, err_prefix;
    };
    const std::vector<Case> cases{
        {{"-V"}, 0, "olvex 0.3.3\n", ""},
        {{"-version"}, 0, "olvex 0.3.3\n", ""},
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

TEST_F(OlvexProcess, PrintModeWritesEveryTextBackToBack) {
    const auto& s = scripts();
    std::string a_text = s.messy_a.value_or(s.formatted_a);
    auto a = file("a.bt", a_text);
    auto b = file("b.bt", s.formatted_b);
    age(a);
    age(b);
    auto o = run({"-v", "a.bt", "b.bt"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, s.formatted_a + s.formatted_b);
    EXPECT_EQ(o.err, "Processing: a.bt\nProcessing: b.bt\n");
    expect_untouched(a, a_text);
    expect_untouched(b, s.formatted_b);
}

TEST_F(OlvexProcess, StandardInputIsNamedByDashAlone) {
    const auto& s = scripts();
    std::string in = s.messy_a.value_or(s.formatted_a);
    file("-", s.formatted_b);
    struct Case {
        std::string arg;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{"-", s.formatted_a},
                                           {"-/", s.formatted_a},
                                           {"-//", s.formatted_a},
                                           {"-/.", s.formatted_a},
                                           {"./-", s.formatted_b}}) {
        auto o = run({c.arg}, in);
        EXPECT_EQ(o.status, 0) << c.arg << o.err;
        EXPECT_EQ(o.out, c.out) << c.arg;
    }
    auto v = run({"-v", "-"}, in);
    EXPECT_EQ(v.err, "Processing: <stdin>\n");
}

TEST_F(OlvexProcess, StandardInputRulesComeAfterTheConfigurationAndBeforeReading) {
    file("a.bt", scripts().formatted_a);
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
    const auto& s = scripts();
    std::string a_text = s.messy_a.value_or(s.formatted_a);
    std::string c_text = s.messy_b.value_or(s.formatted_b);
    auto a = file("a.bt", a_text);
    auto broken = file("broken.bt", "BEGIN { printf(\"x\"\n");
    auto c = file("c.bt", c_text);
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
    };
    for (const auto& k : cases) {
        auto o = run(k.args, k.input);
        std::string shown = k.args[1];
        EXPECT_EQ(o.status, 1) << shown;
        EXPECT_EQ(o.out, "") << shown;
        EXPECT_EQ(o.err.rfind(k.err_prefix, 0), 0u) << shown << "\n" << o.err;
        EXPECT_NE(o.err.find(k.err_part), std::string::npos) << shown << "\n" << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        expect_untouched(a, a_text);
        expect_untouched(c, c_text);
    }
}

TEST_F(OlvexProcess, CheckModeOverFormattedInputsSaysNothingUnlessVerbose) {
    const auto& s = scripts();
    auto a = file("a.bt", s.formatted_a);
    auto b = file("b.bt", s.formatted_b);
    auto quiet = run({"--check", "a.bt", "b.bt"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    auto verbose = run({"--check", "-v", "a.bt", "-"}, s.formatted_b);
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "");
    EXPECT_EQ(verbose.err, "Processing: a.bt\nProcessing: <stdin>\nUnchanged: a.bt\nUnchanged: <stdin>\n");
}

TEST_F(OlvexProcess, CheckModeListsEveryInputThatWouldChange) {
    NEED_CHANGING_SCRIPTS();
    const auto& s = scripts();
    auto a = file("a.bt", *s.messy_a);
    auto f = file("f.bt", s.formatted_b);
    age(a);
    auto o = run({"--check", "-v", "a.bt", "f.bt", "-"}, *s.messy_b);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "Processing: a.bt\nProcessing: f.bt\nProcessing: <stdin>\n"
              "Would reformat: a.bt\nUnchanged: f.bt\nWould reformat: <stdin>\n"
              "format check failed for: a.bt, <stdin>\n");
    expect_untouched(a, *s.messy_a);
}

TEST_F(OlvexProcess, WriteModeRewritesOnlyChangedFiles) {
    const auto& s = scripts();
    auto a = file("a.bt", s.messy_a.value_or(s.formatted_a));
    auto b = file("b.bt", s.formatted_b);
    age(a);
    age(b);
    ino_t b_inode = stat_of(b).st_ino;
    auto o = run({"--write", "--verbose", "a.bt", "b.bt"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    std::string first = s.messy_a ? "Formatted: a.bt\n" : "Unchanged: a.bt\n";
    EXPECT_EQ(o.err, "Processing: a.bt\nProcessing: b.bt\n" + first + "Unchanged: b.bt\n");
    EXPECT_EQ(slurp(a), s.formatted_a);
    expect_untouched(b, s.formatted_b);
    EXPECT_EQ(stat_of(b).st_ino, b_inode);
    EXPECT_FALSE(leftover_temporary_files());
    // -i means the same; a second pass has nothing left to do.
    auto again = run({"-i", "-v", "a.bt"});
    EXPECT_EQ(again.err, "Processing: a.bt\nUnchanged: a.bt\n");
}

TEST_F(OlvexProcess, WriteFailureKeepsEarlierFilesWrittenAndLaterOnesUntouched) {
    NEED_CHANGING_SCRIPTS();
    const auto& s = scripts();
    auto a = file("a.bt", *s.messy_a);
    auto b = file("locked/b.bt", *s.messy_b);
    auto c = file("c.bt", *s.messy_b);
    age(b);
    age(c);
    // No temporary file can be created beside b.bt.
    fs::permissions(work_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    Spawn spawn{{"-w", "a.bt", "locked/b.bt", "c.bt"}, "", true};
    auto o = run_with(spawn);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("creating temporary file in locked: ", 0), 0u) << o.err;
    EXPECT_EQ(slurp(a), s.formatted_a);
    expect_untouched(b, *s.messy_b);
    expect_untouched(c, *s.messy_b);
    EXPECT_FALSE(leftover_temporary_files());
}

TEST_F(OlvexProcess, RuntimeThatCannotBeBuiltEndsWithStatus101BeforeParsing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limited address space";
#endif
    Spawn spawn{{"--version"}, ""};
    spawn.no_room_for_threads = true;
    auto o = run_with(spawn);
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Failed building the Runtime"), std::string::npos) << o.err;
}

TEST_F(OlvexProcess, ClosedStandardOutputIsAnOrdinaryWriteError) {
    file("a.bt", scripts().formatted_a);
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

}  // namespace
