#pragma once
// The runtime: one io_context that runs the driver and the server loop on the main thread, and
// a pool for blocking work (kernel tracing reads).

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "runtime.hpp"

namespace olvex {

struct Runtime {
    asio::io_context io;
    asio::thread_pool blocking{4};
};

}  // namespace olvex
