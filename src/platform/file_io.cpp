#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    mode_t permissions = target_info.st_mode & 07777;

    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    auto temp = tempfile::TempFile::create_in(dir);
    if (!temp) return std::move(temp).error().context("creating temporary file in " + paths::shown(dir));

    // Every early return below drops `temp`, which closes and removes it. Owner and group come
    // first: changing them can clear the set-id bits. Set-id bits under another owner would hand
    // that owner's rights to whoever ran us.
    if (::fchown(temp->fd(), target_info.st_uid, target_info.st_gid) != 0) permissions &= ~mode_t{S_ISUID | S_ISGID};
    if (::fchmod(temp->fd(), permissions) != 0)
        return os_error(errno).context("preserving permissions for " + paths::shown(target));
    if (auto written = os::write_all(temp->fd(), bytes); !written)
        return std::move(written).error().context("writing temporary file for " + paths::shown(target));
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
