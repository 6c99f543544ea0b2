#include "format/format.hpp"

#include "format/check.hpp"
#include "format/hints.hpp"
#include "format/layout.hpp"
#include "syntax/parse.hpp"
#include "syntax/syntax.hpp"

namespace olvex::format {

Result<std::string> format_source(std::string_view source, const config::Config& config, const parallel::Split& split) {
    std::string output;
    LeafLog source_leaves;
    {
        FormatHints hints;
        if (!collect_hints_in_pieces(source, hints, source_leaves, split)) {
            auto tree = parse::ensure_valid(source);
            if (!tree) return std::move(tree).error();
            source_leaves.reserve(source.size());  // about three bytes per leaf, a leaf per few bytes
            collect_tree_hints(*tree, source, hints, &source_leaves, split);
            // Everything the layout and the check need of the tree is in the hints and the log.
            syntax::release(std::move(*tree), source.size());
        }
        auto written = write_tokens(source, hints, config);
        if (!written) return std::move(written).error();
        output = std::move(*written);
    }
    // The source's own parse succeeded: an identical output would parse to the same tree.
    if (output == source) return output;
    Status checked = check_output(source, source_leaves, output, split);
    if (!checked) return std::move(checked).error();
    return output;
}

}  // namespace olvex::format
