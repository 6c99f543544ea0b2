#pragma once
// JSON form of the protocol structs: a writer per result type and a strict reader per
// parameter type. Readers accept extra members, refuse missing or mistyped ones, and put
// every URI into its normalized serialization.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "protocol/messages.hpp"
#include "protocol/protocol.hpp"

namespace olvex::protocol {

using Json = nlohmann::json;

Json to_json(const Position& p);
Json to_json(const Range& r);
Json to_json(const Diagnostic& d);
Json to_json(const Location& l);
Json to_json(const TextEdit& e);
Json to_json(const DocumentHighlight& h);
Json to_json(const Documentation& d);
Json to_json(const CompletionItem& item);
Json to_json(const CompletionList& list);
Json to_json(const MarkupContent& m);
Json to_json(const Hover& h);
Json to_json(const DocumentSymbol& s);
Json to_json(const DefinitionResponse& r);
Json to_json(const OptionalVersionedTextDocumentIdentifier& id);
Json to_json(const TextDocumentEdit& e);
Json to_json(const WorkspaceEdit& e);
Json to_json(const ServerCapabilities& c);
Json to_json(const InitializeResult& r);
Json to_json(const PublishDiagnosticsParams& p);
Json to_json(const LogMessageParams& p);
inline Json to_json(const Json& j) { return j; }

template <class T>
Json to_json(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

template <class T>
Json to_json(const std::optional<T>& value) {
    return value ? to_json(*value) : Json(nullptr);
}

// The same JSON as to_json, appended to `out` as text: an outline of a large script has
// thousands of entries, and building a JSON tree for them costs more than the outline itself.
// Also its length (exact unless names need escapes).
void append_json_text(std::string& out, const std::vector<DocumentSymbol>& symbols);
size_t json_text_size(const std::vector<DocumentSymbol>& symbols);

// The normalized textDocument.uri of parameters that may be malformed elsewhere; none when
// that member itself is missing or not a string.
std::optional<std::string> text_document_uri(const Json& params);

// The settings the server reads from a client's value, key by key (see ClientSettings).
ClientSettings read_settings(const Json& value);

// Reads a parameter record; the error names the member that is missing or of the wrong type.
// Defined for every parameter type of protocol/messages.hpp and for Position and Range.
template <class T>
Result<T> from_json(const Json& j);

}  // namespace olvex::protocol
