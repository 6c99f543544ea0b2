#pragma once
// Splits a script into the formatter's tokens. Protected spans become single tokens; all other
// text is cut by a few fixed rules that know nothing of the grammar.

#include <cstddef>
#include <string_view>
#include <vector>

#include "format/tokens.hpp"

namespace olvex::format {

// Produces the tokens of `source` one at a time, in order. `source` and `hints` must outlive
// the tokenizer and every token it gives.
class Tokenizer {
public:
    Tokenizer(std::string_view source, const FormatHints& hints) : source_(source), hints_(hints) {}

    // The next token, or false at the end of the text.
    bool next(Token& token);

private:
    // Where a preprocessor line that starts at `pos` ends.
    size_t directive_end(size_t pos);

    std::string_view source_;
    const FormatHints& hints_;
    size_t position_ = 0;
    size_t next_span_ = 0;  // first protected span not yet behind the position
    bool at_line_start_ = true;
};

// A UTF-8 byte-order mark, kept at the start of a script and otherwise passed over.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Every token of `source`.
std::vector<Token> tokenize(std::string_view source, const FormatHints& hints);

// The longest operator that `text` starts with (empty when none).
std::string_view operator_at(std::string_view text);

}  // namespace olvex::format
