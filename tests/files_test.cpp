/*
 * Tests for read_regular_file, file_id and CanonicalPaths against files laid out by TempTree.
 * Reads are checked as a table of names and byte limits, file identity across hard links, symlinks
 * and dot segments, and the path cache name by name against real_path. The cache is asked every
 * path twice, so the second round checks answers held from the first.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_tree.hpp"

namespace olvex::files {
namespace {

using testing::TempTree;

// A file longer than the limit is still ok, but reports over_limit with empty bytes; a limit equal
// to the size reads it all. A directory fails with the OS error, while the fifo is refused with
// the code's own message before it is opened.
TEST(ReadRegularFile, ReadsUpToTheLimitAndRefusesWhatIsNotARegularFile) {
    TempTree tree;
    tree.write("four", "abcd");
    tree.write("empty", "");
    tree.symlink("four", "link");
    tree.mkdir("sub");
    tree.fifo("fifo");

    struct Case {
        const char* name;
        uint64_t limit;
        bool ok;
        bool over_limit;
        std::string bytes;  // or the error
    };
    const Case cases[] = {
        {"four", 4, true, false, "abcd"},  // exactly the limit
        {"four", 3, true, true, ""},
        {"four", 0, true, true, ""},
        {"empty", 0, true, false, ""},
        {"link", 100, true, false, "abcd"},  // links are followed
        {"sub", 100, false, false, "Is a directory (os error 21)"},
        {"fifo", 100, false, false, "not a regular file"},  // never opened: no wait for a writer
        {"missing", 100, false, false, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        auto read = read_regular_file(tree.path(c.name), c.limit);
        ASSERT_EQ(read.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(read.error().to_string(), c.bytes);
            continue;
        }
        EXPECT_EQ(read->over_limit, c.over_limit);
        EXPECT_EQ(read->bytes, c.bytes);
    }
}

// Hard link, soft link, a link to the directory and "..", "." segments all give the same id as the
// file itself, a different file gives another, and equal ids hash alike.
TEST(FileIdentity, OneFileWhateverItsPath) {
    TempTree tree;
    tree.write("d/a.bt", "BEGIN {}");
    tree.write("d/other.bt", "BEGIN {}");
    std::filesystem::create_hard_link(tree.path("d/a.bt"), tree.path("d/hard.bt"));
    tree.symlink("a.bt", "d/soft.bt");
    tree.symlink("d", "link");

    auto a = file_id(tree.path("d/a.bt"));
    ASSERT_TRUE(a);
    for (const char* same : {"d/hard.bt", "d/soft.bt", "link/a.bt", "link/../d/./a.bt"}) {
        auto id = file_id(tree.path(same));
        ASSERT_TRUE(id) << same;
        EXPECT_EQ(*id, *a) << same;
    }
    auto other = file_id(tree.path("d/other.bt"));
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *a);
    EXPECT_EQ(FileIdHash{}(*a), FileIdHash{}(*file_id(tree.path("d/hard.bt"))));
}

TEST(FileIdentity, MissingFileAndBrokenLinkAreErrors) {
    TempTree tree;
    tree.symlink("gone.bt", "broken.bt");
    for (const char* rel : {"missing.bt", "broken.bt"}) {
        auto id = file_id(tree.path(rel));
        ASSERT_FALSE(id) << rel;
        EXPECT_NE(id.error().to_string().find("No such file or directory"), std::string::npos) << rel;
    }
}

// The cache answers as realpath(3) does, however the names are reached and in whatever order
// they are asked (a directory is listed after several names, so ask enough of them).
TEST(CanonicalPaths, AgreesWithRealpath) {
    TempTree tree;
    tree.write("d/a.bt");
    for (int i = 0; i < 10; ++i) tree.write("d/f" + std::to_string(i) + ".bt");
    tree.mkdir("d/sub");
    tree.symlink("sub", "d/rel_link");
    tree.symlink(tree.path("d/a.bt").string(), "d/abs_link.bt");
    tree.symlink("..", "d/sub/up");
    tree.symlink("loop_b", "d/loop_a");
    tree.symlink("loop_a", "d/loop_b");
    tree.symlink("gone", "d/broken");
    const std::string root = tree.root().string();

    const char* asked[] = {
        "d/a.bt",
        "d/f3.bt",
        "d/sub",
        "d/sub/",
        "d/rel_link",
        "d/rel_link/../a.bt",
        "d/abs_link.bt",
        "d/sub/up/sub/up/a.bt",
        "d//./a.bt",
        "d/a.bt/",
        "d/a.bt/x",
        "d/missing.bt",
        "d/loop_a",
        "d/broken",
        "d/sub/..",
        "d/../d/f9.bt",
        "",
    };
    // resolve gives no value where real_path fails; otherwise whether the result is a directory,
    // with its text in cache.path(). For example "d/sub/up/sub/up/a.bt" goes sub, up to d, sub, up
    // to d again, and ends at root/d/a.bt, not a directory.
    files::CanonicalPaths cache;
    for (int round = 0; round < 2; ++round) {  // the second round is answered from memory
        for (const char* rel : asked) {
            const std::string path = root + "/" + rel;
            SCOPED_TRACE(path);
            auto expected = real_path(path);
            auto is_dir = cache.resolve(path);
            ASSERT_EQ(is_dir.has_value(), expected.ok());
            if (!expected.ok()) continue;
            EXPECT_EQ(cache.path(), expected->string());
            EXPECT_EQ(*is_dir, std::filesystem::is_directory(*expected));
        }
    }
    // resolve_in joins a relative name to the base, so "up/a.bt" from d/sub gives d/a.bt, while an
    // absolute name ignores the base. A missing base, a name with an embedded NUL, and a relative
    // path passed to resolve all give no value.
    ASSERT_EQ(cache.resolve_in(root + "/d/sub", "up/a.bt"), false);
    EXPECT_EQ(cache.path(), root + "/d/a.bt");
    ASSERT_EQ(cache.resolve_in(root + "/d/sub", tree.path("d/f1.bt").string()), false);  // absolute
    EXPECT_EQ(cache.path(), root + "/d/f1.bt");
    EXPECT_FALSE(cache.resolve_in(root + "/d/missing", "a.bt"));
    EXPECT_FALSE(cache.resolve_in(root + "/d", std::string("a.bt\0x", 6)));
    EXPECT_FALSE(cache.resolve("relative/a.bt"));
}

}  // namespace
}  // namespace olvex::files
