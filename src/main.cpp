// The program's entry: builds the runtime, runs the driver on the main thread and turns an
// error into its message and status 1.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "cli.hpp"
#include "lsp/run_server.hpp"
#include "lsp/server/runtime.hpp"

int main(int argc, char** argv) {
    // Writing to a closed pipe must be an ordinary write error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<olvex::Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        std::fflush(stdout);
        return 101;
    }

    olvex::Status status = olvex::cli::run(*runtime, argc, argv, olvex::lsp::run_server);
    if (!status) {
        std::string line = status.error().to_string() + "\n";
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
