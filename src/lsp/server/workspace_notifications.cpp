// Workspace folder and watched-file notifications keep the workspace index in step with the
// client's workspace; both act only in a trusted workspace and never touch open documents.
#include <algorithm>

#include "lsp/server/backend.hpp"
#include "platform/paths.hpp"
#include "platform/uri.hpp"

namespace olvex::lsp {

namespace {

enum FileChangeType : int { CREATED = 1, CHANGED = 2, DELETED = 3 };

}  // namespace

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
    workspace->lock()->scan(roots);
}

asio::awaitable<void> Backend::did_change_watched_files(protocol::DidChangeWatchedFilesParams params) {
    if (!is_trusted()) co_return;
    auto w = workspace->lock();
    for (const auto& event : params.changes) {
        switch (event.type) {
        case CREATED:
        case CHANGED: w->refresh(event.uri); break;
        case DELETED:
            w->files.erase(event.uri);
            w->rebuild_graph();
            break;
        default: break;  // not a change type of the protocol
        }
    }
}

}  // namespace olvex::lsp
