// Renaming within one document: name normalisation, the conflict rules and the messages.

#include <algorithm>
#include <array>

#include "lsp/catalog.hpp"
#include "lsp/symbols.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp::symbols {

namespace {

using utf8::quoted;
using utf8::trim;

Error invalid_target(std::string_view requested) { return Error("invalid rename target " + quoted(requested)); }

// Words the lexer reads as keywords where macro calls and parameter uses stand (statements,
// expressions, after "("): a macro or parameter renamed to one would no longer parse, or would
// parse as something else.
constexpr std::array<std::string_view, 31> RESERVED_WORDS = {
    "if",       "else",   "while", "for",   "unroll", "return", "break",  "continue", "let",    "comptime", "sizeof",
    "offsetof", "typeof", "true",  "false", "retval", "args",   "config", "import",   "macro",  "string",   "bool",
    "struct",   "int8",   "int16", "int32", "int64",  "uint8",  "uint16", "uint32",   "uint64",
};

bool reserved(std::string_view name) {
    return std::find(RESERVED_WORDS.begin(), RESERVED_WORDS.end(), name) != RESERVED_WORDS.end();
}

// A macro or parameter name that keeps the script parsing with the same meaning: an identifier,
// no keyword, and for a macro no catalog word (its calls would become builtin calls).
bool acceptable_named(std::string_view name, NamedKind kind) {
    if (!valid_identifier(name) || reserved(name)) return false;
    return kind != NamedKind::Macro || catalog::find(name) == nullptr;
}

}  // namespace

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
    const bool captured = target.kind == NamedKind::Parameter
                              ? parameter_rename_captures(index, name)
                              : macro_rename_capture(target.name, name) != Capture::None;
    if (captured) return Error("rename target " + std::string(name) + " already exists in this scope");
    RenameEdits edits{std::string(name), {}};
    for (size_t o : target.occurrences) edits.ranges.push_back(named_occurrences[o].range);
    return std::optional<RenameEdits>(std::move(edits));
}

bool SymbolIndex::scope_holds(size_t scope, ByteRange range) const {
    return scopes[scope].start <= range.start && range.end <= scopes[scope].end;
}

bool SymbolIndex::parameter_rename_captures(size_t index, std::string_view new_name) const {
    // Inside its macro a parameter is referred to by any identifier of its name, so every other
    // use of that name there (a macro call, a builtin, a free word) would become one.
    const size_t scope = named_bindings[index].scope;
    for (const FreeName& free : free_names)
        if (free.name == new_name && scope_holds(scope, free.range)) return true;
    for (const Occurrence& o : named_occurrences) {
        const NamedBinding& other = named_bindings[o.binding];
        if (o.binding == index || other.name != new_name || !scope_holds(scope, o.range)) continue;
        // The name of the macro being defined is no use of anything.
        if (other.kind == NamedKind::Macro && o.access == AccessKind::Declaration) continue;
        return true;
    }
    return false;
}

SymbolIndex::Capture SymbolIndex::macro_rename_capture(std::string_view name, std::string_view new_name) const {
    if (auto macro = named_in_scope(0, NamedKind::Macro, name)) {
        for (const NamedBinding& parameter : named_bindings) {
            if (parameter.kind != NamedKind::Parameter || parameter.name != new_name) continue;
            for (size_t o : named_bindings[*macro].occurrences) {
                const Occurrence& use = named_occurrences[o];
                if (use.access != AccessKind::Declaration && scope_holds(parameter.scope, use.range))
                    return Capture::ByParameter;
            }
        }
    }
    for (const FreeName& free : free_names)
        if (free.macro_position && free.name == new_name) return Capture::OfFreeName;
    return Capture::None;
}

Result<std::string> SymbolIndex::normalize_global_rename(const GlobalTarget& target, std::string_view requested) const {
    if (target.kind == GlobalTargetKind::Map) return normalize_name(requested, true);
    std::string_view name = trim(requested);
    if (!acceptable_named(name, NamedKind::Macro)) return invalid_target(requested);
    return std::string(name);
}

}  // namespace olvex::lsp::symbols
