#pragma once
// The tracepoint list compiled into the program (data/tracepoints.txt): three comment lines,
// then one "category:event" entry a line, unique and in ascending byte order. It is what
// tracepoint completion offers on any machine, whatever its kernel exposes.

#include <string_view>
#include <vector>

namespace olvex::lsp::tracepoint_catalog {

// The list's whole text, embedded at build time.
extern const std::string_view TRACEPOINT_CATALOG;

// The entry lines in list order: lines split at "\n" with a "\r" before it dropped, empty
// lines and lines starting with "#" left out. Split once, on first use; the views point
// into TRACEPOINT_CATALOG.
const std::vector<std::string_view>& targets();

}  // namespace olvex::lsp::tracepoint_catalog
