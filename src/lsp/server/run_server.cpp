#include "lsp/server/run_server.hpp"

#include <asio/co_spawn.hpp>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <exception>

#include "lsp/server/backend.hpp"
#include "lsp/server/connection.hpp"
#include "lsp/server/methods.hpp"
#include "lsp/server/runtime.hpp"

namespace olvex::lsp {

namespace {

// Every change and every large answer allocates and frees buffers of the document's size. By
// default glibc maps such buffers afresh and gives freed memory back at once, so each request
// pays page faults for megabytes; a long-lived server keeps that memory for the next request.
void keep_freed_memory() {
#if defined(__GLIBC__)
    constexpr int LIMIT = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, LIMIT);
    mallopt(M_TRIM_THRESHOLD, LIMIT);
#endif
}

}  // namespace

Status run_server(Runtime& runtime) {
    keep_freed_memory();
    Connection connection(runtime.io, STDIN_FILENO, STDOUT_FILENO);
    auto backend = std::make_shared<Backend>(std::make_shared<Client>(connection), runtime.blocking.get_executor());
    // A tree standing in for the system's (tests and benchmarks give a fake tracing tree).
    if (const char* root = std::getenv("OLVEX_SYSTEM_ROOT"); root && *root)
        backend->kernel_loaders = KernelLoaders::below(root);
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
