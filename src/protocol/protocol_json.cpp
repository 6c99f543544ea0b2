/*
 * Converts between the protocol structs and JSON. The strict readers are built from at, at_index
 * and the as_* value readers, which throw ShapeError at the first fault; each enclosing at or
 * at_index prefixes its key or index to the error's path as it unwinds, and from_json turns the
 * error into a Result error naming that path. Initialize parameters, settings and
 * text_document_uri are read leniently and never throw. Most replies go through nlohmann values;
 * document symbols also have a direct text writer, append_json_text, whose length json_text_size
 * predicts.
 */
#include "protocol/protocol_json.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/uri.hpp"
#include "platform/utf8.hpp"

namespace olvex::protocol {

namespace {

// A parameter of the wrong shape, thrown where it is found and caught by from_json. The path
// to it is built while the error leaves the readers of the members around it.
struct ShapeError {
    std::string path;  // "textDocument.uri", "contentChanges[2].text"; empty for the parameters
    std::string problem;
};

// An index segment joins with no dot, a key with one. Example: "text" under "[2]" gives
// "[2].text", and that under "contentChanges" gives "contentChanges[2].text".
void add_outer(ShapeError& e, std::string_view outer) {
    const bool index = !e.path.empty() && e.path.front() == '[';
    e.path = std::string(outer) + (e.path.empty() || index ? "" : ".") + e.path;
}

// Reads the member `key` of `obj` with `read_value`; a fault inside is placed under the key.
template <class F>
decltype(auto) at(const Json& obj, const char* key, F&& read_value) {
    // The shape check comes first, so a non-object reports "must be an object" with an empty path,
    // and the caller's key is then prefixed to it.
    if (!obj.is_object()) throw ShapeError{"", "must be an object"};
    auto it = obj.find(key);
    if (it == obj.end()) throw ShapeError{key, "is missing"};
    // The error is caught by reference and rethrown with a bare throw, so the path added here
    // survives into the outer handlers.
    try {
        return read_value(*it);
    } catch (ShapeError& e) {
        add_outer(e, key);
        throw;
    }
}

const Json& as_list(const Json& j) {
    if (!j.is_array()) throw ShapeError{"", "must be a list"};
    return j;
}

// Reads element `i` of the list `list` with `read_value`; a fault inside is placed under it.
template <class F>
decltype(auto) at_index(const Json& list, size_t i, F&& read_value) {
    // The callers check the list shape and keep i below size() before calling here, so the element
    // exists.
    try {
        return read_value(list[i]);
    } catch (ShapeError& e) {
        add_outer(e, "[" + std::to_string(i) + "]");
        throw;
    }
}

std::string as_string(const Json& j) {
    if (!j.is_string()) throw ShapeError{"", "must be a string"};
    return j.get<std::string>();
}

bool as_bool(const Json& j) {
    if (!j.is_boolean()) throw ShapeError{"", "must be a boolean"};
    return j.get<bool>();
}

// Only JSON integers pass, so 1.0 is rejected. An unsigned value is compared with hi before it is
// cast, so a value above INT64_MAX cannot wrap to a negative. Example for as_uint32: -1 fails the
// lo check, and 4294967296 fails the unsigned check.
int64_t as_integer(const Json& j, int64_t lo, int64_t hi) {
    bool ok = j.is_number_integer();
    int64_t v = 0;
    if (ok && j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        ok = u <= static_cast<uint64_t>(hi);
        v = static_cast<int64_t>(u);
    } else if (ok) {
        v = j.get<int64_t>();
    }
    if (!ok || v < lo || v > hi) throw ShapeError{"", "is not an integer in range"};
    return v;
}

int32_t as_int32(const Json& j) {
    return static_cast<int32_t>(
        as_integer(j, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint32_t as_uint32(const Json& j) {
    return static_cast<uint32_t>(as_integer(j, 0, std::numeric_limits<uint32_t>::max()));
}

// Every URI read strictly is normalized here, so it matches the form the server uses as keys.
std::string as_uri(const Json& j) { return uri::normalize(as_string(j)); }

// The readers call one another across record types, so they are declared before any is defined.
void read(const Json& j, Position& p);
void read(const Json& j, TextDocumentIdentifier& id);
void read(const Json& j, VersionedTextDocumentIdentifier& id);
void read(const Json& j, TextDocumentItem& item);
void read(const Json& j, WorkspaceFolder& f);
void read(const Json& j, std::vector<WorkspaceFolder>& folders);
void read(const Json& j, WorkspaceFoldersChangeEvent& e);
void read(const Json& j, FileEvent& e);

// The reader of a record type as a value reader for at().
template <class T>
auto into(T& out) {
    // The lambda returns nothing, so at() used with into() also returns nothing; the record is
    // filled in place through the captured reference.
    return [&out](const Json& j) { read(j, out); };
}

void read(const Json& j, Position& p) {
    // Members are read in order, so when both are faulty, line is the one reported.
    p.line = at(j, "line", as_uint32);
    p.character = at(j, "character", as_uint32);
}

void read(const Json& j, Range& r) {
    at(j, "start", into(r.start));
    at(j, "end", into(r.end));
}

void read(const Json& j, TextDocumentIdentifier& id) { id.uri = at(j, "uri", as_uri); }

void read(const Json& j, VersionedTextDocumentIdentifier& id) {
    id.uri = at(j, "uri", as_uri);
    id.version = at(j, "version", as_int32);
}

// The language identifier is not read: a client may leave it out or send null.
void read(const Json& j, TextDocumentItem& item) {
    item.uri = at(j, "uri", as_uri);
    item.version = at(j, "version", as_int32);
    item.text = at(j, "text", as_string);
}

void read(const Json& j, TextDocumentPositionParams& p) {
    at(j, "textDocument", into(p.text_document));
    at(j, "position", into(p.position));
}

// A folder's name is not read.
void read(const Json& j, WorkspaceFolder& f) { f.uri = at(j, "uri", as_uri); }

void read(const Json& j, std::vector<WorkspaceFolder>& folders) {
    // Each folder is appended before it is read; on a fault the partial list does not matter,
    // because from_json then returns an error instead of the struct.
    as_list(j);
    for (size_t i = 0; i < j.size(); ++i) at_index(j, i, into(folders.emplace_back()));
}

// The member of an object, or none when either is missing or null.
const Json* lenient_member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    // A null member counts as missing here, unlike in at(), which passes null on to the value
    // reader.
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// initialize never fails: whatever has the wrong type counts as absent, so the client still
// gets a working server with the defaults.
void read(const Json& j, InitializeParams& p) {
    // A workspaceFolders array makes the optional present even if it ends up empty, which differs
    // from no array at all.
    if (const Json* folders = lenient_member(j, "workspaceFolders"); folders && folders->is_array()) {
        auto& out = p.workspace_folders.emplace();
        for (const Json& folder : *folders) {
            // A folder without a usable URI is skipped like one that names no local path.
            if (const Json* uri = lenient_member(folder, "uri"); uri && uri->is_string())
                out.push_back({uri::normalize(uri->get<std::string>())});
        }
    }
    if (const Json* root = lenient_member(j, "rootUri"); root && root->is_string())
        p.root_uri = uri::normalize(root->get<std::string>());
    // A non-object value goes to read_settings, which then reports every setting as Missing.
    if (const Json* options = lenient_member(j, "initializationOptions"))
        p.initialization_options = read_settings(*options);
    // Each step of the capabilities chain yields null once a link is missing, null or not an
    // object, so document_changes stays unset.
    const Json* caps = lenient_member(j, "capabilities");
    const Json* workspace = caps ? lenient_member(*caps, "workspace") : nullptr;
    const Json* edit = workspace ? lenient_member(*workspace, "workspaceEdit") : nullptr;
    const Json* changes = edit ? lenient_member(*edit, "documentChanges") : nullptr;
    if (changes && changes->is_boolean()) p.document_changes = changes->get<bool>();
}

void read(const Json&, InitializedParams&) {}
void read(const Json&, ShutdownParams&) {}

void read(const Json& j, DidOpenTextDocumentParams& p) { at(j, "textDocument", into(p.text_document)); }

// Every change carries the whole text, so only the last one is read, and only its text: the
// earlier changes and any range on the last are of no use.
void read(const Json& j, DidChangeTextDocumentParams& p) {
    at(j, "textDocument", into(p.text_document));
    at(j, "contentChanges", [&](const Json& changes) {
        // An empty list leaves text unset; otherwise only the last element is visited, and its
        // path reads as "contentChanges[n]".
        if (!as_list(changes).empty())
            p.text = at_index(changes, changes.size() - 1, [](const Json& c) { return at(c, "text", as_string); });
    });
}

// A text sent along with the save is not read.
void read(const Json& j, DidSaveTextDocumentParams& p) { at(j, "textDocument", into(p.text_document)); }

void read(const Json& j, DidCloseTextDocumentParams& p) { at(j, "textDocument", into(p.text_document)); }

void read(const Json& j, DocumentFormattingParams& p) { at(j, "textDocument", into(p.text_document)); }

void read(const Json& j, DocumentSymbolParams& p) { at(j, "textDocument", into(p.text_document)); }

void read(const Json& j, ReferenceParams& p) {
    at(j, "textDocument", into(p.text_document));
    at(j, "position", into(p.position));
    // Both context and its includeDeclaration are required; a missing context fails the whole
    // request.
    p.include_declaration = at(j, "context",
                               [](const Json& context) { return at(context, "includeDeclaration", as_bool); });
}

void read(const Json& j, RenameParams& p) {
    at(j, "textDocument", into(p.text_document));
    at(j, "position", into(p.position));
    p.new_name = at(j, "newName", as_string);
}

// The settings member must be present, but read_settings accepts any value, so a null or scalar
// gives all Missing settings rather than an error.
void read(const Json& j, DidChangeConfigurationParams& p) { p.settings = at(j, "settings", read_settings); }

void read(const Json& j, WorkspaceFoldersChangeEvent& e) {
    at(j, "added", into(e.added));
    at(j, "removed", into(e.removed));
}

void read(const Json& j, DidChangeWorkspaceFoldersParams& p) { at(j, "event", into(p.event)); }

void read(const Json& j, FileEvent& e) {
    e.uri = at(j, "uri", as_uri);
    e.type = at(j, "type", as_int32);
}

void read(const Json& j, DidChangeWatchedFilesParams& p) {
    at(j, "changes", [&](const Json& changes) {
        as_list(changes);
        for (size_t i = 0; i < changes.size(); ++i) at_index(changes, i, into(p.changes.emplace_back()));
    });
}

}  // namespace

// Never throws. Example: {"olvex":{"trusted":1},"trusted":true} gives trusted as Other, because
// the nested key is there; {"olvex":{},"trusted":true} gives Boolean true. An "olvex" that is not
// an object is ignored.
ClientSettings read_settings(const Json& value) {
    // The value of `key`: in the "olvex" object when that object holds it, else at the top.
    auto lookup = [&](const char* key) -> const Json* {
        if (!value.is_object()) return nullptr;
        // The nested object is searched first, and a key found there is returned whatever its
        // type, so the top level is not consulted.
        if (auto nested = value.find("olvex"); nested != value.end() && nested->is_object()) {
            if (auto it = nested->find(key); it != nested->end()) return &*it;
        }
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    auto read = [&](const char* key) {
        SettingValue out;
        const Json* v = lookup(key);
        if (!v) return out;
        if (v->is_boolean()) {
            out.kind = SettingValue::Kind::Boolean;
            out.boolean = v->get<bool>();
        } else if (v->is_string()) {
            out.kind = SettingValue::Kind::String;
            out.text = v->get_ref<const std::string&>();
        } else {
            // A JSON null that is present lands here as Other, not Missing; numbers, arrays and
            // objects do too, and nothing of them is copied.
            out.kind = SettingValue::Kind::Other;
        }
        return out;
    };
    return {read("trusted"), read("configPath")};
}

// Lenient like the initialize reader: a missing or null textDocument or a non-string uri gives
// none instead of an error.
std::optional<std::string> text_document_uri(const Json& params) {
    const Json* document = lenient_member(params, "textDocument");
    const Json* uri = document ? lenient_member(*document, "uri") : nullptr;
    if (!uri || !uri->is_string()) return std::nullopt;
    return uri::normalize(uri->get<std::string>());
}

template <class T>
Result<T> from_json(const Json& j) {
    // T is value-initialized so that members a reader does not touch keep their defaults.
    T out{};
    try {
        read(j, out);
    } catch (const ShapeError& e) {
        // An empty path means the parameters themselves were faulty. Example messages: "the
        // parameters must be an object" and "\"textDocument.uri\" is missing".
        return Error((e.path.empty() ? std::string("the parameters") : "\"" + e.path + "\"") + " " + e.problem);
    } catch (const nlohmann::json::exception& e) {
        // Exceptions from nlohmann itself are turned into errors too, carrying that library's
        // message.
        return Error(e.what());
    }
    return out;
}

// Only these types are instantiated, so other translation units can call from_json only for them.
template Result<Position> from_json(const Json&);
template Result<Range> from_json(const Json&);
template Result<TextDocumentPositionParams> from_json(const Json&);
template Result<InitializeParams> from_json(const Json&);
template Result<InitializedParams> from_json(const Json&);
template Result<ShutdownParams> from_json(const Json&);
template Result<DidOpenTextDocumentParams> from_json(const Json&);
template Result<DidChangeTextDocumentParams> from_json(const Json&);
template Result<DidSaveTextDocumentParams> from_json(const Json&);
template Result<DidCloseTextDocumentParams> from_json(const Json&);
template Result<DocumentFormattingParams> from_json(const Json&);
template Result<DocumentSymbolParams> from_json(const Json&);
template Result<ReferenceParams> from_json(const Json&);
template Result<RenameParams> from_json(const Json&);
template Result<DidChangeConfigurationParams> from_json(const Json&);
template Result<DidChangeWorkspaceFoldersParams> from_json(const Json&);
template Result<DidChangeWatchedFilesParams> from_json(const Json&);

namespace {

void write_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Plain ASCII goes over in runs.
        size_t run = i;
        // The run stops at a control character, a quote, a backslash or any non-ASCII byte; DEL
        // (0x7F) is copied as is.
        while (run < s.size()) {
            auto r = static_cast<unsigned char>(s[run]);
            if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            // Stops when the run reaches the end, so s[i] below is never read past the string.
            if (i == s.size()) break;
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Invalid UTF-8 is replaced, as the tree writer does.
            auto d = utf8::decode(s, i);
            if (d.valid) {
                out.append(s.substr(i, d.length));
            } else {
                out += "\xEF\xBF\xBD";
            }
            i += d.length;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

void write_number(std::string& out, long long v) {
    // 24 bytes hold any long long, sign included, so to_chars always has room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// Fixed key order with no spaces; json_text_size's RANGE template must match this text byte for
// byte.
void write_range(std::string& out, const Range& r) {
    out += R"({"start":{"line":)";
    write_number(out, r.start.line);
    out += R"(,"character":)";
    write_number(out, r.start.character);
    out += R"(},"end":{"line":)";
    write_number(out, r.end.line);
    out += R"(,"character":)";
    write_number(out, r.end.character);
    out += "}}";
}

}  // namespace

// Mirrors append_json_text: the brackets, n-1 commas, and for each symbol the entry template plus
// the name's bytes and the digits of every number. Example: one symbol named "f" of kind 12 whose
// ranges are all zero gives 2 + ENTRY + 1 + 2 + 2 * (RANGE + 4).
size_t json_text_size(const std::vector<DocumentSymbol>& symbols) {
    constexpr size_t ENTRY = std::string_view(R"({"name":"","kind":,"range":,"selectionRange":})").size();
    constexpr size_t RANGE =
        std::string_view(R"({"start":{"line":,"character":},"end":{"line":,"character":}})").size();
    auto digits = [](uint32_t v) {
        // Starts at 1 so that 0 counts as one digit.
        size_t n = 1;
        while (v >= 10) v /= 10, ++n;
        return n;
    };
    auto range = [&](const Range& r) {
        return RANGE + digits(r.start.line) + digits(r.start.character) + digits(r.end.line) + digits(r.end.character);
    };
    // The name is counted as its raw bytes, so the total equals the written length only when no
    // name needs escaping or replacement in write_string.
    size_t size = 2 + (symbols.empty() ? 0 : symbols.size() - 1);
    for (const auto& s : symbols) {
        size += ENTRY + s.name.size() + digits(static_cast<uint32_t>(s.kind)) + range(s.range) +
                range(s.selection_range);
    }
    return size;
}

void append_json_text(std::string& out, const std::vector<DocumentSymbol>& symbols) {
    out += '[';
    for (size_t i = 0; i < symbols.size(); ++i) {
        const auto& s = symbols[i];
        if (i > 0) out += ',';
        out += R"({"name":)";
        write_string(out, s.name);
        out += R"(,"kind":)";
        write_number(out, static_cast<int>(s.kind));
        out += R"(,"range":)";
        write_range(out, s.range);
        out += R"(,"selectionRange":)";
        write_range(out, s.selection_range);
        out += '}';
    }
    out += ']';
}

Json to_json(const Position& p) { return Json{{"line", p.line}, {"character", p.character}}; }

Json to_json(const Range& r) { return Json{{"start", to_json(r.start)}, {"end", to_json(r.end)}}; }

Json to_json(const Diagnostic& d) {
    Json out{{"range", to_json(d.range)}, {"severity", static_cast<int>(d.severity)}, {"message", d.message}};
    // An empty source is left out rather than sent as an empty string.
    if (!d.source.empty()) out["source"] = d.source;
    return out;
}

Json to_json(const Location& l) { return Json{{"uri", l.uri}, {"range", to_json(l.range)}}; }

Json to_json(const TextEdit& e) { return Json{{"range", to_json(e.range)}, {"newText", e.new_text}}; }

Json to_json(const DocumentHighlight& h) {
    return Json{{"range", to_json(h.range)}, {"kind", static_cast<int>(h.kind)}};
}

Json to_json(const Documentation& d) {
    switch (d.kind) {
    // A plain string is written as a bare JSON string; both markup kinds become an object with
    // kind and value.
    case Documentation::Kind::PlainString: return d.value;
    case Documentation::Kind::Markdown: return Json{{"kind", "markdown"}, {"value", d.value}};
    case Documentation::Kind::PlainText: return Json{{"kind", "plaintext"}, {"value", d.value}};
    }
    // Reached only for a kind value outside the enumerators, which is then written as a plain
    // string.
    return d.value;
}

Json to_json(const CompletionItem& item) {
    // Only the label is always written; each optional member is written only when set.
    Json out{{"label", item.label}};
    if (item.kind) out["kind"] = static_cast<int>(*item.kind);
    if (item.detail) out["detail"] = *item.detail;
    if (item.documentation) out["documentation"] = to_json(*item.documentation);
    if (item.deprecated) out["deprecated"] = *item.deprecated;
    if (item.sort_text) out["sortText"] = *item.sort_text;
    if (item.filter_text) out["filterText"] = *item.filter_text;
    if (item.text_edit) out["textEdit"] = to_json(*item.text_edit);
    return out;
}

Json to_json(const CompletionList& list) {
    return Json{{"isIncomplete", list.is_incomplete}, {"items", to_json(list.items)}};
}

Json to_json(const MarkupContent& m) { return Json{{"kind", m.kind}, {"value", m.value}}; }

Json to_json(const Hover& h) {
    Json out{{"contents", to_json(h.contents)}};
    if (h.range) out["range"] = to_json(*h.range);
    return out;
}

Json to_json(const DocumentSymbol& s) {
    return Json{{"name", s.name},
                {"kind", static_cast<int>(s.kind)},
                {"range", to_json(s.range)},
                {"selectionRange", to_json(s.selection_range)}};
}

Json to_json(const DefinitionResponse& r) {
    if (r.locations.empty()) return nullptr;
    if (r.locations.size() == 1) return to_json(r.locations.front());
    return to_json(r.locations);
}

Json to_json(const OptionalVersionedTextDocumentIdentifier& id) {
    // The version is written as an explicit null when absent instead of being left out, unlike in
    // publishDiagnostics.
    return Json{{"uri", id.uri}, {"version", id.version ? Json(*id.version) : Json(nullptr)}};
}

Json to_json(const TextDocumentEdit& e) {
    return Json{{"textDocument", to_json(e.text_document)}, {"edits", to_json(e.edits)}};
}

Json to_json(const WorkspaceEdit& e) { return Json{{"documentChanges", to_json(e.document_changes)}}; }

Json to_json(const ServerCapabilities& c) {
    const auto& sync = c.text_document_sync;
    // Each nested initializer list with string-keyed pairs builds a JSON object, so the tree
    // matches the capability nesting.
    Json out{
        {"textDocumentSync", {{"openClose", sync.open_close}, {"change", sync.change}, {"save", sync.save}}},
        {"hoverProvider", c.hover_provider},
        {"completionProvider", {{"triggerCharacters", c.completion_provider.trigger_characters}}},
        {"definitionProvider", c.definition_provider},
        {"referencesProvider", c.references_provider},
        {"documentHighlightProvider", c.document_highlight_provider},
        {"documentSymbolProvider", c.document_symbol_provider},
        {"documentFormattingProvider", c.document_formatting_provider},
        {"workspace",
         {{"workspaceFolders",
           {{"supported", c.workspace_folders.supported},
            {"changeNotifications", c.workspace_folders.change_notifications}}}}},
    };
    // Left out entirely when rename is not offered, so the client sees no rename capability.
    if (c.rename_provider) out["renameProvider"] = Json{{"prepareProvider", c.rename_provider->prepare_provider}};
    return out;
}

Json to_json(const InitializeResult& r) {
    return Json{{"capabilities", to_json(r.capabilities)},
                {"serverInfo", {{"name", r.server_info.name}, {"version", r.server_info.version}}}};
}

Json to_json(const PublishDiagnosticsParams& p) {
    Json out{{"uri", p.uri}, {"diagnostics", to_json(p.diagnostics)}};
    // Without a version the member is left out, not written as null.
    if (p.version) out["version"] = *p.version;
    return out;
}

Json to_json(const LogMessageParams& p) { return Json{{"type", static_cast<int>(p.type)}, {"message", p.message}}; }

}  // namespace olvex::protocol
