/*
 * Reads regular files under a size limit, and finds canonical paths without asking the system once
 * per name. read_regular_file checks the type and size, then opens and reads through read_to_end.
 * CanonicalPaths::resolve and resolve_in reset or seed resolved_, the result buffer shared by
 * every call, and walk consumes names one at a time through lookup. lookup remembers each answer
 * in memo_ and, once a directory has been asked about often enough, lists it so that its entry
 * types answer later lookups. All system calls of the walk go through the FileAccess object in
 * access_.
 */
#include "platform/files.hpp"

#include <dirent.h>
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

// The result holds the whole content, or empty bytes with over_limit set once more than `limit`
// bytes arrive; reads interrupted by EINTR are retried.
Result<BoundedRead> read_to_end(int fd, uint64_t limit, uint64_t expected_size) {
    BoundedRead out;
    out.bytes.reserve(static_cast<size_t>(std::min(limit, expected_size)));
    char chunk[65536];
    for (;;) {
        // One byte past the limit is enough to tell that the file is over it.
        const uint64_t room = limit - std::min<uint64_t>(limit, out.bytes.size());
        // Asks for one byte more than the room left, unless that would overflow. With limit 10 and
        // 8 bytes held, room is 2 and 3 bytes are asked for; if all 3 arrive, 3 > 2 marks the read
        // over the limit.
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

// Directories fail with the system's EISDIR message; devices, FIFOs, sockets and (when not
// followed) links fail as "not a regular file".
std::optional<Error> refuse_type(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return os::os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    return std::nullopt;
}

}  // namespace

Result<BoundedRead> read_regular_file(const std::filesystem::path& path, uint64_t limit, Links links) {
    // The type is tested before the open, so that no device is ever opened, and again on the
    // descriptor, in case the entry was replaced in between.
    const bool follow = links == Links::Follow;
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return os::os_error(errno);
    if (auto refused = refuse_type(st)) return std::move(*refused);
    // An oversized file is refused before it is opened. The read stays bounded anyway, since the
    // file may grow after this check.
    if (static_cast<uint64_t>(st.st_size) > limit) return BoundedRead{{}, true};
    const int no_follow = follow ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps the open from waiting on a FIFO that replaced the entry after the lstat;
    // the fstat below then refuses it. O_NOCTTY keeps a terminal from becoming the controlling
    // one.
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
    // With O_NOFOLLOW, ELOOP means the last name is a symbolic link, reported like any other
    // non-regular file.
    if (!fd.valid()) return errno == ELOOP && !follow ? Error("not a regular file") : os::os_error(errno);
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
    // realpath given a null buffer allocates the result with malloc, so it is released with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return os::os_error(errno);
    return std::filesystem::path(resolved.get());
}

// --- canonical paths ----------------------------------------------------------------------

namespace {

// No path holds a NUL byte; the system would read only up to it.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool read_link(const FileAccess& access, const std::string& path, std::string& target) {
    // readlink neither adds a NUL nor reports truncation, so a result that fills the buffer may be
    // cut short. The buffer doubles (256, 512, …) until the text fits with room to spare.
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = access.readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

int FileAccess::lstat(const char* path, struct stat* info) const { return ::lstat(path, info); }
ssize_t FileAccess::readlink(const char* path, char* buffer, size_t size) const {
    return ::readlink(path, buffer, size);
}
int FileAccess::access(const char* path, int mode) const { return ::access(path, mode); }
DIR* FileAccess::opendir(const char* path) const { return ::opendir(path); }

const FileAccess& system_access() {
    static const FileAccess system;
    return system;
}

std::optional<bool> CanonicalPaths::resolve(std::string_view path) {
    // Only absolute paths resolve; an empty or relative path gives nothing.
    if (path.empty() || path.front() != '/' || has_nul(path)) return std::nullopt;
    resolved_.clear();
    return walk(path);
}

std::optional<bool> CanonicalPaths::resolve_in(const std::string& directory, std::string_view relative) {
    if (has_nul(relative)) return std::nullopt;
    if (!relative.empty() && relative.front() == '/') return resolve(relative);
    // Each base directory is resolved once and its outcome kept, a failure included, for later
    // relative paths.
    auto it = directories_.find(directory);
    if (it == directories_.end()) {
        std::optional<std::string> base;
        if (resolve(directory) == true) base = resolved_;
        it = directories_.emplace(directory, std::move(base)).first;
    }
    if (!it->second) return std::nullopt;  // ENOENT or ENOTDIR, as for the joined path
    // The root is kept empty so that appending "/name" gives "/name" rather than "//name".
    resolved_ = *it->second == "/" ? std::string() : *it->second;
    return walk(relative);
}

// Resolves `input` name by name from resolved_ (canonical); the outcome tells whether the
// result is a directory, and resolved_ holds it.
std::optional<bool> CanonicalPaths::walk(std::string_view input) {
    std::string rest_storage;
    std::string_view rest = input;
    size_t pos = 0;
    int links = 0;
    bool is_dir = true;
    for (;;) {
        while (pos < rest.size() && rest[pos] == '/') ++pos;
        if (pos >= rest.size()) break;
        size_t end = rest.find('/', pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view name = rest.substr(pos, end - pos);
        pos = end;
        if (name == ".") continue;
        if (name == "..") {
            // Drops the last name: "/a/b" becomes "/a", and "/a" becomes "", the root. At the root
            // it stays empty.
            resolved_.erase(resolved_.empty() ? 0 : resolved_.rfind('/'));
            is_dir = true;
            continue;
        }
        const size_t before = resolved_.size();
        resolved_ += '/';
        resolved_ += name;
        const Info info = lookup(resolved_, before);
        if (!info.exists) return std::nullopt;
        if (info.is_link) {
            // The walk gives up after 40 links, as the kernel does with ELOOP.
            if (++links > 40) return std::nullopt;  // ELOOP
            // The link's text is walked before what is left of the input. A relative target starts
            // from the link's directory, an absolute one from the root.
            rest_storage = *info.target + std::string(rest.substr(pos));
            rest = rest_storage;
            pos = 0;
            resolved_.resize(before);
            if (!info.target->empty() && info.target->front() == '/') resolved_.clear();
            is_dir = true;
            continue;
        }
        // Anything after a name that is no directory, even a lone "/", fails (ENOTDIR).
        if (!info.is_dir && pos < rest.size()) return std::nullopt;
        is_dir = info.is_dir;
    }
    // An empty result stands for the root.
    if (resolved_.empty()) resolved_ = "/";
    return is_dir;
}

// `path` is absolute; its parent directory ends at `slash`.
CanonicalPaths::Info CanonicalPaths::lookup(std::string_view path, size_t slash) {
    // How many lookups in one directory before it is listed once instead of asked name by name.
    constexpr size_t LIST_AFTER = 8;
    std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    std::string_view name = path.substr(slash + 1);
    auto dir_it = dirs_.find(parent);
    if (dir_it == dirs_.end()) dir_it = dirs_.emplace(std::string(parent), Directory{}).first;
    Directory& dir = dir_it->second;
    if (dir.listed) {
        // The listing answers for everything but links and unknown types.
        auto t = dir.types.find(name);
        // A listed directory without the name means the name does not exist.
        if (t == dir.types.end()) return Info{};
        if (t->second != DT_LNK && t->second != DT_UNKNOWN) return Info{true, t->second == DT_DIR, false, nullptr};
    }
    if (auto it = memo_.find(path); it != memo_.end()) return it->second.info;
    // Only the eighth lookup tries a listing. When that fails, the count passes 8 and lookups go
    // on by lstat for good.
    if (!dir.listed && ++dir.asked == LIST_AFTER) dir.listed = list(dir_it->first, dir);

    // The entry is made before the lstat, so a failed lookup is remembered as missing too.
    Remembered& r = memo_.emplace(std::string(path), Remembered{}).first->second;
    struct stat st {};
    const std::string text(path);
    if (access_->lstat(text.c_str(), &st) != 0) return r.info;
    r.info.exists = true;
    r.info.is_dir = S_ISDIR(st.st_mode);
    r.info.is_link = S_ISLNK(st.st_mode);
    if (r.info.is_link) {
        if (read_link(*access_, text, r.target)) {
            r.info.target = &r.target;
        } else {
            // A link whose text cannot be read counts as missing.
            r.info = Info{};
        }
    }
    return r.info;
}

// Lists a directory that can be searched, as lstat would need; otherwise keeps asking.
bool CanonicalPaths::list(const std::string& path, Directory& dir) const {
    // Without search permission, lstat of the names inside would fail, so a listing must not
    // answer for them.
    if (access_->access(path.c_str(), X_OK) != 0) return false;
    DIR* d = access_->opendir(path.c_str());
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d)) dir.types.emplace(e->d_name, e->d_type);
    ::closedir(d);
    return true;
}

}  // namespace olvex::files
