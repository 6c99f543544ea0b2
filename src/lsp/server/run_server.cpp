// Placeholder until the server lands.
#include "lsp/run_server.hpp"

#include "lsp/server/runtime.hpp"

namespace olvex::lsp {

Status run_server(Runtime&) { return Error("the language server is not built yet"); }

}  // namespace olvex::lsp
