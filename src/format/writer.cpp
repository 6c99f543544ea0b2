/*
 * Carries out the Writer's output primitives over one growing string. Every write first goes
 * through write_indent, which puts the indentation on a line at its first write and marks it open.
 * A space owed after a word or bracket is held in pending_space_ and settled by maybe_space only
 * when the next word or spaced operator arrives. end_line drops trailing blanks, so no line ends
 * in a space. The last operator's text and end offset let the next operator keep a space between
 * the two, and continuation_end_ lets blank_lines keep the empty line that write_directive leaves
 * after a continued preprocessor line.
 */
#include "format/writer.hpp"

#include "format/tokenizer.hpp"
#include "format/whitespace.hpp"

namespace olvex::format {

namespace {

using config::BraceStyle;

// Besides word bytes, a closing ")" or "]" also counts, so a word written straight after "f(x)" is
// kept apart as "f(x) y".
bool touches_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '@' ||
           c == '_' || c == ')' || c == ']';
}

// Keeps an unbalanced close from wrapping the unsigned level around to a huge value.
void decrement(size_t& level) {
    if (level > 0) --level;
}

}  // namespace

Writer::Writer(const config::Config& options, size_t capacity) : config_(options) { output_.reserve(capacity); }

void Writer::end_line() {
    trim_trailing_space();
    // A line holding only its indentation is trimmed back to the previous line feed, so it leaves
    // no blank line behind.
    if (output_.empty() || output_.back() != '\n') output_ += '\n';
    line_open_ = false;
    pending_space_ = false;
}

void Writer::maybe_space() {
    if (pending_space_ && line_open_) {
        char last = last_char();
        // An owed space is dropped after an opening bracket, a colon, a dot or an existing blank,
        // so "(" followed by a word gives "(x" and not "( x".
        bool tight = last == ' ' || last == '(' || last == '[' || last == '{' || last == ':' || last == '.' ||
                     last == '\t' || last == '\n';
        if (output_.empty() || !tight) output_ += ' ';
    }
    pending_space_ = false;
}

void Writer::write_word(std::string_view text) {
    write_indent();
    maybe_space();
    // This space is added even when none is owed, so that two words never join: after "a", writing
    // "b" gives "a b".
    if (!output_.empty() && touches_word(output_.back())) output_ += ' ';
    output_ += text;
    pending_space_ = true;
}

void Writer::open_block(bool needs_space) {
    const config::BlockConfig& blocks = config_.blocks;
    trim_trailing_space();
    if (blocks.brace_style == BraceStyle::same_line) {
        // A "{" that starts a fresh line gets only its indentation and no space.
        if ((config_.spacing.before_block_start || needs_space) && line_open_) output_ += ' ';
    } else {
        if (line_open_) end_line();
        // For gnu, the level goes up before the "{" is written, so the brace stands one level in;
        // close_block lowers it again after the "}".
        if (blocks.brace_style == BraceStyle::gnu) ++level_;
    }
    write_indent();
    output_ += '{';
    end_line();
    if (blocks.indent_statements) ++level_;
}

void Writer::close_block(bool stays_open) {
    const config::BlockConfig& blocks = config_.blocks;
    // The level is lowered before the "}" is written, so the brace goes back to the column of its
    // "{".
    if (blocks.indent_statements) decrement(level_);
    if (line_open_) end_line();
    write_indent();
    output_ += '}';
    // A gnu "{" stands one level in from the line that opened the block.
    if (blocks.brace_style == BraceStyle::gnu) decrement(level_);
    if (!stays_open) end_line();
}

void Writer::write_colon(bool space_before) {
    if (space_before) {
        pending_space_ = true;
        maybe_space();
    }
    write_indent();
    output_ += ": ";
    pending_space_ = false;
}

void Writer::write_line_token(std::string_view text) {
    if (line_open_) end_line();
    write_indent();
    output_ += trim_trailing_white_space(text);
    end_line();
}

void Writer::write_comment(std::string_view text, bool after_text, bool text_follows) {
    if (after_text) {
        if (output_.empty() || output_.back() != ' ') output_ += ' ';
    } else {
        if (line_open_) end_line();
        write_indent();
    }
    output_ += trim_trailing_white_space(text);
    if (text_follows)
        pending_space_ = true;
    else
        end_line();
}

void Writer::blank_lines(size_t count) {
    if (line_open_) end_line();
    while (!output_.empty() && output_.back() == '\n') output_.pop_back();
    // After a continued directive, write_directive leaves the output at continuation_end_ plus two
    // line feeds. The loop above pops both, so the size equals continuation_end_, and a count of 0
    // becomes 1: the empty line stays, and the next line is not taken into the directive.
    if (count == 0 && output_.size() == continuation_end_) count = 1;
    // One line feed ends the current line, and each further one makes an empty line.
    output_.append(count + 1, '\n');
    line_open_ = false;
    pending_space_ = false;
}

void Writer::write_operator(std::string_view text, bool attached) {
    if (attached) {
        trim_trailing_space();
        write_indent();
        separate_from_operator(text);
        output_ += text;
        pending_space_ = false;
    } else {
        bool spaced = config_.spacing.around_operators;
        if (spaced) {
            pending_space_ = true;
            maybe_space();
        }
        write_indent();
        separate_from_operator(text);
        output_ += text;
        pending_space_ = spaced;
    }
    // separate_from_operator adds a space only when the output size still equals this offset, that
    // is, when nothing was written since the last operator.
    operator_end_ = output_.size();
    last_operator_ = text;
}

void Writer::separate_from_operator(std::string_view text) {
    if (output_.size() == operator_end_ && operators_fuse(last_operator_, text)) output_ += ' ';
}

void Writer::write_directive(std::string_view text, bool from_span, bool comment_follows) {
    std::string_view written = trim_trailing_white_space(text);
    if (line_open_) end_line();
    write_indent();
    output_ += written;
    if (comment_follows) return;
    end_line();
    // Only text from a protected span is checked here. After end_line, continuation_end_ is the
    // offset of that line's line feed, and the extra feed leaves an empty line behind it.
    if (from_span && !written.empty() && (written.back() == '\\' || written.back() == '/')) {
        continuation_end_ = output_.size() - 1;
        output_ += '\n';
    }
}

std::string Writer::finish() && {
    // Trailing blanks, tabs and line feeds are all stripped before one line feed is added, so an
    // empty output becomes "\n".
    while (!output_.empty() && (output_.back() == ' ' || output_.back() == '\t' || output_.back() == '\n'))
        output_.pop_back();
    output_ += '\n';
    return std::move(output_);
}

bool operators_fuse(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty()) return false;
    // "/" followed by "/" or "*" would open a comment, which operator_at does not report, so this
    // case is tested first.
    if (first.back() == '/' && (second.front() == '/' || second.front() == '*')) return true;
    std::string joined(first);
    joined += second;
    // The two operators fuse when the longest operator at the start of the joined text differs in
    // length from `first`. "+" then "++" gives "+++", whose operator is "++" (2 ≠ 1), so they
    // fuse. "=" then "-" gives "=-", whose operator is "=" (1), so they do not.
    return operator_at(joined).size() != first.size();
}

}  // namespace olvex::format
