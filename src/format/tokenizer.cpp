#include "format/tokenizer.hpp"

#include <algorithm>

#include "format/c_text.hpp"

namespace olvex::format {

namespace {

constexpr std::string_view SINGLE_CHAR_OPERATORS = "!%&*+-/<=>?^|~";

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '@' ||
           c == '_';
}

// Bytes of the UTF-8 character that starts at `i` (1 for a byte that starts none).
size_t character_length(std::string_view s, size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Whether a line ends in a backslash, before its carriage return if it has one.
bool continues_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return !line.empty() && line.back() == '\\';
}

size_t line_end(std::string_view s, size_t from) {
    size_t end = s.find('\n', from);
    return end == std::string_view::npos ? s.size() : end;
}

// Whether a word goes on at `i`: a word byte, a multi-byte character (C identifiers may hold
// them), or a splice directly followed by either.
size_t word_continues(std::string_view s, size_t i) {
    if (is_word_byte(s[i])) return 1;
    if (static_cast<unsigned char>(s[i]) >= 0x80) return character_length(s, i);
    size_t splice = splice_at(s, i);
    if (splice && i + splice < s.size() &&
        (is_word_byte(s[i + splice]) || static_cast<unsigned char>(s[i + splice]) >= 0x80))
        return splice;
    return 0;
}

}  // namespace

std::string_view operator_at(std::string_view text) {
    if (text.empty()) return {};
    char c = text[0];
    if (SINGLE_CHAR_OPERATORS.find(c) == std::string_view::npos && c != '.') return {};
    // The operators of more than one character, by their first: "<<=", ">>=", "==", "!=", "<=",
    // ">=", "&&", "||", "<<", ">>", "->", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "++",
    // "--" and "..".
    char d = text.size() > 1 ? text[1] : '\0';
    size_t length = 1;
    switch (c) {
    case '<':
    case '>':
        if (d == c)
            length = text.size() > 2 && text[2] == '=' ? 3 : 2;
        else if (d == '=')
            length = 2;
        break;
    case '&':
    case '|':
        if (d == c || d == '=') length = 2;
        break;
    case '+': length = d == '+' || d == '=' ? 2 : 1; break;
    case '-': length = d == '-' || d == '=' || d == '>' ? 2 : 1; break;
    case '.':
        if (d != '.') return {};  // no operator
        length = 2;
        break;
    case '?':
    case '~': break;
    default: length = d == '=' ? 2 : 1; break;  // '=', '!', '*', '/', '%', '^'
    }
    return text.substr(0, length);
}

bool Tokenizer::next(Token& token) {
    const auto& spans = hints_.protected_spans;
    while (position_ < source_.size()) {
        size_t pos = position_;
        if (next_span_ < spans.size()) {
            while (next_span_ < spans.size() && spans[next_span_].first < pos) ++next_span_;
            if (next_span_ < spans.size() && spans[next_span_].first == pos) {
                const ProtectedSpan& span = spans[next_span_++].second;
                size_t end = std::clamp(span.end, pos + 1, source_.size());
                token = {source_.substr(pos, end - pos), pos, span.kind, true};
                at_line_start_ = source_[end - 1] == '\n';
                position_ = end;
                return true;
            }
        }
        char c = source_[pos];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r') {
            ++position_;
            continue;
        }
        // A leading byte-order mark is no text of the script (the parser skips it too).
        if (pos == 0 && source_.substr(0, 3) == BYTE_ORDER_MARK) {
            position_ = 3;
            continue;
        }
        // Outside strings and comments a backslash is valid only in C struct text, where a
        // line splice joins the lines as C joins them.
        if (size_t splice = splice_at(source_, pos)) {
            position_ += splice;
            continue;
        }
        if (c == '\n') {
            token = {source_.substr(pos, 1), pos, TokenKind::Newline};
            at_line_start_ = true;
            ++position_;
            return true;
        }
        std::string_view rest = source_.substr(pos);
        size_t end;
        TokenKind kind;
        if (at_line_start_ && c == '#') {
            kind = rest.substr(0, 2) == "#!" ? TokenKind::Shebang : TokenKind::Directive;
            end = kind == TokenKind::Directive ? directive_end(pos) : line_end(source_, pos);
        } else if (rest.substr(0, 2) == "//") {
            kind = TokenKind::Comment;
            end = line_end(source_, pos);
        } else if (c == '"' || c == '\'') {
            kind = TokenKind::String;
            end = source_.size();
            for (size_t i = pos + 1; i < source_.size(); ++i) {
                if (source_[i] == '\\') {
                    ++i;
                } else if (source_[i] == c) {
                    end = i + 1;
                    break;
                }
            }
            end = std::min(end, source_.size());
        } else if (std::string_view op = operator_at(rest); op.size() > 1) {
            kind = TokenKind::Operator;
            end = pos + op.size();
        } else if (is_word_byte(c) || static_cast<unsigned char>(c) >= 0x80) {
            size_t first = word_continues(source_, pos);
            end = pos + first;
            while (end < source_.size())
                if (size_t more = word_continues(source_, end))
                    end += more;
                else
                    break;
            // A lone non-ASCII character is no word; several, or one touching a word, are.
            kind = is_word_byte(c) || end > pos + first ? TokenKind::Word : TokenKind::Punct;
        } else if (!op.empty()) {
            kind = TokenKind::Operator;
            end = pos + 1;
        } else {
            kind = TokenKind::Punct;
            end = pos + character_length(source_, pos);
        }
        token = {source_.substr(pos, end - pos), pos, kind};
        at_line_start_ = false;
        position_ = end;
        return true;
    }
    return false;
}

size_t Tokenizer::directive_end(size_t pos) {
    // A preprocessor line inside C struct text goes on after a backslash at its end and
    // through a comment that runs past it, as C reads it; cut there, its next line would be
    // laid out with other tokens.
    const auto& spans = hints_.protected_spans;
    size_t end = line_end(source_, pos);
    size_t span = next_span_;
    for (;;) {
        while (span < spans.size() && spans[span].first < pos) ++span;
        bool extended = false;
        for (; span < spans.size() && spans[span].first < end; ++span) {
            if (spans[span].second.end > end) {
                end = line_end(source_, spans[span].second.end);
                extended = true;
            }
        }
        if (extended) continue;
        if (end < source_.size() && continues_line(source_.substr(pos, end - pos))) {
            end = line_end(source_, end + 1);
            continue;
        }
        return end;
    }
}

std::vector<Token> tokenize(std::string_view source, const FormatHints& hints) {
    std::vector<Token> tokens;
    Tokenizer tokenizer(source, hints);
    Token token;
    while (tokenizer.next(token)) tokens.push_back(token);
    return tokens;
}

}  // namespace olvex::format
