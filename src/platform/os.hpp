#pragma once
// Thin wrappers over the POSIX calls that file writing and reading share: system errors as
// `Error` values, an owning file descriptor, and whole-buffer writes.

#include <string_view>

#include "platform/error.hpp"

namespace olvex::os {

// The system's message for `errnum` followed by its number: "No such file or directory (os
// error 2)".
Error os_error(int errnum);

// Owns a file descriptor and closes it when dropped. Errors of close are not reported: the
// data that matters has been synchronised before.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();

private:
    int fd_ = -1;
};

// Writes every byte: a write interrupted by a signal is repeated, and a write that accepts
// nothing is the error "failed to write whole buffer".
Status write_all(int fd, std::string_view data);

// Flushes the file's data (not necessarily its metadata) to the storage device.
Status sync_data(int fd);

// Writes "out of memory" to standard error and ends the process with status 1 at once, from
// any thread: for an allocation that failed where nothing can be unwound (inside C code), and
// for the entry once the stack is unwound. Needs no memory; nothing else is flushed.
[[noreturn]] void exit_out_of_memory() noexcept;

}  // namespace olvex::os
