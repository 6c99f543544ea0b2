/*
 * Tests the JSON readers and writers of protocol parameters. Each from_json<T> on a Json value
 * gives either the read parameters or an error, and the error's to_string names the dotted path to
 * the fault. The readers refuse wrong shapes in the members they need and read wrong types in
 * optional initialize members as absent. They read settings key by key and normalize URIs as they
 * read them. On the writing side, to_json gives protocol forms, and append_json_text writes
 * document symbols as text that must parse to the same value as the tree from to_json.
 */
#include "protocol/protocol_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvex::protocol {
namespace {

// Only ok() is checked here. Members the reader does not know are accepted, while a missing,
// mistyped or out-of-range member is refused.
TEST(ProtocolJson, ReadersRefuseWrongShapes) {
    struct Case {
        const char* name;
        Json params;
        bool ok;
    };
    const Json pos = {{"line", 1}, {"character", 2}};
    const Json doc = {{"uri", "file:///a.bt"}};
    const std::vector<Case> cases = {
        {"valid", {{"textDocument", doc}, {"position", pos}}, true},
        {"extra members are fine", {{"textDocument", doc}, {"position", pos}, {"workDoneToken", "t"}}, true},
        {"missing position", {{"textDocument", doc}}, false},
        {"params not an object", Json::array({1}), false},
        {"null params", nullptr, false},
        {"uri not a string", {{"textDocument", {{"uri", 5}}}, {"position", pos}}, false},
        {"negative line", {{"textDocument", doc}, {"position", {{"line", -1}, {"character", 0}}}}, false},
        {"fractional character", {{"textDocument", doc}, {"position", {{"line", 0}, {"character", 1.5}}}}, false},
        {"line beyond 32 bits", {{"textDocument", doc}, {"position", {{"line", 4294967296}, {"character", 0}}}}, false},
    };
    // The case name is streamed on failure so a broken case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(from_json<TextDocumentPositionParams>(c.params).ok(), c.ok) << c.name;

    // The change list is empty, so the version alone decides whether the read succeeds.
    auto version = [](Json v) {
        return from_json<DidChangeTextDocumentParams>(
            {{"textDocument", {{"uri", "file:///a.bt"}, {"version", v}}}, {"contentChanges", Json::array()}});
    };
    // -2147483648 is the lowest signed 32-bit value and is kept exactly, so the version is read as
    // a signed 32-bit integer.
    EXPECT_EQ(version(-2147483648LL)->text_document.version, INT32_MIN);
    // 2147483648 is one above the signed 32-bit maximum, so it is refused.
    EXPECT_FALSE(version(2147483648LL).ok());
    // A numeric string is not converted to a number.
    EXPECT_FALSE(version("1").ok());
}

// The message of a refusal names the way to the fault from the parameters down.
TEST(ProtocolJson, RefusalsNameThePathToTheFault) {
    const Json pos = {{"line", 1}, {"character", 2}};
    const Json doc = {{"uri", "file:///a.bt"}};
    // Turning each result into one string, either "ok" or the error text, lets every case be a
    // single string comparison.
    auto position_params = [](const Json& params) {
        auto r = from_json<TextDocumentPositionParams>(params);
        return r ? std::string("ok") : r.error().to_string();
    };
    // Nested members are joined with dots from the top of the parameters down.
    EXPECT_EQ(position_params({{"textDocument", {{"uri", 5}}}, {"position", pos}}),
              "\"textDocument.uri\" must be a string");
    EXPECT_EQ(position_params({{"textDocument", doc}}), "\"position\" is missing");
    EXPECT_EQ(position_params({{"textDocument", 3}, {"position", pos}}), "\"textDocument\" must be an object");
    EXPECT_EQ(position_params({{"textDocument", doc}, {"position", {{"line", -1}, {"character", 0}}}}),
              "\"position.line\" is not an integer in range");
    // An empty textDocument object passes the shape check and fails on its uri instead.
    EXPECT_EQ(position_params({{"textDocument", Json::object()}, {"position", pos}}),
              "\"textDocument.uri\" is missing");
    // A top-level shape error has no path to name.
    EXPECT_EQ(position_params(Json::array({1})), "the parameters must be an object");

    // The third change is at index 2, so its path uses a bracketed index.
    auto change = from_json<DidChangeTextDocumentParams>(
        {{"textDocument", {{"uri", "file:///a.bt"}, {"version", 1}}},
         {"contentChanges", {{{"text", "a"}}, {{"text", "b"}}, {{"text", 7}}}}});
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.error().to_string(), "\"contentChanges[2].text\" must be a string");

    auto references = from_json<ReferenceParams>(
        {{"textDocument", doc}, {"position", pos}, {"context", {{"includeDeclaration", 1}}}});
    ASSERT_FALSE(references.ok());
    EXPECT_EQ(references.error().to_string(), "\"context.includeDeclaration\" must be a boolean");

    // The second added folder is an empty object, so the path is event.added[1].uri.
    auto folders = from_json<DidChangeWorkspaceFoldersParams>(
        {{"event", {{"added", {{{"uri", "file:///a"}}, Json::object()}}, {"removed", Json::array()}}}});
    ASSERT_FALSE(folders.ok());
    EXPECT_EQ(folders.error().to_string(), "\"event.added[1].uri\" is missing");
}

TEST(ProtocolJson, UrisAreNormalizedWhenRead) {
    // The localhost host is dropped, so both spellings of a local file give one URI.
    auto p = from_json<DidCloseTextDocumentParams>({{"textDocument", {{"uri", "file://localhost/tmp/a.bt"}}}});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->text_document.uri, "file:///tmp/a.bt");
}

TEST(ProtocolJson, InitializeReadsTheThreeLevelsOfDocumentChanges) {
    // When any of the three levels is absent or null, the result is nullopt rather than false.
    const std::vector<std::pair<Json, std::optional<bool>>> cases = {
        {Json::object(), std::nullopt},
        {{{"capabilities", Json::object()}}, std::nullopt},
        {{{"capabilities", {{"workspace", nullptr}}}}, std::nullopt},
        {{{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}}}}, true},
        {{{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", false}}}}}}}}, false},
    };
    for (const auto& [params, expected] : cases) {
        auto p = from_json<InitializeParams>(params);
        ASSERT_TRUE(p.ok()) << params.dump();
        EXPECT_EQ(p->document_changes, expected) << params.dump();
    }
    // A null rootUri is read as absent, and a setting that is not given has kind Missing.
    auto opts = from_json<InitializeParams>({{"initializationOptions", {{"trusted", false}}}, {"rootUri", nullptr}});
    ASSERT_TRUE(opts.ok());
    EXPECT_EQ(opts->initialization_options.trusted.kind, SettingValue::Kind::Boolean);
    EXPECT_FALSE(opts->initialization_options.trusted.boolean);
    EXPECT_EQ(opts->initialization_options.config_path.kind, SettingValue::Kind::Missing);
    EXPECT_FALSE(opts->root_uri.has_value());
}

// Settings nested without bound (here 60,000 levels) are read key by key: a copy or a dump of
// the whole value would recurse once per level and overflow the stack.
TEST(ProtocolJson, SettingsNestedWithoutBoundAreReadKeyByKey) {
    // Builds 60000 nested objects of the form {"a": ...} with 1 at the bottom.
    auto deep = [] {
        const size_t levels = 60000;
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += R"({"a":)";
        return Json::parse(text + "1" + std::string(levels, '}'));
    };
    struct Case {
        const char* where;
        std::vector<std::string> path;  // where the deep value goes, below the settings
        SettingValue::Kind trusted, config_path;
    };
    const std::vector<Case> cases = {
        {"trusted inside olvex", {"olvex", "trusted"}, SettingValue::Kind::Other, SettingValue::Kind::String},
        {"configPath inside olvex", {"olvex", "configPath"}, SettingValue::Kind::Boolean, SettingValue::Kind::Other},
        {"trusted at the top", {"trusted"}, SettingValue::Kind::Other, SettingValue::Kind::String},
        {"a key nobody reads", {"olvex", "other"}, SettingValue::Kind::Boolean, SettingValue::Kind::String},
    };
    for (const auto& c : cases) {
        // Settings are rebuilt for each case, and `at` walks the case's path so the deep value
        // lands at the last key.
        Json settings = {{"trusted", false}, {"olvex", {{"configPath", "a.json"}}}};
        Json* at = &settings;
        for (const auto& key : c.path) at = &(*at)[key];
        *at = deep();
        // Both readers of client settings are run: initialize options and didChangeConfiguration.
        for (bool initialize : {true, false}) {
            Json params;
            ClientSettings read;
            if (initialize) {
                // The settings are moved in rather than copied, because copying the deep value
                // would recurse once per level.
                params["initializationOptions"] = std::move(settings);
                auto p = from_json<InitializeParams>(params);
                ASSERT_TRUE(p.ok()) << c.where;
                read = p->initialization_options;
                // The settings are moved back out for the second reader, again without a copy.
                settings = std::move(params["initializationOptions"]);
            } else {
                params["settings"] = std::move(settings);
                auto p = from_json<DidChangeConfigurationParams>(params);
                ASSERT_TRUE(p.ok()) << c.where;
                read = p->settings;
                settings = std::move(params["settings"]);
            }
            // The deep value reads as Other. A deep value under an unread key leaves trusted as
            // Boolean and config_path as String.
            EXPECT_EQ(read.trusted.kind, c.trusted) << c.where;
            EXPECT_EQ(read.config_path.kind, c.config_path) << c.where;
            if (c.config_path == SettingValue::Kind::String) {
                EXPECT_EQ(read.config_path.text, "a.json") << c.where;
            }
        }
    }
}

// Wrong types in optional members are read as absent instead of failing, and even a list or null
// as the params is accepted.
TEST(ProtocolJson, InitializeReadsWrongTypesAsAbsent) {
    struct Case {
        const char* name;
        Json params;
        std::optional<bool> document_changes;
        std::optional<std::vector<std::string>> folders;
        std::optional<std::string> root;
    };
    // Folder entries that are not objects or lack a string uri are dropped, while a missing or
    // non-string name is tolerated.
    const std::vector<Case> cases = {
        {"documentChanges a string",
         {{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", "true"}}}}}}}},
         {},
         {},
         {}},
        {"workspaceEdit a list", {{"capabilities", {{"workspace", {{"workspaceEdit", Json::array()}}}}}}, {}, {}, {}},
        {"capabilities a list", {{"capabilities", Json::array()}}, {}, {}, {}},
        {"workspaceFolders a string", {{"workspaceFolders", "x"}, {"rootUri", "file:///r"}}, {}, {}, "file:///r"},
        {"rootUri a number", {{"rootUri", 5}}, {}, {}, {}},
        {"folder without name",
         {{"workspaceFolders", {{{"uri", "file:///w"}}}}},
         {},
         std::vector<std::string>{"file:///w"},
         {}},
        {"folders with bad entries",
         {{"workspaceFolders", {1, {{"uri", 2}}, {{"uri", "file:///v"}, {"name", 3}}}}},
         {},
         std::vector<std::string>{"file:///v"},
         {}},
        {"params a list", Json::array({1}), {}, {}, {}},
        {"params null", nullptr, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto p = from_json<InitializeParams>(c.params);
        ASSERT_TRUE(p.ok()) << c.name;
        EXPECT_EQ(p->document_changes, c.document_changes) << c.name;
        // Folders are reduced to their URIs, so only which entries were kept is compared.
        std::optional<std::vector<std::string>> folders;
        if (p->workspace_folders) {
            folders.emplace();
            for (const auto& f : *p->workspace_folders) folders->push_back(f.uri);
        }
        EXPECT_EQ(folders, c.folders) << c.name;
        EXPECT_EQ(p->root_uri, c.root) << c.name;
    }
}

// Only the text of the last change is read, so malformed ranges and earlier changes of any shape
// pass.
TEST(ProtocolJson, NotificationsReadOnlyWhatTheirHandlersUse) {
    const Json doc = {{"uri", "file:///a.bt"}, {"version", 3}};
    auto change = [&](Json changes) {
        return from_json<DidChangeTextDocumentParams>({{"textDocument", doc}, {"contentChanges", changes}});
    };
    struct Case {
        const char* name;
        Json changes;
        std::optional<std::string> text;
    };
    const std::vector<Case> taken = {
        {"malformed range on the last change", {{{"range", {{"start", 1}}}, {"text", "new"}}}, "new"},
        {"negative range length", {{{"range", nullptr}, {"rangeLength", -1}, {"text", "new"}}}, "new"},
        {"earlier change of any shape", {{{"text", 5}}, 7, {{"text", "last"}}}, "last"},
        {"no changes", Json::array(), std::nullopt},
    };
    for (const auto& c : taken) {
        auto p = change(c.changes);
        ASSERT_TRUE(p.ok()) << c.name;
        EXPECT_EQ(p->text, c.text) << c.name;
    }
    // A last change whose text is not a string is refused.
    EXPECT_FALSE(change({{{"text", 5}}}).ok());
    // A last change with no text at all is refused.
    EXPECT_FALSE(change({{{"range", nullptr}}}).ok());

    // Null sets languageId to null, while the number 5 leaves languageId out, so both null and
    // missing are covered.
    for (Json language : {Json(nullptr), Json(5)}) {
        Json item = {{"uri", "file:///a.bt"}, {"version", 0}, {"text", "BEGIN { }"}};
        if (!language.is_number()) item["languageId"] = language;
        auto p = from_json<DidOpenTextDocumentParams>({{"textDocument", item}});
        ASSERT_TRUE(p.ok()) << language.dump();
        EXPECT_EQ(p->text_document.text, "BEGIN { }");
    }
    // The saved text is not read, so a number there still passes.
    EXPECT_TRUE(from_json<DidSaveTextDocumentParams>({{"textDocument", {{"uri", "file:///a.bt"}}}, {"text", 5}}).ok());
}

TEST(ProtocolJson, WritersUseTheProtocolForms) {
    Location a{"file:///a.bt", {{0, 1}, {0, 2}}};
    Location b{"file:///b.bt", {{3, 0}, {3, 4}}};
    // No locations are written as null, one location as a bare Location, and two or more as an
    // array.
    EXPECT_EQ(to_json(DefinitionResponse{}), nullptr);
    EXPECT_EQ(to_json(DefinitionResponse{{a}}), to_json(a));
    EXPECT_EQ(to_json(DefinitionResponse{{a, b}}), Json::array({to_json(a), to_json(b)}));

    // The version is left out when nullopt and written as given otherwise, negative values
    // included.
    EXPECT_FALSE(to_json(PublishDiagnosticsParams{"file:///a.bt", {}, std::nullopt}).contains("version"));
    EXPECT_EQ(to_json(PublishDiagnosticsParams{"file:///a.bt", {}, -3})["version"], -3);

    // An unset document version is written as null inside the documentChanges form.
    WorkspaceEdit edit{{{{"file:///b.bt", std::nullopt}, {{{{0, 0}, {0, 1}}, "@y"}}}}};
    EXPECT_EQ(to_json(edit), Json::parse(R"({"documentChanges":[{"textDocument":{"uri":"file:///b.bt","version":null},
        "edits":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"@y"}]}]})"));

    CompletionItem item;
    item.label = "printf";
    item.kind = CompletionItemKind::Function;
    item.documentation = Documentation{Documentation::Kind::Markdown, "doc"};
    // The Function kind is written as the number 3, and documentation as an object with kind and
    // value.
    EXPECT_EQ(to_json(item),
              Json::parse(R"({"label":"printf","kind":3,"documentation":{"kind":"markdown","value":"doc"}})"));
}

// The names cover quotes, a backslash, a tab, a control byte, non-ASCII text and an invalid UTF-8
// byte. One end line is the largest unsigned 32-bit value.
TEST(ProtocolJson, OutlineTextMatchesTheTreeWriter) {
    std::vector<DocumentSymbol> symbols = {
        {"macro m", SymbolKind::Function, {{0, 0}, {2, 1}}, {{0, 6}, {0, 7}}},
        {"kprobe:\"q\"\\ \t\x01 é", SymbolKind::Event, {{3, 0}, {4294967295u, 9}}, {{3, 0}, {3, 12}}},
        {"bad \xff utf-8", SymbolKind::Event, {{5, 0}, {5, 1}}, {{5, 0}, {5, 1}}},
    };
    // Every prefix of the symbols is checked, from the empty list up to all three.
    for (size_t n = 0; n <= symbols.size(); ++n) {
        std::vector<DocumentSymbol> part(symbols.begin(), symbols.begin() + static_cast<long>(n));
        std::string text;
        append_json_text(text, part);
        Json tree = to_json(part);
        // The tree is dumped with the replace handler so the invalid byte becomes a replacement
        // character. Both sides are parsed so that values, not formatting, are compared.
        EXPECT_EQ(Json::parse(text), Json::parse(tree.dump(-1, ' ', false, Json::error_handler_t::replace))) << text;
    }
}

}  // namespace
}  // namespace olvex::protocol
