#include "format/layout.hpp"

#include <deque>
#include <vector>

#include "format/tokenizer.hpp"
#include "format/writer.hpp"
#include "platform/cancel.hpp"
#include "syntax/parse.hpp"

namespace olvex::format {

namespace {

// Tokens on demand with a look-ahead buffer: the layout's look-aheads pass only over line
// feeds and comments, so the buffer stays short and no list of all tokens is built.
class TokenStream {
public:
    TokenStream(std::string_view source, const FormatHints& hints) : tokenizer_(source, hints) {}

    bool next(Token& token) {
        if (ahead_.empty()) return tokenizer_.next(token);
        token = ahead_.front();
        ahead_.pop_front();
        return true;
    }

    // The token right after the current one.
    const Token* peek() { return ahead(0); }

    // The first token ahead that is not a line feed (nor a comment, with `skip_comments`).
    const Token* peek_past(bool skip_comments) {
        for (size_t i = 0;; ++i) {
            const Token* token = ahead(i);
            if (!token) return nullptr;
            if (token->kind == TokenKind::Newline) continue;
            if (skip_comments && token->kind == TokenKind::Comment) continue;
            return token;
        }
    }

private:
    // The token `i` places ahead, read in when it is the first not yet buffered.
    const Token* ahead(size_t i) {
        if (i == ahead_.size()) {
            Token token;
            if (!tokenizer_.next(token)) return nullptr;
            ahead_.push_back(token);
        }
        return &ahead_[i];
    }

    Tokenizer tokenizer_;
    std::deque<Token> ahead_;
};

class Layout {
public:
    Layout(std::string_view source, const FormatHints& hints, const config::Config& config)
        : w_(config, source.size() + source.size() / 4 + 16),
          stream_(source, hints),
          predicates_(hints.predicate_starts),
          structs_(hints.struct_starts),
          struct_ends_(hints.struct_ends),
          colons_(hints.spaced_colons) {
        // Kept where it stands; the layout after it goes on as at the start of a text.
        if (source.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) w_.write_leading(BYTE_ORDER_MARK);
    }

    Result<std::string> run(size_t limit, const std::atomic<bool>* cancelled) && {
        cancel::Check cancel(cancelled);
        Token token;
        while (stream_.next(token)) {
            if (cancel.should_stop()) return cancel::cancelled("layout");
            if (predicates_.at(token.start)) w_.end_line();
            write(token);
            at_line_start_ = token.kind == TokenKind::Newline || token.text.back() == '\n';
            if (token.kind != TokenKind::Comment)
                statement_ended_ = token.kind == TokenKind::Punct && token.text == ";";
            if (token.kind != TokenKind::Newline) {
                previous_ = token.text;
                after_struct_keyword_ = token.kind == TokenKind::Word && structs_.at(token.start);
            }
            if (w_.size() > limit)
                return Error(
                    "formatted output would be more than 16 times the input plus 1 MiB "
                    "(nesting too deep to indent)");
        }
        return std::move(w_).finish();
    }

private:
    // The words and strings that begin what follows a top-level block.
    static bool takes_blank_lines(const Token& token) {
        return token.kind == TokenKind::Word || token.kind == TokenKind::String;
    }

    void owe_blank_lines() {
        w_.blank_lines(w_.config().line_breaks.empty_lines_between_probes);
        pending_blank_ = false;
    }

    void write(const Token& token) {
        switch (token.kind) {
        case TokenKind::Word:
        case TokenKind::String:
            if (pending_blank_ && !w_.line_open()) owe_blank_lines();
            w_.write_word(token.text);
            break;
        case TokenKind::Comment: write_comment(token.text); break;
        case TokenKind::Shebang:
            w_.write_line_token(token.text);
            w_.blank_lines(w_.config().line_breaks.empty_lines_after_shebang);
            break;
        case TokenKind::Directive:
            // A comment after the directive on its line stays there (one on the next line,
            // after a directive that took in its line feed, does not).
            w_.write_directive(token.text, token.from_span, token.text.back() != '\n' && inline_comment_follows());
            break;
        case TokenKind::Newline: break;
        case TokenKind::Operator: w_.write_operator(token.text, is_attached(token.text)); break;
        case TokenKind::Punct:
            if (token.text.size() == 1)
                write_punct(token);
            else
                w_.write_word(token.text);
            break;
        }
    }

    // A comment keeps the line it was written on: one that stands alone there stays alone, one
    // after text stays behind it (with `preserve_inline`; after "{", which ends its line, it
    // goes to the next), and text after it stays after it.
    void write_comment(std::string_view text) {
        bool preserve_inline = w_.config().comments.preserve_inline;
        // The blank lines owed after a top-level block go above the comments before what comes
        // next. Without `preserve_inline`, comments below a "};" have always stood above them.
        if (pending_blank_ && !w_.line_open() && (preserve_inline || previous_ != ";")) {
            const Token* after = stream_.peek_past(true);
            if (after && takes_blank_lines(*after)) owe_blank_lines();
        }
        // What takes the blank lines still owed starts a line of its own after them, and so
        // does the statement after the comments that follow a ";" on its line.
        const Token* next = stream_.peek();
        bool text_follows = next && next->kind != TokenKind::Newline && !(pending_blank_ && takes_blank_lines(*next)) &&
                            !(statement_ended_ && next->kind != TokenKind::Comment);
        w_.write_comment(text, !at_line_start_ && w_.line_open() && preserve_inline, text_follows);
    }

    // Whether a comment follows on the line and stays there: the line is left open for it.
    bool inline_comment_follows() {
        const Token* next = stream_.peek();
        return next && next->kind == TokenKind::Comment && w_.config().comments.preserve_inline;
    }

    // "/", "->" and ".." never take spaces; a "*" is attached where it ends a probe wildcard.
    bool is_attached(std::string_view text) {
        if (text == "/" || text == "->" || text == "..") return true;
        if (text != "*") return false;
        char last = w_.last_char();
        if (last == '.' || last == ':' || last == '_') return true;
        const Token* next = stream_.peek_past(false);
        return !next || next->text == "," || next->text == "/" || next->text == "{";
    }

    bool after_keyword_taking_parentheses() const {
        return previous_ == "if" || previous_ == "for" || previous_ == "while" || previous_ == "unroll" ||
               previous_ == "comptime";
    }

    void write_punct(const Token& token) {
        const config::SpacingConfig& spacing = w_.config().spacing;
        std::string_view text = token.text;
        switch (text[0]) {
        case '(': w_.open_bracket('(', after_keyword_taking_parentheses(), spacing.around_parentheses); break;
        case ')': w_.close_bracket(')', '(', spacing.around_parentheses); break;
        case '[': w_.open_bracket('[', false, spacing.around_brackets); break;
        case ']': w_.close_bracket(']', '[', spacing.around_brackets); break;
        case ',': w_.attach(text, spacing.around_commas); break;
        case '.': w_.write_joined(text); break;
        case ':':
            // Colons outside probe headers and C text are known from the tree.
            if (const auto* colon = colons_.at(token.start))
                w_.write_colon(colon->second == ColonSpacing::Operator && spacing.around_operators);
            else
                w_.write_joined(text);
            break;
        case ';': {
            bool comment_follows = inline_comment_follows();
            w_.attach(text, comment_follows);
            if (!comment_follows) w_.end_line();
            break;
        }
        case '{':
            // The grammar reads no struct definition in "struct{".
            w_.open_block(after_struct_keyword_);
            ++depth_;
            pending_blank_ = false;
            break;
        case '}': {
            // bpftrace takes the ";" after a struct definition only right after its "}".
            const Token* next = stream_.peek_past(false);
            bool semicolon_follows = next && next->text == ";" && struct_ends_.at(token.start + 1);
            w_.close_block(inline_comment_follows() || semicolon_follows);
            if (depth_ > 0) --depth_;
            if (depth_ == 0) pending_blank_ = true;
            break;
        }
        default: w_.write_word(text); break;
        }
    }

    Writer w_;
    TokenStream stream_;
    HintCursor<size_t> predicates_;
    HintCursor<size_t> structs_;
    HintCursor<size_t> struct_ends_;
    HintCursor<std::pair<size_t, ColonSpacing>> colons_;
    bool after_struct_keyword_ = false;  // the previous token is the "struct" of a definition
    size_t depth_ = 0;                   // braces open
    bool at_line_start_ = true;          // only blanks before the current token on its source line
    std::string_view previous_;          // text of the previous token that is not a line feed
    // Comments aside, the last token written is a ";" on the current source line.
    bool statement_ended_ = false;
    // A "}" has closed the outermost open brace: the next word or string, or the comments
    // right before one, starts after `empty_lines_between_probes` blank lines. A "{" first
    // cancels it.
    bool pending_blank_ = false;
};

}  // namespace

Result<std::string> write_tokens(std::string_view source, const FormatHints& hints, const config::Config& config,
                                 const std::atomic<bool>* cancelled) {
    return Layout(source, hints, config).run(16 * source.size() + (size_t{1} << 20), cancelled);
}

}  // namespace olvex::format
