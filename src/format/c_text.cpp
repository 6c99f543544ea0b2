/*
 * Tokenizes C text as a compiler's preprocessor sees it: the constructor splices
 * backslash-newlines out into a private copy and records where bytes were removed. next() then
 * walks that text one token at a time and maps each token's offset back to the original. Its state
 * carries the line start, an open directive and a just-passed comment between calls.
 */
#include "format/c_text.hpp"

#include <algorithm>
#include <array>

namespace olvex::format {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Identifier bytes; gcc takes UTF-8 letters in identifiers as they stand.
bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// C's punctuators of more than one character, longest first where one begins another.
constexpr std::array<std::string_view, 28> PUNCTUATORS = {"%:%:", "...", "<<=", ">>=", "->", "++", "--",
                                                          "<<",   ">>",  "<=",  ">=",  "==", "!=", "&&",
                                                          "||",   "*=",  "/=",  "%=",  "+=", "-=", "&=",
                                                          "^=",   "|=",  "##",  "<:",  ":>", "<%", "%>"};

}  // namespace

// For a backslash, two spaces and a newline at i, j stops on the newline and the result is 4; a
// backslash followed by anything else gives 0.
size_t splice_at(std::string_view s, size_t i) {
    if (s[i] != '\\') return 0;
    size_t j = i + 1;
    while (j < s.size() && is_blank(s[j])) ++j;
    return j < s.size() && s[j] == '\n' ? j + 1 - i : 0;
}

// Text without a backslash is used as given; otherwise each splice adds a pair of the spliced
// length so far and the total bytes removed, and text_ ends up viewing spliced_, so the object
// cannot be copied.
CTokens::CTokens(std::string_view text) : text_(text) {
    if (text.find('\\') == std::string_view::npos) return;
    spliced_.reserve(text.size());
    size_t removed = 0;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = splice_at(text, i)) {
            removed += n;
            splices_.push_back({spliced_.size(), removed});
            i += n;
        } else {
            spliced_ += text[i++];
        }
    }
    text_ = spliced_;
}

// Adds the bytes removed by the last splice at or before the offset: for "ab", backslash-newline,
// "cd" the pair is (2, 2), so offset 2 maps to 4 and offset 1 to 1.
size_t CTokens::original_offset(size_t spliced) const {
    auto it = std::upper_bound(splices_.begin(), splices_.end(), spliced,
                               [](size_t s, const auto& entry) { return s < entry.first; });
    return spliced + (it == splices_.begin() ? 0 : std::prev(it)->second);
}

bool CTokens::next(CToken& token) {
    const std::string_view s = text_;
    bool spaced = after_comment_;
    after_comment_ = false;
    while (at_ < s.size()) {
        char c = s[at_];
        if (c == '\n') {
            size_t start = at_++;
            // Inside a directive the newline is a token of its own and closes the directive;
            // elsewhere it is only white space.
            if (directive_) {
                directive_ = false;
                line_start_ = true;
                token = {CToken::Kind::LineEnd, s.substr(start, 1), original_offset(start), false};
                return true;
            }
            line_start_ = true;
            spaced = true;
            continue;
        }
        if (is_blank(c)) {
            ++at_;
            spaced = true;
            continue;
        }
        size_t start = at_, end;
        char after = start + 1 < s.size() ? s[start + 1] : '\0';
        CToken::Kind kind;
        if (c == '/' && after == '*') {
            kind = CToken::Kind::Comment;
            end = s.find("*/", start + 2);
            end = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '/' && after == '/') {
            kind = CToken::Kind::Comment;
            // The newline is left unread, so a directive that ends in a line comment still yields
            // its LineEnd.
            end = std::min(s.find('\n', start), s.size());
        } else if (c == '"' || c == '\'') {
            kind = CToken::Kind::Literal;
            end = start + 1;
            while (end < s.size() && s[end] != '\n') {
                if (s[end] == '\\') {
                    // A backslash skips the byte after it, so an escaped quote does not end the
                    // literal; the min below clamps an overshoot.
                    end += 2;
                } else if (s[end++] == c) {
                    break;
                }
            }
            end = std::min(end, s.size());
        } else if (is_digit(c) || (c == '.' && is_digit(after))) {
            // A preprocessing number: digits, letters, dots, and a sign after an exponent.
            kind = CToken::Kind::Word;
            end = start + 1;
            while (end < s.size()) {
                char e = s[end];
                char prev = s[end - 1];
                // So "1e+5" and "0x1p-3" stay one token, while "1+5" ends before the plus.
                bool exponent_sign = (e == '+' || e == '-') &&
                                     (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P');
                if (!exponent_sign && !is_word_byte(e) && e != '.') break;
                ++end;
            }
        } else if (is_word_byte(c)) {
            kind = CToken::Kind::Word;
            end = start + 1;
            while (end < s.size() && is_word_byte(s[end])) ++end;
        } else {
            kind = CToken::Kind::Punct;
            end = start + 1;
            // The first match wins, so "<<=" is taken before "<<"; a byte matching no entry is a
            // punctuator of its own.
            for (std::string_view p : PUNCTUATORS) {
                if (s.substr(start, p.size()) == p) {
                    end = start + p.size();
                    break;
                }
            }
        }
        at_ = end;
        std::string_view text = s.substr(start, end - start);
        if (kind == CToken::Kind::Comment) {
            // A comment is white space to C: it keeps the line start and separates tokens.
            token = {kind, text, original_offset(start), directive_ && spaced};
            // line_start_ is left as it was, so a # after a leading comment on its line still
            // opens a directive.
            after_comment_ = true;
            return true;
        }
        bool opens_directive = line_start_ && text == "#";
        token = {kind, text, original_offset(start), directive_ && spaced};
        if (opens_directive) directive_ = true;
        line_start_ = false;
        return true;
    }
    return false;
}

}  // namespace olvex::format
