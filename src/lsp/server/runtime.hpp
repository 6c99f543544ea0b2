#pragma once
// The runtime: one io_context that runs the driver and the server loop on the main thread, and
// a pool for blocking work (analyses, formattings, workspace reads, kernel tracing reads).

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <thread>
#include <vector>

#include "cli/runtime.hpp"

namespace olvex {

struct Runtime {
    // Throws when a part cannot be built (a thread refused, no memory); nothing is left
    // running then.
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context io;
    // Its threads are our own workers attached to it: asio's pool joins the threads it did
    // start when a later one fails, and those wait forever for work that never comes.
    asio::thread_pool blocking{0};

private:
    void stop_workers() noexcept;

    std::vector<std::thread> workers_;
};

}  // namespace olvex
