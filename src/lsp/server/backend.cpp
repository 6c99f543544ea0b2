/*
 * Implements the Backend's small helpers: the Client's two notifications sent through the
 * connection, the construction of the four stores with their poison messages, reads of a
 * document's snapshot, trust flag and staleness, and the choice of analysed documents that belong
 * to a program. Each helper takes one store's lock for a single step and returns what it read, so
 * no lock outlives the call.
 */
#include "lsp/server/backend.hpp"

#include "lsp/server/connection.hpp"
#include "platform/jsonrpc.hpp"
#include "platform/uri.hpp"
#include "protocol/protocol_json.hpp"

namespace olvex::lsp {

asio::awaitable<void> Client::publish_diagnostics(protocol::PublishDiagnosticsParams params) {
    auto sending = connection_.notify("textDocument/publishDiagnostics", protocol::to_json(params));
    co_await std::move(sending);
}

asio::awaitable<void> Client::log_message(protocol::MessageType type, std::string message) {
    protocol::LogMessageParams params{type, std::move(message)};
    auto sending = connection_.notify("window/logMessage", protocol::to_json(params));
    co_await std::move(sending);
}

Backend::Backend(std::shared_ptr<Client> client_handle, asio::thread_pool::executor_type blocking_pool)
    : client(std::move(client_handle)),
      documents(std::make_shared<Store<DocumentStore>>(DOCUMENTS_POISONED)),
      state(std::make_shared<Store<ServerState>>(STATE_POISONED)),
      workspace(std::make_shared<Store<WorkspaceIndex>>(WORKSPACE_POISONED)),
      kernel_cache(std::make_shared<Store<KernelMetadataCache>>(KERNEL_CACHE_POISONED)),
      blocking(std::move(blocking_pool)),
      scheduler(blocking) {}

SnapshotPtr Backend::open_snapshot(const std::string& uri) const {
    auto store = documents->lock();
    auto it = store->docs.find(uri);
    return it == store->docs.end() ? nullptr : it->second;
}

bool Backend::is_trusted() const { return state->lock()->trusted; }

void Backend::mark_stale(const std::string& uri) {
    // The scheduler is asked before the document store is locked. A URI that is neither being
    // analysed nor stored gains no stale entry, so an unknown or closed document is never marked.
    const bool analysing = scheduler.lose_change(uri);
    auto store = documents->lock();
    if (analysing || store->docs.count(uri)) store->stale.insert(uri);
}

bool Backend::is_stale(const std::string& uri) const { return documents->lock()->stale.count(uri) > 0; }

std::vector<std::string> Backend::joined_programs(const std::string& uri,
                                                  const std::vector<std::string>& others) const {
    auto w = workspace->lock();
    // Before the first scan a program is its document alone.
    if (!w->scanned) return {};
    auto joined = w->joined_to(uri);
    std::vector<std::string> out;
    for (const auto& other : others) {
        // `other` is kept when the index's member for it is among the joined scripts, or when a
        // joined script imports anything and the index has no snapshot of `other` yet, since that
        // import may name it.
        if (joined.scripts.count(w->member(other)) || (joined.imports && !w->snapshot(other))) out.push_back(other);
    }
    return out;
}

void Backend::lost_message(std::string_view head, std::string_view tail) {
    // A skipped body keeps only its head and tail, so each key is looked up in the head first and
    // then in the tail.
    auto member = [&](std::string_view key) {
        auto value = jsonrpc::find_string_member(head, key);
        return value ? value : jsonrpc::find_string_member(tail, key);
    };
    if (member("method") != "textDocument/didChange") return;
    // The URI is normalised so that it matches the keys under which documents are stored.
    if (auto uri = member("uri")) mark_stale(uri::normalize(*uri));
}

asio::awaitable<std::nullptr_t> Backend::shutdown(protocol::ShutdownParams) { co_return nullptr; }

}  // namespace olvex::lsp
