#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_tree.hpp"

namespace olvex::files {
namespace {

using testing::TempTree;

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
        std::string bytes;
    };
    const Case cases[] = {
        {"four", 4, true, false, "abcd"},  // exactly the limit
        {"four", 3, true, true, ""},
        {"four", 0, true, true, ""},
        {"empty", 0, true, false, ""},
        {"link", 100, true, false, "abcd"},  // links are followed
        {"sub", 100, false, false, ""},
        {"fifo", 100, false, false, ""},  // never opened, so no wait for a writer
        {"missing", 100, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        auto read = read_regular_file(tree.path(c.name), c.limit);
        ASSERT_EQ(read.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(read.error().message(), "reading " + tree.path(c.name).string());
            continue;
        }
        EXPECT_EQ(read->over_limit, c.over_limit);
        EXPECT_EQ(read->bytes, c.bytes);
    }
}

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

}  // namespace
}  // namespace olvex::files
