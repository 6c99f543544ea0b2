#pragma once
// C struct text as a C compiler reads it, for comparing the source's with the output's: lines
// spliced at backslash-newlines, comments, literals, identifiers (non-ASCII letters included)
// and punctuators by the longest match, and the end of each preprocessor line as a token of
// its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvex::format {

// The length of the line splice at `i`: a backslash that ends its line, blanks between them
// allowed as gcc and clang allow them; 0 when there is none.
size_t splice_at(std::string_view text, size_t i);

struct CToken {
    enum class Kind : uint8_t { Word, Literal, Comment, Punct, LineEnd };
    Kind kind = Kind::Punct;
    std::string_view text;  // in the spliced text
    size_t start = 0;       // offset in the original text
    bool spaced = false;    // white space or a comment before it on a preprocessor line
};

class CTokens {
public:
    explicit CTokens(std::string_view text);
    CTokens(const CTokens&) = delete;
    CTokens& operator=(const CTokens&) = delete;

    // The next token, or false at the end of the text.
    bool next(CToken& token);

private:
    size_t original_offset(size_t spliced) const;

    std::string spliced_;  // only when the text holds a backslash-newline
    std::string_view text_;
    std::vector<std::pair<size_t, size_t>> splices_;  // spliced offset, bytes removed before it
    size_t at_ = 0;
    bool line_start_ = true;
    bool directive_ = false;
    bool after_comment_ = false;  // a comment separates like white space
};

}  // namespace olvex::format
