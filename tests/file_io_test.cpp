#include "platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <regex>
#include <string>

#include "platform/tempfile.hpp"
#include "scratch_dir.hpp"

namespace olvex::file_io {
namespace {

using olvex::testing::mode_of;
using olvex::testing::read_file;
using olvex::testing::ScratchDir;
using olvex::testing::WorkingDir;

namespace fs = std::filesystem;

// Runs `body` in a forked child (for process-wide changes: user id, file size limit) and
// returns the text it produced.
std::string run_in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out = body();
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

std::string outcome(const Status& status) { return status.ok() ? "ok" : status.error().to_string(); }

TEST(WriteAtomic, ReplacesKeepingPermissions) {
    ScratchDir dir;
    auto path = dir.write("f.txt", "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write_atomic(path, "new").ok());
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.txt"});
}

TEST(WriteAtomic, ReplacesTheFileBehindASymlink) {
    ScratchDir dir;
    auto target = dir.write("real/target.txt", "old");
    fs::create_directory(dir / "links");
    fs::create_symlink("../real/target.txt", dir / "links/link.txt");
    ASSERT_TRUE(write_atomic(dir / "links/link.txt", "new").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "links/link.txt"));
    EXPECT_EQ(fs::read_symlink(dir / "links/link.txt"), "../real/target.txt");
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(dir.names("links"), std::vector<std::string>{"link.txt"});
    EXPECT_EQ(dir.names("real"), std::vector<std::string>{"target.txt"});
}

TEST(WriteAtomic, BareFileNameUsesTheWorkingDirectory) {
    ScratchDir dir;
    dir.write("plain.txt", "old");
    WorkingDir cwd(dir.path());
    ASSERT_TRUE(write_atomic("plain.txt", "new").ok());
    EXPECT_EQ(read_file(dir / "plain.txt"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"plain.txt"});
}

TEST(WriteAtomic, FailuresLeaveEverythingAsItWas) {
    ScratchDir dir;
    const auto missing = dir / "missing.txt";
    const auto dangling = dir / "dangling.txt";
    fs::create_symlink(dir / "nowhere.txt", dangling);
    const auto a_directory = dir / "sub";
    fs::create_directory(a_directory);

    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        // The metadata failure carries no context of its own.
        {missing, "No such file or directory (os error 2)"},
        {dangling, "resolving " + dangling.string() + ": No such file or directory (os error 2)"},
        // Fails only at the rename: the temporary file must go again.
        {a_directory, "replacing " + a_directory.string() + ": Is a directory (os error 21)"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(outcome(write_atomic(test.path, "data")), test.message);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling.txt", "sub"}));
    EXPECT_TRUE(dir.names("sub").empty());
}

TEST(WriteAtomic, ReadOnlyDirectory) {
    ScratchDir dir;
    auto target = dir.write("ro/target.txt", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Root writes to read-only directories anyway, so the child gives that up first.
    std::string result = run_in_child([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("cannot drop privileges");
        return outcome(write_atomic(target, "new"));
    });
    EXPECT_EQ(result, "creating temporary file in " + (dir / "ro").string() + ": Permission denied (os error 13)");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.names("ro"), std::vector<std::string>{"target.txt"});
}

// A file size limit makes the write itself fail, whoever runs the test.
std::string with_small_file_size_limit(const std::function<Status()>& write) {
    return run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16, 16
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        return outcome(write());
    });
}

TEST(WriteAtomic, WriteFailureRemovesTheTemporaryFile) {
    ScratchDir dir;
    auto target = dir.write("f.txt", "old");
    std::string result = with_small_file_size_limit([&] { return write_atomic(target, std::string(1000, 'x')); });
    EXPECT_EQ(result, "writing temporary file for " + target.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.txt"});
}

TEST(WriteNew, CreatesWithTheUmaskApplied) {
    ScratchDir dir;
    mode_t saved = ::umask(027);
    auto status = write_new(dir / "new.txt", "hello");
    ::umask(saved);
    ASSERT_TRUE(status.ok()) << status.error().to_string();
    EXPECT_EQ(read_file(dir / "new.txt"), "hello");
    EXPECT_EQ(mode_of(dir / "new.txt"), 0640u);
}

TEST(WriteNew, RefusesAnythingAlreadyThere) {
    ScratchDir dir;
    auto existing = dir.write("existing.txt", "keep");
    auto link = dir / "link.txt";
    fs::create_symlink(dir / "would-be-created.txt", link);
    for (const auto& path : {existing, link}) {
        EXPECT_EQ(outcome(write_new(path, "new")), "creating " + path.string() + ": File exists (os error 17)");
    }
    EXPECT_EQ(read_file(existing), "keep");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"existing.txt", "link.txt"}));
}

TEST(WriteNew, WriteFailureRemovesTheFile) {
    ScratchDir dir;
    auto path = dir / "new.txt";
    std::string result = with_small_file_size_limit([&] { return write_new(path, std::string(1000, 'x')); });
    EXPECT_EQ(result, "writing " + path.string() + ": File too large (os error 27)");
    EXPECT_TRUE(dir.names().empty());
}

TEST(TempFile, NameModeAndRemoval) {
    ScratchDir dir;
    fs::path kept_path;
    {
        auto temp = tempfile::TempFile::create_in(dir.path());
        ASSERT_TRUE(temp.ok()) << temp.error().to_string();
        EXPECT_EQ(temp->path().parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(temp->path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
            << temp->path();
        EXPECT_EQ(mode_of(temp->path()), 0600u);
    }
    EXPECT_TRUE(dir.names().empty());  // dropped without being kept

    auto temp = tempfile::TempFile::create_in(dir.path());
    ASSERT_TRUE(temp.ok());
    ASSERT_TRUE(temp->persist(dir / "kept").ok());
    temp->discard();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kept"});
}

TEST(TempFile, GivesUpWhenEveryNameIsTaken) {
    ScratchDir dir;
    dir.write(".tmpAAAAAA", "");
    unsigned tries = 0;
    auto temp = tempfile::TempFile::create_in(dir.path(), [&] {
        ++tries;
        return std::string("AAAAAA");
    });
    ASSERT_FALSE(temp.ok());
    EXPECT_EQ(temp.error().to_string(), "too many temporary files exist");
    EXPECT_EQ(tries, tempfile::TEMPFILE_ATTEMPTS);

    // A taken name alone only costs a retry.
    tries = 0;
    auto retried = tempfile::TempFile::create_in(dir.path(),
                                                 [&] { return std::string(tries++ == 0 ? "AAAAAA" : "BBBBBB"); });
    ASSERT_TRUE(retried.ok());
    EXPECT_EQ(retried->path(), dir / ".tmpBBBBBB");
}

}  // namespace
}  // namespace olvex::file_io
