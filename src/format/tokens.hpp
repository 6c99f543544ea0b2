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

// How a ":" outside probe headers is written. bpftrace's lexer reads a ":" followed by a
// letter, a digit, a backslash or one of "_-./#$+*" as part of a probe path, so these colons
// never touch what follows them.
enum class ColonSpacing : uint8_t {
    Operator,        // of a conditional expression or a for loop: spaced like an operator
    TypeAnnotation,  // of a typed declaration: attached, one space after it
};

// The lists are in ascending order of offsets: the tree walk that fills them visits nodes in
// source order, so the tokenizer and the writer look them up with a cursor that only moves on.
struct FormatHints {
    std::vector<size_t> predicate_starts;
    std::vector<size_t> struct_starts;                              // where each C struct definition begins
    std::vector<size_t> struct_ends;                                // just past each one's closing "}"
    std::vector<std::pair<size_t, ColonSpacing>> spaced_colons;     // by start offset
    std::vector<std::pair<size_t, ProtectedSpan>> protected_spans;  // by start offset
};

// Finds entries of one of those lists by offset, for offsets asked in ascending order.
template <class Entry>
class HintCursor {
public:
    explicit HintCursor(const std::vector<Entry>& entries) : entries_(entries) {}

    // The entry at `offset`, or null.
    const Entry* at(size_t offset) {
        while (next_ < entries_.size() && offset_of(entries_[next_]) < offset) ++next_;
        return next_ < entries_.size() && offset_of(entries_[next_]) == offset ? &entries_[next_] : nullptr;
    }

private:
    static size_t offset_of(size_t entry) { return entry; }
    template <class Value>
    static size_t offset_of(const std::pair<size_t, Value>& entry) {
        return entry.first;
    }

    const std::vector<Entry>& entries_;
    size_t next_ = 0;
};

}  // namespace olvex::format
