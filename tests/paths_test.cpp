/*
 * Checks the lexical path helpers: components splits a path into the parts that path equality
 * compares, and the expected results of same_path, is_inside and parent follow from those parts.
 * No case touches the file system; dots and slashes are judged by text alone.
 */
#include "platform/paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace olvex::paths {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Paths, ComponentsAsPathEqualitySeesThem) {
    // Repeated slashes, a trailing slash and any . part other than a leading relative one drop
    // out. The root stays as its own / part, and .. is kept as written.
    EXPECT_THAT(components(""), IsEmpty());
    EXPECT_THAT(components("/"), ElementsAre("/"));
    EXPECT_THAT(components("//"), ElementsAre("/"));
    EXPECT_THAT(components("/a//b/"), ElementsAre("/", "a", "b"));
    EXPECT_THAT(components("/a/./b/."), ElementsAre("/", "a", "b"));
    EXPECT_THAT(components("/./a"), ElementsAre("/", "a"));
    EXPECT_THAT(components("./a/."), ElementsAre(".", "a"));  // a relative path's leading "." stays
    EXPECT_THAT(components("a/../b"), ElementsAre("a", "..", "b"));
    EXPECT_THAT(components("-/"), ElementsAre("-"));
}

TEST(Paths, SameAndInside) {
    struct Case {
        const char* path;
        const char* other;
        bool same;
        bool inside;  // path inside other
    };
    const Case cases[] = {
        {"/ws/a", "/ws/a", true, true},       {"/ws//a/", "/ws/a", true, true},   {"/ws/./a", "/ws/a", true, true},
        {"/ws/a/x.bt", "/ws/a", false, true}, {"/ws/ab", "/ws/a", false, false},  // not a prefix by text
        {"/ws", "/ws/a", false, false},       {"/ws/a", "/", false, true},        {"a", "./a", false, false},
        {"/ws/a/../b", "/ws/a", false, true},  // lexical: ".." is not resolved
        {"ws/a", "/ws", false, false},        {"/ws/a/b", "/ws/a/", false, true}, {"/ws/ab", "/ws/a/", false, false},
        {"/ws/a", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " vs " + c.other);
        EXPECT_EQ(same_path(c.path, c.other), c.same);
        // Sameness is checked in both directions; insideness is checked in one direction only.
        EXPECT_EQ(same_path(c.other, c.path), c.same);
        EXPECT_EQ(is_inside(c.path, c.other), c.inside);
    }
}

TEST(Paths, Parent) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
    };
    const Case cases[] = {
        {"", std::nullopt}, {"/", std::nullopt}, {"//", std::nullopt}, {"a", ""},
        {".", ""},          {"a/b", "a"},        {"/a", "/"},          {"/a//b.bt", "/a"},
        {"/a/b/", "/a"},    {"/a/b/.", "/a"},    {"./a", "."},         {"a/../b", "a/.."},
    };
    for (const Case& c : cases) EXPECT_EQ(parent(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace olvex::paths
