#pragma once
// A uniquely named file in a given directory that is written and then moved over its final
// name in one step, or removed when it is dropped without being kept.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/os.hpp"

namespace olvex::tempfile {

// Names tried before creation gives up with "too many temporary files exist".
inline constexpr unsigned TEMPFILE_ATTEMPTS = 65536;

// From now on SIGHUP (the terminal closed), SIGINT, SIGQUIT and SIGTERM first remove the
// temporary file being written, then end the process as they would have. A signal the process was started ignoring
// stays ignored.
void remove_on_termination_signals();

class TempFile {
public:
    // Six random ASCII letters and digits.
    static std::string random_suffix();

    // Creates ".tmp" + a random suffix in `dir`, exclusively and with mode 0600; another
    // name is tried while the name exists. `suffix` chooses the names (tests pass their own).
    static Result<TempFile> create_in(const std::filesystem::path& dir,
                                      const std::function<std::string()>& suffix = random_suffix);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // Renames the file over `target` in one step; from then on it is no longer removed.
    Status persist(const std::filesystem::path& target);
    // Closes the file and, unless it was persisted, removes it (a failed removal is ignored).
    void discard();

private:
    TempFile(os::UniqueFd fd, std::filesystem::path path, std::unique_ptr<char[]> signal_name) noexcept;
    void release_name() noexcept;

    os::UniqueFd fd_;
    std::filesystem::path path_;
    bool owns_name_ = true;
    // The path as the signal handler sees it: a buffer that stays put while the object moves.
    std::unique_ptr<char[]> signal_name_;
};

}  // namespace olvex::tempfile
