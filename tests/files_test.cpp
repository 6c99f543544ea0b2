#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scratch_dir.hpp"

namespace olvex::files {
namespace {

namespace stdfs = std::filesystem;
using olvex::testing::ScratchDir;

TEST(ReadRegularFile, ReadsUpToTheLimitAndRefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    dir.write("four", "abcd");
    dir.write("empty", "");
    stdfs::create_symlink(dir / "four", dir / "link");
    stdfs::create_directory(dir / "sub");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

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
        auto read = read_regular_file(dir / c.name, c.limit);
        ASSERT_EQ(read.ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(read.error().message().find("reading " + (dir / c.name).string()), std::string::npos);
            continue;
        }
        EXPECT_EQ(read->over_limit, c.over_limit);
        EXPECT_EQ(read->bytes, c.bytes);
    }
}

TEST(FileId, SameFileByDeviceAndInode) {
    ScratchDir dir;
    dir.write("a.bt", "x");
    dir.write("other.bt", "x");  // same contents, another file
    ASSERT_EQ(::link((dir / "a.bt").c_str(), (dir / "hard.bt").c_str()), 0);
    stdfs::create_symlink(dir / "a.bt", dir / "soft.bt");
    stdfs::create_directory(dir / "sub");

    auto a = file_id(dir / "a.bt");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(*file_id(dir / "hard.bt"), *a);
    EXPECT_EQ(*file_id(dir / "soft.bt"), *a);
    EXPECT_EQ(*file_id(dir / "sub/../a.bt"), *a);
    EXPECT_NE(*file_id(dir / "other.bt"), *a);
    EXPECT_EQ(FileIdHash()(*file_id(dir / "hard.bt")), FileIdHash()(*a));
    EXPECT_FALSE(file_id(dir / "missing.bt").ok());
}

}  // namespace
}  // namespace olvex::files
