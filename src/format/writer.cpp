#include "format/writer.hpp"

#include <deque>

#include "format/tokenizer.hpp"
#include "format/whitespace.hpp"

namespace olvex::format {

namespace {

using config::BraceStyle;

bool touches_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '@' || c == '_' || c == ')' || c == ']';
}

void decrement(size_t& level) {
    if (level > 0) --level;
}

// Tokens on demand with a look-ahead buffer: the writer's look-aheads pass only over line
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

    // The first token ahead that is not a line feed (nor a comment, with `skip_comments`).
    const Token* peek_past(bool skip_comments) {
        for (size_t i = 0;; ++i) {
            if (i == ahead_.size()) {
                Token token;
                if (!tokenizer_.next(token)) return nullptr;
                ahead_.push_back(token);
            }
            const Token& token = ahead_[i];
            if (token.kind == TokenKind::Newline) continue;
            if (skip_comments && token.kind == TokenKind::Comment) continue;
            return &token;
        }
    }

private:
    Tokenizer tokenizer_;
    std::deque<Token> ahead_;
};

class Layout {
public:
    Layout(std::string_view source, const FormatHints& hints, const config::Config& config)
        : w_(config), stream_(source, hints), predicates_(hints.predicate_starts),
          structs_(hints.struct_starts) {
        w_.output.reserve(source.size() + source.size() / 4 + 16);
        // Kept where it stands; the layout after it goes on as at the start of a text.
        if (source.substr(0, kByteOrderMark.size()) == kByteOrderMark) w_.output = kByteOrderMark;
    }

    std::string run() {
        Token token;
        while (stream_.next(token)) {
            if (is_predicate_start(token.start)) w_.end_line();
            write(token);
            if (token.kind != TokenKind::Newline) {
                previous_ = token.text;
                after_struct_keyword_ = token.kind == TokenKind::Word && is_struct_start(token.start);
            }
        }
        std::string& out = w_.output;
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n'))
            out.pop_back();
        out += '\n';
        return std::move(out);
    }

private:
    bool is_predicate_start(size_t offset) {
        while (next_predicate_ < predicates_.size() && predicates_[next_predicate_] < offset)
            ++next_predicate_;
        return next_predicate_ < predicates_.size() && predicates_[next_predicate_] == offset;
    }

    bool is_struct_start(size_t offset) {
        while (next_struct_ < structs_.size() && structs_[next_struct_] < offset) ++next_struct_;
        return next_struct_ < structs_.size() && structs_[next_struct_] == offset;
    }

    void owe_blank_lines() {
        w_.blank_lines(w_.config.line_breaks.empty_lines_between_probes);
        pending_blank_ = false;
    }

    void write(const Token& token) {
        switch (token.kind) {
        case TokenKind::Word:
        case TokenKind::String:
            if (pending_blank_ && !w_.line_open) owe_blank_lines();
            w_.write_word(token.text);
            break;
        case TokenKind::Comment:
            write_comment(token.text);
            break;
        case TokenKind::Shebang:
            w_.write_line_token(token.text);
            w_.blank_lines(w_.config.line_breaks.empty_lines_after_shebang);
            break;
        case TokenKind::Directive:
            w_.write_directive(token.text, token.from_span);
            break;
        case TokenKind::Newline:
            break;
        case TokenKind::Operator:
            w_.write_operator(token.text, is_attached(token.text));
            break;
        case TokenKind::Punct:
            if (token.text.size() == 1)
                write_punct(token.text);
            else
                w_.write_word(token.text);
            break;
        }
    }

    void write_comment(std::string_view text) {
        if (pending_blank_ && !w_.line_open) {
            const Token* after = stream_.peek_past(true);
            if (after && (after->kind == TokenKind::Word || after->kind == TokenKind::String))
                owe_blank_lines();
            w_.write_line_token(text);
        } else if (!w_.line_open || !w_.config.comments.preserve_inline) {
            w_.write_line_token(text);
        } else {
            if (w_.output.empty() || w_.output.back() != ' ') w_.output += ' ';
            w_.output += trim_trailing_white_space(text);
            w_.end_line();
        }
    }

    // "/", "->" and ".." never take spaces; a "*" is attached where it ends a probe wildcard.
    bool is_attached(std::string_view text) {
        if (text == "/" || text == "->" || text == "..") return true;
        if (text != "*") return false;
        char last = w_.output.empty() ? '\0' : w_.output.back();
        if (last == '.' || last == ':' || last == '_') return true;
        const Token* next = stream_.peek_past(false);
        return !next || next->text == "," || next->text == "/" || next->text == "{";
    }

    void write_punct(std::string_view text) {
        const config::SpacingConfig& spacing = w_.config.spacing;
        const config::BlockConfig& blocks = w_.config.blocks;
        std::string& out = w_.output;
        switch (text[0]) {
        case '(':
            trim_trailing_space(out);
            if (w_.line_open && (previous_ == "if" || previous_ == "for" || previous_ == "while" ||
                                 previous_ == "unroll" || previous_ == "comptime"))
                out += ' ';
            open_bracket('(', spacing.around_parentheses);
            break;
        case ')':
            close_bracket(')', '(', spacing.around_parentheses);
            break;
        case '[':
            trim_trailing_space(out);
            open_bracket('[', spacing.around_brackets);
            break;
        case ']':
            close_bracket(']', '[', spacing.around_brackets);
            break;
        case ',':
            trim_trailing_space(out);
            w_.write_indent();
            out += ',';
            w_.pending_space = spacing.around_commas;
            break;
        case '.':
        case ':':
            w_.write_indent();
            out += text;
            break;
        case ';': {
            trim_trailing_space(out);
            w_.write_indent();
            out += ';';
            const Token* next = stream_.peek_past(false);
            if (next && next->kind == TokenKind::Comment)
                w_.pending_space = true;
            else
                w_.end_line();
            break;
        }
        case '{':
            trim_trailing_space(out);
            if (blocks.brace_style == BraceStyle::same_line) {
                // The grammar reads no struct definition in "struct{".
                if ((spacing.before_block_start || after_struct_keyword_) && w_.line_open) out += ' ';
            } else {
                if (w_.line_open) w_.end_line();
                if (blocks.brace_style == BraceStyle::gnu) ++w_.level;
            }
            w_.write_indent();
            out += '{';
            w_.end_line();
            if (blocks.indent_statements) ++w_.level;
            pending_blank_ = false;
            break;
        case '}': {
            size_t before = w_.level;
            if (blocks.indent_statements) decrement(w_.level);
            if (blocks.brace_style == BraceStyle::gnu) decrement(w_.level);
            if (w_.line_open) w_.end_line();
            w_.write_indent();
            out += '}';
            w_.end_line();
            if (before == 1) pending_blank_ = true;
            break;
        }
        default:
            w_.write_word(text);
            break;
        }
    }

    void open_bracket(char bracket, bool spaced) {
        w_.write_indent();
        w_.output += bracket;
        if (spaced) w_.output += ' ';
        w_.pending_space = false;
    }

    void close_bracket(char bracket, char opening, bool spaced) {
        std::string& out = w_.output;
        if (spaced) {
            if (out.empty() || (out.back() != ' ' && out.back() != opening)) out += ' ';
        } else {
            trim_trailing_space(out);
        }
        w_.write_indent();
        out += bracket;
        w_.pending_space = true;
    }

    Writer w_;
    TokenStream stream_;
    const std::vector<size_t>& predicates_;
    size_t next_predicate_ = 0;
    const std::vector<size_t>& structs_;
    size_t next_struct_ = 0;
    bool after_struct_keyword_ = false;  // the previous token is the "struct" of a definition
    bool pending_blank_ = false;  // a top-level block has closed; blank lines are owed
    std::string_view previous_;   // text of the previous token that is not a line feed
};

}  // namespace

void trim_trailing_space(std::string& output) {
    while (!output.empty() && (output.back() == ' ' || output.back() == '\t')) output.pop_back();
}

void Writer::end_line() {
    trim_trailing_space(output);
    if (output.empty() || output.back() != '\n') output += '\n';
    line_open = false;
    pending_space = false;
}

void Writer::write_indent() {
    if (line_open) return;
    if (config.indent.use_spaces)
        output.append(config.indent.size * level, ' ');
    else
        output.append(level, '\t');
    line_open = true;
}

void Writer::maybe_space() {
    if (pending_space && line_open) {
        char last = output.empty() ? '\0' : output.back();
        bool tight = last == ' ' || last == '(' || last == '[' || last == '{' || last == ':' ||
                     last == '.' || last == '\t' || last == '\n';
        if (output.empty() || !tight) output += ' ';
    }
    pending_space = false;
}

void Writer::write_word(std::string_view text) {
    write_indent();
    maybe_space();
    if (!output.empty() && touches_word(output.back())) output += ' ';
    output += text;
    pending_space = true;
}

void Writer::attach(std::string_view text) {
    trim_trailing_space(output);
    write_indent();
    output += text;
    pending_space = false;
}

void Writer::write_line_token(std::string_view text) {
    if (line_open) end_line();
    write_indent();
    output += trim_trailing_white_space(text);
    end_line();
}

void Writer::blank_lines(size_t count) {
    if (line_open) end_line();
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (count == 0 && output.size() == continuation_end_) count = 1;
    output.append(count + 1, '\n');
    line_open = false;
    pending_space = false;
}

void Writer::write_operator(std::string_view text, bool attached) {
    if (attached) {
        trim_trailing_space(output);
        write_indent();
        separate_from_operator(text);
        output += text;
        pending_space = false;
    } else {
        bool spaced = config.spacing.around_operators;
        if (spaced) {
            pending_space = true;
            maybe_space();
        }
        write_indent();
        separate_from_operator(text);
        output += text;
        pending_space = spaced;
    }
    operator_end_ = output.size();
    last_operator_ = text;
}

void Writer::separate_from_operator(std::string_view text) {
    if (output.size() == operator_end_ && operators_fuse(last_operator_, text)) output += ' ';
}

void Writer::write_directive(std::string_view text, bool from_span) {
    write_line_token(text);
    std::string_view written = trim_trailing_white_space(text);
    if (from_span && !written.empty() && (written.back() == '\\' || written.back() == '/')) {
        continuation_end_ = output.size() - 1;
        output += '\n';
    }
}

bool operators_fuse(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty()) return false;
    if (first.back() == '/' && (second.front() == '/' || second.front() == '*')) return true;
    std::string joined(first);
    joined += second;
    return operator_at(joined).size() != first.size();
}

std::string write_tokens(std::string_view source, const FormatHints& hints,
                         const config::Config& config) {
    return Layout(source, hints, config).run();
}

}  // namespace olvex::format
