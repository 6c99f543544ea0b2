#pragma once

#include <memory>

#include "lsp/server/backend.hpp"
#include "lsp/server/connection.hpp"

namespace olvex::lsp {

// Registers the handlers of the 19 methods; every other method keeps the loop's default
// answer (method not found for a request, nothing for a notification).
void bind_methods(Connection& connection, const std::shared_ptr<Backend>& backend);

}  // namespace olvex::lsp
