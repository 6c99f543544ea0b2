#pragma once
// The JSON text of ".olvex.json": a strict reader that knows the keys of every section, and the
// one layout in which the file is written.

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace olvex::config {

// Missing sections and keys take their defaults; unknown or repeated keys, values of the
// wrong type and anything after the top-level value are errors. A section (or the whole
// file) may be an array of its values in key order. Messages end with
// " at line {} column {}": lines from 1, the column of the last character read (0 before the
// first one of a line).
Result<Config> parse_json(std::string_view text);

// Two spaces per level, one key per line, keys in their fixed order, a final line feed.
std::string to_json(const Config& config);

}  // namespace olvex::config
