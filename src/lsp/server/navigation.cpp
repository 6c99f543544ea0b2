// Navigation handlers. They answer the empty forms (null definition, no references, no
// highlights) until cross-file navigation is built here.
#include "lsp/server/backend.hpp"

namespace olvex::lsp {

asio::awaitable<protocol::DefinitionResponse> Backend::goto_definition(protocol::DefinitionParams) {
    co_return protocol::DefinitionResponse{};
}

asio::awaitable<std::vector<protocol::Location>> Backend::references(protocol::ReferenceParams) {
    co_return std::vector<protocol::Location>{};
}

asio::awaitable<std::vector<protocol::DocumentHighlight>> Backend::document_highlight(protocol::DocumentHighlightParams) {
    co_return std::vector<protocol::DocumentHighlight>{};
}

}  // namespace olvex::lsp
