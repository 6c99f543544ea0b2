/*
 * Gives each grammar symbol the class the formatter looks for. Symbol names are matched against
 * fixed kind names once, into a table indexed by symbol, so later lookups are an array read rather
 * than string comparisons.
 */
#include "format/node_class.hpp"

#include <string_view>
#include <vector>

#include "syntax.hpp"

namespace olvex::format {

namespace {

NodeClass class_of(std::string_view kind) {
    if (kind == "line_comment" || kind == "block_comment") return NodeClass::Comment;
    if (kind == "c_preproc" || kind == "c_preproc_block") return NodeClass::Directive;
    if (kind == "c_struct") return NodeClass::CStruct;
    if (kind == "predicate") return NodeClass::Predicate;
    if (kind == "probe") return NodeClass::Probe;
    if (kind == "integer_literal") return NodeClass::IntegerLiteral;
    if (kind == ":") return NodeClass::Colon;
    if (kind == "config_assignment" || kind == "unroll_statement" || kind == "array_type" ||
        kind == "field_expression")
        return NodeClass::LiteralParent;
    if (kind == "if_statement" || kind == "if_expression") return NodeClass::IfParent;
    return NodeClass::Other;
}

std::vector<NodeClass> build_table() {
    const TSLanguage* language = tree_sitter_bpftrace();
    uint32_t count = ts_language_symbol_count(language);
    std::vector<NodeClass> table(count);
    for (uint32_t s = 0; s < count; ++s) {
        const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
        // Symbols without a name fall into Other, like every name that matches none of the listed
        // kinds.
        table[s] = name ? class_of(name) : NodeClass::Other;
    }
    return table;
}

}  // namespace

NodeClass node_class(TSSymbol symbol) {
    // The table is built on the first call only, and C++ runs this static initialisation once even
    // with concurrent first callers.
    static const std::vector<NodeClass> table = build_table();
    // Symbols past the grammar's symbol count are classed as Other rather than read out of range.
    return symbol < table.size() ? table[symbol] : NodeClass::Other;
}

}  // namespace olvex::format
