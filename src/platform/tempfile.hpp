#pragma once
// A file in a given directory that is written and then moved over its final name in one step,
// or removed when it is dropped without being kept.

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

    // Creates a file in `dir` that only its owner may read and write. Where the kernel and the
    // file system have them, it is an unnamed file (O_TMPFILE) that gets its name only just
    // before it replaces the target, so that a process killed while writing it leaves nothing
    // behind; elsewhere, or with `unnamed` false, it is ".tmp" + a random suffix, created
    // exclusively, another name tried while the name exists. `suffix` chooses the names (tests
    // pass their own).
    static Result<TempFile> create_in(const std::filesystem::path& dir,
                                      const std::function<std::string()>& suffix = random_suffix, bool unnamed = true);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    int fd() const { return fd_.get(); }
    // The file's name; empty while it has none.
    const std::filesystem::path& path() const { return path_; }

    // Renames the file over `target` in one step (an unnamed file is first given a name of the
    // kind a named one has); from then on it is no longer removed.
    Status persist(const std::filesystem::path& target);
    // Closes the file and, unless it was persisted, removes it (a failed removal is ignored).
    void discard();

private:
    TempFile(os::UniqueFd fd, std::filesystem::path path, std::unique_ptr<char[]> signal_name) noexcept;
    TempFile(os::UniqueFd fd, std::filesystem::path dir, std::function<std::string()> suffix) noexcept;
    Status name_and_rename(const std::filesystem::path& target);
    void release_name() noexcept;

    os::UniqueFd fd_;
    std::filesystem::path path_;
    bool owns_name_ = true;
    // The path as the signal handler sees it: a buffer that stays put while the object moves.
    std::unique_ptr<char[]> signal_name_;
    // Of an unnamed file: where it gets its name, and how the names are chosen.
    std::filesystem::path dir_;
    std::function<std::string()> suffix_;
};

}  // namespace olvex::tempfile
