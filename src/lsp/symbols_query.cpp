// Read-only questions asked of a finished SymbolIndex: definitions, references, highlights,
// global targets and the symbols completion may offer. Each scans the index's lists in their
// recording order.

#include <algorithm>

#include "lsp/symbols.hpp"

namespace olvex::lsp::symbols {

namespace {

// The narrowest occurrence whose range holds the offset (both ends counted); the first recorded
// among equally narrow ones.
std::optional<size_t> narrowest_at(const std::vector<Occurrence>& list, uint64_t offset) {
    std::optional<size_t> best;
    uint64_t best_width = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const ByteRange& r = list[i].range;
        if (r.start > offset || offset > r.end) continue;
        uint64_t width = r.end - r.start;
        // Strict less-than keeps the earlier entry when widths are equal. For example, ranges
        // [2,8] and [4,6] both hold offset 5 with widths 6 and 2, so the index of [4,6] is
        // returned.
        if (!best || width < best_width) {
            best = i;
            best_width = width;
        }
    }
    return best;
}

// Map bindings get '@' and every other SymbolKind gets '$'. Completion labels and rename text are
// built by prefixing the bare name with this sigil.
char sigil(SymbolKind kind) { return kind == SymbolKind::Map ? '@' : '$'; }

}  // namespace

std::optional<SymbolIndex::Hit> SymbolIndex::occurrence_at(uint64_t offset) const {
    // Variable occurrences are searched first. A named occurrence is considered only when no
    // variable occurrence holds the offset, even if the named one would be narrower.
    if (auto v = narrowest_at(occurrences, offset)) return Hit{false, *v};
    if (auto n = narrowest_at(named_occurrences, offset)) return Hit{true, *n};
    return std::nullopt;
}

std::optional<size_t> SymbolIndex::named_occurrence_at(uint64_t offset) const {
    // This yields nothing whenever a variable occurrence covers the offset, because occurrence_at
    // prefers those over named ones.
    auto hit = occurrence_at(offset);
    if (!hit || !hit->named) return std::nullopt;
    return hit->occurrence;
}

bool SymbolIndex::encloses(size_t outer, size_t inner) const {
    // The walk follows parent links upward from inner until a scope has no parent. A scope
    // therefore counts as enclosing itself.
    for (std::optional<size_t> s = inner; s; s = scopes[*s].parent)
        if (*s == outer) return true;
    return false;
}

std::vector<ByteRange> SymbolIndex::definitions_at(uint64_t offset) const {
    std::vector<ByteRange> out;
    auto hit = occurrence_at(offset);
    if (!hit) return out;
    // A variable binding holds at most one definition as an optional, while a named binding keeps
    // a list of definition occurrences.
    if (!hit->named) {
        const Binding& b = bindings[occurrences[hit->occurrence].binding];
        if (b.definition) out.push_back(occurrences[*b.definition].range);
        return out;
    }
    for (size_t d : named_bindings[named_occurrences[hit->occurrence].binding].definitions)
        out.push_back(named_occurrences[d].range);
    return out;
}

std::vector<ByteRange> SymbolIndex::references_at(uint64_t offset, bool include_declaration) const {
    std::vector<ByteRange> out;
    auto hit = occurrence_at(offset);
    if (!hit) return out;
    if (!hit->named) {
        const Binding& b = bindings[occurrences[hit->occurrence].binding];
        // For a binding with no definition, the empty optional never equals an occurrence index,
        // so every occurrence is reported whatever include_declaration says.
        for (size_t o : b.occurrences)
            if (include_declaration || b.definition != o) out.push_back(occurrences[o].range);
        return out;
    }
    const NamedBinding& b = named_bindings[named_occurrences[hit->occurrence].binding];
    for (size_t o : b.occurrences) {
        // Membership is a linear search of the definitions list for each occurrence.
        bool is_definition = std::find(b.definitions.begin(), b.definitions.end(), o) != b.definitions.end();
        if (include_declaration || !is_definition) out.push_back(named_occurrences[o].range);
    }
    return out;
}

std::vector<std::pair<ByteRange, AccessKind>> SymbolIndex::highlights_at(uint64_t offset) const {
    std::vector<std::pair<ByteRange, AccessKind>> out;
    auto hit = occurrence_at(offset);
    if (!hit) return out;
    // Highlights take no include_declaration switch, so definitions appear alongside uses, each
    // tagged with its recorded access kind.
    const auto& list = hit->named ? named_occurrences : occurrences;
    const std::vector<size_t>& uses = hit->named ? named_bindings[list[hit->occurrence].binding].occurrences
                                                 : bindings[list[hit->occurrence].binding].occurrences;
    for (size_t o : uses) out.emplace_back(list[o].range, list[o].access);
    return out;
}

std::optional<ByteRange> SymbolIndex::prepare_range(uint64_t offset) const {
    auto hit = occurrence_at(offset);
    if (!hit) return std::nullopt;
    if (!hit->named) {
        const Occurrence& o = occurrences[hit->occurrence];
        // Rename is offered only for symbols defined in this document. The range returned is the
        // occurrence under the cursor, not the definition.
        if (!bindings[o.binding].definition) return std::nullopt;
        return o.range;
    }
    const Occurrence& o = named_occurrences[hit->occurrence];
    if (named_bindings[o.binding].definitions.empty()) return std::nullopt;
    return o.range;
}

std::optional<GlobalTarget> SymbolIndex::global_target_at(uint64_t offset) const {
    auto hit = occurrence_at(offset);
    if (!hit) return std::nullopt;
    if (!hit->named) {
        const Binding& b = bindings[occurrences[hit->occurrence].binding];
        // Only maps recorded in the root scope 0 count as global targets. Scratch variables and
        // maps in inner scopes give no target.
        if (b.kind == SymbolKind::Map && b.scope == 0) return GlobalTarget{b.name, GlobalTargetKind::Map};
        return std::nullopt;
    }
    const NamedBinding& b = named_bindings[named_occurrences[hit->occurrence].binding];
    if (b.kind == NamedKind::Macro && b.scope == 0) return GlobalTarget{b.name, GlobalTargetKind::Macro};
    return std::nullopt;
}

std::vector<GlobalSymbolOccurrence> SymbolIndex::global_occurrences(const GlobalTarget& target) const {
    std::vector<GlobalSymbolOccurrence> out;
    if (target.kind == GlobalTargetKind::Map) {
        // The binding is looked up by name in the root scope rather than through an occurrence, so
        // a target taken from another place resolves against this index. If no such map exists,
        // the result is empty.
        auto index = variable_in_scope(0, SymbolKind::Map, target.name);
        if (!index) return out;
        const Binding& b = bindings[*index];
        // The third field is true only for the binding's single definition occurrence.
        for (size_t o : b.occurrences) out.push_back({occurrences[o].range, occurrences[o].access, b.definition == o});
        return out;
    }
    auto index = named_in_scope(0, NamedKind::Macro, target.name);
    if (!index) return out;
    const NamedBinding& b = named_bindings[*index];
    for (size_t o : b.occurrences) {
        bool is_definition = std::find(b.definitions.begin(), b.definitions.end(), o) != b.definitions.end();
        out.push_back({named_occurrences[o].range, named_occurrences[o].access, is_definition});
    }
    return out;
}

std::vector<CompletionSymbol> SymbolIndex::visible_symbols_at(uint64_t offset) const {
    // The innermost scope holding the offset: greatest start, the later one on a tie.
    size_t innermost = 0;
    bool found = false;
    // If no scope holds the offset, innermost stays 0. For example, with scopes [0,100], [10,50]
    // and [10,40] and offset 20, the tie at start 10 picks the last of them.
    for (size_t i = 0; i < scopes.size(); ++i) {
        const Scope& s = scopes[i];
        if (s.start > offset || offset > s.end) continue;
        if (!found || s.start >= scopes[innermost].start) {
            innermost = i;
            found = true;
        }
    }
    // Scope chain with depths; chains are short, so a linear search serves as the map.
    std::vector<size_t> chain;
    // Depth counts from the innermost scope outward. For a chain [2,1,0], scope 2 is at depth 0
    // and the root is at depth 2.
    for (std::optional<size_t> s = innermost; s; s = scopes[*s].parent) chain.push_back(*s);
    auto depth_of = [&](size_t scope) -> std::optional<uint64_t> {
        auto it = std::find(chain.begin(), chain.end(), scope);
        if (it == chain.end()) return std::nullopt;
        return static_cast<uint64_t>(it - chain.begin());
    };
    // The chain always holds at least the innermost scope, so this subtraction cannot wrap below
    // zero.
    uint64_t root_depth = chain.size() - 1;

    std::vector<CompletionSymbol> out;
    for (const Binding& b : bindings) {
        // Bindings with an empty name or without a definition are never offered.
        if (b.name.empty() || !b.definition) continue;
        auto depth = depth_of(b.scope);
        if (!depth) continue;
        // A scratch variable is offered only once its definition starts at or before the offset.
        // Maps are offered wherever they sit in their scope.
        if (b.kind == SymbolKind::Scratch && occurrences[*b.definition].range.start > offset) continue;
        out.push_back({sigil(b.kind) + b.name, *depth,
                       b.kind == SymbolKind::Map ? CompletionSymbolKind::Map : CompletionSymbolKind::Scratch});
    }
    for (const NamedBinding& b : named_bindings) {
        // Parameters are offered only when their scope lies on the chain. Any other named kind is
        // offered only if it is in the root, at root depth and regardless of where the offset
        // falls.
        if (b.kind == NamedKind::Parameter) {
            if (auto depth = depth_of(b.scope)) out.push_back({b.name, *depth, CompletionSymbolKind::Parameter});
        } else if (b.scope == 0) {
            out.push_back({b.name, root_depth, CompletionSymbolKind::Macro});
        }
    }
    return out;
}

std::vector<CompletionSymbol> SymbolIndex::global_completion_symbols() const {
    // The root scope's own maps and macros. Asking what is visible at offset 0 would also take
    // in the maps of a macro that starts there.
    std::vector<CompletionSymbol> out;
    // Every symbol gathered here gets depth 0.
    for (const Binding& b : bindings)
        if (b.scope == 0 && b.kind == SymbolKind::Map && !b.name.empty() && b.definition)
            out.push_back({sigil(b.kind) + b.name, 0, CompletionSymbolKind::Map});
    for (const NamedBinding& b : named_bindings)
        if (b.scope == 0 && b.kind == NamedKind::Macro) out.push_back({b.name, 0, CompletionSymbolKind::Macro});
    return out;
}

}  // namespace olvex::lsp::symbols
