/*
 * Formats a script and refuses any output that fails to parse or whose leaves differ from the
 * source's, so a formatter fault surfaces as an error instead of a changed script.
 */
#include "format.hpp"

#include "format_check.hpp"
#include "format_hints.hpp"
#include "format_writer.hpp"
#include "parse.hpp"

namespace olvex::format {

namespace {
constexpr const char* kInvalidOutput = "formatter produced invalid bpftrace output";
}

Result<std::string> format_source(std::string_view source, const config::Config& config) {
    auto tree = parse::ensure_valid(source);
    if (!tree) return std::move(tree).error();

    std::string output;
    {
        FormatHints hints;
        format_hints::collect(syntax::root(*tree), source, hints);
        output = write_tokens(source, hints, config);
    }

    auto output_tree = parse::ensure_valid(output);
    if (!output_tree) return std::move(output_tree).error().context(kInvalidOutput);
    // A text that still parses may mean something else; refuse it the same way.
    Status same = compare_leaves(source, syntax::root(*tree), output, syntax::root(*output_tree));
    if (!same) return std::move(same).error().context(kInvalidOutput);
    return output;
}

}  // namespace olvex::format
