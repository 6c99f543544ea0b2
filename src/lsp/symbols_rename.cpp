// Renaming within one document: name normalisation, the conflict rules and the messages, with
// the quoting that shows a requested name exactly as it was sent.

#include <algorithm>
#include <array>
#include <cstdio>

#include "lsp/catalog.hpp"
#include "lsp/symbols.hpp"
#include "lsp/unicode_tables.hpp"

namespace olvex::lsp::symbols {

namespace {

constexpr char32_t kReplacement = 0xfffd;

// Decodes one UTF-8 sequence at `pos`; a malformed one reads as U+FFFD over one byte.
char32_t decode(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return kReplacement;
    }
    char32_t c = len == 1 ? b0 : b0 & (0x7f >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xc0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (byte(pos + i) & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s) {
    size_t begin = s.size(), end = 0;  // the first non-blank character and the end of the last
    for (size_t pos = 0; pos < s.size();) {
        size_t at = pos;
        if (unicode::is_white_space(decode(s, pos))) continue;
        begin = std::min(begin, at);
        end = pos;
    }
    return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

Error invalid_target(std::string_view requested) {
    return Error("invalid rename target " + quoted(requested));
}

// Words the lexer reads as keywords where macro calls and parameter uses stand (statements,
// expressions, after "("): a macro or parameter renamed to one would no longer parse, or would
// parse as something else.
constexpr std::array<std::string_view, 31> kReservedWords = {
    "if", "else", "while", "for", "unroll", "return", "break", "continue", "let", "comptime",
    "sizeof", "offsetof", "typeof", "true", "false", "retval", "args", "config", "import", "macro",
    "string", "bool", "struct", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32",
    "uint64",
};

bool reserved(std::string_view name) {
    return std::find(kReservedWords.begin(), kReservedWords.end(), name) != kReservedWords.end();
}

// A macro or parameter name that keeps the script parsing with the same meaning: an identifier,
// no keyword, and for a macro no catalog word (its calls would become builtin calls).
bool acceptable_named(std::string_view name, NamedKind kind) {
    if (!valid_identifier(name) || reserved(name)) return false;
    return kind != NamedKind::Macro || catalog::find(name) == nullptr;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = decode(text, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0: out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (unicode::is_grapheme_extend(c) || !unicode::is_printable(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

Result<std::string> normalize_name(std::string_view requested, bool is_map) {
    std::string_view name = trim(requested);
    if (name.empty()) return invalid_target(requested);
    char own = is_map ? '@' : '$';
    if (name[0] == '$' || name[0] == '@') {
        if (name[0] != own) return Error(std::string("rename target must use the ") + own + " sigil");
        name.remove_prefix(1);
        if (name.empty()) {
            if (is_map) return std::string();
            return invalid_target(requested);
        }
    }
    if (!valid_identifier(name)) return invalid_target(requested);
    return std::string(name);
}

RenameOutcome SymbolIndex::rename_at(uint64_t offset, std::string_view requested) const {
    auto hit = occurrence_at(offset);
    if (!hit) return std::optional<RenameEdits>();
    if (hit->named) return rename_named(named_occurrences[hit->occurrence].binding, requested);
    return rename_variable(occurrences[hit->occurrence].binding, requested);
}

RenameOutcome SymbolIndex::rename_named_at(uint64_t offset, std::string_view requested) const {
    auto occurrence = named_occurrence_at(offset);
    if (!occurrence) return std::optional<RenameEdits>();
    return rename_named(named_occurrences[*occurrence].binding, requested);
}

RenameOutcome SymbolIndex::rename_variable(size_t index, std::string_view requested) const {
    const Binding& target = bindings[index];
    bool is_map = target.kind == SymbolKind::Map;
    auto name = normalize_name(requested, is_map);
    if (!name) return std::move(name).error();
    std::string new_text = (is_map ? "@" : "$") + *name;
    for (size_t i = 0; i < bindings.size(); ++i) {
        const Binding& other = bindings[i];
        if (i == index || other.kind != target.kind || other.name != *name) continue;
        bool conflict = is_map ? other.scope == target.scope
                               : encloses(other.scope, target.scope) || encloses(target.scope, other.scope);
        if (conflict) return Error("rename target " + new_text + " already exists in this scope");
    }
    RenameEdits edits{std::move(new_text), {}};
    for (size_t o : target.occurrences) edits.ranges.push_back(occurrences[o].range);
    return std::optional<RenameEdits>(std::move(edits));
}

RenameOutcome SymbolIndex::rename_named(size_t index, std::string_view requested) const {
    const NamedBinding& target = named_bindings[index];
    if (target.definitions.empty()) return std::optional<RenameEdits>();
    std::string_view name = trim(requested);
    if (!acceptable_named(name, target.kind)) return invalid_target(requested);
    for (size_t i = 0; i < named_bindings.size(); ++i) {
        const NamedBinding& other = named_bindings[i];
        if (i != index && other.kind == target.kind && other.scope == target.scope && other.name == name)
            return Error("rename target " + std::string(name) + " already exists in this scope");
    }
    RenameEdits edits{std::string(name), {}};
    for (size_t o : target.occurrences) edits.ranges.push_back(named_occurrences[o].range);
    return std::optional<RenameEdits>(std::move(edits));
}

Result<std::string> SymbolIndex::normalize_global_rename(const GlobalTarget& target,
                                                         std::string_view requested) const {
    if (target.kind == GlobalTargetKind::Map) return normalize_name(requested, true);
    std::string_view name = trim(requested);
    if (!acceptable_named(name, NamedKind::Macro)) return invalid_target(requested);
    return std::string(name);
}

}  // namespace olvex::lsp::symbols
