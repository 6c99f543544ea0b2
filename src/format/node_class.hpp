#pragma once
// The node kinds that the formatter looks at, told apart by their names once per grammar
// symbol, so that walks over large trees compare a table entry instead of texts.

#include <tree_sitter/api.h>

#include <cstdint>

namespace olvex::format {

enum class NodeClass : uint8_t {
    Other,
    Comment,         // line_comment, block_comment
    Directive,       // c_preproc, c_preproc_block
    CStruct,         // c_struct
    Predicate,       // predicate
    Probe,           // probe
    IntegerLiteral,  // integer_literal
    Colon,           // ":"
    LiteralParent,   // nodes whose integer literal children are never expressions
    IfParent,        // if_statement, if_expression
};

// The class of a node's kind (by its alias name where it has one), or of a grammar symbol.
NodeClass node_class(TSSymbol symbol);
inline NodeClass node_class(TSNode node) { return node_class(ts_node_symbol(node)); }

}  // namespace olvex::format
