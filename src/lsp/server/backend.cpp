#include "lsp/server/backend.hpp"

#include <asio/post.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
      blocking(std::move(blocking_pool)) {}

SnapshotPtr Backend::open_snapshot(const std::string& uri) const {
    auto store = documents->lock();
    auto it = store->docs.find(uri);
    return it == store->docs.end() ? nullptr : it->second;
}

bool Backend::is_trusted() const { return state->lock()->trusted; }

void Backend::mark_stale(const std::string& uri) {
    // What is being analysed was sent before the lost change: storing it does not catch up.
    auto running = analyses.find(uri);
    if (running != analyses.end()) running->second.after_lost_change = false;
    stop_formattings(uri);
    auto store = documents->lock();
    if (running != analyses.end() || store->docs.count(uri)) store->stale.insert(uri);
}

void Backend::stop_formattings(const std::string& uri) {
    auto [begin, end] = formattings.equal_range(uri);
    for (auto it = begin; it != end; ++it) it->second->store(true);
}

bool Backend::is_stale(const std::string& uri) const { return documents->lock()->stale.count(uri) > 0; }

void Backend::release(SnapshotPtr snapshot, bool give_back) const {
    constexpr size_t LARGE_SNAPSHOT_BYTES = size_t{256} << 10;
    if (!snapshot || snapshot.use_count() > 1 || snapshot->text->size() < LARGE_SNAPSHOT_BYTES) return;
    asio::post(blocking, [snapshot = std::move(snapshot), give_back]() mutable {
        snapshot.reset();
#if defined(__GLIBC__)
        if (give_back) malloc_trim(0);
#endif
    });
}

void Backend::lost_message(std::string_view head, std::string_view tail) {
    auto member = [&](std::string_view key) {
        auto value = jsonrpc::find_string_member(head, key);
        return value ? value : jsonrpc::find_string_member(tail, key);
    };
    if (member("method") != "textDocument/didChange") return;
    if (auto uri = member("uri")) mark_stale(uri::normalize(*uri));
}

asio::awaitable<std::nullptr_t> Backend::shutdown(protocol::ShutdownParams) { co_return nullptr; }

}  // namespace olvex::lsp
