#pragma once
// The formatter's output and the primitives every layout rule is made of: indentation, line
// breaks, owed spaces, brackets, blocks and comments. Only these primitives write the text, so
// the rules that keep it well formed (no trailing blanks, no operators fused into other
// tokens, no preprocessor line continued by accident) hold in one place.

#include <cstddef>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace olvex::format {

class Writer {
public:
    // `capacity` is the expected size of the output.
    Writer(const config::Config& options, size_t capacity);

    const config::Config& config() const { return config_; }
    // Whether the current line has its indentation (something is written on it).
    bool line_open() const { return line_open_; }
    // The last character written; '\0' before anything is.
    char last_char() const { return output_.empty() ? '\0' : output_.back(); }
    // Bytes written so far.
    size_t size() const { return output_.size(); }

    // Ends the current line (trailing blanks removed); does nothing on an empty line.
    void end_line();
    // Leaves `count` empty lines before whatever comes next, however many there were.
    void blank_lines(size_t count);

    // A word, separated by the space owed before it or by one that keeps it from joining the
    // word before; a space is owed after it.
    void write_word(std::string_view text);
    // An operator, attached (no space on either side) or spaced by the options. Two operators
    // that would read as another token when written together ('& &', '+ ++', '/ *') keep a
    // space between them.
    void write_operator(std::string_view text, bool attached);
    // Punctuation attached to what precedes it (trailing blanks removed), owing a space after
    // it when `space_after`.
    void attach(std::string_view text, bool space_after);
    // Punctuation written straight after what precedes it, leaving an owed space owed.
    void write_joined(std::string_view text);
    // An opening bracket attached to what precedes it, or after one space when `space_before`
    // and the line is open; `space_inside` puts a space after it.
    void open_bracket(char bracket, bool space_before, bool space_inside);
    // A closing bracket; with `space_inside` a space separates it from what precedes it unless
    // that is a space or its `opening` bracket. A space is owed after it.
    void close_bracket(char bracket, char opening, bool space_inside);
    // "{" placed by the brace style, on a line of its own ending there, and the indentation
    // of the statements inside. With `needs_space`, a "{" on the line of what precedes it is
    // separated from it by a space whatever the options.
    void open_block(bool needs_space = false);
    // "}" on a line of its own after the block's statements, in the column of its "{", ending
    // the line unless something is to follow on it (`stays_open`: a comment, a ";").
    void close_block(bool stays_open);
    // A ":" that must not touch what follows it: one space after it, and one before it when
    // `space_before`.
    void write_colon(bool space_before);

    // A text that fills its line (the shebang, preprocessor lines), trailing white space removed.
    void write_line_token(std::string_view text);
    // A comment after the text of the current line (`after_text`), or at the start of a line of
    // its own. It ends its line unless `text_follows`; then a space is owed before that text.
    void write_comment(std::string_view text, bool after_text, bool text_follows);
    // A preprocessor line, left open when a comment is to follow on it (`comment_follows`).
    // When protected text ends in a backslash or a slash (both continue a preprocessor line
    // when a line feed follows them), the line after it stays empty, so that the next line is
    // not taken into it.
    void write_directive(std::string_view text, bool from_span, bool comment_follows);

    // Text that stays in front of everything (a byte-order mark); written first.
    void write_leading(std::string_view text) { output_ += text; }

    // The text, ending with exactly one line feed.
    std::string finish() &&;

private:
    void write_indent();
    void maybe_space();
    void trim_trailing_space();
    void separate_from_operator(std::string_view text);

    std::string output_;
    const config::Config& config_;
    size_t level_ = 0;                         // indentation level; never below 0
    bool line_open_ = false;                   // the current line has its indentation
    bool pending_space_ = false;               // a space is owed before the next word or spaced operator
    size_t operator_end_ = std::string::npos;  // output size just after the last operator
    std::string_view last_operator_;
    size_t continuation_end_ = std::string::npos;  // output size just after such a backslash
};

// The small primitives are defined here so that the layout's calls to them inline.

inline void Writer::trim_trailing_space() {
    while (!output_.empty() && (output_.back() == ' ' || output_.back() == '\t')) output_.pop_back();
}

inline void Writer::write_indent() {
    if (line_open_) return;
    if (config_.indent.use_spaces)
        output_.append(config_.indent.size * level_, ' ');
    else
        output_.append(level_, '\t');
    line_open_ = true;
}

inline void Writer::attach(std::string_view text, bool space_after) {
    trim_trailing_space();
    write_indent();
    output_ += text;
    pending_space_ = space_after;
}

inline void Writer::write_joined(std::string_view text) {
    write_indent();
    output_ += text;
}

inline void Writer::open_bracket(char bracket, bool space_before, bool space_inside) {
    trim_trailing_space();
    if (space_before && line_open_) output_ += ' ';
    write_indent();
    output_ += bracket;
    if (space_inside) output_ += ' ';
    pending_space_ = false;
}

inline void Writer::close_bracket(char bracket, char opening, bool space_inside) {
    if (space_inside) {
        if (output_.empty() || (output_.back() != ' ' && output_.back() != opening)) output_ += ' ';
    } else {
        trim_trailing_space();
    }
    write_indent();
    output_ += bracket;
    pending_space_ = true;
}

// Whether `first` directly followed by `second` would be read as other tokens, or open a
// comment.
bool operators_fuse(std::string_view first, std::string_view second);

}  // namespace olvex::format
