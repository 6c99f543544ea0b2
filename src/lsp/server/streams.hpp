#pragma once
// Standard input and output as asynchronous byte streams. Pipes, sockets and terminals go
// through the reactor; regular files and /dev/null, which epoll cannot watch, are read on a
// thread of their own and written directly (neither ever blocks for long).

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace olvex::lsp {

// A wake-up for coroutines on one io_context: wait() resumes at the next notify().
class Signal {
public:
    explicit Signal(asio::io_context::executor_type ex);
    asio::awaitable<void> wait();
    void notify() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

class InputStream {
public:
    InputStream(asio::io_context& io, int fd);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Reads at least one byte; 0 at the end of input, on a read error or after cancel().
    asio::awaitable<size_t> read_some(std::span<char> buffer);
    // Ends a read that waits on the reactor (a read on the thread ends by itself soon).
    void cancel();

private:
    int fd_;
    int saved_flags_ = -1;
    std::optional<asio::posix::stream_descriptor> stream_;
    std::optional<asio::thread_pool> reader_;  // for descriptors the reactor cannot watch
};

class OutputStream {
public:
    OutputStream(asio::io_context& io, int fd);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Writes all bytes; false when the output is gone (a closed pipe, a full disk).
    asio::awaitable<bool> write(std::string_view bytes);

private:
    int fd_;
    int saved_flags_ = -1;
    std::optional<asio::posix::stream_descriptor> stream_;
};

}  // namespace olvex::lsp
