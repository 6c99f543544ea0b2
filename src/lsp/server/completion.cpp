// The completion handler. It answers an empty, complete list until completion is built here.
#include "lsp/server/backend.hpp"

namespace olvex::lsp {

asio::awaitable<protocol::CompletionList> Backend::completion(protocol::CompletionParams) {
    co_return protocol::CompletionList{};
}

}  // namespace olvex::lsp
