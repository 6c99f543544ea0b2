#pragma once
// The formatter's safety net: the output must hold the same tokens as the source.

#include <tree_sitter/api.h>

#include <atomic>
#include <string_view>

#include "format/leaf_log.hpp"
#include "platform/error.hpp"

namespace olvex::format {

// Compares the leaf tokens of the source (recorded in `source_leaves`) with those of the
// output's tree, by kind and by text with runs of white space collapsed to one blank and
// trimmed at both ends. A negative integer literal counts as its "-" and its digits; a string
// literal compares byte for byte; the text of a C struct definition compares as C reads it
// (lines spliced, line ends significant on preprocessor lines). An error names the first
// difference by its line and column in the source. Once `cancelled` is set the comparison
// stops with "check cancelled" (ErrorKind::Cancelled).
Status compare_leaves(std::string_view source, const LeafLog& source_leaves, std::string_view output,
                      TSNode output_root, const std::atomic<bool>* cancelled = nullptr);

// Parses the output and compares its leaves with the source's. Either failure is refused as
// "formatter produced invalid bpftrace output", with the parse error or the difference as
// its cause. `cancelled` stops the parse as for parse::parse, or the comparison, with that
// step's error as it is.
Status check_output(std::string_view source, const LeafLog& source_leaves, std::string_view output,
                    const std::atomic<bool>* cancelled = nullptr);

}  // namespace olvex::format
