/*
 * Two ways to write whole files: write_atomic fills a temporary file in the target's directory and
 * then persists it over the target, while write_new creates a file exclusively and unlinks it
 * again if writing or syncing fails. Both sync the data before reporting success.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/tempfile.hpp"

namespace olvex::file_io {

namespace fs = std::filesystem;
using os::os_error;


Status write_atomic(const fs::path& path, std::string_view bytes) {
    struct stat link_info;
    // lstat, unlike stat, reports a symbolic link itself; a missing path fails here with the OS
    // error, so write_atomic never creates a file.
    if (::lstat(path.c_str(), &link_info) != 0) return os_error(errno);

    fs::path target = path;
    if (S_ISLNK(link_info.st_mode)) {
        auto resolved = files::real_path(path);
        if (!resolved) return std::move(resolved).error().context("resolving " + path.string());
        target = std::move(*resolved);
    }

    struct stat target_info;
    if (::stat(target.c_str(), &target_info) != 0) return os_error(errno);
    // Keeps only the permission bits, setuid, setgid and sticky included: a st_mode of 0100644
    // keeps 0644.
    const mode_t permissions = target_info.st_mode & 07777;

    fs::path dir = target.parent_path();
    // A bare name such as "notes.txt" has an empty parent path, so the temporary file goes in the
    // current directory.
    if (dir.empty()) dir = ".";

    auto temp = tempfile::TempFile::create_in(dir);
    if (!temp) return std::move(temp).error().context("creating temporary file in " + dir.string());

    // Every early return below drops `temp`, which closes and removes it.
    if (::fchmod(temp->fd(), permissions) != 0)
        return os_error(errno).context("preserving permissions for " + target.string());
    if (auto written = os::write_all(temp->fd(), bytes); !written)
        return std::move(written).context("writing temporary file for " + target.string());
    if (auto synced = os::sync_data(temp->fd()); !synced)
        return std::move(synced).context("syncing temporary file for " + target.string());
    if (auto renamed = temp->persist(target); !renamed)
        return std::move(renamed).context("replacing " + target.string());
    return ok_status();
}

Status write_new(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the open fail when anything, a symbolic link included, already stands at the
    // path.
    int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0) return os_error(errno).context("creating " + path.string());
    os::UniqueFd fd(raw);

    auto fail = [&](Status status, const char* what) -> Status {
        fd.close();
        ::unlink(path.c_str());
        return std::move(status).context(what + path.string());
    };
    if (auto written = os::write_all(fd.get(), bytes); !written)
        return fail(std::move(written), "writing ");
    if (auto synced = os::sync_data(fd.get()); !synced)
        return fail(std::move(synced), "syncing ");
    return ok_status();
}

}  // namespace olvex::file_io
