// Readers of the running kernel's tracing file system (tracefs). Every input or output error
// skips only the item concerned and is not reported: on a machine without tracefs the
// loaders simply return nothing.

#include <system_error>

#include "lsp/probes.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp::probes {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> EVENT_DIRECTORIES{"sys/kernel/events", "sys/kernel/tracing/events",
                                                            "sys/kernel/debug/tracing/events"};
constexpr std::array<std::string_view, 2> FUNCTION_LISTS{"sys/kernel/tracing/available_filter_functions",
                                                         "sys/kernel/debug/tracing/available_filter_functions"};

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8. Only a regular
// file is read, opened so that the open cannot block: a FIFO planted in the tree is skipped
// instead of holding the loader forever. tracefs files report a size of 0, which the bounded
// reader handles by reading to the end.
std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto read = files::read_regular_file(path);
    if (!read || !utf8::is_valid_utf8(read->bytes)) return std::nullopt;
    return std::move(read->bytes);
}

// Calls `line` for each line of the text ('\n' ends a line; a '\r' before it is dropped).
template <class F>
void for_each_line(std::string_view text, F&& line) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
    }
}

// The entries of a directory in listing order; stops quietly at the first error.
template <class F>
void for_each_entry(const fs::path& dir, F&& entry) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        entry(*it);
    }
}

// Bytes a category or event may hold: no separator, wildcard, blank or other path syntax,
// so a probe text can never name a file outside the events directory.
bool is_event_path_part(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<fs::path> event_root(const fs::path& system_root) {
    for (std::string_view candidate : EVENT_DIRECTORIES) {
        fs::path dir = system_root / candidate;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (!ec) return dir;
    }
    return std::nullopt;
}

std::vector<TargetCandidate> load_kernel_targets(const fs::path& system_root) {
    std::vector<TargetCandidate> targets;
    if (std::optional<fs::path> root = event_root(system_root)) {
        for_each_entry(*root, [&](const fs::directory_entry& category_entry) {
            std::error_code ec;
            fs::file_status own = category_entry.symlink_status(ec);
            if (ec || !fs::is_directory(own)) return;
            std::string category = utf8::lossy_utf8(category_entry.path().filename().native());
            for_each_entry(category_entry.path(), [&](const fs::directory_entry& event_entry) {
                std::error_code format_ec;
                if (!fs::is_regular_file(event_entry.path() / "format", format_ec) || format_ec) return;
                std::string event = utf8::lossy_utf8(event_entry.path().filename().native());
                targets.push_back({"tracepoint:" + category + ":" + event, "kernel tracepoint", TargetSource::Kernel});
            });
        });
    }
    std::vector<TargetCandidate> functions = load_kprobe_targets(system_root);
    targets.insert(targets.end(), std::make_move_iterator(functions.begin()), std::make_move_iterator(functions.end()));
    return targets;
}

std::vector<TargetCandidate> load_kprobe_targets(const fs::path& system_root) {
    std::optional<std::string> text;
    for (std::string_view candidate : FUNCTION_LISTS)
        if ((text = read_utf8_file(system_root / candidate))) break;
    std::vector<TargetCandidate> targets;
    if (!text) return targets;
    for_each_line(*text, [&](std::string_view line) {
        std::string_view rest = utf8::trim_start(line);
        size_t end = 0;
        while (end < rest.size()) {
            utf8::Decoded d = utf8::decode(rest, end);
            if (unicode::is_white_space(d.code_point)) break;
            end += d.length;
        }
        if (end == 0) return;
        targets.push_back({"kprobe:" + std::string(rest.substr(0, end)), "kernel function", TargetSource::Kernel});
    });
    return targets;
}

std::map<std::string, std::vector<FieldCandidate>> load_kernel_fields(const std::vector<std::string>& probes,
                                                                      const fs::path& system_root) {
    std::map<std::string, std::vector<FieldCandidate>> out;
    std::optional<fs::path> root = event_root(system_root);
    if (!root) return out;
    constexpr std::string_view MARK = "tracepoint:";
    for (const std::string& probe : probes) {
        size_t at = probe.find(MARK);
        if (at == std::string::npos) continue;
        std::string_view rest = std::string_view(probe).substr(at + MARK.size());
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view category = rest.substr(0, colon);
        std::string_view event = rest.substr(colon + 1);
        if (!is_event_path_part(category) || !is_event_path_part(event)) continue;
        std::optional<std::string> contents = read_utf8_file(*root / category / event / "format");
        if (!contents) continue;
        out[probe] = parse_tracepoint_fields(probe, *contents);
    }
    return out;
}

std::vector<FieldCandidate> parse_tracepoint_fields(std::string_view probe, std::string_view contents) {
    std::vector<FieldCandidate> fields;
    for_each_line(contents, [&](std::string_view raw) {
        std::string_view line = utf8::trim(raw);
        constexpr std::string_view FIELD = "field:";
        if (!line.starts_with(FIELD)) return;
        std::string_view rest = line.substr(FIELD.size());
        size_t semicolon = rest.find(';');
        if (semicolon == std::string_view::npos) return;
        std::string_view declaration = utf8::trim(rest.substr(0, semicolon));

        std::string_view name_part = declaration;
        while (!name_part.empty() && name_part.back() == ';') name_part.remove_suffix(1);
        name_part = utf8::trim_end(name_part);
        // Array suffixes ("comm[16]") drop off. Only trailing ones: in "__data_loc char[]
        // filename" the brackets belong to the type and the name comes after them.
        while (name_part.ends_with(']')) {
            size_t bracket = name_part.rfind('[');
            if (bracket == std::string_view::npos) break;
            name_part = name_part.substr(0, bracket);
        }
        size_t end = name_part.size();
        while (end > 0 && !is_name_char(name_part[end - 1])) --end;
        size_t start = end;
        while (start > 0 && is_name_char(name_part[start - 1])) --start;
        if (start == end) return;
        std::string_view name = name_part.substr(start, end - start);
        if (name.starts_with("common_")) return;
        fields.push_back({std::string(probe), std::string(declaration), std::string(name)});
    });
    return fields;
}

}  // namespace olvex::lsp::probes
