#pragma once
// Lays the formatter's tokens out again: indentation, line breaks, spaces, braces, blank lines
// and comments, driven by the options. The source's own white space is not kept.

#include <cstddef>
#include <string>
#include <string_view>

#include "config.hpp"
#include "platform/error.hpp"
#include "format/tokens.hpp"

namespace olvex::format {

// Removes trailing spaces and tabs (no other white space).
void trim_trailing_space(std::string& output);

// The output being built and the primitives that every layout rule is made of.
struct Writer {
    explicit Writer(const config::Config& options) : config(options) {}

    std::string output;
    const config::Config& config;
    size_t level = 0;            // indentation level; never below 0
    bool line_open = false;      // the current line has its indentation
    bool pending_space = false;  // a space is owed before the next word or spaced operator

    void end_line();
    void write_indent();
    void maybe_space();
    void write_word(std::string_view text);
    void attach(std::string_view text);
    void write_line_token(std::string_view text);
    void blank_lines(size_t count);

    // An operator, attached (no space on either side) or spaced by the options. Two operators
    // that would read as another token when written together ('& &', '+ ++', '/ *') keep a
    // space between them.
    void write_operator(std::string_view text, bool attached);
    // A preprocessor line. When protected text ends in a backslash or a slash (both continue
    // a preprocessor line when a line feed follows them), the line after it stays empty, so
    // that the next line is not taken into it.
    void write_directive(std::string_view text, bool from_span);

private:
    void separate_from_operator(std::string_view text);

    size_t operator_end_ = std::string::npos;  // output size just after the last operator
    std::string_view last_operator_;
    size_t continuation_end_ = std::string::npos;  // output size just after such a backslash
};

// Writes every token of `source` and ends the text with exactly one line feed. Indentation
// makes the output quadratic in the depth of nesting, so a layout that grows past 16 times the
// source plus 1 MiB is given up as soon as it does.
Result<std::string> write_tokens(std::string_view source, const FormatHints& hints,
                                 const config::Config& config);

// Whether `first` directly followed by `second` would be read as other tokens, or open a
// comment.
bool operators_fuse(std::string_view first, std::string_view second);

}  // namespace olvex::format
