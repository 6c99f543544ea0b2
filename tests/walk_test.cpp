/*
 * Checks the ignore-pattern matcher and the directory walker built on it. `IgnoreFile::parse`
 * turns the text of one ignore file into patterns, and `match(path, is_dir)` gives Ignore, Include
 * or None for a path relative to that file's directory. `Walker` yields one `Entry` per `next()`
 * call until it returns empty. It applies the ignore files it finds in the tree, above the root
 * and in the git configuration given by its `Environment`. It also records the ignore files it
 * refused as too large. The walker tests build a tree in a `TempTree`, walk it, and compare
 * relative paths with unordered matchers; the only order they check is root first and directory
 * before contents.
 */
#include "platform/walk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "temp_tree.hpp"

namespace {

using olvex::gitconfig::Environment;
using olvex::testing::TempTree;
using olvex::walk::Entry;
using olvex::walk::IgnoreFile;
using olvex::walk::Walker;
using M = IgnoreFile::Match;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// `file` is the whole ignore-file text and may hold several lines. `is_dir` is needed because a
// pattern ending in a slash matches only directories, as the `build/` cases show.
struct PatternCase {
    const char* file;
    const char* path;
    bool is_dir;
    M expected;
};

TEST(IgnoreFile, FollowsGitignorePatternRules) {
    const PatternCase cases[] = {
        // Slashless patterns match the last component at any depth.
        {"*.bt", "a.bt", false, M::Ignore},
        {"*.bt", "dir/a.bt", false, M::Ignore},
        {"*.bt", "a.btx", false, M::None},
        {"*", "a/b", false, M::Ignore},
        {"?.bt", "x.bt", false, M::Ignore},
        {"?.bt", "xy.bt", false, M::None},
        // Case-sensitive.
        {"*.BT", "a.bt", false, M::None},
        // Directory-only.
        {"build/", "build", true, M::Ignore},
        {"build/", "a/build", true, M::Ignore},
        {"build/", "build", false, M::None},
        {"doc/out/", "doc/out", true, M::Ignore},
        {"doc/out/", "x/doc/out", true, M::None},
        // A leading or middle slash anchors the pattern to the file's directory.
        {"/foo", "foo", false, M::Ignore},
        {"/foo", "a/foo", false, M::None},
        {"a/b", "a/b", false, M::Ignore},
        {"a/b", "x/a/b", false, M::None},
        {"a/*.bt", "a/x.bt", false, M::Ignore},
        {"a/*.bt", "a/b/x.bt", false, M::None},
        // "**".
        {"**/foo", "foo", false, M::Ignore},
        {"**/foo", "x/y/foo", false, M::Ignore},
        {"**/x/foo", "a/x/foo", false, M::Ignore},
        {"**/x/foo", "a/y/foo", false, M::None},
        {"a/**/b", "a/b", false, M::Ignore},
        {"a/**/b", "a/x/y/b", false, M::Ignore},
        {"a/**/b", "a/xb", false, M::None},
        {"abc/**", "abc/x", false, M::Ignore},
        {"abc/**", "abc/x/y", false, M::Ignore},
        {"abc/**", "abc", true, M::None},
        {"**", "a/b/c", false, M::Ignore},
        {"a**b", "aXYb", false, M::Ignore},
        {"x/a**b", "x/ac/b", false, M::None},
        // Bracket expressions.
        {"[abc].bt", "b.bt", false, M::Ignore},
        {"[abc].bt", "d.bt", false, M::None},
        {"[!abc].bt", "d.bt", false, M::Ignore},
        {"[^abc].bt", "a.bt", false, M::None},
        {"[a-c]x", "bx", false, M::Ignore},
        {"[a-c]x", "dx", false, M::None},
        {"[]]x", "]x", false, M::Ignore},
        {"[a-]x", "-x", false, M::Ignore},
        {"[[:digit:]]x", "5x", false, M::Ignore},
        {"[[:digit:]]x", "ax", false, M::None},
        {"[[:bogus:]]x", "ax", false, M::None},
        {"[abc", "[abc", false, M::None},
        {"a[/]b", "a/b", false, M::None},
        // Escapes, comments and spaces.
        {"\\#x", "#x", false, M::Ignore},
        {"#x", "#x", false, M::None},
        {"\\!x", "!x", false, M::Ignore},
        {"a\\*b", "a*b", false, M::Ignore},
        {"a\\*b", "axb", false, M::None},
        {"foo\\", "foo", false, M::None},
        {"foo   ", "foo", false, M::Ignore},
        {"foo\\ ", "foo ", false, M::Ignore},
        {"foo\\ ", "foo", false, M::None},
        {"foo\r\nbar", "foo", false, M::Ignore},
        {"\xEF\xBB\xBF"
         "foo",
         "foo", false, M::Ignore},
        {"/", "x", true, M::None},
        {"", "x", false, M::None},
        // The last matching pattern decides.
        {"*.bt\n!keep.bt", "keep.bt", false, M::Include},
        {"*.bt\n!keep.bt", "a.bt", false, M::Ignore},
        {"!keep.bt\n*.bt", "keep.bt", false, M::Ignore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pattern \"") + c.file + "\" path " + c.path);
        // Each case parses its own file, so patterns of one row never leak into another.
        EXPECT_EQ(IgnoreFile::parse(c.file).match(c.path, c.is_dir), c.expected);
    }
}

// Paths of a walk relative to `base`, the root as ".".
std::vector<std::string> walk_all(const std::filesystem::path& root, const std::filesystem::path& base,
                                  const Environment& env = {}) {
    // The root itself comes out as "." because `lexically_relative` of equal paths is ".". A file
    // given as root comes out as its name relative to `base`.
    std::vector<std::string> out;
    Walker walker(root, env);
    while (auto e = walker.next()) {
        auto rel = e->path.lexically_relative(base).native();
        out.push_back(rel);
    }
    return out;
}

TEST(Walker, ReportsRootFirstAndSkipsHiddenWithoutFollowingLinks) {
    TempTree t;
    t.write("ws/.hidden/a.bt");
    t.write("ws/.a.bt");
    t.write("ws/a.bt");
    t.write("ws/sub/deeper/b.bt");
    t.write("target/c.bt");
    // Links to a directory and to a file: both are reported as links, and the linked directory is
    // not entered, so target/c.bt never appears under link/.
    t.symlink(t.path("target").native(), "ws/link");
    t.symlink(t.path("target/c.bt").native(), "ws/c.bt");

    // A default `Environment` brings in no user-level excludes file.
    Walker walker(t.path("ws"), Environment{});
    auto first = walker.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, t.path("ws"));
    EXPECT_EQ(first->depth, 0u);
    std::set<std::string> types;
    std::vector<std::string> rest;
    while (auto e = walker.next()) {
        auto rel = e->path.lexically_relative(t.path("ws")).native();
        rest.push_back(rel);
        if (e->type == std::filesystem::file_type::symlink) types.insert(rel);
        // Depth counts components below the root: "sub/deeper/b.bt" has two slashes, so depth 3.
        EXPECT_EQ(e->depth, static_cast<size_t>(std::count(rel.begin(), rel.end(), '/') + 1)) << rel;
    }
    // .hidden and .a.bt are absent: entries whose names start with a dot are skipped.
    EXPECT_THAT(rest, UnorderedElementsAre("a.bt", "sub", "sub/deeper", "sub/deeper/b.bt", "link", "c.bt"));
    EXPECT_THAT(types, UnorderedElementsAre("link", "c.bt"));

    // A hidden root is walked all the same.
    t.write(".root/x.bt");
    EXPECT_THAT(walk_all(t.path(".root"), t.path(".root")), UnorderedElementsAre(".", "x.bt"));
    // A directory is reported before what it holds.
    auto all = walk_all(t.path("ws"), t.path("ws"));
    // An absent name gives `all.size()`, which would make the ordering checks below fail.
    auto pos = [&](const std::string& s) { return std::find(all.begin(), all.end(), s) - all.begin(); };
    EXPECT_LT(pos("sub"), pos("sub/deeper"));
    EXPECT_LT(pos("sub/deeper"), pos("sub/deeper/b.bt"));
}

TEST(Walker, HonoursIgnoreFilesButGitignoreOnlyInsideARepository) {
    TempTree t;
    t.write(".ignore", "from-parent.bt\n");
    t.write("ws/.ignore", "*.log\nbuild/\n");
    t.write("ws/.gitignore", "git-only.bt\n");
    t.write("ws/sub/.ignore", "/local.bt\n");
    for (const char* f : {"ws/a.bt", "ws/x.log", "ws/build/b.bt", "ws/from-parent.bt", "ws/git-only.bt",
                          "ws/sub/local.bt", "ws/sub/deep/local.bt"}) {
        t.write(f);
    }
    // Excluded here: x.log by `*.log`, build and everything in it by `build/`, from-parent.bt by
    // the .ignore one level above the root, and sub/local.bt by the anchored `/local.bt`.
    // sub/deep/local.bt stays because the anchor holds only in sub. git-only.bt stays because no
    // repository encloses ws yet.
    EXPECT_THAT(walk_all(t.path("ws"), t.path("ws")),
                UnorderedElementsAre(".", "a.bt", "git-only.bt", "sub", "sub/deep", "sub/deep/local.bt"));

    // The same tree inside a repository: now .gitignore counts.
    t.mkdir(".git");
    // A `.git` directory at the tree's top makes ws part of a repository, so ws/.gitignore now
    // ignores git-only.bt.
    EXPECT_THAT(walk_all(t.path("ws"), t.path("ws")),
                UnorderedElementsAre(".", "a.bt", "sub", "sub/deep", "sub/deep/local.bt"));
}

TEST(Walker, AppliesGitFilesFromTheRepositoryRootDown) {
    TempTree t;
    t.write(".gitignore", "outside.bt\n");  // above the repository: never counts
    t.mkdir("repo/.git/info");
    t.write("repo/.git/info/exclude", "excluded.bt\nre-included.bt\n");
    t.write("repo/.gitignore", "*.tmp\nsub/gen/\n!re-included.bt\n");
    t.write("repo/sub/.gitignore", "!keep.tmp\n");
    for (const char* f : {"repo/sub/a.bt", "repo/sub/outside.bt", "repo/sub/x.tmp", "repo/sub/keep.tmp",
                          "repo/sub/gen/g.bt", "repo/sub/excluded.bt", "repo/sub/re-included.bt"}) {
        t.write(f);
    }
    // Walked from below the repository's root, whose files still apply.
    EXPECT_THAT(walk_all(t.path("repo/sub"), t.path("repo/sub")),
                UnorderedElementsAre(".", "a.bt", "outside.bt", "keep.tmp", "re-included.bt"));

    // A nested repository does not see the outer one's .gitignore.
    t.mkdir("repo/sub/inner/.git");
    t.write("repo/sub/inner/x.tmp");
    auto inner = walk_all(t.path("repo/sub"), t.path("repo/sub"));
    // The `.git` in inner starts a new repository, so repo/.gitignore's `*.tmp` no longer reaches
    // inner/x.tmp.
    EXPECT_NE(std::find(inner.begin(), inner.end(), "inner/x.tmp"), inner.end());
}

TEST(Walker, OrdersIgnoreOverGitignoreOverExcludeOverGlobal) {
    TempTree t;
    t.write("home/.gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
    t.write("home/global-ignore", "global.bt\nexclude-wins.bt\ngitignore-wins.bt\nignore-wins.bt\n");
    t.mkdir("repo/.git/info");
    t.write("repo/.git/info/exclude", "!exclude-wins.bt\nexclude.bt\n");
    t.write("repo/.gitignore", "!gitignore-wins.bt\ndeep-wins.bt\n");
    t.write("repo/d/.gitignore", "!deep-wins.bt\n");
    t.write("repo/.ignore", "!ignore-wins.bt\n");
    t.write("repo/d/.ignore", "");
    for (const char* f : {"global.bt", "exclude-wins.bt", "exclude.bt", "gitignore-wins.bt", "ignore-wins.bt",
                          "deep-wins.bt", "plain.bt"}) {
        t.write(std::string("repo/d/") + f);
    }
    // The home directory is the one the `~` in core.excludesFile is read against.
    Environment env{t.path("home"), std::nullopt};
    // Precedence traced per file: global.bt is ignored only by the global file. exclude-wins.bt is
    // ignored there but re-included by info/exclude. gitignore-wins.bt is re-included by
    // repo/.gitignore. deep-wins.bt is ignored by repo/.gitignore and re-included by the deeper
    // repo/d/.gitignore. ignore-wins.bt is re-included by repo/.ignore. The empty repo/d/.ignore
    // changes nothing.
    EXPECT_THAT(walk_all(t.path("repo/d"), t.path("repo/d"), env),
                UnorderedElementsAre(".", "exclude-wins.bt", "gitignore-wins.bt", "ignore-wins.bt", "deep-wins.bt",
                                     "plain.bt"));

    // An .ignore match beats a .gitignore match in a deeper directory.
    t.write("repo/.ignore", "!ignore-wins.bt\nboth.bt\n");
    t.write("repo/d/.gitignore", "!deep-wins.bt\n!both.bt\n");
    t.write("repo/d/both.bt");
    auto all = walk_all(t.path("repo/d"), t.path("repo/d"), env);
    // both.bt is ignored by the shallower .ignore and re-included by the deeper .gitignore. It
    // stays ignored, so an .ignore match outranks any .gitignore match regardless of depth.
    EXPECT_EQ(std::find(all.begin(), all.end(), "both.bt"), all.end());
}

TEST(Walker, NeverBlocksOnOddIgnoreFilesAndSkipsUnreadableDirectories) {
    TempTree t;
    t.mkdir(".git");
    // A FIFO as .gitignore and a directory as .ignore: the walk would hang on the FIFO if it
    // opened it for reading.
    t.fifo("ws/.gitignore");
    t.mkdir("ws/.ignore");
    t.write("ws/a.bt");
    t.write("ws/locked/b.bt");
    bool can_lock = ::geteuid() != 0;  // root reads every directory anyway
    if (can_lock) std::filesystem::permissions(t.path("ws/locked"), std::filesystem::perms::none);
    auto all = walk_all(t.path("ws"), t.path("ws"));
    if (can_lock) {
        // Permissions are restored before checking so the tree can still be removed. The locked
        // directory itself is listed, but nothing inside it is.
        std::filesystem::permissions(t.path("ws/locked"), std::filesystem::perms::owner_all);
        EXPECT_THAT(all, UnorderedElementsAre(".", "a.bt", "locked"));
    } else {
        EXPECT_THAT(all, UnorderedElementsAre(".", "a.bt", "locked", "locked/b.bt"));
    }
    // A root that does not exist yields nothing; a file as the root yields itself.
    EXPECT_THAT(walk_all(t.path("missing"), t.root()), ElementsAre());
    EXPECT_THAT(walk_all(t.path("ws/a.bt"), t.path("ws")), ElementsAre("a.bt"));
}

// Ignore files in the tree are read only when they are regular files, not symbolic links, and
// only up to 1 MiB: a link to an endless file or a file over the bound is not applied at all
// (the walker names the oversized one), so what it would have ignored is walked. The user's own
// exclude file may be a link.
TEST(Walker, ReadsOnlyBoundedRegularIgnoreFilesFromTheTree) {
    TempTree t;
    t.mkdir("ws/.git/info");
    t.write("patterns", "*.bt\n");
    t.write("ws/a.bt");
    t.write("ws/in-link/b.bt");
    t.write("ws/over/c.bt");
    t.write("ws/exact/d.bt");
    t.write("ws/git-link/e.bt");
    t.write("ws/kept.txt");
    t.symlink("/proc/self/pagemap", "ws/.ignore");
    t.symlink(t.path("patterns").native(), "ws/in-link/.ignore");
    t.symlink(t.path("patterns").native(), "ws/git-link/.gitignore");
    const std::string pattern = "*.bt\n";
    // Builds a file of exactly `size` bytes whose only pattern is "*.bt". With size 10 that is 5
    // bytes of pattern, four '#' and a newline. The '#' line is a comment and adds no pattern.
    auto padded = [&](size_t size) { return pattern + std::string(size - pattern.size() - 1, '#') + "\n"; };
    t.write("ws/over/.ignore", padded(olvex::walk::MAX_IGNORE_FILE_BYTES + 1));
    t.write("ws/exact/.ignore", padded(olvex::walk::MAX_IGNORE_FILE_BYTES));
    t.write("user-exclude", "kept.txt\n");
    t.symlink(t.path("user-exclude").native(), "ws/.git/info/exclude");

    Walker walker(t.path("ws"), Environment{});
    std::vector<std::string> all;
    while (auto e = walker.next()) all.push_back(e->path.lexically_relative(t.path("ws")).native());
    // Traced: a.bt stays because the root .ignore links to an endless file. in-link/b.bt and
    // git-link/e.bt stay because their ignore files are links. over/c.bt stays because its file is
    // one byte past the bound. exact/d.bt is dropped because a file at exactly the bound is
    // applied. kept.txt is dropped because the linked info/exclude is honoured.
    EXPECT_THAT(all, UnorderedElementsAre(".", "a.bt", "in-link", "in-link/b.bt", "over", "over/c.bt", "exact",
                                          "git-link", "git-link/e.bt"));
    EXPECT_THAT(walker.oversized_ignore_files(), ElementsAre(t.path("ws/over/.ignore")));
}

// Matching takes time near linear in pattern and path: a pattern of a megabyte of stars and
// names, or one that a backtracking matcher would retry at every place, is refused or
// accepted at once. (Their speed is shown by a benchmark; here what they match.)
TEST(IgnoreFile, LongPatternsMatchAsShortOnesDo) {
    // About 2^19 repetitions of "*a": "ab" ends in b and cannot match, while 2^20 letters 'a' can.
    std::string stars;
    while (stars.size() < (size_t{1} << 20)) stars += "*a";
    std::string dirs;
    while (dirs.size() < (size_t{1} << 20)) dirs += "**/";
    std::string nested;
    for (int i = 0; i < 2000; ++i) nested += "**/x*y*z/";
    // `*a*a…*b` against 200 letters 'a' is the classic case that costs a naive backtracking
    // matcher exponential time.
    const std::string many_a(200, 'a');
    // `nested` needs 2000 components of the form x*y*z, and the path has one, so it must fail.
    const std::vector<std::tuple<std::string, std::string, M>> cases = {
        {stars, "ab", M::None},
        {stars, std::string(1 << 20, 'a'), M::Ignore},
        {dirs + "x", "a/b/x", M::Ignore},
        {dirs + "x", "a/b/y", M::None},
        {"*a*a*a*a*a*a*a*a*a*a*b", many_a, M::None},
        {"*a*a*a*a*a*a*a*a*a*a*b", many_a + "b", M::Ignore},
        {nested + "end", "x1y2z/end", M::None},
        {"**/x*y*z/**/end", "a/xyz/b/x1y2z/c/end", M::Ignore},
        {"**/x*y*z/**/end", "a/xy/b/x1y2/c/end", M::None},
    };
    for (const auto& [file, path, expected] : cases) {
        EXPECT_EQ(IgnoreFile::parse(file).match(path, false), expected)
            << file.substr(0, 40) << " / " << path.substr(0, 40);
    }
}

}  // namespace
