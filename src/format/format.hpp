#pragma once
// The formatter: a pure function from a script and its options to the canonical layout.

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace olvex::format {

// Parses the script (refusing syntax errors), lays it out again under `config`, and checks the
// result by parsing it again. No state, no I/O. A large script is parsed, walked and checked
// in pieces on several threads as `split` says, with the same result.
Result<std::string> format_source(std::string_view source, const config::Config& config,
                                  const parallel::Split& split = {});

}  // namespace olvex::format
