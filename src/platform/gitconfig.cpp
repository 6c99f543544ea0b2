/*
 * Finds the global git excludes file by reading git's config files directly. global_excludes_file
 * lists the candidate configs from HOME and XDG_CONFIG_HOME, with ~/.gitconfig first, and reads
 * each through files::read_regular_file. It passes the text to excludes_file_setting, a single
 * forward scan that tracks whether it is inside a plain [core] section. The first config that
 * yields a value wins, and a leading "~" is expanded against HOME; when neither config sets one,
 * the XDG ignore path is the default.
 */
#include "platform/gitconfig.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace olvex::gitconfig {

Environment Environment::from_process() {
    Environment env;
    // An empty variable counts as unset, so an empty HOME never yields a relative ".gitconfig".
    if (const char* h = std::getenv("HOME"); h && *h) env.home = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) env.xdg_config_home = x;
    return env;
}

namespace {

// The last core.excludesFile value of a git config text; a malformed line is passed over.
std::optional<std::string> excludes_file_setting(std::string_view text) {
    std::optional<std::string> found;
    bool in_core = false;
    size_t i = 0;
    const size_t n = text.size();
    auto skip_to_eol = [&] {
        while (i < n && text[i] != '\n') ++i;
    };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    auto name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    // Each pass begins at the first non-blank character of a line, which is a comment, a section
    // header or a key.
    while (i < n) {
        while (i < n && (blank(text[i]) || text[i] == '\n')) ++i;
        if (i >= n) break;
        char c = text[i];
        if (c == '#' || c == ';') {
            skip_to_eol();
            continue;
        }
        if (c == '[') {
            // [section], [section "subsection"] or the old [section.subsection].
            ++i;
            std::string section;
            while (i < n && (name_char(text[i]) || text[i] == '.')) section += lower(text[i++]);
            bool subsection = false;
            if (i < n && blank(text[i])) {
                while (i < n && blank(text[i])) ++i;
                if (i < n && text[i] == '"') {
                    subsection = true;
                    // The subsection text is skipped, not kept; a backslash jumps over the next
                    // character so that an escaped quote does not end it.
                    for (++i; i < n && text[i] != '"' && text[i] != '\n'; ++i) {
                        if (text[i] == '\\' && i + 1 < n) ++i;
                    }
                    if (i < n && text[i] == '"') ++i;
                }
            }
            if (i < n && text[i] == ']') {
                ++i;
                // A quoted subsection such as [core "x"] turns in_core off, so its keys are not
                // taken.
                in_core = section == "core" && !subsection;
            } else {
                // An unclosed header also ends any core section.
                in_core = false;
                skip_to_eol();
            }
            continue;
        }
        if (!name_char(c)) {
            skip_to_eol();
            continue;
        }
        std::string name;
        while (i < n && name_char(text[i])) name += lower(text[i++]);
        while (i < n && blank(text[i])) ++i;
        if (i >= n || text[i] != '=') {
            skip_to_eol();  // a boolean or a malformed line: no path either way
            continue;
        }
        ++i;
        std::string value;
        // Unquoted blanks are held until a non-blank follows, so inner blanks survive while
        // trailing ones and blanks before a comment do not: "a  b  #c" gives "a  b".
        size_t pending_spaces = 0;
        bool quoted = false, valid = true;
        while (i < n) {
            char v = text[i++];
            if (v == '\n') {
                if (quoted) valid = false;
                break;
            }
            if (!quoted && (v == '#' || v == ';')) {
                skip_to_eol();
                break;
            }
            if (!quoted && blank(v)) {
                if (!value.empty()) ++pending_spaces;
                continue;
            }
            value.append(pending_spaces, ' ');
            pending_spaces = 0;
            if (v == '\\') {
                if (i >= n) {
                    valid = false;
                    break;
                }
                char e = text[i++];
                // A backslash-newline joins the next line into the same value.
                if (e == '\n') continue;  // continued on the next line
                if (e == 'n') {
                    value += '\n';
                } else if (e == 't') {
                    value += '\t';
                } else if (e == 'b') {
                    value += '\b';
                } else if (e == '\\' || e == '"') {
                    value += e;
                } else {
                    valid = false;
                    skip_to_eol();
                    break;
                }
                continue;
            }
            if (v == '"') {
                // Quotes only toggle, and may open and close mid-value: a"b c"d gives "ab cd".
                quoted = !quoted;
                continue;
            }
            value += v;
        }
        if (quoted) valid = false;
        // Later assignments overwrite earlier ones; an invalid value leaves the earlier one
        // standing.
        if (valid && in_core && name == "excludesfile") found = std::move(value);
    }
    return found;
}

}  // namespace

std::optional<std::filesystem::path> global_excludes_file(const Environment& env) {
    std::optional<std::filesystem::path> xdg = env.xdg_config_home;
    if (!xdg && env.home) xdg = *env.home / ".config";
    std::vector<std::filesystem::path> configs;
    if (env.home) configs.push_back(*env.home / ".gitconfig");
    if (xdg) configs.push_back(*xdg / "git" / "config");
    for (const auto& config : configs) {
        auto text = files::read_regular_file(config);
        // A missing or unreadable config is passed over.
        if (!text) continue;
        auto value = excludes_file_setting(text->bytes);
        if (!value) continue;
        // Only "~" alone or a "~/" prefix is expanded, and substr(1) keeps the slash: with HOME
        // "/h", "~/x" gives "/h/x".
        if (env.home && (*value == "~" || value->rfind("~/", 0) == 0)) {
            return std::filesystem::path(env.home->native() + value->substr(1));
        }
        return std::filesystem::path(*value);
    }
    if (xdg) return *xdg / "git" / "ignore";
    return std::nullopt;
}

}  // namespace olvex::gitconfig
