#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_json.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

namespace olvex::config {

namespace fs = std::filesystem;
using os::os_error;

namespace {

bool has_metadata(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool is_dir(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Only a regular file of modest size is read: a FIFO, a device or a huge file in place of
// ".olvex.json" must not block or exhaust a run.
Result<std::string> read_config_text(const fs::path& path) {
    auto read = files::read_regular_file(path, MAX_CONFIG_FILE_SIZE);
    if (!read) return std::move(read).error();
    if (read->over_limit) return Error("file is larger than 1 MiB");
    if (!utf8::is_valid_utf8(read->bytes)) return Error("stream did not contain valid UTF-8");
    return std::move(read->bytes);
}

std::optional<fs::path> parent_of(const fs::path& path) {
    auto parent = paths::parent(path.native());
    if (!parent) return std::nullopt;
    return fs::path(std::move(*parent));
}

// Creates `dir` and its missing ancestors with mode 0777 before the umask; directories that
// exist already (or appear meanwhile) are fine.
Status make_directories(const fs::path& dir) {
    std::vector<fs::path> missing;  // innermost first
    for (std::optional<fs::path> current = dir; current && !current->empty(); current = parent_of(*current)) {
        if (::mkdir(current->c_str(), 0777) == 0) break;
        int err = errno;
        if (err != ENOENT) {
            if (is_dir(*current)) break;
            return os_error(err);
        }
        missing.push_back(*current);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) {
            int err = errno;
            if (!is_dir(*it)) return os_error(err);
        }
    }
    return ok_status();
}

}  // namespace

Result<Config> Config::load(const fs::path& path) {
    auto text = read_config_text(path);
    if (!text) return std::move(text).error().context("reading " + paths::shown(path));
    auto config = parse_json(*text);
    if (!config) return std::move(config).error().context("parsing " + paths::shown(path));
    if (auto valid = config->validate(); !valid) return std::move(valid).error();
    return config;
}

Status Config::validate() const {
    if (indent.size < 1 || indent.size > 16)
        return Error("indent.size must be between 1 and 16, got " + std::to_string(indent.size));
    if (line_breaks.empty_lines_between_probes > 5)
        return Error("line_breaks.empty_lines_between_probes must be 0-5, got " +
                     std::to_string(line_breaks.empty_lines_between_probes));
    if (line_breaks.empty_lines_after_shebang > 5)
        return Error("line_breaks.empty_lines_after_shebang must be 0-5, got " +
                     std::to_string(line_breaks.empty_lines_after_shebang));
    return ok_status();
}

Status Config::save_with(const fs::path& path, bool overwrite) const {
    if (auto valid = validate(); !valid) return valid;
    if (auto parent = parent_of(path); parent && !parent->empty()) {
        if (auto made = make_directories(*parent); !made)
            return std::move(made).context("creating " + paths::shown(*parent));
    }
    const std::string text = to_json(*this);
    if (overwrite && has_metadata(path)) return file_io::write_atomic(path, text);
    return file_io::write_new(path, text);
}

std::optional<fs::path> search_upwards(const fs::path& start, const std::string& file_name) {
    // The nearest of start's directories holding the file is the deepest one: walk down from
    // the first, each opened from the one before by a single name and asked once, so that the
    // search is linear in the path's length (naming each candidate from the top would make it
    // quadratic). The walk ends at a directory that cannot be opened, and where a candidate's
    // name would pass PATH_MAX, which the system could not open either.
    const std::string& text = start.native();
    const bool absolute = !text.empty() && text.front() == '/';
    os::UniqueFd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::nullopt;
    std::optional<size_t> found;  // the length of the prefix of `text` naming the directory
    auto look = [&](size_t prefix) {
        const size_t separator = prefix == 0 || text[prefix - 1] == '/' ? 0 : 1;
        if (prefix + separator + file_name.size() >= PATH_MAX) return false;
        struct stat info;
        if (::fstatat(dir.get(), file_name.c_str(), &info, 0) == 0) found = prefix;
        return true;
    };
    bool going = look(absolute ? 1 : 0);
    for (std::string_view part : paths::components(text)) {
        if (!going) break;
        if (part == "/") continue;
        os::UniqueFd next(::openat(dir.get(), std::string(part).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid()) break;
        dir = std::move(next);
        going = look(static_cast<size_t>(part.data() + part.size() - text.data()));
    }
    if (!found) return std::nullopt;
    return fs::path(text.substr(0, *found)) / file_name;
}

Result<Config> load_for_cwd(const std::optional<fs::path>& explicit_path) {
    if (explicit_path) {
        if (!has_metadata(*explicit_path)) return Error("config file does not exist: " + paths::shown(*explicit_path));
        return Config::load(*explicit_path);
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) cwd = ".";
    if (auto found = search_upwards(cwd, CONFIG_FILE_NAME)) return Config::load(*found);
    if (const char* home = std::getenv("HOME")) {
        fs::path candidate = fs::path(home) / CONFIG_FILE_NAME;
        if (has_metadata(candidate)) return Config::load(candidate);
    }
    return Config{};
}

Result<Config> load_from_base(const fs::path& base, const std::optional<fs::path>& explicit_path) {
    if (explicit_path) {
        fs::path path = explicit_path->is_absolute() ? *explicit_path : base / *explicit_path;
        if (!has_metadata(path)) return Error("config file does not exist: " + paths::shown(path));
        return Config::load(path);
    }
    if (auto found = search_upwards(base, CONFIG_FILE_NAME)) return Config::load(*found);
    return Config{};
}

}  // namespace olvex::config
