// Workspace folder and watched-file notifications keep the workspace index in step with the
// client's workspace; both act only in a trusted workspace and never touch open documents.
#include <algorithm>

#include "lsp/server/backend.hpp"
#include "platform/paths.hpp"
#include "platform/uri.hpp"

namespace olvex::lsp {

namespace {

enum FileChangeType : int { CREATED = 1, CHANGED = 2, DELETED = 3 };

// What an update read from disk, for the loop's thread to put into the index.
struct UpdateRead {
    std::optional<WorkspaceIndex::Scan> scan;
    std::vector<std::pair<std::string, std::optional<SnapshotPtr>>> scripts;
};

}  // namespace

asio::awaitable<void> Backend::update_workspace(WorkspaceUpdate update) {
    // However it ends (the exit cancels it), the next update may go once the ticket goes.
    Scheduler::Ticket ticket = scheduler.queue_update();
    // Its turn comes after every update queued before it, which may change the roots.
    auto waiting = scheduler.turn(ticket);
    co_await std::move(waiting);

    std::vector<std::filesystem::path> roots;
    gitconfig::Environment environment;
    workspace::ScanLimits limits;
    {
        auto w = workspace->lock();
        roots = w->roots;
        environment = w->environment;
        limits = w->limits;
    }
    // The ticket's flag is set when the update is cancelled (the exit): the scan stops then.
    auto reading = scheduler.run(ticket, [update = std::move(update), roots = std::move(roots),
                                          environment = std::move(environment), limits](const std::atomic<bool>* stop) {
        UpdateRead read;
        if (update.rescan) read.scan = WorkspaceIndex::read_roots(*update.rescan, environment, limits, stop);
        for (const auto& [uri, again] : update.scripts)
            read.scripts.emplace_back(uri, again ? WorkspaceIndex::read_script(roots, uri) : SnapshotPtr());
        return read;
    });
    auto read = co_await std::move(reading);
    if (!read) co_return;
    std::vector<std::filesystem::path> oversized;
    if (read->scan) oversized = std::move(read->scan->oversized_ignore_files);

    // What the index lets go is freed on the pool: the trees of large scripts take long to free.
    std::vector<SnapshotPtr> replaced;
    {
        auto w = workspace->lock();
        if (read->scan) {
            for (auto& [uri, snapshot] : w->install(std::move(*read->scan))) replaced.push_back(std::move(snapshot));
        }
        // A URI that names no file of the workspace changes nothing, the graph included.
        bool stored = false;
        for (auto& [uri, snapshot] : read->scripts) {
            if (!snapshot) continue;
            replaced.push_back(w->store_script(uri, std::move(*snapshot)));
            stored = true;
        }
        if (stored) w->rebuild_graph();
    }
    scheduler.release(std::move(replaced), false);
    for (const auto& path : oversized) {
        auto logging = client->log_message(protocol::MessageType::Warning,
                                           "ignore file " + paths::shown(path) + " is larger than 1 MiB: not applied");
        co_await std::move(logging);
    }
}

asio::awaitable<void> Backend::did_change_workspace_folders(protocol::DidChangeWorkspaceFoldersParams params) {
    if (!is_trusted()) co_return;
    std::vector<std::filesystem::path> roots;
    {
        auto s = state->lock();
        for (const auto& folder : params.event.removed) {
            auto path = uri::to_file_path(folder.uri);
            if (!path) continue;
            std::erase_if(s->roots, [&](const auto& root) { return paths::same_path(root.native(), path->native()); });
        }
        for (const auto& folder : params.event.added) {
            auto path = uri::to_file_path(folder.uri);
            if (!path) continue;
            auto same = [&](const auto& root) { return paths::same_path(root.native(), path->native()); };
            if (std::none_of(s->roots.begin(), s->roots.end(), same)) s->roots.push_back(std::move(*path));
        }
        roots = s->roots;
    }
    // A complete rescan, also when the roots did not change.
    auto updating = update_workspace({std::move(roots), {}});
    co_await std::move(updating);
}

asio::awaitable<void> Backend::did_change_watched_files(protocol::DidChangeWatchedFilesParams params) {
    if (!is_trusted()) co_return;
    WorkspaceUpdate update;
    for (auto& event : params.changes) {
        switch (event.type) {
        case CREATED:
        case CHANGED: update.scripts.emplace_back(std::move(event.uri), true); break;
        case DELETED: update.scripts.emplace_back(std::move(event.uri), false); break;
        default: break;  // not a change type of the protocol
        }
    }
    if (update.scripts.empty()) co_return;
    auto updating = update_workspace(std::move(update));
    co_await std::move(updating);
}

}  // namespace olvex::lsp
