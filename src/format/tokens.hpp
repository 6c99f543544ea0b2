#pragma once
// The formatter's own lexical units and the hints it takes from the syntax tree.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace olvex::format {

enum class TokenKind : uint8_t {
    Word = 0,       // letters, digits, "$", "@", "_" (and probe arguments kept whole)
    String = 1,     // a quoted string, quotes included
    Comment = 2,    // a protected comment, or "//" to the end of the line
    Shebang = 3,    // a "#!" line
    Directive = 4,  // preprocessor text, or a line that starts with "#"
    Newline = 5,    // one "\n"
    Punct = 6,      // one character of no other kind
    Operator = 7,   // one operator of the fixed list
};

// A token's text is a view of the source, which outlives every token of a call.
struct Token {
    std::string_view text;
    size_t start = 0;
    TokenKind kind = TokenKind::Punct;
    bool from_span = false;  // the text of a protected span
};

// Source text that the tokenizer takes as one token of `kind`, whatever it contains.
struct ProtectedSpan {
    size_t end = 0;  // just past the span
    TokenKind kind = TokenKind::Comment;
};

// The lists are in ascending order of offsets: the tree walk that fills them visits nodes in
// source order, so the tokenizer and the writer look them up with a cursor that only moves on.
struct FormatHints {
    std::vector<size_t> predicate_starts;
    std::vector<size_t> struct_starts;                              // where each C struct definition begins
    std::vector<std::pair<size_t, ProtectedSpan>> protected_spans;  // by start offset
};

}  // namespace olvex::format
