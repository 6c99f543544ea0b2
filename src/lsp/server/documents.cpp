#include <tuple>

#include "lsp/server/backend.hpp"
#include "lsp/server/blocking.hpp"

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
    if (auto running = analyses.find(uri); running != analyses.end()) {
        running->second.cancelled->store(true);
        analyses.erase(running);
    }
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

asio::awaitable<void> Backend::analysed(const std::string& uri) {
    for (auto running = analyses.find(uri); running != analyses.end(); running = analyses.find(uri)) {
        auto ended = running->second.ended;
        asio::error_code ec;
        co_await ended->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> Backend::all_analysed() {
    std::vector<std::pair<std::string, std::shared_ptr<asio::steady_timer>>> running;
    for (const auto& [uri, analysis] : analyses) running.emplace_back(uri, analysis.ended);
    for (const auto& [uri, ended] : running) {
        // One that ended meanwhile has stored its snapshot already (or given way to a newer one).
        auto it = analyses.find(uri);
        if (it == analyses.end() || it->second.ended != ended) continue;
        asio::error_code ec;
        co_await ended->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> Backend::upsert(std::string uri, std::string text, int32_t version, bool require_existing) {
    // Released once the new version is stored, off this thread when large.
    SnapshotPtr previous = open_snapshot(uri);
    // Refuse stale versions and unknown documents before any analysis. A version still being
    // analysed counts as known: this one supersedes it (and opens the document if it did).
    if (auto running = analyses.find(uri); running != analyses.end()) {
        if (version <= running->second.version) co_return;
        running->second.cancelled->store(true);
        require_existing = require_existing && running->second.require_existing;
    } else if (!previous ? require_existing : !(previous->version && *previous->version < version)) {
        co_return;
    }
    // Edits computed on an older text would not fit this one.
    stop_formattings(uri);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    analyses[uri] = {version, require_existing, cancelled, ended};
    // However this update ends, requests waiting for it go on, and an abandoned analysis stops.
    struct Ended {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<asio::steady_timer> ended;
        ~Ended() {
            cancelled->store(true);
            ended->cancel();
        }
    } wake{cancelled, ended};
    // Always on the pool, whatever the size, so that the loop reads on: a newer version cancels
    // this one, and requests on other documents are answered meanwhile.
    auto analysing = run_blocking(blocking, [text = std::move(text), version, cancelled]() mutable {
        return DocumentSnapshot::analyze(std::move(text), version, cancelled.get());
    });
    auto result = co_await std::move(analysing);
    SnapshotPtr snapshot;
    std::vector<protocol::Diagnostic> diagnostics;
    if (result) std::tie(snapshot, diagnostics) = std::move(*result);
    auto running = analyses.find(uri);
    if (running == analyses.end() || running->second.cancelled != cancelled) {
        // Superseded or closed after it ended: what it built is not kept.
        release(std::move(snapshot), false);
        co_return;
    }
    const bool catches_up = running->second.after_lost_change;
    analyses.erase(running);
    if (!snapshot) co_return;
    {
        auto store = documents->lock();
        if (!store->insert(uri, snapshot, require_existing)) {
            release(std::move(snapshot), false);
            co_return;
        }
        if (catches_up) store->stale.erase(uri);
    }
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
