/*
 * Tests reading, writing, validating, loading, locating and saving the formatter configuration.
 * parse_json is checked against exact error messages with line and column. to_json is checked
 * against a fixed default layout and a round trip. validate is checked against its range limits,
 * and load against file-system failures: missing paths, directories, FIFOs, oversized and
 * non-UTF-8 files. search_upwards, load_from_base and load_for_cwd run inside scratch directories,
 * where the ConfigLookup fixture points HOME at its own directory and restores it afterwards.
 * Saving is checked for kept permissions, created parent directories, and refusals that leave
 * existing files and directories untouched.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_json.hpp"
#include "scratch_dir.hpp"

namespace olvex::config {
namespace {

using olvex::testing::mode_of;
using olvex::testing::read_file;
using olvex::testing::ScratchDir;
using olvex::testing::WorkingDir;

// Exact output of to_json for a default Config, compared byte for byte: any change in key order,
// indentation or the trailing newline fails DefaultLayoutIsExact and
// CreatesMissingDirectoriesAndFile.
const char* const DEFAULT_TEXT = R"({
  "indent": {
    "size": 4,
    "use_spaces": true
  },
  "spacing": {
    "around_operators": true,
    "around_commas": true,
    "around_parentheses": false,
    "around_brackets": false,
    "before_block_start": true
  },
  "line_breaks": {
    "empty_lines_between_probes": 1,
    "empty_lines_after_shebang": 1
  },
  "comments": {
    "preserve_inline": true
  },
  "blocks": {
    "brace_style": "next_line",
    "indent_statements": true
  }
}
)";

// --- reading -----------------------------------------------------------------------------

struct ReadCase {
    const char* text;
    // Starts from a default Config; an empty lambda means the input must parse to the defaults
    // alone.
    std::function<void(Config&)> expect;  // applied to the defaults
};

TEST(ConfigRead, FormsAndDefaults) {
    const ReadCase cases[] = {
        {"{}", [](Config&) {}},
        {"[]", [](Config&) {}},
        {" \n\t{ }\r\n", [](Config&) {}},
        {R"({"blocks": {"brace_style": "gnu"}})", [](Config& c) { c.blocks.brace_style = BraceStyle::gnu; }},
        {R"({"blocks": {"brace_style": {"same_line": null}}})",
         [](Config& c) { c.blocks.brace_style = BraceStyle::same_line; }},
        {R"({"blocks": {"brace_style": { "gnu" : null }, "indent_statements": false}})",
         [](Config& c) {
             c.blocks.brace_style = BraceStyle::gnu;
             c.blocks.indent_statements = false;
         }},
        {R"({"indent": [2]})", [](Config& c) { c.indent.size = 2; }},
        {R"([[8, false], [false], {"empty_lines_after_shebang": 0}])",
         [](Config& c) {
             c.indent = {8, false};
             c.spacing.around_operators = false;
             c.line_breaks.empty_lines_after_shebang = 0;
         }},
        {R"({"\u0069ndent": {"size": 16}, "line_breaks": {"empty_lines_between_probes": 5}})",
         [](Config& c) {
             c.indent.size = 16;
             c.line_breaks.empty_lines_between_probes = 5;
         }},
        {R"({"spacing": {"around_brackets": true, "around_parentheses": true}, "comments": [false]})",
         [](Config& c) {
             c.spacing.around_brackets = true;
             c.spacing.around_parentheses = true;
             c.comments.preserve_inline = false;
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        Config expected;
        test.expect(expected);
        auto parsed = parse_json(test.text);
        // ASSERT stops this case before *parsed would read a failed result.
        ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
        EXPECT_EQ(*parsed, expected);
    }
}

struct MessageCase {
    const char* text;
    const char* message;
};

TEST(ConfigRead, Messages) {
    const MessageCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\n  \n", "EOF while parsing a value at line 3 column 0"},
        {R"({"foo": 1})",
         "unknown field `foo`, expected one of `indent`, `spacing`, `line_breaks`, `comments`, "
         "`blocks` at line 1 column 6"},
        {R"({"indent": {"Size": 2}})", "unknown field `Size`, expected `size` or `use_spaces` at line 1 column 18"},
        {R"({"comments": {"x": true}})", "unknown field `x`, expected `preserve_inline` at line 1 column 17"},
        {R"({"spacing": {"around_braces": true}})",
         "unknown field `around_braces`, expected one of `around_operators`, `around_commas`, "
         "`around_parentheses`, `around_brackets`, `before_block_start` at line 1 column 28"},
        {R"({"indent": {"size": 2, "size": 3}})", "duplicate field `size` at line 1 column 29"},
        {"{\n  \"blocks\": {},\n  \"blocks\": {}\n}", "duplicate field `blocks` at line 3 column 10"},
        {R"({"blocks": {"brace_style": "kr"}})",
         "unknown variant `kr`, expected one of `same_line`, `next_line`, `gnu` "
         "at line 1 column 31"},
        {R"({"blocks": {"brace_style": {"allman": null}}})",
         "unknown variant `allman`, expected one of `same_line`, `next_line`, `gnu` "
         "at line 1 column 36"},
        {"true", "invalid type: boolean `true`, expected struct Config at line 1 column 4"},
        {"[4]", "invalid type: integer `4`, expected struct IndentConfig at line 1 column 2"},
        {R"({"indent": 4})", "invalid type: integer `4`, expected struct IndentConfig at line 1 column 12"},
        {R"({"spacing": "x"})", "invalid type: string \"x\", expected struct SpacingConfig at line 1 column 15"},
        {R"({"line_breaks": null})", "invalid type: null, expected struct LineBreakConfig at line 1 column 20"},
        {R"({"comments": false})", "invalid type: boolean `false`, expected struct CommentConfig at line 1 column 18"},
        {R"({"blocks": 1.5})", "invalid type: floating point `1.5`, expected struct BlockConfig at line 1 column 14"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {R"({"indent": [4, true, 1]})", "trailing characters at line 1 column 22"},
        {"[{}, {}, {}, {}, {}, {}]", "trailing characters at line 1 column 22"},
        {R"({"indent": [4, true,]})", "trailing comma at line 1 column 21"},
        {R"({"indent": {"size": -1}})", "invalid value: integer `-1`, expected usize at line 1 column 22"},
        {R"({"indent": {"size": 2.0}})", "invalid type: floating point `2.0`, expected usize at line 1 column 23"},
        {R"({"indent": {"size": 1e20}})", "invalid type: floating point `1e20`, expected usize at line 1 column 24"},
        {R"({"indent": {"size": "4"}})", "invalid type: string \"4\", expected usize at line 1 column 23"},
        {R"({"indent": {"size": 01}})", "invalid number at line 1 column 22"},
        {R"({"indent": {"use_spaces": 1}})", "invalid type: integer `1`, expected a boolean at line 1 column 27"},
        {R"({"indent": {"use_spaces": tru}})", "expected ident at line 1 column 30"},
        {R"({"indent" 4})", "expected `:` at line 1 column 11"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"ind)", "EOF while parsing a string at line 1 column 5"},
        {R"({"indent": {},})", "trailing comma at line 1 column 15"},
        {R"({"indent": {} "spacing": {}})", "expected `,` or `}` at line 1 column 15"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"{\"a\tb\": 1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {R"({"a\qb": 1})", "invalid escape at line 1 column 5"},
        {R"({"blocks": {"brace_style": 1}})", "expected value at line 1 column 28"},
        {R"({"blocks": {"brace_style": {"gnu": 1}}})", "invalid type: integer `1`, expected unit at line 1 column 36"},
        {R"({"blocks": {"brace_style": {"gnu": null, "x": null}}})", "expected value at line 1 column 39"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        auto parsed = parse_json(test.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().to_string(), test.message);
    }
}

// Names and values from the file reach a terminal: control characters in them are escaped.
TEST(ConfigRead, QuotedNamesAndValuesAreEscaped) {
    const MessageCase cases[] = {
        {R"({"ind\u001bent": {}})",
         "unknown field `ind\\u{1b}ent`, expected one of `indent`, `spacing`, `line_breaks`, "
         "`comments`, `blocks` at line 1 column 15"},
        {R"({"indent": {"size": 2, "si\u0000ze": 3}})",
         "unknown field `si\\0ze`, expected `size` or `use_spaces` at line 1 column 35"},
        {R"({"blocks": {"brace_style": "gnu\u001b[2J"}})",
         "unknown variant `gnu\\u{1b}[2J`, expected one of `same_line`, `next_line`, `gnu` "
         "at line 1 column 41"},
        {R"({"blocks": {"brace_style": {"x\ny": null}}})",
         "unknown variant `x\\ny`, expected one of `same_line`, `next_line`, `gnu` "
         "at line 1 column 34"},
        {R"({"spacing": "\u0007"})",
         "invalid type: string \"\\u{7}\", expected struct SpacingConfig at line 1 column 20"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        auto parsed = parse_json(test.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().to_string(), test.message);
    }
}

// --- writing -----------------------------------------------------------------------------

TEST(ConfigWrite, DefaultLayoutIsExact) { EXPECT_EQ(to_json(Config{}), DEFAULT_TEXT); }

// Every field is moved off its default, so the round trip catches any field that to_json drops or
// parse_json misreads.
TEST(ConfigWrite, EveryValueReadsBack) {
    Config c;
    c.indent = {2, false};
    c.spacing = {false, false, true, true, false};
    c.line_breaks = {0, 5};
    c.comments.preserve_inline = false;
    c.blocks = {BraceStyle::same_line, false};
    std::string text = to_json(c);
    // Confirms brace_style is written as a plain string followed by a comma, not in the one-key
    // object form the reader also accepts.
    EXPECT_NE(text.find("\"brace_style\": \"same_line\",\n"), std::string::npos) << text;
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, c);
}

// --- validation --------------------------------------------------------------------------

TEST(ConfigValidate, Ranges) {
    struct Case {
        size_t size, between_probes, after_shebang;
        const char* message;  // empty: valid
    };
    // indent.size must lie in 1 to 16, and both line counts in 0 to 5. Only the first failure is
    // reported, checked in the order size, between probes, after shebang: {0, 9, 9} reports only
    // the size, and {4, 9, 7} only the between-probes count.
    const Case cases[] = {
        {16, 0, 0, ""},
        {1, 5, 5, ""},
        {0, 1, 1, "indent.size must be between 1 and 16, got 0"},
        {17, 1, 1, "indent.size must be between 1 and 16, got 17"},
        {4, 6, 1, "line_breaks.empty_lines_between_probes must be 0-5, got 6"},
        {4, 1, 6, "line_breaks.empty_lines_after_shebang must be 0-5, got 6"},
        {0, 9, 9, "indent.size must be between 1 and 16, got 0"},
        {4, 9, 7, "line_breaks.empty_lines_between_probes must be 0-5, got 9"},
    };
    for (const auto& test : cases) {
        Config c;
        c.indent.size = test.size;
        c.line_breaks = {test.between_probes, test.after_shebang};
        auto status = c.validate();
        if (*test.message == '\0') {
            EXPECT_TRUE(status.ok()) << status.error().to_string();
        } else {
            ASSERT_FALSE(status.ok()) << test.message;
            // messages() holds exactly one entry, even when several fields are out of range.
            EXPECT_EQ(status.error().messages(), std::vector<std::string>{test.message});
        }
    }
}

// --- loading a file ----------------------------------------------------------------------

TEST(ConfigLoad, ReadsAFile) {
    ScratchDir dir;
    // Fields absent from the file keep their defaults; only indent.size is set here.
    auto path = dir.write("c.json", R"({"indent": {"size": 2}})");
    auto loaded = Config::load(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    EXPECT_EQ(loaded->indent.size, 2u);
}

TEST(ConfigLoad, Failures) {
    ScratchDir dir;
    const auto missing = dir / "missing.json";
    const auto directory = dir / "a-directory";
    std::filesystem::create_directory(directory);
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Exactly the limit is fine; one byte more is refused unread.
    const auto at_limit = dir.write("at-limit.json", std::string(MAX_CONFIG_FILE_SIZE - 2, ' ') + "{}");
    // at_limit is MAX_CONFIG_FILE_SIZE - 2 spaces plus two bytes of "{}", exactly the limit;
    // too_big is one byte longer.
    const auto too_big = dir.write("too-big.json", std::string(MAX_CONFIG_FILE_SIZE - 1, ' ') + "{}");
    // The lone byte \xE9 is not valid UTF-8, so reading fails before any parsing.
    const auto not_utf8 = dir.write("latin1.json", "{\"indent\": {\"\xE9\": 1}}");
    const auto malformed = dir.write("malformed.json", "{\"indent\": {\"size\": 2}");
    const auto invalid = dir.write("invalid.json", "{\"indent\": {\"size\": 0}}");

    EXPECT_TRUE(Config::load(at_limit).ok());

    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // Read failures carry the "reading" prefix and system error text, syntax failures carry
    // "parsing", and validation failures pass through bare. The FIFO and /dev/zero are refused as
    // non-regular files, so load neither blocks on a pipe nor reads an endless device.
    const Case cases[] = {
        {missing, "reading " + missing.string() + ": No such file or directory (os error 2)"},
        {directory, "reading " + directory.string() + ": Is a directory (os error 21)"},
        {fifo, "reading " + fifo.string() + ": not a regular file"},
        {"/dev/zero", "reading /dev/zero: not a regular file"},
        {too_big, "reading " + too_big.string() + ": file is larger than 1 MiB"},
        {not_utf8, "reading " + not_utf8.string() + ": stream did not contain valid UTF-8"},
        {malformed, "parsing " + malformed.string() + ": EOF while parsing an object at line 1 column 22"},
        {invalid, "indent.size must be between 1 and 16, got 0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path.string());
        auto loaded = Config::load(test.path);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().to_string(), test.message);
    }
}

// --- finding the file --------------------------------------------------------------------

TEST(ConfigSearch, NearestExistingEntryWins) {
    ScratchDir dir;
    const auto deep = dir / "a/b/c";
    std::filesystem::create_directories(deep);
    dir.write("a/.olvex.json", "{}");
    // With the file only in a, the search climbs from a/b/c and returns the first ancestor entry
    // it finds.
    EXPECT_EQ(search_upwards(deep, CONFIG_FILE_NAME), dir / "a/.olvex.json");

    dir.write("a/b/c/.olvex.json", "{}");
    // A file in the start directory itself wins over any ancestor.
    EXPECT_EQ(search_upwards(deep, CONFIG_FILE_NAME), dir / "a/b/c/.olvex.json");

    // A dangling link has no metadata and is passed over; a directory stops the search.
    std::filesystem::remove(deep / ".olvex.json");
    std::filesystem::create_symlink(dir / "nowhere", deep / ".olvex.json");
    std::filesystem::create_directory(dir / "a/b/.olvex.json");
    EXPECT_EQ(search_upwards(deep, CONFIG_FILE_NAME), dir / "a/b/.olvex.json");
    // load_from_base uses the same search and reports the directory entry as a read error instead
    // of skipping past it.
    auto loaded = load_from_base(deep, std::nullopt);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().to_string(),
              "reading " + (dir / "a/b/.olvex.json").string() + ": Is a directory (os error 21)");

    // With a name no ancestor holds, the search runs out of ancestors and returns nullopt.
    EXPECT_EQ(search_upwards(deep, ".olvex-no-such-name-3f9a1c.json"), std::nullopt);
}

// The directories searched are the start's own ancestors as written: through a symbolic link
// the search goes on in the directory holding the link, not in its target's parent; ".."
// climbs as the system resolves it; a name that is no directory ends the search below it.
TEST(ConfigSearch, SearchesTheAncestorsAsWritten) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "x/y/z");
    std::filesystem::create_directories(dir / "w");
    std::filesystem::create_symlink(dir / "x/y", dir / "w/link");
    dir.write("x/.olvex.json", "{}");
    dir.write("w/.olvex.json", "{}");
    dir.write("w/file", "");
    // Traces: w/link/z climbs to w/link and then w, finding w's file rather than x's. w/link/.. is
    // resolved by the system to x, and the returned path keeps the written form. w/file/a stops
    // below the regular file and reaches w. The doubled slash, "." and trailing slash in
    // w//link/./z/ do not change the result.
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cases = {
        {dir / "w/link/z", dir / "w/.olvex.json"},          {dir / "x/y/z", dir / "x/.olvex.json"},
        {dir / "w/link/..", dir / "w/link/../.olvex.json"},  // the target's parent, x
        {dir / "w/file/a", dir / "w/.olvex.json"},          {dir / "w//link/./z/", dir / "w/.olvex.json"},
    };
    for (const auto& [start, expected] : cases) EXPECT_EQ(search_upwards(start, CONFIG_FILE_NAME), expected) << start;
}

// Directories deeper than a path the system can name are not searched: a file there could not
// be opened by its name.
TEST(ConfigSearch, StopsWhereTheNameWouldPassPathMax) {
    ScratchDir dir;
    dir.write(".olvex.json", "{}");
    // Each 200-byte component adds 201 bytes to the full name, so the loop builds directories
    // until the name passes twice PATH_MAX.
    const std::string name(200, 'd');
    std::string deep = dir.path().native();
    // Directories are created and opened through descriptors with mkdirat and openat, since the
    // full name grows too long to pass to the system.
    std::vector<int> fds{::open(deep.c_str(), O_PATH | O_DIRECTORY)};
    while (deep.size() < 2 * PATH_MAX) {
        ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0700), 0);
        fds.push_back(::openat(fds.back(), name.c_str(), O_PATH | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
        deep += "/" + name;
    }
    int config = ::openat(fds.back(), ".olvex.json", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(config, 0);
    ::close(config);
    // The file at the bottom lies below the PATH_MAX depth and is not returned; the search yields
    // the one at the top.
    EXPECT_EQ(search_upwards(deep, CONFIG_FILE_NAME), dir / ".olvex.json");
    // Removed from the bottom up, by descriptor: no name reaches down there.
    ::unlinkat(fds.back(), ".olvex.json", 0);
    // i runs from the last descriptor down to 1: each directory is closed, then removed by name
    // from its parent's descriptor i - 1.
    for (size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

TEST(ConfigSearch, RelativeStartStaysRelative) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "a/b");
    dir.write(".here.json", "{}");
    WorkingDir cwd(dir.path());
    // Climbing a/b, then a, then the current directory yields the bare relative name, not an
    // absolute path.
    EXPECT_EQ(search_upwards("a/b", ".here.json"), std::filesystem::path(".here.json"));
}

// Points HOME at a directory of its own and the working directory at another, restoring both.
class ConfigLookup : public ::testing::Test {
protected:
    // Saves HOME before overwriting it, so TearDown can restore the old value or unset it when
    // there was none.
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "work/project/src");
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        // The fallback cases need a chain of directories without the file.
        if (auto outer = search_upwards(dir_.path(), CONFIG_FILE_NAME))
            GTEST_SKIP() << "an enclosing directory holds " << *outer;
    }
    // Restores HOME whether or not the test body finished.
    void TearDown() override {
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    // Builds a file that sets only indent.size, so the loaded size shows which file won.
    static std::string sized(int size) { return "{\"indent\": {\"size\": " + std::to_string(size) + "}}"; }
    // Records a failure and returns 0 when loading fails, so the caller's comparison fails with a
    // value instead of reading an error as a Config.
    static size_t size_of(const Result<Config>& loaded) {
        EXPECT_TRUE(loaded.ok()) << loaded.error().to_string();
        return loaded.ok() ? loaded->indent.size : 0;
    }

    ScratchDir dir_;
    std::optional<std::string> saved_home_;
};

TEST_F(ConfigLookup, CommandLinePrecedence) {
    WorkingDir cwd(dir_ / "work/project/src");
    // Size 4 is the default, so nothing was found in the ancestors or in HOME.
    EXPECT_EQ(size_of(load_for_cwd(std::nullopt)), 4u);  // nothing anywhere: the defaults

    dir_.write("home/.olvex.json", sized(2));
    EXPECT_EQ(size_of(load_for_cwd(std::nullopt)), 2u);

    dir_.write("work/.olvex.json", sized(3));
    // A file in an ancestor of the working directory beats the one in HOME.
    EXPECT_EQ(size_of(load_for_cwd(std::nullopt)), 3u);

    dir_.write("explicit.json", sized(5));
    EXPECT_EQ(size_of(load_for_cwd(dir_ / "explicit.json")), 5u);
    // A relative explicit path is taken from the working directory: three levels up from
    // work/project/src is the scratch root.
    EXPECT_EQ(size_of(load_for_cwd(std::filesystem::path("../../../explicit.json"))), 5u);

    ::unsetenv("HOME");
    std::filesystem::remove(dir_ / "work/.olvex.json");
    // With HOME unset and no file in any ancestor, loading falls back to the defaults instead of
    // failing.
    EXPECT_EQ(size_of(load_for_cwd(std::nullopt)), 4u);
}

TEST_F(ConfigLookup, CommandLineFailures) {
    WorkingDir cwd(dir_ / "work/project/src");
    auto missing = load_for_cwd(std::filesystem::path("nope.json"));
    ASSERT_FALSE(missing.ok());
    // A missing explicit file is reported with the path as the caller wrote it.
    EXPECT_EQ(missing.error().to_string(), "config file does not exist: nope.json");

    // A load failure passes through without further context.
    dir_.write("work/project/.olvex.json", "{\"indent\": {\"size\": 99}}");
    auto invalid = load_for_cwd(std::nullopt);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().to_string(), "indent.size must be between 1 and 16, got 99");
}

TEST_F(ConfigLookup, LanguageServerPrecedence) {
    const auto base = dir_ / "work/project/src";
    WorkingDir cwd(dir_ / "home");
    dir_.write("home/.olvex.json", sized(2));
    dir_.write("home/rel.json", sized(7));
    // HOME holds a file and is even the working directory, yet load_from_base returns the
    // defaults.
    EXPECT_EQ(size_of(load_from_base(base, std::nullopt)), 4u);  // HOME is not consulted

    dir_.write("work/.olvex.json", sized(3));
    EXPECT_EQ(size_of(load_from_base(base, std::nullopt)), 3u);

    // A relative explicit path is taken from the base directory, not the working directory.
    dir_.write("work/project/src/rel.json", sized(6));
    EXPECT_EQ(size_of(load_from_base(base, std::filesystem::path("rel.json"))), 6u);
    EXPECT_EQ(size_of(load_from_base(base, dir_ / "home/rel.json")), 7u);

    auto missing = load_from_base(base, std::filesystem::path("sub/none.json"));
    ASSERT_FALSE(missing.ok());
    // The missing path is reported joined to the base directory.
    EXPECT_EQ(missing.error().to_string(), "config file does not exist: " + (base / "sub/none.json").string());
}

TEST_F(ConfigLookup, FifoInARepositoryDoesNotHang) {
    const auto fifo = dir_ / "work/.olvex.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string expected = "reading " + fifo.string() + ": not a regular file";
    // Both entry points find the FIFO during the search and return the read error rather than
    // blocking on opening it.
    auto from_base = load_from_base(dir_ / "work/project", std::nullopt);
    ASSERT_FALSE(from_base.ok());
    EXPECT_EQ(from_base.error().to_string(), expected);

    WorkingDir cwd(dir_ / "work/project");
    auto from_cwd = load_for_cwd(std::nullopt);
    ASSERT_FALSE(from_cwd.ok());
    EXPECT_EQ(from_cwd.error().to_string(), expected);
}

// --- saving ------------------------------------------------------------------------------

TEST(ConfigSave, ReplacesKeepingPermissions) {
    ScratchDir dir;
    auto path = dir.write("conf/.olvex.json", "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    Config c;
    c.indent.size = 8;
    ASSERT_TRUE(c.save(path).ok());
    EXPECT_EQ(read_file(path), to_json(c));
    EXPECT_EQ(mode_of(path), 0640u);
    // Only the target name remains in the directory after the replace.
    EXPECT_EQ(dir.names("conf"), std::vector<std::string>{".olvex.json"});
}

TEST(ConfigSave, CreatesMissingDirectoriesAndFile) {
    ScratchDir dir;
    const auto path = dir / "a/b/.olvex.json";
    // Both overwrite settings create the missing parent directories and the file.
    for (bool overwrite : {true, false}) {
        std::filesystem::remove_all(dir / "a");
        ASSERT_TRUE(Config{}.save_with(path, overwrite).ok());
        EXPECT_EQ(read_file(path), DEFAULT_TEXT);
    }
}

TEST(ConfigSave, Refusals) {
    ScratchDir dir;
    const auto existing = dir.write("existing.json", "keep");
    auto refused = Config{}.save_new(existing);
    ASSERT_FALSE(refused.ok());
    // save_new refuses an existing file with EEXIST and leaves its contents untouched.
    EXPECT_EQ(refused.error().to_string(), "creating " + existing.string() + ": File exists (os error 17)");
    EXPECT_EQ(read_file(existing), "keep");

    Config invalid;
    invalid.indent.size = 0;
    auto rejected = invalid.save(dir / "new/dir/c.json");
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().to_string(), "indent.size must be between 1 and 16, got 0");
    // The invalid Config is rejected before any directory is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    const auto blocked = dir / "existing.json/c.json";
    auto not_a_dir = Config{}.save(blocked);
    ASSERT_FALSE(not_a_dir.ok());
    // When the parent is a regular file, creating the parent directory fails, and the error names
    // that file.
    EXPECT_EQ(not_a_dir.error().to_string(), "creating " + existing.string() + ": File exists (os error 17)");
}

}  // namespace
}  // namespace olvex::config
