#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/os.hpp"

namespace olvex::files {

Result<BoundedRead> read_to_end(int fd, uint64_t limit, uint64_t expected_size) {
    BoundedRead out;
    out.bytes.reserve(static_cast<size_t>(std::min(limit, expected_size)));
    char chunk[65536];
    for (;;) {
        // One byte past the limit is enough to tell that the file is over it.
        const uint64_t room = limit - std::min<uint64_t>(limit, out.bytes.size());
        const uint64_t wanted = room == std::numeric_limits<uint64_t>::max() ? room : room + 1;
        ssize_t n = ::read(fd, chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, wanted)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os::os_error(errno);
        }
        if (n == 0) break;
        if (static_cast<uint64_t>(n) > room) {
            out.bytes = std::string();
            out.over_limit = true;
            break;
        }
        out.bytes.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

namespace {

std::optional<Error> refuse_type(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return os::os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    return std::nullopt;
}

}  // namespace

Result<BoundedRead> read_regular_file(const std::filesystem::path& path, uint64_t limit) {
    // The type is tested before the open, so that no device is ever opened, and again on the
    // descriptor, in case the entry was replaced in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os::os_error(errno);
    if (auto refused = refuse_type(st)) return std::move(*refused);
    if (static_cast<uint64_t>(st.st_size) > limit) return BoundedRead{{}, true};
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return os::os_error(errno);
    if (::fstat(fd.get(), &st) != 0) return os::os_error(errno);
    if (auto refused = refuse_type(st)) return std::move(*refused);
    if (static_cast<uint64_t>(st.st_size) > limit) return BoundedRead{{}, true};

    return read_to_end(fd.get(), limit, static_cast<uint64_t>(st.st_size));
}

Result<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os::os_error(errno);
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Result<std::filesystem::path> real_path(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return os::os_error(errno);
    return std::filesystem::path(resolved.get());
}

}  // namespace olvex::files
