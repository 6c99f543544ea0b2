// Definition, references, highlights and rename through the built `olvex lsp`, over scripts
// written into a temporary workspace, and the workspace notifications that change what they see.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "annotated.hpp"
#include "lsp_client.hpp"
#include "temp_tree.hpp"

namespace olvex::testing {
namespace {

// A workspace of annotated scripts: each is written without its markers, and its cursors and
// ranges are kept to be turned into protocol positions.
class Workspace {
public:
    std::string write(const std::string& rel, std::string_view marked) {
        Annotated a(marked);
        dir.write(rel, a.code());
        scripts.insert_or_assign(rel, a);
        return uri(rel);
    }
    std::string uri(const std::string& rel) const { return "file://" + dir.path(rel).string(); }
    Json folders(const std::string& rel = "") const { return Json::array({{{"uri", uri(rel)}, {"name", "ws"}}}); }

    // The position of a script's cursor, or of the start of one of its ranges.
    Json cursor(const std::string& rel, size_t k = 0) const { return position(rel, script(rel).points().at(k)); }
    Json range(const std::string& rel, size_t k) const {
        const auto& r = script(rel).ranges().at(k);
        return {{"start", position(rel, r.start)}, {"end", position(rel, r.end)}};
    }
    Json location(const std::string& rel, size_t k, const std::string& as = "") const {
        return {{"uri", as.empty() ? uri(rel) : as}, {"range", range(rel, k)}};
    }
    const std::string& code(const std::string& rel) const { return script(rel).code(); }

    olvex::testing::TempTree dir;

private:
    const Annotated& script(const std::string& rel) const { return scripts.at(rel); }
    Json position(const std::string& rel, uint64_t offset) const {
        auto p = position_of(script(rel), offset);
        return {{"line", p.line}, {"character", p.character}};
    }
    std::map<std::string, Annotated> scripts;
};

Json at(const std::string& uri, const Json& position) {
    return {{"textDocument", {{"uri", uri}}}, {"position", position}};
}
Json references_params(const std::string& uri, const Json& position, bool include_declaration) {
    Json p = at(uri, position);
    p["context"] = {{"includeDeclaration", include_declaration}};
    return p;
}
Json rename_params(const std::string& uri, const Json& position, const std::string& new_name) {
    Json p = at(uri, position);
    p["newName"] = new_name;
    return p;
}
Json edit(const Json& range, const std::string& new_text) { return {{"range", range}, {"newText", new_text}}; }
Json document_edit(const std::string& uri, Json version, const std::vector<Json>& edits) {
    return {{"textDocument", {{"uri", uri}, {"version", version}}}, {"edits", Json(edits)}};
}
Json workspace_edit(const std::vector<Json>& document_edits) { return {{"documentChanges", Json(document_edits)}}; }
Json list(const std::vector<Json>& items) { return Json(items); }
Json invalid_params(const std::string& message) { return {{"code", -32602}, {"message", message}}; }

Json initialize_params(const Json& folders, bool document_changes = true, Json options = nullptr) {
    Json p = {{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", document_changes}}}}}}}};
    if (!folders.is_null()) p["workspaceFolders"] = folders;
    if (!options.is_null()) p["initializationOptions"] = std::move(options);
    return p;
}

// main.bt imports lib.bt beside it.
const char* const MAIN =
    "import \"lib.bt\";\n"
    "kprobe:vfs_read { [[@^hits]] = count(); [[@^seen]][pid] = 1; [[$^n]] = [[tw^ice]](2); }\n"
    "END { print([[@hits]]); }\n";
// Cursors and ranges of main.bt.
enum MainPoint { ON_HITS, ON_SEEN, ON_N, ON_TWICE };
enum MainRange { M_HITS_WRITE, M_SEEN, M_N, M_TWICE, M_HITS_READ };
const char* const LIB =
    "macro [[twice]]($x) { $x * 2 }\n"
    "interval:s:1 { print([[@hits]]); [[@seen]][tid] = 2; }\n";
enum LibRange { L_TWICE, L_HITS, L_SEEN };

TEST(LspNavigation, MainImportingALibrary) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN), lib = ws.write("lib.bt", LIB);
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 4);
    const Json on_hits = ws.cursor("main.bt", ON_HITS), on_seen = ws.cursor("main.bt", ON_SEEN),
               on_n = ws.cursor("main.bt", ON_N), on_twice = ws.cursor("main.bt", ON_TWICE);
    auto in_main = [&](size_t k) { return ws.location("main.bt", k); };
    auto in_lib = [&](size_t k) { return ws.location("lib.bt", k); };

    // A macro defined in the library: one Location object, in lib.bt.
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_twice)), in_lib(L_TWICE));
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_hits)), in_main(M_HITS_WRITE));
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_n)), in_main(M_N));
    // A map written in both scripts: both definitions, lib.bt first (URI order).
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_seen)), list({in_lib(L_SEEN), in_main(M_SEEN)}));

    // References across both scripts, by script in URI order; a definition is one in any script.
    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_hits, true)),
              list({in_lib(L_HITS), in_main(M_HITS_WRITE), in_main(M_HITS_READ)}));
    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_hits, false)),
              list({in_lib(L_HITS), in_main(M_HITS_READ)}));
    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_seen, false)), Json::array());
    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_twice, false)),
              list({in_main(M_TWICE)}));

    // Highlights stay in the requesting document, even for a global map.
    EXPECT_EQ(client.result("textDocument/documentHighlight", at(main, on_hits)),
              list({{{"range", ws.range("main.bt", M_HITS_WRITE)}, {"kind", 3}},
                    {{"range", ws.range("main.bt", M_HITS_READ)}, {"kind", 2}}}));

    // Rename: one edit list per script in URI order, version null for the unopened library,
    // every new text with the map's sigil.
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_hits, " calls ")),
              workspace_edit({document_edit(lib, nullptr, {edit(ws.range("lib.bt", L_HITS), "@calls")}),
                              document_edit(main, 4,
                                            {edit(ws.range("main.bt", M_HITS_WRITE), "@calls"),
                                             edit(ws.range("main.bt", M_HITS_READ), "@calls")})}));
    // The macro: its definition in lib.bt and its call in main.bt, also from a position where
    // prepare sees no definition.
    EXPECT_EQ(client.result("textDocument/prepareRename", at(main, on_twice)), nullptr);
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_twice, "double")),
              workspace_edit({document_edit(lib, nullptr, {edit(ws.range("lib.bt", L_TWICE), "double")}),
                              document_edit(main, 4, {edit(ws.range("main.bt", M_TWICE), "double")})}));
    // A name that another map of the program uses: quoted as typed.
    EXPECT_EQ(client.call("textDocument/rename", rename_params(main, on_hits, " @seen"))["error"],
              invalid_params("rename target \" @seen\" already exists"));
    // Its own name: no collision, every occurrence rewritten with the same text.
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_seen, "seen")),
              workspace_edit({document_edit(lib, nullptr, {edit(ws.range("lib.bt", L_SEEN), "@seen")}),
                              document_edit(main, 4, {edit(ws.range("main.bt", M_SEEN), "@seen")})}));
    // A scratch variable: one edit list for the requesting document with its version.
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_n, "m")),
              workspace_edit({document_edit(main, 4, {edit(ws.range("main.bt", M_N), "$m")})}));
    EXPECT_EQ(client.result("textDocument/prepareRename", at(main, on_hits)), ws.range("main.bt", M_HITS_WRITE));
}

TEST(LspNavigation, SyntaxErrorsAndMacrosDefinedNowhere) {
    Workspace ws;
    // broken.bt has a syntax error and is imported too: it contributes nothing.
    const std::string main = ws.write("main.bt",
                                      "import \"broken.bt\";\n"
                                      "BEGIN { [[@^m]] = 1; ^later(1); [[$^x]] = 2; }\n");
    const std::string broken = ws.write("broken.bt", "BEGIN { @m = ; later(2); }\nmacro later($x) { $x }\n");
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    const Json on_m = ws.cursor("main.bt", 0), on_later = ws.cursor("main.bt", 1), on_x = ws.cursor("main.bt", 2);

    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_m, true)),
              list({ws.location("main.bt", 0)}));
    // A macro called but defined in no script of the program (the broken one does not count).
    for (bool include : {true, false}) {
        EXPECT_EQ(client.result("textDocument/references", references_params(main, on_later, include)), Json::array());
    }
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_later)), nullptr);
    // A rename would leave the broken script with the old name: refused, naming it.
    for (const Json& on : {on_m, on_later}) {
        EXPECT_EQ(client.call("textDocument/rename", rename_params(main, on, "n"))["error"],
                  invalid_params("cannot rename: " + broken + " has syntax errors"));
    }
    // A local rename stays within the requesting document.
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_x, "y")),
              workspace_edit({document_edit(main, 1, {edit(ws.range("main.bt", 1), "$y")})}));

    // The requesting document with a syntax error: the empty answers.
    client.open(broken, ws.code("broken.bt"), 1);
    const Json on_broken_m = {{"line", 0}, {"character", 9}};
    EXPECT_EQ(client.result("textDocument/definition", at(broken, on_broken_m)), nullptr);
    EXPECT_EQ(client.result("textDocument/references", references_params(broken, on_broken_m, true)), Json::array());
    EXPECT_EQ(client.result("textDocument/documentHighlight", at(broken, on_broken_m)), Json::array());
    EXPECT_EQ(client.result("textDocument/prepareRename", at(broken, on_broken_m)), nullptr);
    EXPECT_EQ(client.result("textDocument/rename", rename_params(broken, on_broken_m, "x")), nullptr);
}

TEST(LspNavigation, UntrustedWorkspaceKeepsGlobalSymbolsInTheDocument) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN);
    ws.write("lib.bt", LIB);
    LspClient client;
    client.initialize(initialize_params(ws.folders(), true, {{"trusted", false}}));
    client.open(main, ws.code("main.bt"), 1);
    const Json on_hits = ws.cursor("main.bt", ON_HITS), on_twice = ws.cursor("main.bt", ON_TWICE);
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_twice)), nullptr);
    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_hits, true)),
              list({ws.location("main.bt", M_HITS_WRITE), ws.location("main.bt", M_HITS_READ)}));
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_hits, "calls")),
              workspace_edit({document_edit(main, 1,
                                            {edit(ws.range("main.bt", M_HITS_WRITE), "@calls"),
                                             edit(ws.range("main.bt", M_HITS_READ), "@calls")})}));

    // Neither notification changes anything in an untrusted workspace.
    client.notify("workspace/didChangeWorkspaceFolders",
                  {{"event", {{"added", ws.folders()}, {"removed", Json::array()}}}});
    client.notify("workspace/didChangeWatchedFiles", {{"changes", list({{{"uri", ws.uri("lib.bt")}, {"type", 1}}})}});
    EXPECT_EQ(client.result("textDocument/definition", at(main, on_twice)), nullptr);
}

TEST(LspRename, ErrorsAndEmptyAnswers) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN);
    ws.write("lib.bt", LIB);
    const std::string unknown = ws.uri("nowhere.bt");
    const Json on_hits = ws.cursor("main.bt", ON_HITS), on_n = ws.cursor("main.bt", ON_N),
               on_twice = ws.cursor("main.bt", ON_TWICE);
    {
        // Without versioned document changes: the error for every rename; prepare still answers.
        LspClient client;
        client.initialize(initialize_params(ws.folders(), false));
        client.open(main, ws.code("main.bt"), 1);
        const Json message = invalid_params("client must support versioned documentChanges for rename");
        EXPECT_EQ(client.call("textDocument/rename", rename_params(main, on_hits, "x"))["error"], message);
        EXPECT_EQ(client.call("textDocument/rename", rename_params(main, on_n, "x"))["error"], message);
        EXPECT_EQ(client.call("textDocument/rename",
                              rename_params(unknown, {{"line", 0}, {"character", 0}}, "x"))["error"],
                  message);
        EXPECT_EQ(client.result("textDocument/prepareRename", at(main, on_hits)), ws.range("main.bt", M_HITS_WRITE));
    }

    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    struct Case {
        const char* what;
        Json position;
        std::string new_name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"control character", on_hits,
         "a\x01"
         "b",
         "invalid rename target \"a\\u{1}b\""},
        {"tab and line feed", on_n, "a\tb\n", "invalid rename target \"a\\tb\\n\""},
        {"combining mark", on_hits, "a\xcc\x81", "invalid rename target \"a\\u{301}\""},
        {"only white space", on_hits, " \t ", "invalid rename target \" \\t \""},
        {"empty", on_twice, "", "invalid rename target \"\""},
        {"quote and backslash", on_twice, "a\"\\", "invalid rename target \"a\\\"\\\\\""},
        {"map with the scratch sigil", on_hits, "$calls", "rename target must use the @ sigil"},
        {"scratch variable with the map sigil", on_n, "@m", "rename target must use the $ sigil"},
        {"macro with a sigil", on_twice, "@double", "invalid rename target \"@double\""},
        {"macro to a keyword", on_twice, "if", "invalid rename target \"if\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.call("textDocument/rename", rename_params(main, c.position, c.new_name))["error"],
                  invalid_params(c.message))
            << c.what;
    }

    // Unknown documents, a script the index holds but the editor has not opened, and positions
    // beyond the document: the empty answers, never an error.
    const std::vector<std::pair<std::string, Json>> nowhere = {
        {unknown, {{"line", 0}, {"character", 0}}},
        {ws.uri("lib.bt"), ws.range("lib.bt", L_TWICE)["start"]},
        {main, {{"line", 99}, {"character", 99}}},
    };
    for (const auto& [uri, position] : nowhere) {
        EXPECT_EQ(client.result("textDocument/definition", at(uri, position)), nullptr) << uri;
        EXPECT_EQ(client.result("textDocument/references", references_params(uri, position, true)), Json::array())
            << uri;
        EXPECT_EQ(client.result("textDocument/documentHighlight", at(uri, position)), Json::array()) << uri;
        EXPECT_EQ(client.result("textDocument/prepareRename", at(uri, position)), nullptr) << uri;
        EXPECT_EQ(client.result("textDocument/rename", rename_params(uri, position, "x")), nullptr) << uri;
    }
    // A column past the end of a line stands at the line's end, here just after a name.
    const std::string tail = ws.uri("tail.bt");
    client.open(tail, "BEGIN {\n  @t = 1;\n  @u = @t\n}\n", 1);
    EXPECT_EQ(client.result("textDocument/documentHighlight", at(tail, {{"line", 2}, {"character", 80}})),
              list({{{"range", {{"start", {{"line", 1}, {"character", 2}}}, {"end", {{"line", 1}, {"character", 4}}}}},
                     {"kind", 3}},
                    {{"range", {{"start", {{"line", 2}, {"character", 7}}}, {"end", {{"line", 2}, {"character", 9}}}}},
                     {"kind", 2}}}));
}

TEST(LspRename, RefusedAfterAScanThatMetALimit) {
    Workspace ws;
    const std::string main = ws.write("main.bt", "BEGIN { [[@^only]] = 1; [[$^x]] = 2; }\n");
    ws.dir.sparse("big.bt", 2097153);
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    // Even for a map of the requesting document alone.
    EXPECT_EQ(client.call("textDocument/rename", rename_params(main, ws.cursor("main.bt", 0), "other"))["error"],
              invalid_params("workspace index is incomplete; cross-file rename is unavailable"));
    // A local rename does not depend on the index.
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, ws.cursor("main.bt", 1), "y")),
              workspace_edit({document_edit(main, 1, {edit(ws.range("main.bt", 1), "$y")})}));
    // A rescan without the oversized script completes the index again.
    std::filesystem::remove(ws.dir.path("big.bt"));
    client.notify("workspace/didChangeWorkspaceFolders",
                  {{"event", {{"added", ws.folders()}, {"removed", Json::array()}}}});
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, ws.cursor("main.bt", 0), "other")),
              workspace_edit({document_edit(main, 1, {edit(ws.range("main.bt", 0), "@other")})}));
}

TEST(LspWorkspaceNotifications, FolderChangesRescan) {
    Workspace ws;
    const std::string main = ws.write("ws/main.bt", MAIN);
    ws.write("ws/lib.bt", LIB);
    const Json folder = ws.folders("ws");
    LspClient client;
    client.initialize(initialize_params(Json::array()));
    client.open(main, ws.code("ws/main.bt"), 1);
    auto definition = [&] {
        return client.result("textDocument/definition", at(main, ws.cursor("ws/main.bt", ON_TWICE)));
    };
    auto change = [&](const Json& added, const Json& removed) {
        client.notify("workspace/didChangeWorkspaceFolders", {{"event", {{"added", added}, {"removed", removed}}}});
    };
    const Json in_lib = ws.location("ws/lib.bt", L_TWICE);
    EXPECT_EQ(definition(), nullptr);

    change(folder, Json::array());
    EXPECT_EQ(definition(), in_lib);

    // Removing a folder that is no root changes no root, yet rescans: the moved macro is found.
    ws.write("ws/lib.bt", std::string("\n\n") + LIB);
    change(Json::array(), list({{{"uri", ws.uri("elsewhere")}, {"name", "x"}}}));
    EXPECT_EQ(definition(), ws.location("ws/lib.bt", L_TWICE));
    // Adding a root again adds nothing, yet rescans.
    ws.write("ws/lib.bt", LIB);
    change(folder, Json::array());
    EXPECT_EQ(definition(), in_lib);

    // Roots compare as paths: a doubled and a trailing separator name the same root.
    const std::string spelled = "file://" + ws.dir.root().string() + "//ws/";
    change(Json::array(), list({{{"uri", spelled}, {"name", "ws"}}}));
    EXPECT_EQ(definition(), nullptr);

    // Removed and added in one notification: removals come first, so it stays a root.
    change(folder, Json::array());
    change(folder, folder);
    EXPECT_EQ(definition(), in_lib);
    // URIs that are no local file paths are skipped.
    change(list({{{"uri", "https://example.com/ws"}, {"name", "x"}}}),
           list({{{"uri", "file://otherhost" + ws.dir.path("ws").string()}, {"name", "x"}}}));
    EXPECT_EQ(definition(), in_lib);
}

// Updates from disk are read off the server's message thread, yet take effect in the order they
// were sent, however long each takes to read: a large script read again and then forgotten
// stays forgotten.
TEST(LspWorkspaceNotifications, UpdatesTakeEffectInTheOrderSent) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN);
    const std::string lib = ws.write("lib.bt", LIB);
    std::string large = ws.code("lib.bt");
    while (large.size() < (1u << 18)) large += "kprobe:f { @pad[1] = 1; }\n";
    const Json deleted = {{"changes", list({{{"uri", lib}, {"type", 3}}})}};
    struct Case {
        const char* what;
        std::string method;
        Json params;
    } cases[] = {
        {"created", "workspace/didChangeWatchedFiles", {{"changes", list({{{"uri", lib}, {"type", 1}}})}}},
        {"saved", "textDocument/didSave", {{"textDocument", {{"uri", lib}}}}},
        {"rescanned",
         "workspace/didChangeWorkspaceFolders",
         {{"event", {{"added", Json::array()}, {"removed", Json::array()}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ws.dir.write("lib.bt", ws.code("lib.bt"));
        LspClient client;
        client.initialize(initialize_params(ws.folders()));
        client.open(main, ws.code("main.bt"), 1);
        const Json on_twice = at(main, ws.cursor("main.bt", ON_TWICE));
        ASSERT_EQ(client.result("textDocument/definition", on_twice), ws.location("lib.bt", L_TWICE));
        ws.dir.write("lib.bt", large);
        client.notify(c.method, c.params);
        client.notify("workspace/didChangeWatchedFiles", deleted);
        EXPECT_EQ(client.result("textDocument/definition", on_twice), nullptr);
    }
}

// A notification about a URI that names no file of the workspace changes nothing: a script
// removed without an event stays in its program until its own event comes.
TEST(LspWorkspaceNotifications, NothingToReadChangesNothing) {
    Workspace ws;
    const std::string main = ws.write("ws/main.bt", MAIN);
    ws.dir.write("out/x.bt", "BEGIN { }\n");
    const std::pair<std::string, Json> notifications[] = {
        {"workspace/didChangeWatchedFiles", {{"changes", list({{{"uri", ws.uri("ws/missing.bt")}, {"type", 2}}})}}},
        {"textDocument/didSave", {{"textDocument", {{"uri", ws.uri("out/x.bt")}}}}},
        {"textDocument/didSave", {{"textDocument", {{"uri", "untitled:Untitled-1"}}}}},
        {"workspace/didChangeWatchedFiles", {{"changes", list({{{"uri", "https://example.com/a.bt"}, {"type", 1}}})}}},
    };
    for (const auto& [method, params] : notifications) {
        SCOPED_TRACE(params.dump());
        ws.write("ws/lib.bt", LIB);
        LspClient client;
        client.initialize(initialize_params(ws.folders("ws")));
        client.open(main, ws.code("ws/main.bt"), 1);
        const Json on_twice = at(main, ws.cursor("ws/main.bt", ON_TWICE));
        ASSERT_EQ(client.result("textDocument/definition", on_twice), ws.location("ws/lib.bt", L_TWICE));
        std::filesystem::remove(ws.dir.path("ws/lib.bt"));
        client.notify(method, params);
        EXPECT_EQ(client.result("textDocument/definition", on_twice), ws.location("ws/lib.bt", L_TWICE));
    }
}

TEST(LspWorkspaceNotifications, WatchedFileEvents) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN);
    const std::string lib = ws.uri("lib.bt");
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    auto definition = [&] {
        return client.result("textDocument/definition", at(main, ws.cursor("main.bt", ON_TWICE)));
    };
    auto events = [&](const std::vector<int>& types) {
        Json changes = Json::array();
        for (int type : types) changes.push_back({{"uri", lib}, {"type", type}});
        client.notify("workspace/didChangeWatchedFiles", {{"changes", changes}});
    };

    // Created on disk: unseen until its event; change types outside the protocol do nothing.
    ws.write("lib.bt", LIB);
    EXPECT_EQ(definition(), nullptr);
    events({0, 4});
    EXPECT_EQ(definition(), nullptr);
    events({1});
    EXPECT_EQ(definition(), ws.location("lib.bt", L_TWICE));

    // Changed: the new text counts, for navigation and rename alike.
    ws.write("lib.bt", std::string("// moved\n") + LIB);
    events({2});
    EXPECT_EQ(definition(), ws.location("lib.bt", L_TWICE));
    EXPECT_EQ(client.result("textDocument/rename",
                            rename_params(main, ws.cursor("main.bt", ON_HITS), "calls"))["documentChanges"][0],
              document_edit(lib, nullptr, {edit(ws.range("lib.bt", L_HITS), "@calls")}));

    // Deleted: gone, though the file is still there; created and deleted in one list: gone.
    events({3});
    EXPECT_EQ(definition(), nullptr);
    events({1, 3});
    EXPECT_EQ(definition(), nullptr);

    // A Deleted event for an open document leaves its open snapshot in place.
    client.open(lib, "\n" + ws.code("lib.bt"), 7);
    client.drain();
    events({3});
    Json expected = ws.location("lib.bt", L_TWICE);
    expected["range"]["start"]["line"] = 2;
    expected["range"]["end"]["line"] = 2;
    EXPECT_EQ(definition(), expected);
    EXPECT_TRUE(client.drain().empty());
}

// A request on a program sees every change sent before it that can touch the program: here a
// document whose new text imports the program's script, behind an analysis long enough to
// still run when the request comes.
TEST(LspNavigation, SeesAChangeThatJoinsTheProgramJustBeforeIt) {
    Workspace ws;
    const std::string main = ws.write("main.bt", "BEGIN { [[@^hits]] = 1; }\n");
    const std::string other = ws.uri("other.bt");
    const std::string unrelated = ws.uri("unrelated.bt");
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    client.open(other, "BEGIN { }\n", 1);
    client.open(unrelated, "BEGIN { }\n", 1);
    std::string padding;
    for (int i = 0; padding.size() < (size_t{1} << 20); ++i)
        padding += "kprobe:f" + std::to_string(i) + " { @m[" + std::to_string(i) + "] = count(); }\n";
    const std::string joining = "import \"main.bt\";\nEND { print(@hits); }\n";
    client.change(unrelated, 2, padding);
    client.change(other, 2, joining + padding);
    Json uses = client.result("textDocument/references", references_params(main, ws.cursor("main.bt"), true));
    ASSERT_EQ(uses.size(), 2u) << uses.dump();
    EXPECT_EQ(uses[1]["uri"], other);
    EXPECT_EQ(uses[1]["range"]["start"], (Json{{"line", 1}, {"character", 12}}));
}

TEST(LspRename, ScriptChangedOnDiskBehindTheIndex) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN);
    const std::string lib = ws.write("lib.bt", LIB);
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    const Json on_hits = ws.cursor("main.bt", ON_HITS);
    auto rename = [&](const std::string& name) {
        return client.call("textDocument/rename", rename_params(main, on_hits, name));
    };

    // A checkout moves the map down two lines and adds a use; no event reaches the server.
    ws.write("lib.bt", "// one\n// two\n" + std::string(LIB) + "END { print([[@hits]]); }\n");
    EXPECT_EQ(rename("calls")["result"]["documentChanges"][0],
              document_edit(lib, nullptr,
                            {edit(ws.range("lib.bt", L_HITS), "@calls"), edit(ws.range("lib.bt", 3), "@calls")}));

    // The collision test reads the new text too.
    ws.write("lib.bt", std::string(LIB) + "END { @calls = 1; }\n");
    EXPECT_EQ(rename("calls")["error"], invalid_params("rename target \"calls\" already exists"));

    // A script that broke since the scan would keep the old name.
    ws.write("lib.bt", std::string(LIB) + "END { @hits = ; }\n");
    EXPECT_EQ(rename("calls")["error"], invalid_params("cannot rename: " + lib + " has syntax errors"));

    // A script of the program that can no longer be read as one: the index cannot be trusted.
    struct Case {
        const char* what;
        void (*spoil)(const olvex::testing::TempTree&);
    };
    const std::vector<Case> cases = {
        {"deleted", [](const olvex::testing::TempTree&) {}},
        {"not UTF-8", [](const olvex::testing::TempTree& d) { d.write("lib.bt", "BEGIN { @hits = \"\xff\"; }"); }},
        {"a FIFO", [](const olvex::testing::TempTree& d) { d.fifo("lib.bt"); }},
        {"over the size limit", [](const olvex::testing::TempTree& d) { d.sparse("lib.bt", 2097153); }},
        {"a directory", [](const olvex::testing::TempTree& d) { d.mkdir("lib.bt"); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(ws.dir.path("lib.bt"));
        c.spoil(ws.dir);
        EXPECT_EQ(rename("calls")["error"],
                  invalid_params("workspace index is incomplete; cross-file rename is unavailable"))
            << c.what;
        // Navigation keeps answering from the index.
        EXPECT_EQ(client.result("textDocument/references", references_params(main, on_hits, true)).size(), 3u)
            << c.what;
    }
}

TEST(LspRename, OneFileKnownUnderTwoUris) {
    // The workspace folder is opened through a symbolic link: the index knows the scripts under
    // their real paths, the editor under the link's and, after a jump, under the real one.
    Workspace ws;
    ws.write("real/main.bt", MAIN);
    const std::string real_lib = ws.write("real/lib.bt", LIB);
    ws.dir.symlink(ws.dir.path("real").string(), "link");
    const std::string link_main = ws.uri("link/main.bt");
    LspClient client;
    client.initialize(initialize_params(ws.folders("link")));
    client.open(link_main, ws.code("real/main.bt"), 3);
    client.open(real_lib, ws.code("real/lib.bt"), 5);

    // The library is imported by the open main.bt and by its disk snapshot; the open document
    // stands for the file, which is listed and edited once.
    const Json on_hits = ws.range("real/lib.bt", L_HITS)["start"];
    EXPECT_EQ(client.result("textDocument/references", references_params(real_lib, on_hits, true)),
              list({ws.location("real/main.bt", M_HITS_WRITE, link_main),
                    ws.location("real/main.bt", M_HITS_READ, link_main), ws.location("real/lib.bt", L_HITS)}));
    EXPECT_EQ(client.result("textDocument/rename", rename_params(real_lib, on_hits, "calls")),
              workspace_edit({document_edit(link_main, 3,
                                            {edit(ws.range("real/main.bt", M_HITS_WRITE), "@calls"),
                                             edit(ws.range("real/main.bt", M_HITS_READ), "@calls")}),
                              document_edit(real_lib, 5, {edit(ws.range("real/lib.bt", L_HITS), "@calls")})}));

    // A link beside its target, both in the directory imported: the scan reads no link, so
    // the file is known and edited under its own name only.
    Workspace dir;
    const std::string main = dir.write("main.bt", "import \".\";\nBEGIN { [[@^v]] = 1; }\n");
    dir.write("lib.bt", "END { print([[@v]]); }\n");
    dir.dir.symlink("lib.bt", "alias.bt");
    LspClient second;
    second.initialize(initialize_params(dir.folders()));
    second.open(main, dir.code("main.bt"), 1);
    EXPECT_EQ(second.result("textDocument/rename", rename_params(main, dir.cursor("main.bt"), "w")),
              workspace_edit({document_edit(dir.uri("lib.bt"), nullptr, {edit(dir.range("lib.bt", 0), "@w")}),
                              document_edit(main, 1, {edit(dir.range("main.bt", 0), "@w")})}));
}

// The workspace folder is opened through a symbolic link and the editor opens the scripts
// under the link, while imports resolve to the real paths: each open document stands for its
// file in the program, under its own URI and version.
TEST(LspProgram, ScriptsOpenedThroughALinkedFolder) {
    Workspace ws;
    ws.write("real/main.bt", MAIN);
    ws.write("real/lib.bt", LIB);
    ws.dir.symlink(ws.dir.path("real").string(), "link");
    const std::string main = ws.uri("link/main.bt"), lib = ws.uri("link/lib.bt");
    LspClient client;
    client.initialize(initialize_params(ws.folders("link")));
    client.open(main, ws.code("real/main.bt"), 3);
    client.open(lib, ws.code("real/lib.bt"), 5);
    const Json on_hits = ws.cursor("real/main.bt", ON_HITS);

    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_hits, true)),
              list({ws.location("real/lib.bt", L_HITS, lib), ws.location("real/main.bt", M_HITS_WRITE, main),
                    ws.location("real/main.bt", M_HITS_READ, main)}));
    EXPECT_EQ(client.result("textDocument/definition", at(main, ws.cursor("real/main.bt", ON_TWICE))),
              ws.location("real/lib.bt", L_TWICE, lib));
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_hits, "calls")),
              workspace_edit({document_edit(lib, 5, {edit(ws.range("real/lib.bt", L_HITS), "@calls")}),
                              document_edit(main, 3,
                                            {edit(ws.range("real/main.bt", M_HITS_WRITE), "@calls"),
                                             edit(ws.range("real/main.bt", M_HITS_READ), "@calls")})}));

    // Only the library open: it is the member of the program that imports it.
    client.notify("textDocument/didClose", {{"textDocument", {{"uri", main}}}});
    const std::string real_main = ws.uri("real/main.bt");
    const Json on_lib_hits = ws.range("real/lib.bt", L_HITS)["start"];
    EXPECT_EQ(client.result("textDocument/references", references_params(lib, on_lib_hits, true)),
              list({ws.location("real/lib.bt", L_HITS, lib), ws.location("real/main.bt", M_HITS_WRITE),
                    ws.location("real/main.bt", M_HITS_READ)}));
    EXPECT_EQ(client.result("textDocument/rename", rename_params(lib, on_lib_hits, "calls")),
              workspace_edit({document_edit(lib, 5, {edit(ws.range("real/lib.bt", L_HITS), "@calls")}),
                              document_edit(real_main, nullptr,
                                            {edit(ws.range("real/main.bt", M_HITS_WRITE), "@calls"),
                                             edit(ws.range("real/main.bt", M_HITS_READ), "@calls")})}));
}

// Two directory entries of one file, both imported through their directory: one member, edited
// once, under its first URI, or under the open document's when one is open.
TEST(LspProgram, HardLinksAreOneFile) {
    Workspace ws;
    const std::string main = ws.write("main.bt", "import \"lib\";\nBEGIN { [[@^v]] = 1; }\n");
    ws.write("lib/a.bt", "END { print([[@v]]); }\n");
    ws.write("lib/b.bt", "END { print([[@v]]); }\n");
    std::filesystem::remove(ws.dir.path("lib/b.bt"));
    std::filesystem::create_hard_link(ws.dir.path("lib/a.bt"), ws.dir.path("lib/b.bt"));
    const std::string a = ws.uri("lib/a.bt"), b = ws.uri("lib/b.bt");
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    const Json on_v = ws.cursor("main.bt");

    EXPECT_EQ(client.result("textDocument/references", references_params(main, on_v, true)),
              list({ws.location("lib/a.bt", 0), ws.location("main.bt", 0)}));
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_v, "w")),
              workspace_edit({document_edit(a, nullptr, {edit(ws.range("lib/a.bt", 0), "@w")}),
                              document_edit(main, 1, {edit(ws.range("main.bt", 0), "@w")})}));

    client.open(b, ws.code("lib/b.bt"), 4);
    EXPECT_EQ(client.result("textDocument/rename", rename_params(main, on_v, "w")),
              workspace_edit({document_edit(b, 4, {edit(ws.range("lib/b.bt", 0), "@w")}),
                              document_edit(main, 1, {edit(ws.range("main.bt", 0), "@w")})}));
}

// main.bt and other.bt both import util.bt, and all three use @count: one map in both programs,
// whichever script the request comes from. solo.bt shares only helper.bt with main.bt, which
// does not use @count, so its @count is another program's map.
TEST(LspProgram, NamesSharedThroughAnImportedFile) {
    Workspace ws;
    const std::string main = ws.write("main.bt",
                                      "import \"util.bt\"; import \"helper.bt\";\n"
                                      "kprobe:a { [[@^count]] = 1; }\n");
    const std::string util = ws.write("util.bt", "interval:s:1 { [[@^count]]++; }\n");
    const std::string other = ws.write("other.bt",
                                       "import \"util.bt\";\n"
                                       "kprobe:b { [[@^count]] = 0; @seen = 1; }\n");
    ws.write("helper.bt", "BEGIN { @unrelated = 1; }\n");
    ws.write("solo.bt", "import \"helper.bt\";\nEND { @count = 2; @fresh = 3; }\n");
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    client.open(util, ws.code("util.bt"), 2);
    client.open(other, ws.code("other.bt"), 3);
    const std::vector<std::pair<std::string, Json>> requests = {{main, ws.cursor("main.bt")},
                                                                {util, ws.cursor("util.bt")},
                                                                {other, ws.cursor("other.bt")}};
    for (const auto& [uri, on_count] : requests) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(client.result("textDocument/references", references_params(uri, on_count, true)),
                  list({ws.location("main.bt", 0), ws.location("other.bt", 0), ws.location("util.bt", 0)}));
        EXPECT_EQ(client.result("textDocument/rename", rename_params(uri, on_count, "total")),
                  workspace_edit({document_edit(main, 1, {edit(ws.range("main.bt", 0), "@total")}),
                                  document_edit(other, 3, {edit(ws.range("other.bt", 0), "@total")}),
                                  document_edit(util, 2, {edit(ws.range("util.bt", 0), "@total")})}));
        // other.bt's program would read one map where it reads two.
        EXPECT_EQ(client.call("textDocument/rename", rename_params(uri, on_count, "seen"))["error"],
                  invalid_params("rename target \"seen\" already exists"));
        // solo.bt's map of that name lies in a program of its own.
        EXPECT_TRUE(client.result("textDocument/rename", rename_params(uri, on_count, "fresh")).is_object());
    }
    // Definitions stay within the programs of the requesting script: not other.bt's write.
    EXPECT_EQ(client.result("textDocument/definition", at(main, ws.cursor("main.bt"))),
              list({ws.location("main.bt", 0), ws.location("util.bt", 0)}));
}

// A watched-file refresh indexes a script of any size; the re-read before a rename holds it to
// that, not to the scan's limit.
TEST(LspRename, ScriptIndexedByARefreshOverTheScanLimit) {
    Workspace ws;
    const std::string main = ws.write("main.bt", MAIN);
    LspClient client;
    client.initialize(initialize_params(ws.folders()));
    client.open(main, ws.code("main.bt"), 1);
    // Created after the scan, which met no limit.
    const std::string lib = ws.write("lib.bt", std::string(LIB) + "// " + std::string(3 << 20, 'x') + "\n");
    client.notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", lib}, {"type", 1}}}}});
    EXPECT_EQ(client.result("textDocument/rename",
                            rename_params(main, ws.cursor("main.bt", ON_HITS), "calls"))["documentChanges"][0],
              document_edit(lib, nullptr, {edit(ws.range("lib.bt", L_HITS), "@calls")}));
}

}  // namespace
}  // namespace olvex::testing
