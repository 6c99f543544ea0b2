#include "lsp/run_server.hpp"

#include <asio/co_spawn.hpp>
#include <unistd.h>

#include <exception>

#include "lsp/server/backend.hpp"
#include "lsp/server/connection.hpp"
#include "lsp/server/methods.hpp"
#include "lsp/server/runtime.hpp"

namespace olvex::lsp {

Status run_server(Runtime& runtime) {
    Connection connection(runtime.io, STDIN_FILENO, STDOUT_FILENO);
    auto backend = std::make_shared<Backend>(std::make_shared<Client>(connection), runtime.blocking.get_executor());
    bind_methods(connection, backend);

    std::exception_ptr failure;
    bool finished = false;
    asio::co_spawn(runtime.io, connection.run(), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
        // Blocking tasks that nobody waits for any more must not keep the loop alive.
        runtime.io.stop();
    });
    runtime.io.restart();
    runtime.io.run();
    if (!finished) return Error("the server loop stopped unexpectedly");
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return Error(e.what()).context("serving the language server protocol");
        } catch (...) {
            return Error("unknown failure").context("serving the language server protocol");
        }
    }
    return ok_status();
}

}  // namespace olvex::lsp
