#include "lsp/server/store.hpp"

#include <cstdio>
#include <cstdlib>

namespace olvex::lsp {

void stop_poisoned(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // No unwinding: other holders must not see the half-updated store.
    std::_Exit(1);
}

}  // namespace olvex::lsp
