#pragma once
// Parameters and results of the protocol methods the server handles, and of the two
// notifications it sends, as plain structs. Their JSON form is in protocol/protocol_json.hpp.
// URIs are kept in their normalized serialization (the form the server uses as keys).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/protocol.hpp"

namespace olvex::protocol {

struct TextDocumentIdentifier {
    std::string uri;
};

struct VersionedTextDocumentIdentifier {
    std::string uri;
    int32_t version = 0;
};

// The version is written as null when absent (a script taken from disk).
struct OptionalVersionedTextDocumentIdentifier {
    std::string uri;
    std::optional<int32_t> version;
    bool operator==(const OptionalVersionedTextDocumentIdentifier&) const = default;
};

struct TextDocumentItem {
    std::string uri;
    int32_t version = 0;
    std::string text;
};

struct TextDocumentPositionParams {
    TextDocumentIdentifier text_document;
    Position position;
};

struct WorkspaceFolder {
    std::string uri;
};

// One setting as the client sent it: a boolean or a string is kept, of any other value only
// that it stands there (no client value is copied whole: it may nest without bound).
struct SettingValue {
    enum class Kind { Missing, Boolean, String, Other };
    Kind kind = Kind::Missing;
    bool boolean = false;
    std::string text;
    bool operator==(const SettingValue&) const = default;
};

// What the server reads of a client's settings (initializationOptions, or the settings of
// workspace/didChangeConfiguration): each key from the "olvex" object when that object holds
// it, else from the top level. The nested value decides even when its type is wrong.
struct ClientSettings {
    SettingValue trusted;
    SettingValue config_path;
    bool operator==(const ClientSettings&) const = default;
};

struct InitializeParams {
    std::optional<std::vector<WorkspaceFolder>> workspace_folders;
    std::optional<std::string> root_uri;
    ClientSettings initialization_options;  // all missing when absent or null
    // capabilities.workspace.workspaceEdit.documentChanges
    std::optional<bool> document_changes;
};

struct TextDocumentSyncOptions {
    bool open_close = false;
    int change = 0;  // 1: the whole text on every change
    bool save = false;
};

struct CompletionOptions {
    std::vector<std::string> trigger_characters;
};

struct RenameOptions {
    bool prepare_provider = false;
};

struct WorkspaceFoldersServerCapabilities {
    bool supported = false;
    bool change_notifications = false;
};

struct ServerCapabilities {
    TextDocumentSyncOptions text_document_sync;
    bool hover_provider = false;
    CompletionOptions completion_provider;
    bool definition_provider = false;
    bool references_provider = false;
    bool document_highlight_provider = false;
    bool document_symbol_provider = false;
    bool document_formatting_provider = false;
    std::optional<RenameOptions> rename_provider;  // absent: no rename
    WorkspaceFoldersServerCapabilities workspace_folders;
};

struct ServerInfo {
    std::string name;
    std::string version;
};

struct InitializeResult {
    ServerCapabilities capabilities;
    ServerInfo server_info;
};

struct InitializedParams {};
struct ShutdownParams {};

struct DidOpenTextDocumentParams {
    TextDocumentItem text_document;
};

struct DidChangeTextDocumentParams {
    VersionedTextDocumentIdentifier text_document;
    // The last content change's text, the whole new document; none for an empty list.
    std::optional<std::string> text;
};

struct DidSaveTextDocumentParams {
    TextDocumentIdentifier text_document;
};

struct DidCloseTextDocumentParams {
    TextDocumentIdentifier text_document;
};

// The formatting options are not read.
struct DocumentFormattingParams {
    TextDocumentIdentifier text_document;
};

using HoverParams = TextDocumentPositionParams;
using DefinitionParams = TextDocumentPositionParams;
using DocumentHighlightParams = TextDocumentPositionParams;
using PrepareRenameParams = TextDocumentPositionParams;
// The completion context is not read.
using CompletionParams = TextDocumentPositionParams;

struct ReferenceParams {
    TextDocumentIdentifier text_document;
    Position position;
    bool include_declaration = false;
};

struct RenameParams {
    TextDocumentIdentifier text_document;
    Position position;
    std::string new_name;
};

struct DocumentSymbolParams {
    TextDocumentIdentifier text_document;
};

struct MarkupContent {
    std::string kind;  // "markdown" or "plaintext"
    std::string value;
    bool operator==(const MarkupContent&) const = default;
};

struct Hover {
    MarkupContent contents;
    std::optional<Range> range;
    bool operator==(const Hover&) const = default;
};

// Flat outline entries: detail, tags, deprecated and children are never sent.
struct DocumentSymbol {
    std::string name;
    SymbolKind kind = SymbolKind::Function;
    Range range;
    Range selection_range;
    bool operator==(const DocumentSymbol&) const = default;
};

// Written as null for no location, an object for one, an array for more.
struct DefinitionResponse {
    std::vector<Location> locations;
};

struct TextDocumentEdit {
    OptionalVersionedTextDocumentIdentifier text_document;
    std::vector<TextEdit> edits;
    bool operator==(const TextDocumentEdit&) const = default;
};

// Only documentChanges is ever sent.
struct WorkspaceEdit {
    std::vector<TextDocumentEdit> document_changes;
    bool operator==(const WorkspaceEdit&) const = default;
};

struct DidChangeConfigurationParams {
    ClientSettings settings;
};

struct WorkspaceFoldersChangeEvent {
    std::vector<WorkspaceFolder> added;
    std::vector<WorkspaceFolder> removed;
};

struct DidChangeWorkspaceFoldersParams {
    WorkspaceFoldersChangeEvent event;
};

struct FileEvent {
    std::string uri;
    int type = 0;  // 1 created, 2 changed, 3 deleted
};

struct DidChangeWatchedFilesParams {
    std::vector<FileEvent> changes;
};

struct PublishDiagnosticsParams {
    std::string uri;
    std::vector<Diagnostic> diagnostics;
    std::optional<int32_t> version;
};

enum class MessageType : int { Error = 1, Warning = 2, Info = 3, Log = 4 };

struct LogMessageParams {
    MessageType type = MessageType::Info;
    std::string message;
};

}  // namespace olvex::protocol
