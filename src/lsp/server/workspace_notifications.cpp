// Workspace folder and watched-file notifications. They change nothing until they are built
// here.
#include "lsp/server/backend.hpp"

namespace olvex::lsp {

asio::awaitable<void> Backend::did_change_workspace_folders(protocol::DidChangeWorkspaceFoldersParams) { co_return; }

asio::awaitable<void> Backend::did_change_watched_files(protocol::DidChangeWatchedFilesParams) { co_return; }

}  // namespace olvex::lsp
