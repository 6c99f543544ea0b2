#pragma once
// Formatting options and the ".olvex.json" file that holds them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace olvex::config {

inline constexpr const char* CONFIG_FILE_NAME = ".olvex.json";
// A configuration file above this size is refused unread.
inline constexpr size_t MAX_CONFIG_FILE_SIZE = size_t{1} << 20;

struct IndentConfig {
    size_t size = 4;  // 1 to 16
    bool use_spaces = true;
    bool operator==(const IndentConfig&) const = default;
};

struct SpacingConfig {
    bool around_operators = true;
    bool around_commas = true;
    bool around_parentheses = false;
    bool around_brackets = false;
    bool before_block_start = true;
    bool operator==(const SpacingConfig&) const = default;
};

struct LineBreakConfig {
    size_t empty_lines_between_probes = 1;  // 0 to 5
    size_t empty_lines_after_shebang = 1;   // 0 to 5
    bool operator==(const LineBreakConfig&) const = default;
};

struct CommentConfig {
    bool preserve_inline = true;
    bool operator==(const CommentConfig&) const = default;
};

enum class BraceStyle { same_line, next_line, gnu };

struct BlockConfig {
    BraceStyle brace_style = BraceStyle::next_line;
    bool indent_statements = true;
    bool operator==(const BlockConfig&) const = default;
};

struct Config {
    IndentConfig indent;
    SpacingConfig spacing;
    LineBreakConfig line_breaks;
    CommentConfig comments;
    BlockConfig blocks;
    bool operator==(const Config&) const = default;

    // Reads, parses and validates a configuration file.
    static Result<Config> load(const std::filesystem::path& path);
    Status validate() const;
    Status save_with(const std::filesystem::path& path, bool overwrite) const;
    Status save(const std::filesystem::path& path) const { return save_with(path, true); }
    Status save_new(const std::filesystem::path& path) const { return save_with(path, false); }
};

// The first existing `file_name` in `start` or one of its ancestors.
std::optional<std::filesystem::path> search_upwards(const std::filesystem::path& start, const std::string& file_name);
// Command line: the explicit path, else the upward search from the current directory, else
// $HOME, else the defaults.
Result<Config> load_for_cwd(const std::optional<std::filesystem::path>& explicit_path);
// Language server: as above from `base` instead of the current directory.
Result<Config> load_from_base(const std::filesystem::path& base,
                              const std::optional<std::filesystem::path>& explicit_path);

}  // namespace olvex::config
