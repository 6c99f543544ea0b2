#pragma once
// The file system as the rest of the program asks it: reading files that outside hands may
// have put anywhere (only regular files, opened so that the open cannot block, at most up to a
// limit), which file a path names, and canonical paths.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Whether a symbolic link in the last component of a path is followed.
enum class Links { Follow, Refuse };

// Reads a regular file (a symbolic link is followed, or with Links::Refuse is "not a regular
// file") of at most `limit` bytes; a file whose size is already over the limit is not read at
// all. A directory is the error EISDIR; a FIFO, device or socket is "not a regular file" and
// is never opened. Errors carry no context: the caller names what it was reading.
Result<BoundedRead> read_regular_file(const std::filesystem::path& path,
                                      uint64_t limit = std::numeric_limits<uint64_t>::max(),
                                      Links links = Links::Follow);

// The canonical absolute path as realpath(3) gives it (links resolved; the path must exist), or
// the system error.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

// The calls by which canonical paths are worked out, one virtual function each, so that an
// overlay (a test's) can see or answer every question asked of the file system.
class FileAccess {
public:
    virtual ~FileAccess() = default;
    virtual int lstat(const char* path, struct stat* info) const;
    virtual ssize_t readlink(const char* path, char* buffer, size_t size) const;
    virtual int access(const char* path, int mode) const;
    virtual DIR* opendir(const char* path) const;
};

// The file system itself.
const FileAccess& system_access();

// Canonical paths as realpath(3) gives them, with what the file system said about each name
// remembered, so that many questions about one tree ask once per name: the import graph
// resolves every import of every script with one, navigation every URI of a program. A
// directory asked about many names is listed once instead of asked name by name. The result
// of the last call is kept in one buffer, so that resolving allocates next to nothing. What
// changes on disk while one lives is not seen: keep one for one batch of questions.
class CanonicalPaths {
public:
    explicit CanonicalPaths(const FileAccess& access = system_access()) : access_(&access) {}

    // The canonical form of an absolute `path`, in path(); the result tells whether it is a
    // directory. Nothing when the path does not exist (or is not absolute).
    std::optional<bool> resolve(std::string_view path);
    // The same for `directory` joined with `relative` (an absolute one replaces it). The
    // directory's own form is worked out once, and after it only the names of `relative`.
    std::optional<bool> resolve_in(const std::string& directory, std::string_view relative);
    // The canonical path of the last successful call.
    const std::string& path() const { return resolved_; }

private:
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
    struct Info {
        bool exists = false;
        bool is_dir = false;
        bool is_link = false;
        const std::string* target = nullptr;  // of a link, owned by the memo
    };
    struct Remembered {
        Info info;
        std::string target;
    };
    struct Directory {
        size_t asked = 0;
        bool listed = false;
        StringMap<unsigned char> types;  // d_type by name, once listed
    };

    std::optional<bool> walk(std::string_view input);
    Info lookup(std::string_view path, size_t slash);
    bool list(const std::string& path, Directory& dir) const;

    const FileAccess* access_;
    StringMap<Remembered> memo_;
    StringMap<Directory> dirs_;
    StringMap<std::optional<std::string>> directories_;
    std::string resolved_;  // "" stands for "/" while walking
};

}  // namespace olvex::files
