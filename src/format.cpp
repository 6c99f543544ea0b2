// Placeholder until the formatter lands: validates and returns the text unchanged.
#include "format.hpp"

#include "parse.hpp"

namespace olvex::format {

Result<std::string> format_source(std::string_view source, const config::Config&) {
    auto tree = parse::ensure_valid(source);
    if (!tree) return std::move(tree).error();
    return std::string(source);
}

}  // namespace olvex::format
