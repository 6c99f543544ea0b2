#pragma once
// An ignore-aware directory walker: depth first, entries in directory-listing order, symbolic
// links never followed, hidden entries below the root skipped, and the patterns of ".ignore"
// files (in the walked directories and above the root) and, inside a git repository, of
// ".gitignore" files, the repository's exclude file and the user's global excludes file.
//
// Ignore files are read only up to MAX_IGNORE_FILE_BYTES; a larger one is not applied at all
// (the walker names it). The ".ignore" and ".gitignore" files of the tree and above it are read
// only as regular files, never through a symbolic link.
//
// Precedence: a match in any ".ignore" file wins over one in any git file; among files of one
// kind the deepest directory wins; then ".gitignore" over .git/info/exclude over the global
// excludes file. Within one file the last matching pattern wins, so "!" patterns re-include.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gitconfig.hpp"

namespace olvex::walk {

inline constexpr uint64_t MAX_IGNORE_FILE_BYTES = uint64_t{1} << 20;

// The patterns of one ignore file, in gitignore syntax, matched case-sensitively against
// paths relative to the file's base directory.
class IgnoreFile {
public:
    enum class Match { None, Ignore, Include };

    IgnoreFile();
    ~IgnoreFile();
    IgnoreFile(IgnoreFile&&) noexcept;
    IgnoreFile& operator=(IgnoreFile&&) noexcept;

    static IgnoreFile parse(std::string_view text);

    // `relative`: "/"-separated, no leading "/". The last pattern that matches decides.
    Match match(std::string_view relative, bool is_dir) const;
    bool empty() const;

    struct Pattern;  // one compiled line, defined where it is built

private:
    std::vector<Pattern> patterns_;
};

struct Entry {
    std::filesystem::path path;       // the root followed by the names walked
    std::filesystem::file_type type;  // as the entry itself is (links not followed)
    size_t depth = 0;                 // 0 for the root
};

class Walker {
public:
    explicit Walker(std::filesystem::path root,
                    const gitconfig::Environment& env = gitconfig::Environment::from_process());
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // The next entry; the root comes first. Unreadable directories and entries whose type
    // cannot be read are passed over.
    std::optional<Entry> next();
    // The ignore files met so far that were over MAX_IGNORE_FILE_BYTES, and so not applied.
    const std::vector<std::filesystem::path>& oversized_ignore_files() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace olvex::walk
