#include "platform/os.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace olvex::os {

Error os_error(int errnum) {
    // The GNU strerror_r: thread-safe, returns the message (not always in `buffer`).
    char buffer[256];
    const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
    return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::close() {
    if (fd_ >= 0) {
        // On Linux the descriptor is released even when close reports EINTR; never retry.
        ::close(fd_);
        fd_ = -1;
    }
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return Error("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(n));
    }
    return ok_status();
}

Status sync_data(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return ok_status();
}

void exit_out_of_memory() noexcept {
    // One message however many threads fail together; the others wait for the end.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set()) {
        for (;;) ::pause();
    }
    static constexpr char MESSAGE[] = "out of memory\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    ::_exit(1);
}

}  // namespace olvex::os
