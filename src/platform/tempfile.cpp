#include "platform/tempfile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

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

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir, const std::function<std::string()>& suffix) {
    for (unsigned attempt = 0; attempt < TEMPFILE_ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = dir / (".tmp" + suffix());
        // Made before the file, so that nothing can fail between creating it and owning it.
        const std::string& name = candidate.native();
        auto signal_name = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(signal_name.get(), name.c_str(), name.size() + 1);
        // A signal between creating the file and taking its name would leave it behind.
        HandledSignalsBlocked blocked;
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile(os::UniqueFd(fd), std::move(candidate), std::move(signal_name));
        // An interrupted open created nothing; it costs one attempt like a taken name.
        if (errno == EEXIST || errno == EINTR) continue;
        return os::os_error(errno);
    }
    return Error("too many temporary files exist");
}

TempFile::TempFile(os::UniqueFd fd, std::filesystem::path path, std::unique_ptr<char[]> signal_name) noexcept
    : fd_(std::move(fd)), path_(std::move(path)), signal_name_(std::move(signal_name)) {
    const char* none = nullptr;
    removed_on_signal.compare_exchange_strong(none, signal_name_.get());
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      owns_name_(other.owns_name_),
      signal_name_(std::move(other.signal_name_)) {
    other.owns_name_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        owns_name_ = other.owns_name_;
        signal_name_ = std::move(other.signal_name_);
        other.owns_name_ = false;
    }
    return *this;
}

Status TempFile::persist(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return os::os_error(errno);
    owns_name_ = false;
    release_name();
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
