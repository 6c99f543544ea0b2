#include <tuple>

#include "lsp/server/backend.hpp"

namespace olvex::lsp {

asio::awaitable<void> Backend::did_open(protocol::DidOpenTextDocumentParams params) {
    auto& item = params.text_document;
    auto updating = upsert(std::move(item.uri), std::move(item.text), item.version, false);
    co_await std::move(updating);
}

asio::awaitable<void> Backend::did_change(protocol::DidChangeTextDocumentParams params) {
    if (!params.text) co_return;
    auto updating = upsert(std::move(params.text_document.uri), std::move(*params.text), params.text_document.version,
                           true);
    co_await std::move(updating);
}

asio::awaitable<void> Backend::did_save(protocol::DidSaveTextDocumentParams params) {
    if (!is_trusted()) co_return;
    auto updating = update_workspace({std::nullopt, {{std::move(params.text_document.uri), true}}});
    co_await std::move(updating);
}

asio::awaitable<void> Backend::did_close(protocol::DidCloseTextDocumentParams params) {
    const std::string& uri = params.text_document.uri;
    scheduler.close(uri);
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
    scheduler.release(std::move(closed), true);
    auto publishing = client->publish_diagnostics({uri, {}, std::nullopt});
    co_await std::move(publishing);
}

asio::awaitable<void> Backend::upsert(std::string uri, std::string text, int32_t version, bool require_existing) {
    // Released once the new version is stored, off this thread when large.
    SnapshotPtr previous = open_snapshot(uri);
    // Refuse stale versions and unknown documents before any analysis. A version still being
    // analysed counts as known: this one supersedes it (and opens the document if it did).
    if (const Scheduler::Change* running = scheduler.pending(uri)) {
        if (version <= running->version) co_return;
        require_existing = require_existing && running->require_existing;
    } else if (!previous ? require_existing : !(previous->version && *previous->version < version)) {
        co_return;
    }
    // A new generation: the analysis of an older text and formattings of the stored one stop.
    Scheduler::Ticket analysis = scheduler.analyse(uri, {version, require_existing, may_hold_import(text), true});
    // Always on the pool, whatever the size, so that the loop reads on: a newer version stops
    // this one, and requests on other documents are answered meanwhile.
    auto analysing = scheduler.run(analysis, [text = std::move(text), version](const std::atomic<bool>* stop) mutable {
        return DocumentSnapshot::analyze(std::move(text), version, stop);
    });
    auto result = co_await std::move(analysing);
    SnapshotPtr snapshot;
    std::vector<protocol::Diagnostic> diagnostics;
    if (result) std::tie(snapshot, diagnostics) = std::move(*result);
    auto change = scheduler.finish(analysis);
    if (!change) {
        // Superseded or closed after it ended: what it built is not kept.
        scheduler.release(std::move(snapshot), false);
        co_return;
    }
    if (!snapshot) co_return;
    {
        auto store = documents->lock();
        if (!store->insert(uri, snapshot, require_existing)) {
            scheduler.release(std::move(snapshot), false);
            co_return;
        }
        if (change->after_lost_change) store->stale.erase(uri);
    }
    workspace->lock()->store_open(uri, snapshot);
    scheduler.release(std::move(previous), false);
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
