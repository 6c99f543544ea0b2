/*
 * Tests for write_atomic, write_new and TempFile that check a file's contents, mode, extended
 * attributes and the directory's listing after success and after each failure path, comparing
 * error text word for word. Process-wide changes (another user, a file size limit, a termination
 * signal) happen in a forked child, so the test process keeps its own state; run_in_child carries
 * the child's result back as text through a pipe. outcome turns a Status into "ok" or its error
 * text, so one string comparison covers both success and the exact message. Tests that need
 * O_TMPFILE or access control lists skip when the scratch directory's file system lacks them.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "platform/os.hpp"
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
    // In the child, body runs on the fork's copy of the process, and _exit leaves without running
    // the exit handlers and destructors copied from the parent.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out = body();
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[512];
    // Reads until end of file, which comes only after the child has exited and the parent has
    // closed its own write end just above; a child that writes nothing gives an empty string.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// For example, success gives "ok", and a rename onto a directory gives "replacing <path>: Is a
// directory (os error 21)".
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

// The write goes through the relative link: the link stays a link with the same text, the real
// file gets the new contents, and neither directory keeps a temporary file.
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

// A bare name has an empty parent path, so this checks that it resolves against the working
// directory that WorkingDir sets for its lifetime.
TEST(WriteAtomic, BareFileNameUsesTheWorkingDirectory) {
    ScratchDir dir;
    dir.write("plain.txt", "old");
    WorkingDir cwd(dir.path());
    ASSERT_TRUE(write_atomic("plain.txt", "new").ok());
    EXPECT_EQ(read_file(dir / "plain.txt"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"plain.txt"});
}

// Each path fails at a different step: a missing file at reading metadata, a dangling link at
// resolving, and a directory only at the final rename. The listing afterwards holds just the two
// entries made here, and sub stays empty, so no failure leaves a temporary file behind.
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

// The directory is made 0555 so that no temporary file can be created in it, and the scratch root
// 0755 so that a child running as another user can still reach it.
TEST(WriteAtomic, ReadOnlyDirectory) {
    ScratchDir dir;
    auto target = dir.write("ro/target.txt", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Root writes to read-only directories anyway, so the child gives that up first.
    std::string result = run_in_child([&] {
        // setgid comes before setuid because, once the user is no longer root, changing the group
        // is not permitted.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("cannot drop privileges");
        return outcome(write_atomic(target, "new"));
    });
    // The error names the directory where the temporary file could not be made, and the target
    // keeps its old text.
    EXPECT_EQ(result, "creating temporary file in " + (dir / "ro").string() + ": Permission denied (os error 13)");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.names("ro"), std::vector<std::string>{"target.txt"});
}

// A file size limit makes the write itself fail, whoever runs the test.
std::string with_small_file_size_limit(const std::function<Status()>& write) {
    return run_in_child([&] {
        // SIGXFSZ is ignored because its default action would kill the child, while ignored it
        // lets the write return EFBIG; the soft and hard limits of 16 bytes make any longer write
        // fail.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16, 16
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        return outcome(write());
    });
}

// 1000 bytes exceed the 16-byte limit, so the failure comes after the temporary file exists; the
// checks are that it is gone and the target still reads "old".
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
    // The umask is restored straight after the call so that later tests see the old one; with 027
    // set, the new file comes out 0640.
    mode_t saved = ::umask(027);
    auto status = write_new(dir / "new.txt", "hello");
    ::umask(saved);
    ASSERT_TRUE(status.ok()) << status.error().to_string();
    EXPECT_EQ(read_file(dir / "new.txt"), "hello");
    EXPECT_EQ(mode_of(dir / "new.txt"), 0640u);
}

// The link points at a name that does not exist, yet write_new still refuses it with "File
// exists", so it does not follow the link to create its target.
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

// The write fails after the file was created, and the directory ends empty, so write_new removes
// what it created.
TEST(WriteNew, WriteFailureRemovesTheFile) {
    ScratchDir dir;
    auto path = dir / "new.txt";
    std::string result = with_small_file_size_limit([&] { return write_new(path, std::string(1000, 'x')); });
    EXPECT_EQ(result, "writing " + path.string() + ": File too large (os error 27)");
    EXPECT_TRUE(dir.names().empty());
}

// With false the file is named: ".tmp" plus six letters or digits in the given directory, mode
// 0600, and gone when the object is destroyed unless persist has given it its final name; discard
// after persist leaves the kept file in place.
TEST(TempFile, NamedFileNameModeAndRemoval) {
    ScratchDir dir;
    fs::path kept_path;
    {
        auto temp = tempfile::TempFile::create_in(dir.path(), tempfile::TempFile::random_suffix, false);
        ASSERT_TRUE(temp.ok()) << temp.error().to_string();
        EXPECT_EQ(temp->path().parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(temp->path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
            << temp->path();
        EXPECT_EQ(mode_of(temp->path()), 0600u);
    }
    EXPECT_TRUE(dir.names().empty());  // dropped without being kept

    auto temp = tempfile::TempFile::create_in(dir.path(), tempfile::TempFile::random_suffix, false);
    ASSERT_TRUE(temp.ok());
    ASSERT_TRUE(temp->persist(dir / "kept").ok());
    temp->discard();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kept"});
}

// Whether the file system under `dir` makes unnamed files.
bool has_unnamed_files(const fs::path& dir) {
    // O_TMPFILE asks for a file with no name in the directory; a file system without support fails
    // the open, and that failure is the answer.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// An unnamed file never shows in the listing: writing to one that is dropped leaves nothing, and
// one that is kept has an empty path() until persist puts it in place of target; 07777 keeps only
// the permission bits of st_mode.
TEST(TempFile, UnnamedFileHasNoNameUntilItReplacesTheTarget) {
    ScratchDir dir;
    if (!has_unnamed_files(dir.path())) GTEST_SKIP() << "no O_TMPFILE on " << dir.path();
    {
        auto dropped = tempfile::TempFile::create_in(dir.path());
        ASSERT_TRUE(dropped.ok()) << dropped.error().to_string();
        ASSERT_TRUE(os::write_all(dropped->fd(), "lost").ok());
        EXPECT_TRUE(dir.names().empty());
    }
    EXPECT_TRUE(dir.names().empty());

    auto target = dir.write("target", "old");
    auto temp = tempfile::TempFile::create_in(dir.path());
    ASSERT_TRUE(temp.ok());
    EXPECT_TRUE(temp->path().empty());
    struct stat info {};
    ASSERT_EQ(::fstat(temp->fd(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(os::write_all(temp->fd(), "new").ok());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"target"});
    ASSERT_TRUE(temp->persist(target).ok());
    temp->discard();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"target"});

    // A rename that fails takes the name it gave the file away again.
    fs::create_directory(dir / "sub");
    auto refused = tempfile::TempFile::create_in(dir.path());
    ASSERT_TRUE(refused.ok());
    // Persisting onto a directory fails, and the listing shows no name left over for the refused
    // file.
    EXPECT_FALSE(refused->persist(dir / "sub").ok());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"sub", "target"}));
}

TEST(TempFile, GivesUpWhenEveryNameIsTaken) {
    // A named file meets the taken names when it is made, an unnamed one when it is named.
    for (bool unnamed : {false, true}) {
        ScratchDir dir;
        if (unnamed && !has_unnamed_files(dir.path())) continue;
        dir.write(".tmpAAAAAA", "");
        unsigned tries = 0;
        auto temp = tempfile::TempFile::create_in(
            dir.path(),
            [&] {
                ++tries;
                return std::string("AAAAAA");
            },
            unnamed);
        Status outcome = temp.ok() ? temp->persist(dir / "target") : Status(temp.error());
        ASSERT_FALSE(outcome.ok()) << unnamed;
        EXPECT_EQ(outcome.error().to_string(), "too many temporary files exist") << unnamed;
        EXPECT_EQ(tries, tempfile::TEMPFILE_ATTEMPTS) << unnamed;

        // A taken name alone only costs a retry.
        tries = 0;
        // The first call returns the taken name and every later one "BBBBBB", so exactly two tries
        // are made; afterwards only the file made beforehand and target remain.
        auto retried = tempfile::TempFile::create_in(
            dir.path(), [&] { return std::string(tries++ == 0 ? "AAAAAA" : "BBBBBB"); }, unnamed);
        ASSERT_TRUE(retried.ok());
        if (!unnamed) {
            EXPECT_EQ(retried->path(), dir / ".tmpBBBBBB");
        }
        ASSERT_TRUE(retried->persist(dir / "target").ok()) << unnamed;
        EXPECT_EQ(tries, 2u) << unnamed;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{".tmpAAAAAA", "target"})) << unnamed;
    }
}

// Where no unnamed file can be made, a termination signal still takes the named one away.
TEST(TempFile, TerminationSignalRemovesANamedFile) {
    ScratchDir dir;
    // The child resets SIGTERM to its default, installs the removal, and raises SIGTERM while one
    // named file exists; exit codes 1 and 2 mark a setup that failed or a signal that did not end
    // it. The parent checks that the child died of SIGTERM and that the file is gone.
    pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGTERM, SIG_DFL);
        tempfile::remove_on_termination_signals();
        auto temp = tempfile::TempFile::create_in(dir.path(), tempfile::TempFile::random_suffix, false);
        if (!temp.ok() || dir.names().size() != 1) ::_exit(1);
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(dir.names().empty());
}

// An access control list as its extended attribute holds it: the three entries of the mode,
// a named user and the mask. `user::rw- user:<named>:rw- group::r-- mask::rw- other::---`.
std::string acl_with_named_user(uid_t named) {
    // Each Entry is appended as its raw 8 bytes after a 4-byte header, so the list is laid out in
    // host byte order; only the second entry carries a named id, and the others carry none.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t none = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, none}, {0x02, 6, named}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 0, none}};
    std::string bytes(4, '\0');
    bytes[0] = 2;  // the format's version, little-endian
    for (const Entry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    return bytes;
}

// Gives the attribute's value, or "(none: <reason>)" when getxattr fails, so an absent attribute
// compares as text such as "(none: No data available)".
std::string attribute(const fs::path& path, const char* name) {
    char buffer[256];
    ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? "(none: " + std::string(std::strerror(errno)) + ")" : std::string(buffer, static_cast<size_t>(n));
}

// The access control list and the user's own attributes stay with the file, whether its owner
// replaces it (as another user when the test runs as root) or root does; a file without a list
// gets none from its directory's default list.
TEST(WriteAtomic, KeepsTheAccessControlListAndUserAttributes) {
    // As root the files are handed to another user, so both a replacement by their owner and one
    // by root are tried; otherwise only the owner's round runs. The directory is made 0777 so the
    // child can create its temporary file there.
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    for (bool as_owner : {true, false}) {
        if (!as_owner && !root) continue;
        auto with_acl = dir.write("acl.bt", "old");
        auto plain = dir.write("plain.bt", "old");
        for (const auto& p : {with_acl, plain}) {
            ASSERT_EQ(::chown(p.c_str(), user, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
        }
        const std::string acl = acl_with_named_user(4242);
        if (::setxattr(with_acl.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "no access control lists under " << dir.path() << ": " << std::strerror(errno);
        ASSERT_EQ(::setxattr(with_acl.c_str(), "user.origin", "kept", 4, 0), 0) << std::strerror(errno);
        const std::string inherited = acl_with_named_user(4343);
        // New files in the directory would take this default list; plain.bt still has no list
        // afterwards, so the replacement does not take on the directory's default.
        ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
        const std::string stored = attribute(with_acl, "system.posix_acl_access");
        const unsigned mode = mode_of(with_acl);

        std::string result = run_in_child([&] {
            // setgroups drops root's supplementary groups before the group and user change, so the
            // child acts only as the owner.
            if (as_owner && root && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                return std::string("cannot drop privileges");
            return outcome(write_atomic(with_acl, "new")) + " " + outcome(write_atomic(plain, "new"));
        });
        EXPECT_EQ(result, "ok ok") << as_owner;
        EXPECT_EQ(read_file(with_acl), "new");
        EXPECT_EQ(attribute(with_acl, "system.posix_acl_access"), stored) << as_owner;
        EXPECT_EQ(attribute(with_acl, "user.origin"), "kept") << as_owner;
        EXPECT_EQ(mode_of(with_acl), mode) << as_owner;
        EXPECT_EQ(attribute(plain, "system.posix_acl_access"), "(none: No data available)") << as_owner;
        EXPECT_EQ(mode_of(plain), 0640u) << as_owner;
        // The default list is removed before the next round, because the files that round writes
        // again would otherwise start out with it.
        ASSERT_EQ(::removexattr(dir.path().c_str(), "system.posix_acl_default"), 0);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"acl.bt", "plain.bt"}));
    }
}

}  // namespace
}  // namespace olvex::file_io
