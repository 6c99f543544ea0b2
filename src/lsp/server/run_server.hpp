#pragma once
// Entry of the language server, called by the command-line driver for `olvex lsp`.

#include "cli/runtime.hpp"
#include "platform/error.hpp"

namespace olvex::lsp {

// Serves the protocol over standard input and output until the connection ends.
Status run_server(Runtime& runtime);

}  // namespace olvex::lsp
