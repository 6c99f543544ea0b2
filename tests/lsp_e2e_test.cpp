// The language server as an editor sees it: the built `olvex lsp` over pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lsp_client.hpp"
#include "platform/uri.hpp"
#include "temp_tree.hpp"
#include "version.hpp"

namespace olvex::testing {
namespace {

const std::string URI = "file:///tmp/olvex-e2e/a.bt";

Json text_document(const std::string& uri) { return Json{{"textDocument", {{"uri", uri}}}}; }

Json position_params(const std::string& uri, int line, int character) {
    return Json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

std::vector<std::string> methods_of(const std::vector<Json>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.value("method", m.contains("id") ? "<response>" : "?"));
    return out;
}

// Each case uses a fresh server, since a second initialize on the same server is answered with
// -32600 (see RefusesWhatTheLifeCycleForbids). Rename is the only capability that depends on the
// client's own capabilities.
TEST(LspInitialize, AnswersExactlyTheCapabilities) {
    // The capabilities that every case expects. "change": 1 is the LSP full-text sync kind, so
    // every didChange carries the whole document.
    const Json base_caps = {
        {"textDocumentSync", {{"openClose", true}, {"change", 1}, {"save", true}}},
        {"hoverProvider", true},
        {"completionProvider", {{"triggerCharacters", {"$", "@", ":", "."}}}},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"documentHighlightProvider", true},
        {"documentSymbolProvider", true},
        {"documentFormattingProvider", true},
        {"workspace", {{"workspaceFolders", {{"supported", true}, {"changeNotifications", true}}}}},
    };
    // One client capability set, and whether the server is expected to advertise renameProvider
    // for it.
    struct Case {
        const char* name;
        Json capabilities;
        bool rename;
    };
    // Only a workspaceEdit.documentChanges that is exactly true turns rename on. False, a missing
    // member and no workspace section all leave it off.
    const std::vector<Case> cases = {
        {"no workspace capabilities", Json::object(), false},
        {"documentChanges false", {{"workspace", {{"workspaceEdit", {{"documentChanges", false}}}}}}, false},
        {"workspaceEdit without documentChanges", {{"workspace", {{"workspaceEdit", Json::object()}}}}, false},
        {"documentChanges true", {{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}}, true},
    };
    for (const auto& c : cases) {
        LspClient client;
        // A null processId and a null rootUri are allowed by LSP, so this is the plainest
        // well-formed initialize.
        Json result = client.result("initialize",
                                    {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", c.capabilities}});
        Json caps = base_caps;
        if (c.rename) caps["renameProvider"] = {{"prepareProvider", true}};
        Json expected = {{"capabilities", caps}, {"serverInfo", {{"name", "olvex"}, {"version", VERSION}}}};
        // Compares one key at a time first, so a failure names the capability that differs. The
        // loop only visits expected keys, so extra keys in the answer go unnoticed here.
        for (auto& [key, value] : expected["capabilities"].items()) {
            EXPECT_EQ(result["capabilities"][key], value) << c.name << ": " << key;
        }
        // The whole comparison catches what the per-key loop cannot, such as an extra capability
        // or a wrong serverInfo.
        EXPECT_EQ(result, expected) << c.name;
    }
}

// Each initialize carries a field of the wrong type. The server must still answer with a result
// and move to the initialised state instead of failing the request.
TEST(LspInitialize, WrongTypedFieldsStillInitialize) {
    struct Case {
        const char* name;
        Json params;
    };
    const std::vector<Case> cases = {
        {"documentChanges a string",
         {{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", "true"}}}}}}}}},
        {"workspaceFolders a string", {{"capabilities", Json::object()}, {"workspaceFolders", "x"}}},
        {"capabilities a list", {{"capabilities", Json::array()}}},
        {"rootUri a number", {{"capabilities", Json::object()}, {"rootUri", 5}}},
        {"folder without name",
         {{"capabilities", Json::object()}, {"workspaceFolders", {{{"uri", "file:///tmp/olvex-e2e-none"}}}}}},
    };
    for (const auto& c : cases) {
        LspClient client;
        // call() rather than result(), so an error answer is printed by the assertion below
        // instead of only being flagged.
        Json answer = client.call("initialize", c.params);
        ASSERT_TRUE(answer.contains("result")) << c.name << ": " << answer.dump();
        // The string "true" is not the boolean true, so rename stays off.
        EXPECT_FALSE(answer["result"]["capabilities"].contains("renameProvider")) << c.name;
        // Initialised: requests reach their handlers.
        EXPECT_EQ(client.result("textDocument/documentSymbol", text_document(URI)), Json::array()) << c.name;
    }
}

// Walks the server through before-initialize, initialised, shut down and exit, and checks the
// error code each phase gives.
TEST(LspLifecycle, RefusesWhatTheLifeCycleForbids) {
    LspClient client;
    // -32002 is the LSP code for a request sent before initialize.
    EXPECT_EQ(client.call("textDocument/hover", position_params(URI, 0, 0))["error"],
              (Json{{"code", -32002}, {"message", "Server not initialized"}}));
    EXPECT_EQ(client.call("shutdown")["error"]["code"], -32002);
    // A notification before initialize has no effect.
    client.open(URI, "BEGIN { printf(\"x\"); }");
    // The didOpen sent before initialize was dropped, so after initialising the document is
    // unknown and the hover on printf finds nothing.
    client.initialize();
    EXPECT_EQ(client.result("textDocument/hover", position_params(URI, 0, 10)), nullptr);

    // A second initialize is an invalid request, not a re-initialisation.
    EXPECT_EQ(client.call("initialize", {{"capabilities", Json::object()}})["error"],
              (Json{{"code", -32600}, {"message", "Invalid request"}}));
    // Even a "$/" method sent as a request (it carries an id) is answered with method-not-found.
    for (const char* method : {"textDocument/codeAction", "workspace/symbol", "$/unknown"}) {
        EXPECT_EQ(client.call(method, Json::object())["error"],
                  (Json{{"code", -32601}, {"message", "Method not found"}}))
            << method;
    }
    // Notifications the server does not handle get no reply. drain() proves that nothing at all
    // was sent back.
    client.notify("workspace/didCreateFiles", {{"files", Json::array()}});
    client.notify("textDocument/willSave", text_document(URI));
    EXPECT_TRUE(client.drain().empty());

    // The id is read from the response itself because call() chose it. The rest must match
    // exactly: a null result and nothing more.
    Json shutdown = client.call("shutdown");
    EXPECT_EQ(shutdown, (Json{{"jsonrpc", "2.0"}, {"id", shutdown["id"]}, {"result", nullptr}}));
    // After shutdown every request, including hover, is an invalid request.
    EXPECT_EQ(client.call("textDocument/hover", position_params(URI, 0, 0))["error"],
              (Json{{"code", -32600}, {"message", "Invalid request"}}));
    EXPECT_EQ(client.call("shutdown")["error"]["code"], -32600);
    client.notify("exit");
    // exit ends the server although its input stays open: its output ends first.
    EXPECT_FALSE(client.next().has_value());
    // A normal exit after shutdown gives status 0.
    EXPECT_EQ(client.wait_exit(), 0);
}

// Closing the server's input while a request is still in flight must not lose the answer. The
// server finishes, publishes and answers, then exits with 0.
TEST(LspLifecycle, EndOfInputEndsWithSuccessAfterAnsweringEverything) {
    LspClient client;
    client.initialize();
    client.open(URI, "BEGIN { }");
    // request() rather than call(), so the input can be closed before the answer is read.
    int id = client.request("textDocument/documentSymbol", text_document(URI));
    client.close_input();
    std::vector<Json> rest;
    // wait_exit() closes nothing more here; it reads every remaining message into rest and then
    // reaps the process.
    EXPECT_EQ(client.wait_exit(&rest), 0);
    // The open's diagnostics come before the symbol response, because a request on a document
    // waits for that document's analysis.
    ASSERT_EQ(methods_of(rest), (std::vector<std::string>{"textDocument/publishDiagnostics", "<response>"}));
    EXPECT_EQ(rest[1]["id"], id);
    // One symbol: the BEGIN block.
    EXPECT_EQ(rest[1]["result"].size(), 1u);
}

// With stdin_file set there is no pipe to the server, so nothing may be sent. The server reads all
// its requests from the file and exits when the file ends.
TEST(LspLifecycle, InputFromRegularFileOrDevNull) {
    olvex::testing::TempTree dir;
    // Two frames back to back: initialize and then shutdown, with no exit message. End of input
    // alone ends the server.
    std::string input = LspClient::frame(
                            LspClient::request_message(1, "initialize", {{"capabilities", Json::object()}})) +
                        LspClient::frame(LspClient::request_message(2, "shutdown", nullptr));
    dir.write("in.bin", input);
    {
        LspClient::Options options;
        options.stdin_file = dir.root() / "in.bin";
        LspClient client(options);
        std::vector<Json> out;
        EXPECT_EQ(client.wait_exit(&out), 0);
        // Both answers come in request order: the initialize result first, then the shutdown
        // result.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_TRUE(out[0]["result"].contains("capabilities"));
        EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", nullptr}}));
    }
    {
        LspClient::Options options;
        // /dev/null gives an immediate end of input: the server exits with 0 and writes nothing.
        options.stdin_file = "/dev/null";
        LspClient client(options);
        std::vector<Json> out;
        EXPECT_EQ(client.wait_exit(&out), 0);
        EXPECT_TRUE(out.empty());
    }
}

// Diagnostics are published once for each version the server accepts. Stale, equal or negative
// versions, empty change lists and unknown URIs publish nothing.
TEST(LspDocuments, PublishesDiagnosticsPerAcceptedVersion) {
    LspClient client;
    client.initialize();

    // "@x = ;" does not parse, so the first publish carries at least one error (severity 1) from
    // the "olvex" source.
    client.open(URI, "BEGIN { @x = ; }", 0);
    Json first = client.notification("textDocument/publishDiagnostics");
    EXPECT_EQ(first["uri"], URI);
    EXPECT_EQ(first["version"], 0);
    ASSERT_FALSE(first["diagnostics"].empty());
    EXPECT_EQ(first["diagnostics"][0]["source"], "olvex");
    EXPECT_EQ(first["diagnostics"][0]["severity"], 1);

    // A clean version publishes an empty list together with its version number.
    client.change(URI, 1, "BEGIN { @x = 1; }");
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics"),
              (Json{{"uri", URI}, {"diagnostics", Json::array()}, {"version", 1}}));

    // Stale, equal and negative versions, an empty change list and an unknown URI: nothing.
    client.change(URI, 1, "BEGIN { @x = ; }");
    client.change(URI, 0, "BEGIN { @x = ; }");
    client.change(URI, -1, "BEGIN { @x = ; }");
    // Version 9 with no content changes must not be recorded. Otherwise the version 2 change below
    // would count as stale and no version 2 diagnostics would be published.
    client.notify("textDocument/didChange",
                  {{"textDocument", {{"uri", URI}, {"version", 9}}}, {"contentChanges", Json::array()}});
    client.change("file:///tmp/olvex-e2e/never-opened.bt", 5, "BEGIN { }");
    // A second open of an open document is a change: only a greater version counts.
    client.open(URI, "BEGIN { @x = ; }", 1);
    // drain() waits until every earlier analysis has finished. An empty result shows that none of
    // the messages above published anything.
    EXPECT_TRUE(client.drain().empty());

    // Three changes: the last one is the whole text, whatever ranges they carry.
    Json range = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}};
    // Only the last entry's text counts: "END { }". The earlier "x" and "BEGIN { }" entries,
    // ranges and all, are discarded.
    client.notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", URI}, {"version", 2}}},
         {"contentChanges",
          {{{"range", range}, {"text", "x"}}, {{"text", "BEGIN { }"}}, {{"range", range}, {"text", "END { }"}}}}});
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["version"], 2);
    Json symbols = client.result("textDocument/documentSymbol", text_document(URI));
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0]["name"], "END");

    // Closing publishes an empty list with no version member, which clears the editor's markers.
    client.notify("textDocument/didClose", text_document(URI));
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics"),
              (Json{{"uri", URI}, {"diagnostics", Json::array()}}));
    // A close for a document that was never open still publishes an empty list for that URI.
    client.notify("textDocument/didClose", text_document("file:///tmp/olvex-e2e/not-open.bt"));
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["uri"], "file:///tmp/olvex-e2e/not-open.bt");

    // Closed: changes are ignored and the document is gone; a new open takes any version.
    client.change(URI, 10, "BEGIN { }");
    // A change to a closed document is ignored: nothing is published and the document is not
    // re-created.
    EXPECT_TRUE(client.drain().empty());
    EXPECT_EQ(client.result("textDocument/documentSymbol", text_document(URI)), Json::array());
    // After a close the next open starts a new history, so even version -5 is accepted.
    client.open(URI, "BEGIN { }", -5);
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["version"], -5);
    // Versions compare as signed numbers: 0 follows -5.
    client.change(URI, 0, "END { }");
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["version"], 0);
}

// didOpen without languageId, or with a null one, and change entries with malformed fields are
// still applied, as long as the text that is used is a string.
TEST(LspDocuments, FieldsTheHandlersDoNotUseDoNotDropNotifications) {
    LspClient client;
    client.initialize();
    for (Json item : {Json{{"uri", URI}, {"version", 0}, {"text", "BEGIN { }"}},
                      Json{{"uri", URI}, {"languageId", nullptr}, {"version", 1}, {"text", "BEGIN { }"}}}) {
        client.notify("textDocument/didOpen", {{"textDocument", item}});
        EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["version"], item["version"]);
    }
    // Each list ends with a valid full text. The entries before it carry a range with a malformed
    // start, a negative rangeLength or a numeric text, but these are not used, so none of them
    // cancels the notification.
    const std::vector<Json> changes = {
        {{{"range", {{"start", 0}}}, {"text", "END { }"}}},
        {{{"rangeLength", -1}, {"text", "END { }"}}},
        {{{"text", 5}}, {{"text", "END { }"}}},
    };
    // The opens used versions 0 and 1, so the changes continue at 2, 3 and 4. Each one is accepted
    // and published.
    int version = 2;
    for (const Json& list : changes) {
        client.notify("textDocument/didChange",
                      {{"textDocument", {{"uri", URI}, {"version", version}}}, {"contentChanges", list}});
        EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["version"], version) << list.dump();
        ++version;
    }
    // The last accepted text, "END { }", is the document now held.
    Json symbols = client.result("textDocument/documentSymbol", text_document(URI));
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0]["name"], "END");
}

// The ways a change of an open document can be lost on the way in.
void lose_change(LspClient& client, const std::string& how, int version) {
    // The same version and URI are used for each kind of loss, so the server can tell which
    // document the lost change was for.
    const Json identifier = {{"uri", URI}, {"version", version}};
    // A numeric text as the only entry: the change is well-formed JSON but carries no text the
    // server can use.
    if (how == "unreadable") {
        client.notify("textDocument/didChange", {{"textDocument", identifier}, {"contentChanges", {{{"text", 5}}}}});
    } else if (how == "not JSON") {
        // Assembled by hand because the lone 0xff byte is not UTF-8, which nlohmann's dump() would
        // refuse to write. The server's parse of the body fails even though the method and
        // document are there.
        const std::string body = R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":)" +
                                 identifier.dump() +
                                 R"(,"contentChanges":[{"text":"BEGIN { )"
                                 "\xff"
                                 R"( }"}]}})";
        // Content-Length counts bytes, and body.size() is the byte count including the 0xff.
        client.send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    } else {  // too large: the text first, method and document at the end
        // The body puts the text first, so the method and the document identifier only come after
        // the 64 MiB of padding.
        const std::string head = R"({"params":{"contentChanges":[{"text":")";
        const std::string tail = R"("}],"textDocument":)" + identifier.dump() +
                                 R"(},"method":"textDocument/didChange","jsonrpc":"2.0"})";
        // 64 MiB plus one byte (67,108,865), one byte past the largest frame the server accepts;
        // OversizedFrameIsSkipped sends the same length.
        const size_t length = (size_t{64} << 20) + 1;
        client.send_raw("Content-Length: " + std::to_string(length) + "\r\n\r\n" + head);
        // The padding is spaces inside the JSON string, sent 1 MiB at a time so no single buffer
        // holds the whole body.
        const std::string chunk(1 << 20, ' ');
        // The counter starts at head plus tail, so head, padding and tail add up to exactly the
        // declared length. The last chunk is cut to whatever remains.
        for (size_t sent = head.size() + tail.size(); sent < length;) {
            size_t n = std::min(chunk.size(), length - sent);
            client.send_raw(std::string_view(chunk).substr(0, n));
            sent += n;
        }
        client.send_raw(tail);
    }
}

// After a change is lost, formatting and rename refuse to produce edits until a newer version
// arrives. Reading requests are still served from the last good text.
TEST(LspDocuments, NoEditsAfterALostChangeUntilANewerVersion) {
    // On "BEGIN{@x=1;}", character 7 is the x of @x, so rename targets the map.
    const Json on_map = {{"line", 0}, {"character", 7}};
    auto rename = [](const Json& position) {
        return Json{{"textDocument", {{"uri", URI}}}, {"position", position}, {"newName", "@y"}};
    };
    for (const std::string how : {"unreadable", "not JSON", "too large"}) {
        SCOPED_TRACE(how);
        LspClient client;
        // documentChanges true makes the server offer rename, so a refusal later on comes from the
        // lost change, not from missing support.
        client.initialize({{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}}}});
        client.open(URI, "BEGIN{@x=1;}");
        client.notification("textDocument/publishDiagnostics");
        // The unformatted text gives exactly one edit; this is the baseline before the loss.
        ASSERT_EQ(client.result("textDocument/formatting", text_document(URI)).size(), 1u);

        // The lost change claims version 1, one above the open's version 0.
        lose_change(client, how, 1);
        // Formatting now answers null and logs an error (type 1) that mentions "out of date".
        EXPECT_EQ(client.result("textDocument/formatting", text_document(URI)), nullptr);
        Json log = client.notification("window/logMessage");
        EXPECT_EQ(log["type"], 1);
        EXPECT_NE(log["message"].get<std::string>().find("out of date"), std::string::npos) << log.dump();
        // Rename is refused with invalid params (-32602) rather than given edits for a text the
        // client no longer has.
        Json refused = client.call("textDocument/rename", rename(on_map));
        EXPECT_EQ(refused["error"]["code"], -32602) << refused.dump();
        // Reading is still served from the text the server has.
        EXPECT_EQ(client.result("textDocument/documentSymbol", text_document(URI)).size(), 1u);

        // The same version again is refused as usual, so it does not help; a newer one does.
        client.change(URI, 0, "END{@x=1;}");
        // Version 0 is not newer than the open, so this change is ignored and the mark stays.
        EXPECT_EQ(client.result("textDocument/formatting", text_document(URI)), nullptr);
        // Version 2 is greater than the lost version 1, so it replaces the text and lifts the
        // mark.
        client.change(URI, 2, "END{@x=1;}");
        client.notification("textDocument/publishDiagnostics");
        Json edits = client.result("textDocument/formatting", text_document(URI));
        ASSERT_EQ(edits.size(), 1u);
        // The formatted text is built from "END{@x=1;}", which shows the edit comes from version
        // 2.
        EXPECT_EQ(edits[0]["newText"], "END\n{\n    @x = 1;\n}\n");
        EXPECT_TRUE(client.call("textDocument/rename", rename(on_map)).contains("result"));
    }
}

// Version n of a script of about `bytes` bytes; its map is @v{n}, so an edit shows which
// version it was computed on.
std::string versioned_text(int version, size_t bytes) {
    // The map name carries the version, for example @v3 for version 3, so any edit shows the text
    // it came from.
    std::string text = "BEGIN{@v" + std::to_string(version) + "=1;}\n";
    while (text.size() < bytes) text += "// padding that keeps the script at the size the case wants to test\n";
    return text;
}

// Whatever was pending or stored when a change was lost, only a version sent after it lifts
// the mark; at both sizes that were once analysed differently.
TEST(LspDocuments, OnlyAVersionSentAfterALostChangeLiftsTheMark) {
    // One scenario: the steps sent to the server, and the version the final edits are expected to
    // come from.
    struct Case {
        // Steps: "open N", "change N", "lost N" (a change that cannot be read), "published N"
        // (wait for that version's diagnostics, past any older version's). Messages between waits go in one write, so a
        // lost change is read before the analyses started just before it end.
        std::vector<std::string> steps;
        int edits_from;  // the version formatting and rename work on; 0: no edits (stale)
    };
    // Only a readable change sent after the last loss lifts the mark. With "open 1", "lost 2",
    // "change 3" the edits come from version 3. Adding "lost 4" makes them stale again. A
    // "published 1" after "lost 2" does not help.
    const std::vector<Case> cases = {
        {{"open 1", "published 1", "change 2", "published 2", "lost 3"}, 0},
        {{"open 1", "published 1", "change 2", "lost 3"}, 0},
        {{"open 1", "lost 2"}, 0},
        {{"open 1", "lost 2", "published 1"}, 0},
        {{"open 1", "published 1", "lost 2", "change 3"}, 3},
        {{"open 1", "lost 2", "change 3"}, 3},
        {{"open 1", "published 1", "change 2", "lost 3", "change 4"}, 4},
        {{"open 1", "lost 2", "change 3", "lost 4"}, 0},
        {{"open 1", "lost 2", "change 3", "published 3", "lost 4", "change 5", "published 5"}, 5},
    };
    // A 100-byte script and a 40 KiB one (40 << 10 = 40,960 bytes).
    for (size_t bytes : {size_t{100}, size_t{40} << 10}) {
        for (const Case& c : cases) {
            std::string trace;
            for (const auto& step : c.steps) trace += step + "; ";
            SCOPED_TRACE(std::to_string(bytes) + " bytes: " + trace);
            LspClient client;
            client.initialize({{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}}}});
            // Frames collect here and go out in a single write, so the server reads them together.
            std::string batch;
            auto flush = [&] {
                client.send_raw(batch);
                batch.clear();
            };
            for (const auto& step : c.steps) {
                // Each step is a word, a space and a version, for example "lost 3" gives "lost"
                // and 3.
                const std::string what = step.substr(0, step.find(' '));
                const int version = std::stoi(step.substr(step.find(' ') + 1));
                const Json document = {{"uri", URI}, {"version", version}};
                if (what == "open") {
                    batch += LspClient::frame(
                        LspClient::notification_message("textDocument/didOpen",
                                                        {{"textDocument",
                                                          {{"uri", URI},
                                                           {"languageId", "bpftrace"},
                                                           {"version", version},
                                                           {"text", versioned_text(version, bytes)}}}}));
                } else if (what == "change" || what == "lost") {
                    // A lost change has the numeric text 5, as in the "unreadable" case of
                    // lose_change.
                    Json text = what == "change" ? Json(versioned_text(version, bytes)) : Json(5);
                    batch += LspClient::frame(
                        LspClient::notification_message("textDocument/didChange",
                                                        {{"textDocument", document},
                                                         {"contentChanges", {{{"text", text}}}}}));
                } else {
                    // A wait sends what has been batched, then skips diagnostics until it finds
                    // those of this version, throwing away any older version's.
                    flush();
                    while (client.notification("textDocument/publishDiagnostics")["version"] != version) {
                    }
                }
            }
            // The steps after the last wait are sent before the two queries.
            flush();
            Json formatting = client.call("textDocument/formatting", text_document(URI));
            Json rename = client.call("textDocument/rename", {{"textDocument", {{"uri", URI}}},
                                                              {"position", {{"line", 0}, {"character", 7}}},
                                                              {"newName", "@w"}});
            // 0 means stale: formatting answers null and rename is refused with -32602.
            if (c.edits_from == 0) {
                EXPECT_EQ(formatting["result"], nullptr) << formatting.dump();
                EXPECT_EQ(rename["error"]["code"], -32602) << rename.dump();
            } else {
                // The formatter writes "@vN = 1;" with spaces, so the map of the expected version
                // must appear in the new text.
                const std::string map = "@v" + std::to_string(c.edits_from) + " = 1;";
                ASSERT_EQ(formatting["result"].size(), 1u) << formatting.dump().substr(0, 200);
                EXPECT_NE(formatting["result"][0]["newText"].get<std::string>().find(map), std::string::npos);
                // The rename edit names the document version it was computed on.
                EXPECT_EQ(rename["result"]["documentChanges"][0]["textDocument"]["version"], c.edits_from)
                    << rename.dump().substr(0, 300);
            }
        }
    }
}

// didSave, even one that carries text, neither publishes nor logs anything, with the trust option
// set either way.
TEST(LspDocuments, SaveSendsNothing) {
    for (bool trusted : {true, false}) {
        LspClient client;
        client.initialize({{"capabilities", Json::object()}, {"initializationOptions", {{"trusted", trusted}}}});
        client.open(URI, "BEGIN { }");
        client.notification("textDocument/publishDiagnostics");
        client.notify("textDocument/didSave", {{"textDocument", {{"uri", URI}}}, {"text", "BEGIN { @ }"}});
        EXPECT_TRUE(client.drain().empty()) << trusted;
    }
}

// Formatting gives one edit over the whole document, an empty array when nothing changes or the
// document is unknown, and null with an error log when the text does not parse.
TEST(LspFormatting, AnswersOneWholeDocumentEditOrNothing) {
    olvex::testing::TempTree dir;
    // The document is only ever sent through didOpen; no file is written at this path.
    const std::string uri = "file://" + (dir.root() / "a.bt").string();
    LspClient client;
    client.initialize();
    auto format = [&](const std::string& u) {
        return client.call("textDocument/formatting",
                           {{"textDocument", {{"uri", u}}}, {"options", {{"tabSize", 8}, {"insertSpaces", false}}}});
    };

    // Before the open the document is unknown, and the answer is an empty array, not null.
    EXPECT_EQ(format(uri)["result"], Json::array());

    client.open(uri, "BEGIN{printf(\"hi\\n\");}\n");
    // The edit uses four spaces although the request asks for tabs of 8. Indentation here does not
    // follow the request's options.
    Json edits = format(uri)["result"];
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["newText"], "BEGIN\n{\n    printf(\"hi\\n\");\n}\n");
    EXPECT_EQ(edits[0]["range"],
              (Json{{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 0}}}}));

    // The text is already formatted, so the answer is an empty array.
    client.change(uri, 1, "BEGIN\n{\n    printf(\"hi\\n\");\n}\n");
    EXPECT_EQ(format(uri)["result"], Json::array());

    // An unclosed printf( does not parse: the answer is null, and an error is logged.
    client.change(uri, 2, "BEGIN { printf( }");
    EXPECT_EQ(format(uri)["result"], nullptr);
    Json log = client.notification("window/logMessage");
    EXPECT_EQ(log["type"], 1);
    // rfind with position 0 checks for a prefix: the message must start with "formatting failed:
    // ".
    EXPECT_EQ(log["message"].get<std::string>().rfind("formatting failed: ", 0), 0u) << log.dump();
    std::vector<Json> rest = client.drain();
    // The three publishes belong to versions 0, 1 and 2. The log message was taken out above, so
    // only these remain queued.
    EXPECT_EQ(methods_of(rest), std::vector<std::string>(3, "textDocument/publishDiagnostics"));
}

// Where the formatting configuration comes from: the nearest .olvex.json above the document, or a
// configPath resolved against the innermost workspace folder, which a configuration change can
// replace or clear.
TEST(LspFormatting, FindsTheConfiguration) {
    olvex::testing::TempTree dir;
    // Two configurations with different indent sizes, 2 and 8, so the indentation shows which one
    // was used.
    dir.write("ws/sub/.olvex.json", R"({"indent": {"size": 2}})");
    dir.write("ws/cfg/style.json", R"({"indent": {"size": 8}})");
    const auto ws = dir.root() / "ws";
    const std::string doc = "file://" + (ws / "sub" / "x.bt").string();
    const std::string text = "BEGIN { print(1); }";

    // Returns the indentation of the line after the first "{". When there is no edit, the whole
    // response is returned in angle brackets, so a failure shows what came back.
    auto first_line_indent = [](const Json& response) -> std::string {
        if (!response["result"].is_array() || response["result"].empty()) return "<" + response.dump() + ">";
        std::string t = response["result"][0]["newText"];
        // For "BEGIN\n{\n  print(1);\n}\n": "{" is at 6 and the newline after it at 7. The first
        // non-space after that is at 10, so the substring (8, 2) gives two spaces.
        size_t line = t.find('\n', t.find('{'));
        return t.substr(line + 1, t.find_first_not_of(' ', line + 1) - line - 1);
    };

    {
        // No configured path: the upward search from the document's directory.
        LspClient client;
        // No workspace and no configPath: the search upward from ws/sub finds ws/sub/.olvex.json,
        // which gives indent 2.
        client.initialize();
        client.open(doc, text);
        EXPECT_EQ(first_line_indent(client.call("textDocument/formatting", text_document(doc))), "  ");
    }
    {
        // A configured path is taken relative to the innermost root holding the document.
        LspClient client;
        // ws is the only folder, so it is the innermost root holding the document.
        Json folders = {{{"uri", "file://" + ws.string()}, {"name", "ws"}}};
        // configPath "cfg/style.json" resolves to ws/cfg/style.json, which gives indent 8. It wins
        // over the nearer .olvex.json.
        client.initialize({{"capabilities", Json::object()},
                           {"workspaceFolders", folders},
                           {"initializationOptions", {{"olvex", {{"configPath", "cfg/style.json"}}}}}});
        client.open(doc, text);
        EXPECT_EQ(first_line_indent(client.call("textDocument/formatting", text_document(doc))), std::string(8, ' '));

        // A new path that does not exist: logged and answered with null.
        client.notify("workspace/didChangeConfiguration", {{"settings", {{"configPath", "missing.json"}}}});
        // Here the setting sits directly under settings, while the next change puts it under
        // settings.olvex. The server reads both forms.
        EXPECT_EQ(client.result("textDocument/formatting", text_document(doc)), nullptr);
        Json log = client.notification("window/logMessage");
        // The path in the log, ws/missing.json, shows the relative path resolved against the
        // workspace folder.
        EXPECT_EQ(log, (Json{{"type", 1},
                             {"message",
                              "config load failed: config file does not exist: " + (ws / "missing.json").string()}}));

        // An empty path clears it: back to the upward search.
        client.notify("workspace/didChangeConfiguration", {{"settings", {{"olvex", {{"configPath", ""}}}}}});
        // With the path cleared, the upward search finds ws/sub/.olvex.json again.
        EXPECT_EQ(first_line_indent(client.call("textDocument/formatting", text_document(doc))), "  ");
    }
}

// Hover shows catalog documentation for known functions, only the word for variables and maps, and
// null on blanks or unknown documents.
TEST(LspHover, ShowsCatalogDocumentationOrTheWord) {
    LspClient client;
    client.initialize();
    // Offsets in this line: printf covers characters 8 to 14, the x of $x is at 22, @count starts
    // at 26, and 7 is the space before printf.
    client.open(URI, "BEGIN { printf(\"%d\", $x); @count = 1; }");
    // The range covers the whole word (8 to 14, end excluded), not only the position asked for.
    Json hover = client.result("textDocument/hover", position_params(URI, 0, 10));
    EXPECT_EQ(hover,
              (Json{{"contents",
                     {{"kind", "markdown"},
                      {"value", "**bpftrace** `printf`\n\nPrint formatted output.\n\n_tree-sitter-bpftrace 0.3.2_"}}},
                    {"range",
                     {{"start", {{"line", 0}, {"character", 8}}}, {"end", {{"line", 0}, {"character", 14}}}}}}));
    // Variables and maps have no catalog entry, so the hover is the word in backticks.
    EXPECT_EQ(client.result("textDocument/hover", position_params(URI, 0, 22))["contents"]["value"], "`$x`");
    EXPECT_EQ(client.result("textDocument/hover", position_params(URI, 0, 28))["contents"]["value"], "`@count`");
    // A space is no word, so the answer is null.
    EXPECT_EQ(client.result("textDocument/hover", position_params(URI, 0, 7)), nullptr);
    // Positions beyond the document are clamped by the line index, never an error.
    EXPECT_TRUE(client.call("textDocument/hover", position_params(URI, 99, 99)).contains("result"));
    // An unopened document gets null, not an error.
    EXPECT_EQ(client.result("textDocument/hover", position_params("file:///tmp/olvex-e2e/other.bt", 0, 0)), nullptr);
}

// Macros and probe blocks become symbols, each with a range over the whole item and a selection
// range over its name.
TEST(LspDocumentSymbols, ListsMacrosAndProbeBlocks) {
    LspClient client;
    client.initialize();
    client.open(URI, "macro add($a, $b) { $a + $b }\nkprobe:a,\n    kprobe:b { @x = 1; }\nEND { }\n");
    Json symbols = client.result("textDocument/documentSymbol", text_document(URI));
    auto range = [](int l0, int c0, int l1, int c1) {
        return Json{{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
    };
    // Kind 12 is Function and 24 is Event in LSP's SymbolKind. The macro range ends at 29, the
    // length of "macro add($a, $b) { $a + $b }". The selection range 6 to 9 covers "add". The
    // probe block's selection ends at "    kprobe:b", character 12, and its name joins the probes
    // with ", ".
    EXPECT_EQ(
        symbols,
        (Json{
            {{"name", "macro add"}, {"kind", 12}, {"range", range(0, 0, 0, 29)}, {"selectionRange", range(0, 6, 0, 9)}},
            {{"name", "kprobe:a, kprobe:b"},
             {"kind", 24},
             {"range", range(1, 0, 2, 24)},
             {"selectionRange", range(1, 0, 2, 12)}},
            {{"name", "END"}, {"kind", 24}, {"range", range(3, 0, 3, 7)}, {"selectionRange", range(3, 0, 3, 3)}},
        }));
    // An unknown document gives an empty list.
    EXPECT_EQ(client.result("textDocument/documentSymbol", text_document("file:///tmp/olvex-e2e/none.bt")),
              Json::array());
}

// C declarations at top level: refused as too complex to parse after a few tenths of a second
// of analysis, long enough for the messages sent after it to be read meanwhile.
std::string pasted_declarations() {
    // "int\n" repeated until 256 KiB, which is 65,536 lines.
    std::string text;
    while (text.size() < (256 << 10)) text += "int\n";
    return text;
}

// A parse that gives up produces exactly one error diagnostic at 0:0, and every later answer
// treats the document as having nothing in it.
TEST(LspLargeDocuments, TooComplexToParseIsOneDiagnosticAndEmptyAnswers) {
    LspClient client;
    client.initialize();
    client.open(URI, pasted_declarations(), 1);
    // A request on the document waits for its analysis, so it sees the text sent before it.
    Json symbols = client.call("textDocument/documentSymbol", text_document(URI));
    // The diagnostics arrived while the call waited for its answer, so they are taken from the
    // queue.
    Json published = client.notification("textDocument/publishDiagnostics");
    Json start = {{"line", 0}, {"character", 0}};
    // An empty range at the start of the document, since no location applies to "too complex".
    EXPECT_EQ(published, (Json{{"uri", URI},
                               {"version", 1},
                               {"diagnostics",
                                {{{"range", {{"start", start}, {"end", start}}},
                                  {"severity", 1},
                                  {"source", "olvex"},
                                  {"message", "parse failed: input too complex to parse"}}}}}));
    EXPECT_EQ(symbols["result"], Json::array());
    // Definition on the text that could not be parsed answers null.
    EXPECT_EQ(client.result("textDocument/definition", position_params(URI, 0, 1)), nullptr);
    // Formatting does not try again what the analysis gave up on.
    EXPECT_EQ(client.result("textDocument/formatting", text_document(URI)), nullptr);
    // The formatter reports the analysis's own failure message instead of parsing again.
    EXPECT_EQ(client.notification("window/logMessage"),
              (Json{{"type", 1}, {"message", "formatting failed: parse failed: input too complex to parse"}}));
}

// One document's slow analysis must not hold up requests on another.
TEST(LspLargeDocuments, OtherDocumentsAreServedWhileOneIsAnalysed) {
    const std::string other = "file:///tmp/olvex-e2e/other.bt";
    LspClient client;
    client.initialize();
    client.open(other, "BEGIN { printf(\"x\"); }", 1);
    client.notification("textDocument/publishDiagnostics");
    client.open(URI, pasted_declarations(), 1);
    // Position 9 is inside printf in the other document, so the hover has a catalog result.
    const int hover = client.request("textDocument/hover", position_params(other, 0, 9));
    // Answered before the large document's diagnostics are out.
    auto first = client.next();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], hover) << first->dump();
    EXPECT_NE((*first)["result"], nullptr);
    // The large document's diagnostics still come afterwards.
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics")["uri"], URI);
}

// A newer version or a close made while an older version is still being analysed throws that
// analysis away.
TEST(LspLargeDocuments, NewerVersionCancelsTheAnalysisOfAnOlderOne) {
    LspClient client;
    client.initialize();
    client.open(URI, pasted_declarations(), 1);
    // Sent while version 1 is analysed: it takes the open's place, and only it is published.
    client.change(URI, 2, "BEGIN { }");
    // The first publish is version 2's. If version 1 had been published, notification() would have
    // returned it first.
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics"),
              (Json{{"uri", URI}, {"diagnostics", Json::array()}, {"version", 2}}));
    EXPECT_EQ(client.result("textDocument/documentSymbol", text_document(URI)).size(), 1u);
    // Closed while analysed: nothing of it is stored or published.
    client.change(URI, 3, pasted_declarations());
    client.notify("textDocument/didClose", text_document(URI));
    EXPECT_EQ(client.notification("textDocument/publishDiagnostics"),
              (Json{{"uri", URI}, {"diagnostics", Json::array()}}));
    EXPECT_EQ(client.result("textDocument/documentSymbol", text_document(URI)), Json::array());
    EXPECT_TRUE(client.drain().empty());
}

// A valid script that takes a good part of a second to format.
std::string long_to_format() {
    // About 1 MiB of one-line probes. Each one formats into several lines, which makes formatting
    // slow.
    std::string text;
    while (text.size() < (1 << 20)) text += "kprobe:f{@x[comm]=count();if(pid>1){printf(\"%d\\n\",pid);}}\n";
    return text;
}

// Three tests, not one: under ThreadSanitizer each formatting of the long document takes tens
// of seconds, and apart they run side by side.
void open_long_document(LspClient& client) {
    // Waits for version 1's diagnostics, so formatting starts on a document that has already been
    // analysed.
    client.initialize();
    client.open(URI, long_to_format(), 1);
    client.notification("textDocument/publishDiagnostics");
}

// A fixed id of 100 lets the tests send the request inside a raw batch. The only id request() has
// used by then is initialize's 1, so the two cannot collide.
std::string formatting_request() {
    return LspClient::frame(LspClient::request_message(100, "textDocument/formatting", text_document(URI)));
}

// The formatting request and a hover on another document go out in one write. The hover must not
// wait behind the formatting.
TEST(LspLargeDocuments, FormattingRunsBesideOtherRequests) {
    const std::string other = "file:///tmp/olvex-e2e/other.bt";
    LspClient client;
    open_long_document(client);
    client.open(other, "BEGIN { printf(\"x\"); }", 1);
    client.notification("textDocument/publishDiagnostics");

    // The hover sent after the formatting request is answered first.
    client.send_raw(formatting_request() + LspClient::frame(LspClient::request_message(101, "textDocument/hover",
                                                                                       position_params(other, 0, 9))));
    std::vector<int> answered;
    // Collects the ids of the first two responses in arrival order and skips any notifications.
    // The formatting answer must hold one edit.
    while (answered.size() < 2) {
        auto m = client.next();
        ASSERT_TRUE(m);
        if (m->contains("id")) {
            answered.push_back((*m)["id"]);
            if ((*m)["id"] == 100) {
                EXPECT_EQ((*m)["result"].size(), 1u);
            }
        }
    }
    // The hover (101) is answered before the formatting (100).
    EXPECT_EQ(answered, (std::vector<int>{101, 100}));
}

// A new version that arrives during formatting makes the formatting answer null, with no error
// log. drain() then holds only version 2's publish.
TEST(LspLargeDocuments, FormattingStopsWhenANewerVersionArrives) {
    LspClient client;
    open_long_document(client);
    // No edits, nothing logged.
    client.send_raw(formatting_request() +
                    LspClient::frame(LspClient::notification_message("textDocument/didChange",
                                                                     {{"textDocument", {{"uri", URI}, {"version", 2}}},
                                                                      {"contentChanges", {{{"text", "BEGIN{}"}}}}})));
    EXPECT_EQ(client.response(100), (Json{{"jsonrpc", "2.0"}, {"id", 100}, {"result", nullptr}}));
    EXPECT_EQ(methods_of(client.drain()), std::vector<std::string>{"textDocument/publishDiagnostics"});
}

// A cancel that arrives during formatting gives the cancel error (-32800) and nothing else: no
// edits, no log, no second answer.
TEST(LspLargeDocuments, FormattingStopsWhenCancelledAndOnlyTheCancelIsAnswered) {
    LspClient client;
    open_long_document(client);
    client.send_raw(formatting_request() +
                    LspClient::frame(LspClient::notification_message("$/cancelRequest", {{"id", 100}})));
    EXPECT_EQ(client.response(100)["error"], (Json{{"code", -32800}, {"message", "Request cancelled"}}));
    EXPECT_TRUE(client.drain().empty());
}

// Each malformed frame or message gets at most one error answer or is dropped, and the server goes
// on to serve the valid messages that follow.
TEST(LspBadInput, AnswersOrDropsWithoutStopping) {
    LspClient client;
    client.initialize();
    const std::string valid_open = LspClient::frame(LspClient::notification_message(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", URI}, {"languageId", "bpftrace"}, {"version", 1}, {"text", "BEGIN { }"}}}}));

    client.send_raw("Content-Length: 7\r\n\r\nnot json");   // 7 bytes of body, then a stray "n"
    client.send_raw("Content-Type: text/plain\r\n\r\n{}");  // no length: skipped to the next frame
    // Valid JSON but not an object: invalid request with a null id, since no id can be read.
    client.send_raw("Content-Length: 12\r\n\r\n[1, 2, 3, 4]");
    // A numeric method makes the message invalid, and the answer keeps id 50.
    client.send_raw(LspClient::frame({{"jsonrpc", "2.0"}, {"id", 50}, {"method", 7}}));
    // No "jsonrpc" member: invalid request for id 51, and this "shutdown" does not shut the server
    // down.
    client.send_raw(LspClient::frame({{"id", 51}, {"method", "shutdown"}}));
    // Wrong parameter shapes: an error for a request, nothing for a notification.
    client.send_raw(LspClient::frame(LspClient::request_message(52, "textDocument/hover", {{"textDocument", 3}})));
    // A negative line is invalid params (-32602), answered to id 53.
    client.send_raw(LspClient::frame(LspClient::request_message(
        53, "textDocument/hover", {{"textDocument", {{"uri", URI}}}, {"position", {{"line", -1}, {"character", 0}}}})));
    // A didOpen without uri fields it needs, and a didChange whose params are an array, are
    // notifications: they are dropped without an answer.
    client.notify("textDocument/didOpen", {{"textDocument", {{"uri", URI}}}});
    client.notify("textDocument/didChange", Json::array());
    // A URI that is no file URI is a key like any other.
    client.open("untitled:Untitled-1", "BEGIN { }", 3);
    // Text that is not UTF-8 makes the body invalid JSON.
    const std::string bad_text = R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
                                 R"({"uri":"file:///tmp/olvex-e2e/bad.bt","languageId":"bpftrace","version":1,)"
                                 "\"text\":\"BEGIN { printf(\\\"\xff\\\"); }\"}}}";
    // Answered with -32700 like the first body. The bad.bt document is never opened, so it gets no
    // diagnostics.
    client.send_raw("Content-Length: " + std::to_string(bad_text.size()) + "\r\n\r\n" + bad_text);
    // The valid open after all the bad input is still applied, and URI's diagnostics appear in the
    // drain.
    client.send_raw(valid_open);

    // The answers come in order; the two documents' diagnostics once they are analysed.
    std::vector<Json> seen;
    std::vector<std::string> published;
    // drain() also asks for symbols on every URI it saw in the sent bytes. Those answers are
    // consumed inside drain() and do not show up here.
    for (Json& m : client.drain()) {
        if (m.value("method", "") == "textDocument/publishDiagnostics") {
            published.push_back(m["params"]["uri"]);
        } else {
            seen.push_back(std::move(m));
        }
    }
    // The two documents are analysed separately, so their publishes can arrive in either order.
    std::sort(published.begin(), published.end());
    EXPECT_EQ(published, (std::vector<std::string>{URI, "untitled:Untitled-1"}));
    // Seven answers: the bad 7-byte body, the array, ids 50 to 53, and the non-UTF-8 body. The
    // frame without a length and the stray byte produce no answer of their own.
    ASSERT_EQ(seen.size(), 7u) << Json(seen).dump();
    EXPECT_EQ(seen[0],
              (Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}}));
    EXPECT_EQ(seen[1]["error"]["code"], -32600);
    EXPECT_EQ(seen[1]["id"], nullptr);
    EXPECT_EQ(seen[2]["error"]["code"], -32600);
    EXPECT_EQ(seen[2]["id"], 50);
    EXPECT_EQ(seen[3]["error"]["code"], -32600);
    EXPECT_EQ(seen[3]["id"], 51);
    EXPECT_EQ(seen[4]["error"]["code"], -32602);
    EXPECT_EQ(seen[4]["id"], 52);
    EXPECT_EQ(seen[5]["error"]["code"], -32602);
    EXPECT_EQ(seen[5]["id"], 53);
    EXPECT_EQ(seen[6]["error"]["code"], -32700);
}

// Settings nested 60,000 levels deep (about 360 KB): the initialize carrying them is refused
// as invalid parameters and may be sent again; such a configuration change is ignored with a
// log line; the server goes on serving.
TEST(LspBadInput, SettingsNestedTooDeepAreRefused) {
    LspClient client;
    // Each level is the 5 bytes of {"a": plus one closing brace: 60,000 × 6 is about 360 KB.
    const size_t levels = 60000;
    std::string deep;
    for (size_t i = 0; i < levels; ++i) deep += R"({"a":)";
    deep += "1" + std::string(levels, '}');
    auto raw = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Written as text, so this side never holds the nesting as a Json value. The depth only meets
    // the server's parser.
    client.send_raw(raw(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},)"
                        R"("initializationOptions":{"olvex":)" +
                        deep + "}}}"));
    Json refused = client.response(1);
    EXPECT_EQ(refused["error"]["code"], -32602) << refused.dump();
    // The limit is 128 levels, far below 60,000.
    EXPECT_EQ(refused["error"]["message"], "Invalid params: nested deeper than 128 levels");

    // After the refused initialize a normal one succeeds: the refusal did not count as
    // initialising.
    client.initialize();
    client.send_raw(
        raw(R"({"jsonrpc":"2.0","method":"workspace/didChangeConfiguration","params":{"settings":)" + deep + "}}"));
    // The deep configuration change is only a warning (type 2), and earlier settings stay in
    // force.
    EXPECT_EQ(client.notification("window/logMessage"),
              (Json{{"type", 2},
                    {"message", "ignored workspace/didChangeConfiguration: nested deeper than 128 levels"}}));
    client.open(URI, "BEGIN { $x = 1; }");
    // The server still answers ordinary requests after both deep messages.
    EXPECT_EQ(client.result("textDocument/hover", position_params(URI, 0, 9))["contents"]["value"], "`$x`");
}

// An ignore file over 1 MiB in the workspace is not applied, and the scan says so.
TEST(LspInitialize, OversizedIgnoreFileIsNamedAndNotApplied) {
    TempTree t;
    // Five bytes of pattern, 1 MiB of '#' and a newline: just over the 1 MiB limit.
    t.write("ws/.ignore", "*.bt\n" + std::string(size_t{1} << 20, '#') + "\n");
    t.write("ws/a.bt", "BEGIN { }\n");
    LspClient client;
    // from_file_path returns an optional, which is dereferenced here to get the folder URI.
    const std::string folder = *uri::from_file_path(t.path("ws"));
    client.result("initialize",
                  {{"capabilities", Json::object()}, {"workspaceFolders", {{{"uri", folder}, {"name", "ws"}}}}});
    // The warning names the full path of the ignore file.
    EXPECT_EQ(client.notification("window/logMessage"),
              (Json{{"type", 2},
                    {"message",
                     "ignore file " + t.path("ws/.ignore").string() + " is larger than 1 MiB: not applied"}}));
}

// A frame one byte over 64 MiB is read through and answered with one parse error with a null id,
// and the server keeps serving: drain()'s requests are still answered.
TEST(LspBadInput, OversizedFrameIsSkipped) {
    LspClient client;
    client.initialize();
    const size_t length = (size_t{64} << 20) + 1;
    client.send_raw("Content-Length: " + std::to_string(length) + "\r\n\r\n");
    const std::string chunk(1 << 20, ' ');
    for (size_t sent = 0; sent < length;) {
        size_t n = std::min(chunk.size(), length - sent);
        client.send_raw(std::string_view(chunk).substr(0, n));
        sent += n;
    }
    std::vector<Json> seen = client.drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["error"]["code"], -32700);
    EXPECT_EQ(seen[0]["id"], nullptr);
}

TEST(LspBadInput, NextFrameIsFoundAfterAShortOrGarbledLength) {
    // A length shorter than its body (the shutdown with id 9 is never served), a length too large
    // for any integer, and a 4,000,000,000-byte length with no body. Each costs one parse error,
    // and the next frame is still found.
    for (std::string bad :
         {std::string("Content-Length: 5\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"shutdown\"}"),
          std::string("Content-Length: 99999999999999999999999\r\n\r\n{\"jsonrpc\":\"2.0\"}"),
          std::string("Content-Length: 4000000000\r\n\r\n")}) {
        LspClient client;
        client.initialize();
        client.send_raw(bad);
        // With the 4,000,000,000-byte length the server does not wait for that many bytes: this
        // request, sent right after the header, is still answered.
        Json symbols = client.call("textDocument/documentSymbol", text_document(URI));
        EXPECT_EQ(symbols["result"], Json::array()) << bad;
        // Exactly one message was queued before the answers: the parse error.
        std::vector<Json> before = client.drain();
        ASSERT_EQ(before.size(), 1u) << bad;
        EXPECT_EQ(before[0]["error"]["code"], -32700) << bad;
    }
}

// Input that ends halfway through a body ends the server with status 0.
TEST(LspBadInput, InputClosedInsideAMessage) {
    LspClient client;
    client.initialize();
    client.send_raw("Content-Length: 100\r\n\r\n{\"jsonrpc\":");
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST(LspCancel, CancelledRequestGetsOnlyTheCancelAnswer) {
    LspClient client;
    client.initialize();
    // The document does not parse, so formatting fails and logs, which gives the cancel time to
    // arrive.
    client.open(URI, "BEGIN { printf( }");
    client.notification("textDocument/publishDiagnostics");
    // Formatting a broken document waits on its log message; the cancel comes in the same write.
    const int id = 77;
    // The request and both cancels go in one write. The cancel for id 999, which was never sent,
    // gets no answer.
    client.send_raw(LspClient::frame(LspClient::request_message(id, "textDocument/formatting", text_document(URI))) +
                    LspClient::frame(LspClient::notification_message("$/cancelRequest", {{"id", id}})) +
                    LspClient::frame(LspClient::notification_message("$/cancelRequest", {{"id", 999}})));
    std::vector<Json> seen = client.drain();
    std::vector<Json> answers;
    for (const auto& m : seen) {
        if (m.contains("id") && m["id"] == id) answers.push_back(m);
    }
    // Id 77 is answered exactly once, with the cancel error, and never with the formatting result
    // as well.
    ASSERT_EQ(answers.size(), 1u) << Json(seen).dump();
    EXPECT_EQ(answers[0]["error"], (Json{{"code", -32800}, {"message", "Request cancelled"}}));

    // A request that has already been answered is not affected by a late cancel.
    Json symbols = client.call("textDocument/documentSymbol", text_document(URI));
    // A cancel for a request that has already been answered is ignored without any reply.
    client.notify("$/cancelRequest", {{"id", symbols["id"]}});
    EXPECT_TRUE(client.drain().empty());
}

}  // namespace
}  // namespace olvex::testing
