#pragma once
// Writing whole files so that a failure never leaves a partial file behind.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace olvex::file_io {

// Replaces an existing file: readers see the old content or the new, never a mix. A symbolic
// link stays in place and the file it points to is replaced. The new file keeps the old one's
// permission bits, access control list and user.* extended attributes, and its owner and group
// each where the process may set it; a set-user-id bit is dropped when the owner cannot be kept,
// a set-group-id bit when the group cannot. Timestamps and other extended attributes are not
// kept.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// What a path stood for when it was looked at: for a symbolic link its target text, and the
// file reached through it by device, inode, size, modification time and status-change time
// (which, unlike the modification time, nobody can set back).
struct FileIdentity {
    std::optional<std::string> link_target;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const FileIdentity& other) const;
};

Result<FileIdentity> identify(const std::filesystem::path& path);

// Which directory entry writing `path` replaces (the file's own, a symbolic link followed): a
// file of one link has one entry however it is named; for a file of several (hard links) the
// directory and the name. Two paths whose entries are equal are one input to write.
struct EntryId {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t directory_device = 0;  // of the directory holding the entry, for files of several links
    ino_t directory_inode = 0;
    std::string name;

    auto operator<=>(const EntryId&) const = default;
};

Result<EntryId> entry_replaced(const std::filesystem::path& path);

// After another name of the file `expected` describes (a hard link) was replaced: the file
// lost that link, which moved its status-change time. When nothing else about `path` changed,
// `expected` takes the new time, so that writing `path` does not take our own change for
// someone else's.
void take_own_link_change(const std::filesystem::path& path, FileIdentity& expected);

// write_atomic, done only while `path` still is what `expected` describes (checked just before
// the replacement). False, with nothing changed, when it is not (or is gone).
Result<bool> write_atomic_if_unchanged(const std::filesystem::path& path, std::string_view bytes,
                                       const FileIdentity& expected);

// Whether the caller could open the file `path` names for writing, as open itself decides
// (effective ids; a read-only file system): nothing, or the error open would give. Replacing a
// file needs only its directory, so this is asked first.
Status may_write(const std::filesystem::path& path);

// Creates a file that must not exist yet (a symbolic link counts as existing) with mode 0666
// before the umask; removes it again when writing or syncing fails.
Status write_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace olvex::file_io
