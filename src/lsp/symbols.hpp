#pragma once
// The per-document table of the names a bpftrace script uses: scopes, bindings of scratch
// variables and maps, macros and macro parameters, and every occurrence of each. Built once
// from the text and its syntax tree, immutable afterwards, read by navigation, rename and
// completion. Every result follows the order in which the build recorded things.

#include <tree_sitter/api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "syntax/syntax.hpp"

namespace olvex::lsp::symbols {

// Byte offsets into the document's UTF-8 text, end exclusive.
struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

enum class AccessKind : uint8_t { Read = 0, Write = 1, Declaration = 2 };
enum class ScopeKind : uint8_t { Root = 0, Block = 1, Macro = 2 };
enum class SymbolKind : uint8_t { Scratch = 0, Map = 1 };  // sigils "$" and "@"
enum class NamedKind : uint8_t { Macro = 0, Parameter = 1 };

struct Scope {
    std::optional<size_t> parent;  // none for the root only
    uint64_t start = 0;            // the node that opened the scope
    uint64_t end = 0;
    ScopeKind kind = ScopeKind::Block;
};

// A scratch variable or a map.
struct Binding {
    std::optional<size_t> definition;  // into SymbolIndex::occurrences
    std::string name;                  // without sigil; empty for the anonymous map
    std::vector<size_t> occurrences;   // into SymbolIndex::occurrences, recording order
    size_t scope = 0;
    SymbolKind kind = SymbolKind::Scratch;
    bool declared = false;  // a declaration has become the definition
};

// A macro or an identifier parameter of a macro.
struct NamedBinding {
    std::string name;
    std::vector<size_t> occurrences;  // into SymbolIndex::named_occurrences
    std::vector<size_t> definitions;  // the occurrences that are declarations
    size_t scope = 0;                 // the root for macros, the macro's scope for parameters
    NamedKind kind = NamedKind::Macro;
};

struct Occurrence {
    size_t binding = 0;  // into bindings or named_bindings, after the list it is in
    ByteRange range;     // for a map the sigil and name only, never the subscript
    AccessKind access = AccessKind::Read;
    bool operator==(const Occurrence&) const = default;
};

// An identifier inside a block or macro body that names no symbol (a builtin, a call of a
// builtin function, a word the script leaves to bpftrace), where a parameter of its name would
// be referred to; `macro_position` when a macro of its name would be referred to as well.
struct FreeName {
    std::string name;
    ByteRange range;
    bool macro_position = false;
};

enum class CompletionSymbolKind : uint8_t { Scratch = 0, Map = 1, Parameter = 2, Macro = 3 };

struct CompletionSymbol {
    std::string label;   // "$x", "@m", or the bare name of a parameter or macro
    uint64_t depth = 0;  // scopes outwards from the innermost scope at the offset
    CompletionSymbolKind kind = CompletionSymbolKind::Scratch;
    bool operator==(const CompletionSymbol&) const = default;
};

enum class GlobalTargetKind : uint8_t { Map = 0, Macro = 1 };

// A map or macro of the root scope, which the other scripts of a program share.
struct GlobalTarget {
    std::string name;  // without sigil
    GlobalTargetKind kind = GlobalTargetKind::Map;
    bool operator==(const GlobalTarget&) const = default;
};

struct GlobalSymbolOccurrence {
    ByteRange range;
    AccessKind access = AccessKind::Read;
    bool is_definition = false;
    bool operator==(const GlobalSymbolOccurrence&) const = default;
};

// A successful local rename: every range is replaced by new_text.
struct RenameEdits {
    std::string new_text;
    std::vector<ByteRange> ranges;
    bool operator==(const RenameEdits&) const = default;
};
// Fails with a message for the client; succeeds with nothing when no renamable symbol is there.
using RenameOutcome = Result<std::optional<RenameEdits>>;

// Non-empty, an ASCII letter or "_" first, then ASCII letters, digits or "_".
bool valid_identifier(std::string_view text);
// Same kind name, same start byte, same end byte.
bool same_node(TSNode a, TSNode b);
// Whether a map use is an argument (through any parentheses) of "zero", "clear" or "delete".
// `ancestors` runs from the root down to the use's parent.
bool is_mutating_map_call(std::span<const TSNode> ancestors, std::string_view text);

// The bare name that a requested map or scratch-variable name asks for.
Result<std::string> normalize_name(std::string_view requested, bool is_map);

// Lookup key of the per-scope tables: scope, kind and name, with the name's hash kept so that
// a search along a scope chain hashes the name once. Heterogeneous lookup lets a name be
// searched as a string_view without building a string.
inline size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
struct ScopedName {
    size_t scope = 0;
    uint8_t kind = 0;
    std::string name;
    size_t hash = 0;  // name_hash(name)
};
struct ScopedNameView {
    size_t scope = 0;
    uint8_t kind = 0;
    std::string_view name;
    size_t hash = 0;  // name_hash(name)
};
struct ScopedNameHash {
    using is_transparent = void;
    static size_t mix(size_t hash, size_t scope, uint8_t kind) {
        return hash ^ ((scope << 1 | kind) * 0x9e3779b97f4a7c15ULL);
    }
    size_t operator()(const ScopedNameView& k) const { return mix(k.hash, k.scope, k.kind); }
    size_t operator()(const ScopedName& k) const { return mix(k.hash, k.scope, k.kind); }
};
struct ScopedNameEqual {
    using is_transparent = void;
    static ScopedNameView view(const ScopedName& k) { return {k.scope, k.kind, k.name, k.hash}; }
    static ScopedNameView view(const ScopedNameView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        ScopedNameView x = view(a), y = view(b);
        return x.scope == y.scope && x.kind == y.kind && x.hash == y.hash && x.name == y.name;
    }
};
// The lookups of every scope at once, keyed by (scope, kind, name).
using ScopeLookup = std::unordered_map<ScopedName, size_t, ScopedNameHash, ScopedNameEqual>;

class SymbolIndex {
public:
    // Never fails: any tree, errors included, gives an index of whatever the walk finds.
    static SymbolIndex build(std::string_view text, const syntax::Tree& tree);
    static SymbolIndex build(std::string_view text, TSNode root);
    // The same, stopped (giving nothing) soon after `cancelled` becomes true.
    static std::optional<SymbolIndex> build(std::string_view text, const syntax::Tree& tree,
                                            const std::atomic<bool>* cancelled);

    std::vector<Scope> scopes;  // index 0 is the root
    std::vector<Binding> bindings;
    ScopeLookup scope_variables;  // (scope, SymbolKind, name) -> index into bindings
    std::vector<Occurrence> occurrences;
    std::vector<NamedBinding> named_bindings;
    ScopeLookup scope_named;  // (scope, NamedKind, name) -> index into named_bindings
    std::vector<Occurrence> named_occurrences;
    std::vector<FreeName> free_names;  // in document order

    // The binding of that kind and name in that one scope.
    std::optional<size_t> variable_in_scope(size_t scope, SymbolKind kind, std::string_view name) const {
        return variable_in_scope(scope, kind, name, name_hash(name));
    }
    std::optional<size_t> named_in_scope(size_t scope, NamedKind kind, std::string_view name) const {
        return named_in_scope(scope, kind, name, name_hash(name));
    }
    // The same with the name's hash given.
    std::optional<size_t> variable_in_scope(size_t scope, SymbolKind kind, std::string_view name, size_t hash) const;
    std::optional<size_t> named_in_scope(size_t scope, NamedKind kind, std::string_view name, size_t hash) const;

    // Queries. Offsets are byte offsets; an offset on no symbol, or beyond the text, finds
    // nothing and is no error.
    std::vector<ByteRange> definitions_at(uint64_t offset) const;
    std::vector<ByteRange> references_at(uint64_t offset, bool include_declaration) const;
    std::vector<std::pair<ByteRange, AccessKind>> highlights_at(uint64_t offset) const;
    std::optional<ByteRange> prepare_range(uint64_t offset) const;
    RenameOutcome rename_at(uint64_t offset, std::string_view requested) const;
    std::optional<GlobalTarget> global_target_at(uint64_t offset) const;
    std::vector<GlobalSymbolOccurrence> global_occurrences(const GlobalTarget& target) const;
    Result<std::string> normalize_global_rename(const GlobalTarget& target, std::string_view requested) const;
    std::vector<CompletionSymbol> visible_symbols_at(uint64_t offset) const;
    std::vector<CompletionSymbol> global_completion_symbols() const;

    // What would bind differently if the root macro `name` were called `new_name`: a use of it
    // inside a macro with a parameter `new_name` would refer to that parameter, and an
    // identifier `new_name` that names nothing now would refer to the macro.
    enum class Capture : uint8_t { None, ByParameter, OfFreeName };
    Capture macro_rename_capture(std::string_view name, std::string_view new_name) const;

private:
    class Builder;

    // The occurrence under an offset: a variable occurrence first, else a named one.
    struct Hit {
        bool named = false;
        size_t occurrence = 0;
    };
    std::optional<Hit> occurrence_at(uint64_t offset) const;
    std::optional<size_t> named_occurrence_at(uint64_t offset) const;
    bool encloses(size_t outer, size_t inner) const;
    bool scope_holds(size_t scope, ByteRange range) const;
    // Whether naming the parameter `binding` `new_name` would make it capture another name
    // used in its macro.
    bool parameter_rename_captures(size_t binding, std::string_view new_name) const;
    RenameOutcome rename_variable(size_t binding, std::string_view requested) const;
    RenameOutcome rename_named(size_t binding, std::string_view requested) const;
};

}  // namespace olvex::lsp::symbols
