#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"
#include "platform/tempfile.hpp"

namespace olvex::file_io {

namespace fs = std::filesystem;
using os::os_error;

bool FileIdentity::operator==(const FileIdentity& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return link_target == other.link_target && device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

Result<FileIdentity> identify(const fs::path& path) {
    FileIdentity identity;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return os_error(errno);
    if (S_ISLNK(info.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return os_error(ec.value());
        identity.link_target = target.native();
        if (::stat(path.c_str(), &info) != 0) return os_error(errno);
    }
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

Result<EntryId> entry_replaced(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return os_error(errno);
    EntryId entry;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    if (info.st_nlink <= 1) return entry;
    // The entry the replacement renames onto: a symbolic link's target, otherwise the name.
    struct stat link_info;
    if (::lstat(path.c_str(), &link_info) != 0) return os_error(errno);
    fs::path target = path;
    if (S_ISLNK(link_info.st_mode)) {
        auto resolved = files::real_path(path);
        if (!resolved) return std::move(resolved).error();
        target = std::move(*resolved);
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    struct stat dir_info;
    if (::stat(dir.c_str(), &dir_info) != 0) return os_error(errno);
    entry.directory_device = dir_info.st_dev;
    entry.directory_inode = dir_info.st_ino;
    entry.name = target.filename().native();
    return entry;
}

void take_own_link_change(const fs::path& path, FileIdentity& expected) {
    auto now = identify(path);
    if (!now) return;
    FileIdentity but_for_the_change = *now;
    but_for_the_change.changed = expected.changed;
    if (but_for_the_change == expected) expected.changed = now->changed;
}

Status may_write(const fs::path& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    return ok_status();
}

namespace {

// The old file's owner and group given to the new one, each as far as the caller may: a member
// of the file's group keeps the group though the owner becomes the caller. The mode to give it:
// the old permission bits, less a set-user-id bit whose owner was not kept and a set-group-id
// bit whose group was not, which would lend the caller's rights to whoever runs the file.
Result<mode_t> keep_owner_and_group(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    struct stat now;
    if (::fstat(fd, &now) != 0) return os_error(errno);
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= ~mode_t{S_ISUID};
    if (now.st_gid != old.st_gid) mode &= ~mode_t{S_ISGID};
    return mode;
}

// An extended attribute's names or value by the two-call protocol (the size, then the bytes),
// tried again while it grows in between. Nothing for ENODATA or ENOTSUP: no such attribute, or
// none on this file system.
template <class Get>
Result<std::optional<std::string>> attribute_bytes(Get get) {
    for (;;) {
        ssize_t size = get(nullptr, 0);
        if (size >= 0) {
            std::string bytes(static_cast<size_t>(size), '\0');
            ssize_t got = get(bytes.data(), bytes.size());
            if (got >= 0) {
                bytes.resize(static_cast<size_t>(got));
                return std::optional<std::string>(std::move(bytes));
            }
        }
        if (errno == ERANGE) continue;
        if (errno == ENODATA || errno == ENOTSUP) return std::optional<std::string>();
        return os_error(errno);
    }
}

constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// The user's own extended attributes (user.*) of `from`, set on `fd`.
Status copy_user_attributes(const fs::path& from, int fd) {
    auto names = attribute_bytes([&](char* buf, size_t n) { return ::listxattr(from.c_str(), buf, n); });
    if (!names) return std::move(names).error();
    if (!*names) return ok_status();
    for (const char* name = (*names)->c_str(); name < (*names)->c_str() + (*names)->size();
         name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0) continue;
        auto value = attribute_bytes([&](char* buf, size_t n) { return ::getxattr(from.c_str(), name, buf, n); });
        if (!value) return std::move(value).error();
        if (*value && ::fsetxattr(fd, name, (*value)->data(), (*value)->size(), 0) != 0) return os_error(errno);
    }
    return ok_status();
}

// The access control list of `from` as that of `fd`; where `from` has none, `fd` keeps none
// either (a new file may have inherited one from its directory's default list).
Status copy_access_acl(const fs::path& from, int fd) {
    auto acl = attribute_bytes([&](char* buf, size_t n) { return ::getxattr(from.c_str(), ACCESS_ACL, buf, n); });
    if (!acl) return std::move(acl).error();
    if (*acl) {
        if (::fsetxattr(fd, ACCESS_ACL, (*acl)->data(), (*acl)->size(), 0) != 0) return os_error(errno);
    } else if (::fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return os_error(errno);
    }
    return ok_status();
}

// Both writers: the replacement, skipped (false) when `expected` no longer describes `path`.
Result<bool> replace(const fs::path& path, std::string_view bytes, const FileIdentity* expected) {
    auto still_expected = [&] {
        auto now = identify(path);
        return now && *now == *expected;
    };
    if (expected && !still_expected()) return false;

    struct stat link_info;
    if (::lstat(path.c_str(), &link_info) != 0) return os_error(errno);

    fs::path target = path;
    if (S_ISLNK(link_info.st_mode)) {
        auto resolved = files::real_path(path);
        if (!resolved) return std::move(resolved).error().context("resolving " + paths::shown(path));
        target = std::move(*resolved);
    }

    struct stat target_info;
    if (::stat(target.c_str(), &target_info) != 0) return os_error(errno);

    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    auto temp = tempfile::TempFile::create_in(dir);
    if (!temp) return std::move(temp).error().context("creating temporary file in " + paths::shown(dir));

    // Every early return below drops `temp`, which closes and removes it. What decides who may
    // use the old file comes after the last write, the mode last of all: a write clears the
    // set-id bits, and so may a change of owner or group and setting an access control list
    // (which sets the permission bits from its entries too).
    if (auto written = os::write_all(temp->fd(), bytes); !written)
        return std::move(written).error().context("writing temporary file for " + paths::shown(target));
    auto mode = keep_owner_and_group(temp->fd(), target_info);
    if (!mode) return std::move(mode).error().context("preserving permissions for " + paths::shown(target));
    if (auto copied = copy_user_attributes(target, temp->fd()); !copied)
        return std::move(copied).error().context("preserving extended attributes for " + paths::shown(target));
    if (auto copied = copy_access_acl(target, temp->fd()); !copied)
        return std::move(copied).error().context("preserving permissions for " + paths::shown(target));
    if (::fchmod(temp->fd(), *mode) != 0)
        return os_error(errno).context("preserving permissions for " + paths::shown(target));
    if (auto synced = os::sync_data(temp->fd()); !synced)
        return std::move(synced).error().context("syncing temporary file for " + paths::shown(target));
    // Once more at the last moment: writing and syncing take time.
    if (expected && !still_expected()) return false;
    if (auto renamed = temp->persist(target); !renamed)
        return std::move(renamed).error().context("replacing " + paths::shown(target));
    return true;
}

}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes) {
    auto replaced = replace(path, bytes, nullptr);
    if (!replaced) return std::move(replaced).error();
    return ok_status();
}

Result<bool> write_atomic_if_unchanged(const fs::path& path, std::string_view bytes, const FileIdentity& expected) {
    return replace(path, bytes, &expected);
}

Status write_new(const fs::path& path, std::string_view bytes) {
    int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0) return os_error(errno).context("creating " + paths::shown(path));
    os::UniqueFd fd(raw);

    auto fail = [&](Status status, const char* what) -> Status {
        fd.close();
        ::unlink(path.c_str());
        return std::move(status).context(what + paths::shown(path));
    };
    if (auto written = os::write_all(fd.get(), bytes); !written) return fail(std::move(written), "writing ");
    if (auto synced = os::sync_data(fd.get()); !synced) return fail(std::move(synced), "syncing ");
    return ok_status();
}

}  // namespace olvex::file_io
