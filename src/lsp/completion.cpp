/*
 * Builds the general completion list at a cursor position: decide the kind of place the cursor is
 * in, take the word around it, gather matching symbols and catalog rows, then sort, deduplicate
 * and number them. The place comes from the syntax tree around the byte before the cursor when a
 * rule matches, otherwise from a plain text heuristic. Symbols take ranks 0 to 3 and catalog rows
 * 4 to 7, so every symbol precedes every catalog row.
 */
#include "lsp/completion.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "lsp/catalog.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp::completion {

namespace {

using symbols::CompletionSymbol;
using symbols::CompletionSymbolKind;
using syntax::Kind;

// Catalog rows have no scope, so all take the largest depth; because they all share it, rows of
// one rank end up ordered by label.
constexpr uint64_t CATALOG_DEPTH = std::numeric_limits<uint64_t>::max();

// ASCII only: the sigils $ and @ belong to the word, so the prefix keeps them, and any byte from
// 0x80 up ends the word.
bool is_word_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '@' ||
           c == '_';
}

uint64_t catalog_rank(catalog::CatalogKind kind) {
    switch (kind) {
    case catalog::CatalogKind::ProbeProvider: return 4;
    case catalog::CatalogKind::BuiltinValue: return 5;
    case catalog::CatalogKind::BuiltinFunction: return 6;
    case catalog::CatalogKind::Keyword: return 7;
    }
    return 7;
}

std::string_view current_line(std::string_view before) {
    size_t nl = before.rfind('\n');
    return nl == std::string_view::npos ? before : before.substr(nl + 1);
}

CompletionContext text_fallback(std::string_view before) {
    size_t open = before.rfind('{');
    if (open != std::string_view::npos) {
        size_t close = before.rfind('}');
        // A '{' after the last '}' is read as an open block: for "BEGIN { }\nkprobe:f { " this
        // gives StatementStart. Otherwise a colon on the cursor's line gives ColonLine, and
        // anything else TopLevel.
        if (close == std::string_view::npos || close < open) return CompletionContext::StatementStart;
    }
    if (current_line(before).find(':') != std::string_view::npos) return CompletionContext::ColonLine;
    return CompletionContext::TopLevel;
}

// The context from the cursor's node and its ancestors; none when no rule applies.
std::optional<CompletionContext> tree_context(const std::vector<TSNode>& chain, std::string_view before) {
    // Tested before blocks, so a cursor inside a predicate is always in an expression.
    if (syntax::has_ancestor_kind(chain, {Kind::Predicate})) return CompletionContext::Expression;
    if (syntax::has_ancestor_kind(chain, {Kind::Action, Kind::Block, Kind::BlockExpression, Kind::MacroDefinition})) {
        std::string_view stripped = utf8::trim_end(before);
        // A statement starts after ';', '{' or '}' or with nothing before: "{ $x = 1; " gives
        // StatementStart, while "{ $x = " gives Expression.
        if (stripped.empty() || stripped.back() == ';' || stripped.back() == '{' || stripped.back() == '}')
            return CompletionContext::StatementStart;
        return CompletionContext::Expression;
    }
    const bool colon_line = current_line(before).find(':') != std::string_view::npos;
    if (syntax::has_ancestor_kind(chain, {Kind::Probe, Kind::ProbesList}))
        return colon_line ? CompletionContext::ProbeTarget : CompletionContext::ProbeProvider;
    // A probe still without its block is an error under the root; once its line holds
    // "provider:", the target is being typed and no top-level word fits.
    if (colon_line && std::any_of(chain.begin(), chain.end(), [](TSNode n) { return ts_node_is_error(n); }))
        return CompletionContext::ProbeTarget;
    if (syntax::has_ancestor_kind(chain, {Kind::SourceFile, Kind::Preamble})) return CompletionContext::TopLevel;
    return std::nullopt;
}

}  // namespace

std::string sort_text(size_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%06zu", n);
    return buf;
}

uint8_t catalog_mask(CompletionContext context) {
    switch (context) {
    case CompletionContext::TopLevel: return catalog::CONTEXT_TOP_LEVEL;
    case CompletionContext::ProbeProvider: return catalog::CONTEXT_PROBE_PROVIDER;
    // 0 matches no row's contexts, so no catalog row is offered at a probe target.
    case CompletionContext::ProbeTarget: return 0;
    case CompletionContext::Expression: return catalog::CONTEXT_EXPRESSION;
    case CompletionContext::StatementStart: return catalog::CONTEXT_EXPRESSION | catalog::CONTEXT_STATEMENT;
    case CompletionContext::ColonLine: return catalog::CONTEXT_EXPRESSION;
    }
    return 0;
}

bool offers_symbols(CompletionContext context) {
    return context == CompletionContext::Expression || context == CompletionContext::StatementStart ||
           context == CompletionContext::ColonLine;
}

void push_symbol(std::vector<RankedItem>& items, CompletionSymbol symbol, std::string_view prefix,
                 const protocol::Range& range) {
    // A prefix with a sigil matches only labels that start with that same sigil.
    if (!std::string_view(symbol.label).starts_with(prefix)) return;
    bool named = symbol.kind == CompletionSymbolKind::Parameter || symbol.kind == CompletionSymbolKind::Macro;
    bool accepted = prefix.empty()          ? named
                    : prefix.front() == '$' ? symbol.kind == CompletionSymbolKind::Scratch
                    : prefix.front() == '@' ? symbol.kind == CompletionSymbolKind::Map
                                            : named;
    if (!accepted) return;

    RankedItem ranked;
    ranked.depth = symbol.depth;
    protocol::CompletionItem& item = ranked.item;
    switch (symbol.kind) {
    case CompletionSymbolKind::Scratch:
        item.kind = protocol::CompletionItemKind::Variable;
        item.detail = "scratch variable";
        ranked.rank = 0;
        break;
    case CompletionSymbolKind::Map:
        item.kind = protocol::CompletionItemKind::Variable;
        item.detail = "map";
        ranked.rank = 2;
        break;
    case CompletionSymbolKind::Parameter:
        item.kind = protocol::CompletionItemKind::Variable;
        item.detail = "macro parameter";
        ranked.rank = 1;
        break;
    case CompletionSymbolKind::Macro:
        item.kind = protocol::CompletionItemKind::Function;
        item.detail = "macro";
        ranked.rank = 3;
        break;
    }
    // The edit copies the label before the next line moves it out of the symbol; in the other
    // order the edit would get a moved-from string.
    item.text_edit = protocol::TextEdit{range, symbol.label};
    item.label = std::move(symbol.label);
    items.push_back(std::move(ranked));
}

protocol::CompletionList complete(const DocumentSnapshot& snapshot, protocol::Position position,
                                  std::vector<CompletionSymbol> extra_symbols, bool is_incomplete) {
    protocol::CompletionList result;
    result.is_incomplete = is_incomplete;
    std::string_view text = *snapshot.text;
    size_t cursor = std::min(snapshot.offset_at(position), text.size());
    std::string_view before = text.substr(0, cursor);

    // After '.' or '->' a member is being typed; none of the general words fits there.
    if (before.ends_with('.') || before.ends_with("->")) return result;

    std::optional<CompletionContext> context;
    if (snapshot.tree) {
        // The span is the byte before the cursor, the token being typed: cursor 5 gives 4..5,
        // cursor 0 gives 0..1, or 0..0 when the text is empty.
        size_t start = cursor == 0 ? 0 : cursor - 1;
        size_t end = std::min(std::max(start + 1, cursor), text.size());
        std::vector<TSNode> chain = syntax::chain_for_byte_range(syntax::root(*snapshot.tree),
                                                                 static_cast<uint32_t>(start),
                                                                 static_cast<uint32_t>(end));
        if (!chain.empty()) {
            // Inside comments, string literals and preprocessor lines no completion applies, so
            // the list stays empty.
            if (syntax::has_ancestor_kind(chain, {Kind::CPreproc, Kind::LineComment, Kind::BlockComment,
                                                  Kind::StringLiteral, Kind::CPreprocBlock}))
                return result;
            context = tree_context(chain, before);
        }
    }
    // The text heuristic also covers a missing tree, an empty chain and a chain that no tree rule
    // matched.
    if (!context) context = text_fallback(before);

    // The prefix is the part of the word before the cursor, but the edit replaces the whole word:
    // in "pr|intf" the prefix is "pr" and accepting an item replaces "printf".
    size_t word_start = cursor;
    while (word_start > 0 && is_word_character(text[word_start - 1])) --word_start;
    size_t word_end = cursor;
    while (word_end < text.size() && is_word_character(text[word_end])) ++word_end;
    std::string_view prefix = text.substr(word_start, cursor - word_start);
    protocol::Range range = snapshot.range_of(word_start, word_end);

    std::vector<RankedItem> candidates;
    if (offers_symbols(*context)) {
        // Document symbols go in before extra_symbols; the stable sort keeps that order among
        // equal keys, so on a full tie the document's own symbol is the one deduplication keeps.
        if (snapshot.lenient_symbols)
            for (CompletionSymbol& s : snapshot.lenient_symbols->visible_symbols_at(cursor))
                push_symbol(candidates, std::move(s), prefix, range);
        for (CompletionSymbol& s : extra_symbols) push_symbol(candidates, std::move(s), prefix, range);
    }
    // No catalog name starts with a sigil, so after "$" or "@" the catalog is skipped.
    if (prefix.empty() || (prefix.front() != '$' && prefix.front() != '@')) {
        uint8_t mask = catalog_mask(*context);
        for (const catalog::CatalogEntry& row : catalog::CATALOG) {
            if (!(row.contexts & mask) || !row.name.starts_with(prefix)) continue;
            RankedItem ranked{row.completion_item(), catalog_rank(row.kind), CATALOG_DEPTH};
            ranked.item.text_edit = protocol::TextEdit{range, std::string(row.name)};
            candidates.push_back(std::move(ranked));
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(), [](const RankedItem& a, const RankedItem& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.depth != b.depth) return a.depth < b.depth;
        return a.item.label < b.item.label;
    });

    std::unordered_set<std::string> kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        protocol::CompletionItem& item = candidates[i].item;
        if (!kept.insert(item.label).second) continue;
        // Numbered by index among all sorted candidates, so dropped duplicates leave gaps but keep
        // the order: items kept at 0, 2 and 3 get "000000", "000002" and "000003".
        item.sort_text = sort_text(i);
        result.items.push_back(std::move(item));
    }
    return result;
}

}  // namespace olvex::lsp::completion
