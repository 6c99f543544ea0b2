#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace olvex::fs {

namespace {

Error os_error(const std::filesystem::path& path, const char* what) {
    return Error(std::string(what) + ": " + std::strerror(errno)).context("reading " + path.string());
}

}  // namespace

Result<BoundedRead> read_regular_file(const std::filesystem::path& path, uint64_t limit) {
    // The type is tested before the open, so that no device is ever opened, and again on the
    // descriptor, in case the entry was replaced in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(path, "stat");
    if (!S_ISREG(st.st_mode)) return Error("not a regular file").context("reading " + path.string());
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return os_error(path, "open");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return os_error(path, "fstat");
    if (!S_ISREG(st.st_mode)) return Error("not a regular file").context("reading " + path.string());

    BoundedRead out;
    uint64_t expected = static_cast<uint64_t>(st.st_size);
    if (expected <= limit) out.bytes.reserve(static_cast<size_t>(expected));
    char chunk[65536];
    for (;;) {
        // One byte past the limit is enough to tell that the file is over it.
        uint64_t room = limit - std::min<uint64_t>(limit, out.bytes.size());
        uint64_t wanted = room == std::numeric_limits<uint64_t>::max() ? room : room + 1;
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, wanted));
        ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(path, "read");
        }
        if (n == 0) break;
        if (static_cast<uint64_t>(n) > room) {
            out.bytes.clear();
            out.bytes.shrink_to_fit();
            out.over_limit = true;
            break;
        }
        out.bytes.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace olvex::fs
