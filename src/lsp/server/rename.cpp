// Rename handlers. They answer null until rename is built here.
#include "lsp/server/backend.hpp"

namespace olvex::lsp {

asio::awaitable<std::optional<protocol::Range>> Backend::prepare_rename(protocol::PrepareRenameParams) {
    co_return std::nullopt;
}

asio::awaitable<Result<std::optional<protocol::WorkspaceEdit>>> Backend::rename(protocol::RenameParams) {
    co_return std::optional<protocol::WorkspaceEdit>{};
}

}  // namespace olvex::lsp
