// Workspace folder and watched-file notifications keep the workspace index in step with the
// client's workspace; both act only in a trusted workspace and never touch open documents.
#include <algorithm>

#include "lsp/server/backend.hpp"
#include "platform/uri.hpp"

namespace olvex::lsp {

namespace {

enum FileChangeType : int { CREATED = 1, CHANGED = 2, DELETED = 3 };

// Compared as paths: repeated separators, a trailing separator and inner "." components count
// for nothing, so "/ws//a/" equals "/ws/a".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            std::string s = part.native();
            if (s.empty() || (s == "." && !out.empty())) continue;
            out.push_back(std::move(s));
        }
        return out;
    };
    return parts(a) == parts(b);
}

}  // namespace

asio::awaitable<void> Backend::did_change_workspace_folders(protocol::DidChangeWorkspaceFoldersParams params) {
    if (!is_trusted()) co_return;
    std::vector<std::filesystem::path> roots;
    {
        auto s = state->lock();
        for (const auto& folder : params.event.removed) {
            auto path = uri::to_file_path(folder.uri);
            if (!path) continue;
            std::erase_if(s->roots, [&](const auto& root) { return same_path(root, *path); });
        }
        for (const auto& folder : params.event.added) {
            auto path = uri::to_file_path(folder.uri);
            if (!path) continue;
            if (std::none_of(s->roots.begin(), s->roots.end(), [&](const auto& root) { return same_path(root, *path); }))
                s->roots.push_back(std::move(*path));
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
        case CHANGED:
            w->refresh(event.uri);
            break;
        case DELETED:
            w->files.erase(event.uri);
            w->rebuild_graph();
            break;
        default:
            break;  // not a change type of the protocol
        }
    }
}

}  // namespace olvex::lsp
