#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_tree.hpp"

namespace olvex::files {
namespace {

using testing::TempTree;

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
