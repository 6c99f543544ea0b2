#pragma once
// Reading files that outside hands may have put anywhere: only regular files are read (after
// following symbolic links), opened so that the open cannot block, and at most up to a limit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "platform/error.hpp"

namespace olvex::files {

// Which file a path names, whatever the path: two directory entries of one file (a hard link),
// or a symbolic link and its target, have the same identity; two paths with one identity are
// one file, and an edit to one is an edit to the other.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const {
        return std::hash<uint64_t>{}(id.inode) ^ (std::hash<uint64_t>{}(id.device) * 0x9E3779B97F4A7C15ULL);
    }
};

// The identity of the file `path` names, symbolic links followed, or the system error.
Result<FileId> file_id(const std::filesystem::path& path);

struct BoundedRead {
    std::string bytes;        // the whole file; empty when over_limit
    bool over_limit = false;  // the file held more than the limit when it was read
};

// Reads an open descriptor to its end, at most `limit` bytes of it. Sizes are not trusted:
// tracefs reports 0 for files that hold megabytes, and a file may grow while it is read;
// `expected_size` only reserves room.
Result<BoundedRead> read_to_end(int fd, uint64_t limit = std::numeric_limits<uint64_t>::max(),
                                uint64_t expected_size = 0);

// Reads a regular file (a symbolic link is followed) of at most `limit` bytes; a file whose
// size is already over the limit is not read at all. A directory is the error EISDIR; a FIFO,
// device or socket is "not a regular file" and is never opened. Errors carry no context: the
// caller names what it was reading.
Result<BoundedRead> read_regular_file(const std::filesystem::path& path,
                                      uint64_t limit = std::numeric_limits<uint64_t>::max());

// The canonical absolute path as realpath(3) gives it (links resolved; the path must exist), or
// the system error.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace olvex::files
