#include "lsp/server/streams.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvex::lsp {

namespace {

// Pipes, sockets and terminals can be watched by epoll; regular files and other character
// devices (/dev/null) cannot.
bool reactor_can_watch(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) && ::isatty(fd);
}

// A descriptor of our own for the reactor, so that closing it leaves fd 0 and 1 alone. The
// descriptor shares the file status flags, which the reactor turns non-blocking; they are
// restored afterwards for whoever shares the terminal or pipe.
std::optional<asio::posix::stream_descriptor> watch(asio::io_context& io, int fd, int& saved_flags) {
    if (!reactor_can_watch(fd)) return std::nullopt;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return std::nullopt;
    saved_flags = ::fcntl(fd, F_GETFL);
    asio::posix::stream_descriptor stream(io);
    asio::error_code ec;
    stream.assign(copy, ec);
    if (ec) {
        ::close(copy);
        saved_flags = -1;
        return std::nullopt;
    }
    return stream;
}

void restore_flags(int fd, int saved_flags) {
    if (saved_flags >= 0) ::fcntl(fd, F_SETFL, saved_flags);
}

}  // namespace

Signal::Signal(asio::io_context::executor_type ex) : timer_(ex, asio::steady_timer::time_point::max()) {}

asio::awaitable<void> Signal::wait() {
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

InputStream::InputStream(asio::io_context& io, int fd) : fd_(fd) {
    stream_ = watch(io, fd, saved_flags_);
    if (!stream_) reader_.emplace(1);
}

InputStream::~InputStream() {
    if (stream_) {
        asio::error_code ec;
        stream_->close(ec);
    }
    if (reader_) reader_->join();
    restore_flags(fd_, saved_flags_);
}

void InputStream::cancel() {
    if (stream_) {
        asio::error_code ec;
        stream_->cancel(ec);
    }
}

asio::awaitable<size_t> InputStream::read_some(std::span<char> buffer) {
    if (stream_) {
        asio::error_code ec;
        size_t n = co_await stream_->async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        co_return ec ? 0 : n;
    }
    int fd = fd_;
    co_return co_await asio::co_spawn(
        reader_->get_executor(),
        [fd, buffer]() -> asio::awaitable<size_t> {
            for (;;) {
                ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                co_return n > 0 ? static_cast<size_t>(n) : 0;
            }
        },
        asio::use_awaitable);
}

OutputStream::OutputStream(asio::io_context& io, int fd) : fd_(fd) {
    stream_ = watch(io, fd, saved_flags_);
    // A large answer (the outline of a big script) then crosses the pipe in a few writes
    // instead of dozens of 64 KiB rounds; where the system refuses, the default stays.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

OutputStream::~OutputStream() {
    if (stream_) {
        asio::error_code ec;
        stream_->close(ec);
    }
    restore_flags(fd_, saved_flags_);
}

asio::awaitable<bool> OutputStream::write(std::string_view bytes) {
    if (stream_) {
        asio::error_code ec;
        co_await asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }
    // A regular file or /dev/null: a plain write does not block for long.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) co_return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    co_return true;
}

}  // namespace olvex::lsp
