#include "lsp/server/backend.hpp"

namespace olvex::lsp {

asio::awaitable<void> Backend::did_open(protocol::DidOpenTextDocumentParams params) {
    auto& item = params.text_document;
    auto updating = upsert(std::move(item.uri), std::move(item.text), item.version, false);
    co_await std::move(updating);
}

asio::awaitable<void> Backend::did_change(protocol::DidChangeTextDocumentParams params) {
    if (!params.text) co_return;
    auto updating = upsert(std::move(params.text_document.uri), std::move(*params.text), params.text_document.version, true);
    co_await std::move(updating);
}

asio::awaitable<void> Backend::did_save(protocol::DidSaveTextDocumentParams params) {
    if (!is_trusted()) co_return;
    auto w = workspace->lock();
    w->refresh(params.text_document.uri);
}

asio::awaitable<void> Backend::did_close(protocol::DidCloseTextDocumentParams params) {
    const std::string& uri = params.text_document.uri;
    SnapshotPtr closed;
    {
        auto store = documents->lock();
        if (auto it = store->docs.find(uri); it != store->docs.end()) {
            closed = std::move(it->second);
            store->docs.erase(it);
        }
        store->stale.erase(uri);
    }
    {
        auto w = workspace->lock();
        w->open.erase(uri);
        w->rebuild_graph();
    }
    release(std::move(closed), true);
    auto publishing = client->publish_diagnostics({uri, {}, std::nullopt});
    co_await std::move(publishing);
}

asio::awaitable<void> Backend::upsert(std::string uri, std::string text, int32_t version, bool require_existing) {
    // Released once the new version is stored, off this thread when large.
    SnapshotPtr previous;
    {
        // Refuse stale versions and unknown documents before any analysis.
        auto store = documents->lock();
        auto it = store->docs.find(uri);
        if (it == store->docs.end() ? require_existing : !(it->second->version && *it->second->version < version))
            co_return;
        if (it != store->docs.end()) previous = it->second;
    }
    auto analysed = DocumentSnapshot::analyze(std::move(text), version);
    SnapshotPtr snapshot = std::move(analysed.first);
    std::vector<protocol::Diagnostic> diagnostics = std::move(analysed.second);
    if (!documents->lock()->insert(uri, snapshot, require_existing)) co_return;
    {
        auto w = workspace->lock();
        w->open[uri] = snapshot;
        w->rebuild_graph();
    }
    release(std::move(previous), false);
    // A later version may have been stored meanwhile; its own update publishes then.
    const bool current = [&] {
        auto stored = open_snapshot(uri);
        return stored && stored->version == version;
    }();
    // The stores hold the snapshot now; this update must not keep it alive across the send,
    // or a close arriving meanwhile could not free it.
    snapshot.reset();
    if (!current) co_return;
    auto publishing = client->publish_diagnostics({std::move(uri), std::move(diagnostics), version});
    co_await std::move(publishing);
}

}  // namespace olvex::lsp
