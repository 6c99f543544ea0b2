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
    {
        auto store = documents->lock();
        store->docs.erase(uri);
        store->stale.erase(uri);
    }
    {
        auto w = workspace->lock();
        w->open.erase(uri);
        w->rebuild_graph();
    }
    auto publishing = client->publish_diagnostics({uri, {}, std::nullopt});
    co_await std::move(publishing);
}

asio::awaitable<void> Backend::upsert(std::string uri, std::string text, int32_t version, bool require_existing) {
    // Held until the new diagnostics are out, so that freeing the old version's tree does not
    // delay them.
    SnapshotPtr previous;
    {
        // Refuse stale versions and unknown documents before any analysis.
        auto store = documents->lock();
        auto it = store->docs.find(uri);
        if (it == store->docs.end() ? require_existing : !(it->second->version && *it->second->version < version))
            co_return;
        if (it != store->docs.end()) previous = it->second;
    }
    auto [snapshot, diagnostics] = DocumentSnapshot::analyze(std::move(text), version);
    if (!documents->lock()->insert(uri, snapshot, require_existing)) co_return;
    {
        auto w = workspace->lock();
        w->open[uri] = snapshot;
        w->rebuild_graph();
    }
    // A later version may have been stored meanwhile; its own update publishes then.
    auto current = doc(uri);
    if (!current || current->version != version) co_return;
    auto publishing = client->publish_diagnostics({std::move(uri), std::move(diagnostics), version});
    co_await std::move(publishing);
}

}  // namespace olvex::lsp
