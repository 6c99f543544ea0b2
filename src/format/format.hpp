#pragma once
// The formatter: a pure function from a script and its options to the canonical layout.

#include <atomic>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace olvex::format {

// Parses the script (refusing syntax errors), lays it out again under `config`, and checks the
// result by parsing it again. No state, no I/O. Once `cancelled` is set the work stops, inside
// a parse, the walk over its tree, the layout or the comparison, with an ErrorKind::Cancelled
// error naming the step it stopped: "parse cancelled", "formatting cancelled" (between the
// steps and in the walk), "layout cancelled" or "check cancelled".
Result<std::string> format_source(std::string_view source, const config::Config& config,
                                  const std::atomic<bool>* cancelled = nullptr);

}  // namespace olvex::format
