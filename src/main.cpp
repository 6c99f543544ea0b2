// The program's entry: builds the runtime, runs the driver on the main thread and turns an
// error into its message and status 1.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "cli.hpp"
#include "lsp/run_server.hpp"
#include "lsp/server/runtime.hpp"

namespace {

// A closed standard descriptor would be handed to the next file we open, and console output
// would then land in that file; park /dev/null on it instead.
void keep_standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a closed pipe must be an ordinary write error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    keep_standard_descriptors_open();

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
    runtime.reset();
    return 0;
}
