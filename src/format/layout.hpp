#pragma once
// Lays the formatter's tokens out again: which writer primitive each token takes, driven by
// the options and by what comes before and after it. The source's own white space is not kept.

#include <atomic>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "format/tokens.hpp"
#include "platform/error.hpp"

namespace olvex::format {

// Writes every token of `source` and ends the text with exactly one line feed. Indentation
// makes the output quadratic in the depth of nesting, so a layout that grows past 16 times the
// source plus 1 MiB is given up as soon as it does. Once `cancelled` is set the layout stops
// with "layout cancelled" (ErrorKind::Cancelled).
Result<std::string> write_tokens(std::string_view source, const FormatHints& hints, const config::Config& config,
                                 const std::atomic<bool>* cancelled = nullptr);

}  // namespace olvex::format
