#include "platform/tempfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace olvex::tempfile {

std::string TempFile::random_suffix() {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq entropy{
            device(), device(), static_cast<unsigned>(::getpid()),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(entropy);
    }();
    std::uniform_int_distribution<size_t> pick(0, sizeof ALPHABET - 2);
    std::string out(6, '\0');
    for (char& c : out) c = ALPHABET[pick(engine)];
    return out;
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir,
                                     const std::function<std::string()>& suffix) {
    for (unsigned attempt = 0; attempt < TEMPFILE_ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = dir / (".tmp" + suffix());
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile(os::UniqueFd(fd), std::move(candidate));
        // An interrupted open created nothing; it costs one attempt like a taken name.
        if (errno == EEXIST || errno == EINTR) continue;
        return os::os_error(errno);
    }
    return Error("too many temporary files exist");
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), owns_name_(other.owns_name_) {
    other.owns_name_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        owns_name_ = other.owns_name_;
        other.owns_name_ = false;
    }
    return *this;
}

Status TempFile::persist(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return os::os_error(errno);
    owns_name_ = false;
    return ok_status();
}

void TempFile::discard() {
    fd_.close();
    if (owns_name_) {
        ::unlink(path_.c_str());
        owns_name_ = false;
    }
}

}  // namespace olvex::tempfile
