#pragma once
// Reading files that outside hands may have put anywhere: only regular files are read (after
// following symbolic links), opened so that the open cannot block, and at most up to a limit.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "platform/error.hpp"

namespace olvex::files {

struct BoundedRead {
    std::string bytes;        // the whole file; empty when over_limit
    bool over_limit = false;  // the file held more than the limit when it was read
};

// Reads a regular file (a symbolic link is followed) of at most `limit` bytes. A FIFO, device,
// socket or directory is an error, and so is a file that cannot be opened or read.
Result<BoundedRead> read_regular_file(const std::filesystem::path& path,
                                      uint64_t limit = std::numeric_limits<uint64_t>::max());

// The canonical absolute path as realpath(3) gives it (links resolved; the path must exist), or
// the system error.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

// Which file a directory entry names: two paths are the same file exactly when their ids are
// equal, whatever links or hard links lead to it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const noexcept {
        return std::hash<uint64_t>()(static_cast<uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull ^
                                     static_cast<uint64_t>(id.device));
    }
};

// The id of the file `path` names (symbolic links followed), or the system error.
Result<FileId> file_id(const std::filesystem::path& path);

}  // namespace olvex::files
