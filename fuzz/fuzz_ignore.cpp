// libFuzzer target: ignore-file patterns. The input is the text of an ignore file, then after
// a NUL byte the paths to match, separated by NUL bytes. Any text compiles and matches; a
// component written with every byte escaped matches itself; a pattern's negation, added last,
// decides exactly where the pattern matches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/walk.hpp"
#include "property.hpp"

namespace {

using olvex::fuzz::require;
using olvex::walk::IgnoreFile;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::string escaped(std::string_view component) {
    std::string out;
    for (char c : component) {
        out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view text = input.substr(0, nul);
    std::vector<std::string_view> paths;
    if (nul != std::string_view::npos) paths = split(input.substr(nul + 1), '\0');

    IgnoreFile file = IgnoreFile::parse(text);
    // The first line, when it is a plain pattern, also stands alone and negated after the rest.
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte order mark counts only at the start
    bool plain = !line.empty() && line.front() != '#' && line.front() != '!';
    IgnoreFile alone = IgnoreFile::parse(line);
    IgnoreFile negated = IgnoreFile::parse(std::string(text) + "\n!" + std::string(line));

    for (std::string_view path : paths) {
        for (bool is_dir : {false, true}) {
            IgnoreFile::Match m = file.match(path, is_dir);
            if (!plain) continue;
            bool hit = alone.match(path, is_dir) == IgnoreFile::Match::Ignore;
            require(negated.match(path, is_dir) == (hit ? IgnoreFile::Match::Include : m),
                    "a negation added last decides where it matches", path);
        }
        std::string_view base = path.substr(path.rfind('/') + 1);
        if (!base.empty() && base.find('\n') == std::string_view::npos && base.find('\r') == std::string_view::npos) {
            IgnoreFile literal = IgnoreFile::parse(escaped(base));
            require(literal.match(path, false) == IgnoreFile::Match::Ignore, "an escaped name matches itself", path);
        }
    }
    return 0;
}
