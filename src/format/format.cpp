#include "format/format.hpp"

#include "format/check.hpp"
#include "format/hints.hpp"
#include "format/layout.hpp"
#include "platform/cancel.hpp"
#include "syntax/parse.hpp"
#include "syntax/syntax.hpp"

namespace olvex::format {

Result<std::string> format_source(std::string_view source, const config::Config& config,
                                  const std::atomic<bool>* cancelled) {
    auto stopped = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    auto tree = parse::ensure_valid(source, cancelled);
    if (!tree) return std::move(tree).error();
    if (stopped()) return cancel::cancelled("formatting");

    std::string output;
    LeafLog source_leaves;
    source_leaves.reserve(source.size());  // about three bytes per leaf, a leaf per few bytes
    {
        FormatHints hints;
        bool collected = collect_hints(syntax::root(*tree), source, hints, &source_leaves, cancelled);
        // Everything the layout and the check need of the tree is in the hints and the log.
        syntax::release(std::move(*tree), source.size());
        if (!collected || stopped()) return cancel::cancelled("formatting");
        auto written = write_tokens(source, hints, config, cancelled);
        if (!written) return std::move(written).error();
        output = std::move(*written);
    }
    if (stopped()) return cancel::cancelled("formatting");
    // The source's own parse succeeded: an identical output would parse to the same tree.
    if (output == source) return output;
    Status checked = check_output(source, source_leaves, output, cancelled);
    if (!checked) return std::move(checked).error();
    return output;
}

}  // namespace olvex::format
