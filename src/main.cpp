// The program's entry: builds the runtime, runs the driver on the main thread and turns an
// error into its message and status 1.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "lsp/server/run_server.hpp"
#include "lsp/server/runtime.hpp"
#include "platform/os.hpp"
#include "platform/tempfile.hpp"

int main(int argc, char** argv) {
    // Writing to a closed pipe must be an ordinary write error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a write past the file-size limit (EFBIG), so that its clean-up runs.
    std::signal(SIGXFSZ, SIG_IGN);
    olvex::tempfile::remove_on_termination_signals();

    std::optional<olvex::Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        std::fflush(stdout);
        return 101;
    }

    std::optional<olvex::Status> status;
    try {
        status.emplace(olvex::cli::run(*runtime, argc, argv, olvex::lsp::run_server));
    } catch (const std::bad_alloc&) {
        // The stack is unwound and what it held freed; the message itself needs no memory.
        std::fflush(stdout);
        olvex::os::exit_out_of_memory();
    }
    if (!*status) {
        std::string line = status->error().to_string() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stdout);
        // Leave at once; the runtime is not shut down on this path.
        std::exit(1);
    }
    std::fflush(stdout);
    // Not runtime.reset(): joining the blocking pool would wait for a kernel read that nobody
    // needs any more (a long function list), so the process leaves without it.
    std::exit(0);
}
