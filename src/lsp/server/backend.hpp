#pragma once
// The server object: the client handle, the four shared stores, the scheduler, and one handler
// per protocol method. Handlers run as coroutines on the server loop's thread and get order and
// cancellation from the scheduler. Lock rules: a handler holds at most one store's lock at a
// time and never across a co_await; what it needs afterwards is copied out first. Only the
// loop's thread changes the stores; work on the pool gets immutable snapshots and views taken
// on that thread and takes no store's lock (the probe catalog's kernel cache aside, which its
// readers fill).
//
// g++ 12 destroys some temporaries of a co_await expression twice (arguments built in the
// expression, aggregates above all), so handlers build the awaitable first and await it after:
//     auto sending = client->log_message(type, "text " + detail);
//     co_await std::move(sending);

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lsp/program.hpp"
#include "lsp/server/document_store.hpp"
#include "lsp/server/kernel_cache.hpp"
#include "lsp/server/probe_catalog.hpp"
#include "lsp/server/scheduler.hpp"
#include "lsp/server/server_state.hpp"
#include "lsp/server/store.hpp"
#include "lsp/snapshot.hpp"
#include "lsp/symbols.hpp"
#include "lsp/workspace.hpp"
#include "platform/error.hpp"
#include "protocol/messages.hpp"
#include "protocol/protocol.hpp"

namespace olvex::lsp {

class Connection;

// Notifications to the editor.
class Client {
public:
    explicit Client(Connection& connection) : connection_(connection) {}

    asio::awaitable<void> publish_diagnostics(protocol::PublishDiagnosticsParams params);
    asio::awaitable<void> log_message(protocol::MessageType type, std::string message);

private:
    Connection& connection_;
};

// Why no edits are proposed for a stale document.
inline constexpr std::string_view STALE_DOCUMENT =
    "the document may be out of date: a change to it could not be read; edits wait for its next change";

class Backend {
public:
    Backend(std::shared_ptr<Client> client, asio::thread_pool::executor_type blocking);

    std::shared_ptr<Client> client;
    std::shared_ptr<Store<DocumentStore>> documents;
    std::shared_ptr<Store<ServerState>> state;
    std::shared_ptr<Store<WorkspaceIndex>> workspace;
    std::shared_ptr<Store<KernelMetadataCache>> kernel_cache;
    // The pool for work that blocks: the scheduler's, which the probe catalog's kernel tracing
    // reads share.
    asio::thread_pool::executor_type blocking;
    // Where the kernel's tracing files are read.
    KernelLoaders kernel_loaders;

    // The order of work: generations of documents, the queue of workspace updates, the wait
    // of a request, work on the pool and the release of large snapshots.
    Scheduler scheduler;
    // Of `others` (documents being analysed), those whose pending change can change an answer
    // about the program of `uri`: those joined to it through the import graph, and those not
    // known yet when a script joined to it imports anything (it may name theirs).
    std::vector<std::string> joined_programs(const std::string& uri, const std::vector<std::string>& others) const;

    // Updates of the workspace index from disk (the first scan, folder changes, saves, watched
    // files), in the order their notifications came; each reads and analyses on the pool, then
    // changes the index on the loop's thread.
    struct WorkspaceUpdate {
        std::optional<std::vector<std::filesystem::path>> rescan;  // a new scan of these roots
        std::vector<std::pair<std::string, bool>> scripts;         // read again (true) or forget, in order
    };
    asio::awaitable<void> update_workspace(WorkspaceUpdate update);

    // The snapshot of an open document, or null.
    SnapshotPtr open_snapshot(const std::string& uri) const;
    bool is_trusted() const;

    // A change to an open document (stored, or still being analysed) was lost, so the
    // editor's text may differ from ours: no edits are proposed for it until a version sent
    // after the lost change is stored.
    void mark_stale(const std::string& uri);
    bool is_stale(const std::string& uri) const;
    // A message that could not be read (see Connection::on_lost_message): when it was a change
    // of an open document, that document is stale.
    void lost_message(std::string_view head, std::string_view tail);

    // Life cycle and settings (initialize.cpp).
    asio::awaitable<protocol::InitializeResult> initialize(protocol::InitializeParams params);
    asio::awaitable<void> initialized(protocol::InitializedParams params);
    asio::awaitable<std::nullptr_t> shutdown(protocol::ShutdownParams params);
    asio::awaitable<void> did_change_configuration(protocol::DidChangeConfigurationParams params);

    // Documents and diagnostics (documents.cpp).
    asio::awaitable<void> did_open(protocol::DidOpenTextDocumentParams params);
    asio::awaitable<void> did_change(protocol::DidChangeTextDocumentParams params);
    asio::awaitable<void> did_save(protocol::DidSaveTextDocumentParams params);
    asio::awaitable<void> did_close(protocol::DidCloseTextDocumentParams params);
    // The only path by which an open document's snapshot changes.
    asio::awaitable<void> upsert(std::string uri, std::string text, int32_t version, bool require_existing);

    // Requests on one open document (document_requests.cpp).
    asio::awaitable<std::optional<std::vector<protocol::TextEdit>>> formatting(
        protocol::DocumentFormattingParams params);
    asio::awaitable<std::optional<protocol::Hover>> hover(protocol::HoverParams params);
    asio::awaitable<std::vector<protocol::DocumentSymbol>> document_symbol(protocol::DocumentSymbolParams params);

    // Scripts of programs (navigation.cpp). The open document's snapshot, else the workspace
    // index's; null for an unknown URI.
    SnapshotPtr effective_snapshot(const std::string& uri) const;
    // The scripts of every program that reaches `uri`, in URI order, each with its effective
    // snapshot. A file is never there under two URIs through its disk snapshots: an open
    // document stands for its file, and of disk snapshots of one file only the first counts.
    std::vector<ProgramScript> program_scripts(const std::string& uri) const;
    // The uses of a global target over those scripts, by script in URI order, then in the
    // symbol index's order; scripts with a syntax error contribute nothing.
    std::vector<GlobalOccurrenceRecord> global_occurrences(const std::string& uri,
                                                           const symbols::GlobalTarget& target) const;

    // Navigation (navigation.cpp).
    asio::awaitable<protocol::DefinitionResponse> goto_definition(protocol::DefinitionParams params);
    asio::awaitable<std::vector<protocol::Location>> references(protocol::ReferenceParams params);
    asio::awaitable<std::vector<protocol::DocumentHighlight>> document_highlight(
        protocol::DocumentHighlightParams params);

    // Rename (rename.cpp); an error is answered as invalid parameters with its message.
    asio::awaitable<std::optional<protocol::Range>> prepare_rename(protocol::PrepareRenameParams params);
    asio::awaitable<Result<std::optional<protocol::WorkspaceEdit>>> rename(protocol::RenameParams params);

    // Completion (completion_handler.cpp).
    asio::awaitable<protocol::CompletionList> completion(protocol::CompletionParams params);

    // Workspace folders and watched files (workspace_notifications.cpp).
    asio::awaitable<void> did_change_workspace_folders(protocol::DidChangeWorkspaceFoldersParams params);
    asio::awaitable<void> did_change_watched_files(protocol::DidChangeWatchedFilesParams params);
};

}  // namespace olvex::lsp
