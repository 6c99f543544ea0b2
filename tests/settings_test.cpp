/*
 * Checks how editor settings and initialize parameters become the server's choices: a boolean and
 * a config path read from settings JSON, the workspace roots, the root that holds a document, and
 * the formatting config found from them. Each table is also the rule it tests. A key nested under
 * "olvex" overrides the top-level one when that object holds it, and only file URIs give roots.
 */
#include "lsp/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/protocol_json.hpp"
#include "temp_tree.hpp"

namespace olvex::lsp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(Settings, TrustedLooksInsideOlvexFirstWithoutFallingBack) {
    // The expectations show the rule. When "olvex" is an object holding "trusted", that key
    // decides alone, so a non-boolean there gives true even over a top-level false. When "olvex"
    // lacks the key or is not an object, the top-level key is read. A missing or non-boolean value
    // gives true.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"null", true},
        {"{}", true},
        {"5", true},
        {R"({"trusted": false})", false},
        {R"({"trusted": true})", true},
        {R"({"trusted": "no"})", true},
        {R"({"olvex": {"trusted": false}})", false},
        {R"({"olvex": {"trusted": "no"}, "trusted": false})", true},
        {R"({"olvex": {}, "trusted": false})", false},
        {R"({"olvex": 3, "trusted": false})", false},
        {R"({"olvex": {"trusted": true}, "trusted": false})", true},
    };
    for (const auto& [options, expected] : cases)
        EXPECT_EQ(trusted_setting(protocol::read_settings(Json::parse(options))), expected) << options;
}

TEST(Settings, ConfigPathSetsClearsOrSaysNothing) {
    using Kind = ConfigPathSetting::Kind;
    // An empty string means Clear, any other string is Set word for word with its spaces, and a
    // non-string or null says nothing. A configPath inside "olvex", even a number, shadows the
    // top-level one, which is read only when "olvex" has no such key.
    const std::vector<std::tuple<const char*, Kind, std::string>> cases = {
        {"null", Kind::None, ""},
        {"{}", Kind::None, ""},
        {R"({"configPath": 4})", Kind::None, ""},
        {R"({"configPath": null})", Kind::None, ""},
        {R"({"configPath": ""})", Kind::Clear, ""},
        {R"({"configPath": " a b.json "})", Kind::Set, " a b.json "},
        {R"({"olvex": {"configPath": "in.json"}, "configPath": "out.json"})", Kind::Set, "in.json"},
        {R"({"olvex": {"configPath": 1}, "configPath": "out.json"})", Kind::None, ""},
        {R"({"olvex": {"other": 1}, "configPath": "out.json"})", Kind::Set, "out.json"},
    };
    for (const auto& [value, kind, path] : cases) {
        auto s = config_path_setting_from_value(protocol::read_settings(Json::parse(value)));
        EXPECT_EQ(s.kind, kind) << value;
        EXPECT_EQ(s.path, path) << value;
    }
}

TEST(Settings, WorkspaceRootsPreferFoldersThatAreFiles) {
    // A nullopt list leaves workspace_folders absent, while an empty vector makes it present but
    // empty; the cases show both fall back to the root URI.
    auto params = [](std::optional<std::vector<std::string>> folders, std::optional<std::string> root) {
        protocol::InitializeParams p;
        if (folders) {
            p.workspace_folders.emplace();
            for (auto& f : *folders) p.workspace_folders->push_back({f});
        }
        p.root_uri = root;
        return p;
    };
    using Paths = std::vector<fs::path>;
    // Folder order is kept, not sorted. Non-file folders are dropped, and the root URI is used
    // only when no file folder remains; a non-file root gives no roots.
    EXPECT_EQ(workspace_roots(params(std::vector<std::string>{"file:///w/b", "file:///w/a"}, "file:///r")),
              (Paths{"/w/b", "/w/a"}));
    EXPECT_EQ(workspace_roots(params(std::vector<std::string>{}, "file:///r")), (Paths{"/r"}));
    EXPECT_EQ(workspace_roots(params(std::vector<std::string>{"untitled:x", "https://h/p"}, "file:///r")),
              (Paths{"/r"}));
    EXPECT_EQ(workspace_roots(params(std::vector<std::string>{"https://h/p", "file:///w"}, "file:///r")),
              (Paths{"/w"}));
    EXPECT_EQ(workspace_roots(params(std::nullopt, "https://h/r")), Paths{});
    EXPECT_EQ(workspace_roots(params(std::nullopt, std::nullopt)), Paths{});
}

TEST(Settings, WorkspaceRootForDocumentPicksTheInnermostRoot) {
    struct Case {
        const char* doc;
        std::vector<fs::path> roots;
        std::optional<fs::path> expected;
    };
    // Matching is by whole path components, so /a/bc is not under /a/b. The longest matching root
    // wins whatever the list order, and of two roots that compare equal the later one is returned
    // in its own spelling.
    const std::vector<Case> cases = {
        {"/w/sub/x.bt", {"/w", "/w/sub"}, fs::path("/w/sub")},
        {"/w/sub/x.bt", {"/w/sub", "/w"}, fs::path("/w/sub")},
        {"/a/bc/d.bt", {"/a/b"}, std::nullopt},
        {"/a/b/c.bt", {"/a/b"}, fs::path("/a/b")},
        {"/a/b/c.bt", {"/a/b/", "/a//b"}, fs::path("/a//b")},  // equal roots: the later one
        {"/elsewhere/x.bt", {"/w"}, std::nullopt},
        {"/w/x.bt", {}, std::nullopt},
        {"/w/x.bt", {"/"}, fs::path("/")},
    };
    for (const auto& c : cases) EXPECT_EQ(workspace_root_for_document(c.doc, c.roots), c.expected) << c.doc;
}

TEST(Settings, FormattingConfigFollowsTheBaseDirectoryRules) {
    olvex::testing::TempTree tree;
    tree.write("w/.olvex.json", R"({"indent": {"size": 3}})");
    tree.write("w/sub/style.json", R"({"indent": {"size": 5}})");
    tree.write("w/style.json", R"({"indent": {"size": 7}})");
    tree.write("other/style.json", R"({"indent": {"size": 9}})");
    const fs::path w = tree.path("w");
    const fs::path sub = tree.path("w/sub");
    auto uri_of = [](const fs::path& p) { return "file://" + p.string(); };

    struct Case {
        const char* name;
        std::string uri;
        std::vector<fs::path> roots;
        std::optional<std::string> config_path;
        size_t indent;
    };
    // The tree holds indents of 3 in w/.olvex.json, 7 in w/style.json, 5 in w/sub/style.json and 9
    // in other/style.json. With no path, the search walks up from the document to w's .olvex.json.
    // A relative path resolves against the innermost root holding the document (5, not 7), or
    // against the document's own directory when no root holds it. A non-file URI gets the default
    // of 4.
    const std::vector<Case> cases = {
        {"upward search from the document", uri_of(sub / "x.bt"), {}, std::nullopt, 3},
        {"not a file URI: defaults", "untitled:Untitled-1", {w}, std::nullopt, 4},
        {"relative to the innermost root", uri_of(sub / "x.bt"), {w, sub}, "style.json", 5},
        {"innermost root in either order", uri_of(sub / "x.bt"), {sub, w}, "style.json", 5},
        {"outside every root: the document's directory", uri_of(tree.path("other/x.bt")), {w}, "style.json", 9},
        {"absolute path", uri_of(sub / "x.bt"), {w}, tree.path("other/style.json").string(), 9},
    };
    for (const auto& c : cases) {
        auto config = formatting_config(c.uri, c.roots, c.config_path);
        ASSERT_TRUE(config.ok()) << c.name << ": " << config.error().to_string();
        EXPECT_EQ(config->indent.size, c.indent) << c.name;
    }

    // A missing file is an error naming the path resolved against the root w, not against the
    // document's directory.
    auto missing = formatting_config(uri_of(sub / "x.bt"), {w}, "nope.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "config file does not exist: " + (w / "nope.json").string());
}

}  // namespace
}  // namespace olvex::lsp
