// libFuzzer target: under each of a few option sets, a script is either refused or formatted
// to a text that formats to itself and holds the same tokens as the script.
//
// A refusal because the result would not parse again, or would change the tokens, is the
// formatter's safety net at work, not a crash; with OLVEX_FUZZ_STRICT set in the environment
// it counts as a finding too, so that layouts the safety net has to catch can be found.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "format/check.hpp"
#include "format/format.hpp"
#include "format/leaf_log.hpp"
#include "property.hpp"
#include "syntax/parse.hpp"

namespace {

using olvex::config::BraceStyle;
using olvex::config::Config;
using olvex::fuzz::require;

Config compact() {
    Config c;
    c.indent = {1, false};
    c.spacing = {false, false, false, false, false};
    c.line_breaks = {0, 0};
    c.comments.preserve_inline = false;
    c.blocks = {BraceStyle::same_line, false};
    return c;
}

Config roomy() {
    Config c;
    c.indent = {16, true};
    c.spacing = {true, true, true, true, true};
    c.line_breaks = {5, 5};
    c.blocks = {BraceStyle::gnu, true};
    return c;
}

const Config OPTION_SETS[] = {Config{}, compact(), roomy()};

bool strict() {
    static const bool on = std::getenv("OLVEX_FUZZ_STRICT") != nullptr;
    return on;
}

void check_under(std::string_view source, const Config& config) {
    auto once = olvex::format::format_source(source, config);
    if (!once.ok()) {
        const std::string& why = once.error().message();
        require(!strict() || why.rfind("parse failed", 0) == 0, "only scripts with syntax errors are refused",
                once.error().to_string());
        return;
    }
    auto twice = olvex::format::format_source(*once, config);
    require(twice.ok(), "formatted text formats again", twice.ok() ? "" : twice.error().to_string());
    require(*twice == *once, "formatting is idempotent", *once);

    // The same comparison as the safety net's, made here from the outside.
    auto source_tree = olvex::parse::ensure_valid(source);
    auto output_tree = olvex::parse::ensure_valid(*twice);
    require(source_tree.ok() && output_tree.ok(), "source and output parse without errors");
    olvex::format::LeafLog leaves;
    olvex::format::ComparedLeaves walk(olvex::syntax::root(*source_tree));
    for (TSNode leaf; walk.next(leaf);) leaves.add(leaf);
    auto same = olvex::format::compare_leaves(source, leaves, *twice, olvex::syntax::root(*output_tree));
    require(same.ok(), "the output holds the source's tokens", same.ok() ? "" : same.error().to_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    for (const Config& config : OPTION_SETS) check_under(source, config);
    return 0;
}
