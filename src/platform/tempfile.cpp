#include "platform/tempfile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace olvex::tempfile {

namespace {

// The one temporary file a termination signal removes. Files are written one at a time; a
// second live one is simply not covered.
std::atomic<const char*> removed_on_signal{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// The signals whose handler is ours; they are held back while a name is created and taken.
sigset_t handled_signals;

extern "C" void remove_and_resend(int sig) {
    if (const char* name = removed_on_signal.load()) ::unlink(name);
    // The handler was reset on entry; the signal stays blocked until we return, then ends the
    // process with its usual status.
    ::raise(sig);
}

class HandledSignalsBlocked {
public:
    HandledSignalsBlocked() { pthread_sigmask(SIG_BLOCK, &handled_signals, &saved_); }
    ~HandledSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

void remove_on_termination_signals() {
    sigemptyset(&handled_signals);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction ours {};
        ours.sa_handler = remove_and_resend;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESETHAND;
        if (::sigaction(sig, &ours, nullptr) == 0) sigaddset(&handled_signals, sig);
    }
}

std::string TempFile::random_suffix() {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq entropy{device(), device(), static_cast<unsigned>(::getpid()),
                              static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(entropy);
    }();
    std::uniform_int_distribution<size_t> pick(0, sizeof ALPHABET - 2);
    std::string out(6, '\0');
    for (char& c : out) c = ALPHABET[pick(engine)];
    return out;
}

namespace {

// Tries `take` on ".tmp" + suffix names in `dir` until one is free: `take` returns 0 once it
// has made the name, or the errno of its failure. A taken name, or a call interrupted by a
// signal (which made nothing), costs one attempt.
template <class Take>
Result<std::filesystem::path> take_free_name(const std::filesystem::path& dir,
                                             const std::function<std::string()>& suffix, Take take) {
    for (unsigned attempt = 0; attempt < TEMPFILE_ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = dir / (".tmp" + suffix());
        int err = take(candidate);
        if (err == 0) return candidate;
        if (err == EEXIST || err == EINTR) continue;
        return os::os_error(err);
    }
    return Error("too many temporary files exist");
}

// The name through which an unnamed file is linked into its directory: without /proc it
// cannot be, so a named file is made instead.
std::string linkable_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir, const std::function<std::string()>& suffix,
                                     bool unnamed) {
    if (unnamed) {
        os::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd.valid()) {
            struct stat link;
            if (::lstat(linkable_name(fd.get()).c_str(), &link) == 0) return TempFile(std::move(fd), dir, suffix);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // Refused for a reason a named file would meet too (a directory we may not write).
            return os::os_error(errno);
        }
        // The file system (or an old kernel, which takes the flag for O_DIRECTORY) has none.
    }
    os::UniqueFd fd;
    std::unique_ptr<char[]> signal_name;
    auto taken = take_free_name(dir, suffix, [&](const std::filesystem::path& candidate) {
        // Made before the file, so that nothing can fail between creating it and owning it.
        const std::string& name = candidate.native();
        signal_name = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(signal_name.get(), name.c_str(), name.size() + 1);
        // A signal between creating the file and taking its name would leave it behind.
        HandledSignalsBlocked blocked;
        fd = os::UniqueFd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid()) return errno;
        // Taken while the signals are still held back.
        const char* none = nullptr;
        removed_on_signal.compare_exchange_strong(none, signal_name.get());
        return 0;
    });
    if (!taken) return std::move(taken).error();
    return TempFile(std::move(fd), std::move(*taken), std::move(signal_name));
}

TempFile::TempFile(os::UniqueFd fd, std::filesystem::path path, std::unique_ptr<char[]> signal_name) noexcept
    : fd_(std::move(fd)), path_(std::move(path)), signal_name_(std::move(signal_name)) {}

TempFile::TempFile(os::UniqueFd fd, std::filesystem::path dir, std::function<std::string()> suffix) noexcept
    : fd_(std::move(fd)), owns_name_(false), dir_(std::move(dir)), suffix_(std::move(suffix)) {}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      owns_name_(other.owns_name_),
      signal_name_(std::move(other.signal_name_)),
      dir_(std::move(other.dir_)),
      suffix_(std::move(other.suffix_)) {
    other.owns_name_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        owns_name_ = other.owns_name_;
        signal_name_ = std::move(other.signal_name_);
        dir_ = std::move(other.dir_);
        suffix_ = std::move(other.suffix_);
        other.owns_name_ = false;
    }
    return *this;
}

Status TempFile::persist(const std::filesystem::path& target) {
    if (path_.empty()) return name_and_rename(target);
    if (::rename(path_.c_str(), target.c_str()) != 0) return os::os_error(errno);
    owns_name_ = false;
    release_name();
    return ok_status();
}

// The name lives from the link to the rename, two calls with the handled signals held back
// between them: only a kill that cannot be caught can leave it.
Status TempFile::name_and_rename(const std::filesystem::path& target) {
    HandledSignalsBlocked blocked;
    const std::string source = linkable_name(fd_.get());
    auto named = take_free_name(dir_, suffix_, [&](const std::filesystem::path& candidate) {
        return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (!named) return std::move(named).error();
    if (::rename(named->c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(named->c_str());
        return os::os_error(err);
    }
    return ok_status();
}

void TempFile::discard() {
    fd_.close();
    if (owns_name_) {
        ::unlink(path_.c_str());
        owns_name_ = false;
    }
    release_name();
}

// Only once the name is gone (renamed or removed), so that no signal finds it still there.
void TempFile::release_name() noexcept {
    if (!signal_name_) return;
    const char* ours = signal_name_.get();
    removed_on_signal.compare_exchange_strong(ours, nullptr);
    signal_name_.reset();
}

}  // namespace olvex::tempfile
