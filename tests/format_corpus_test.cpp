// Real scripts written by others: every one that parses formats, the output parses, and
// formatting the output again changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "corpus.hpp"
#include "format/format.hpp"
#include "syntax/parse.hpp"

namespace olvex::format {
namespace {

TEST(FormatCorpus, EveryParsingScriptFormatsStably) {
    std::vector<olvex::testing::CorpusScript> scripts = olvex::testing::corpus_scripts();
    if (scripts.empty()) GTEST_SKIP() << "no corpus folder";

    // The defaults, and two sets of options that change most rules.
    std::vector<config::Config> configs(3);
    configs[1].blocks.brace_style = config::BraceStyle::same_line;
    configs[1].spacing.around_operators = false;
    configs[1].spacing.around_commas = false;
    configs[2].blocks.brace_style = config::BraceStyle::gnu;
    configs[2].blocks.indent_statements = false;
    configs[2].spacing.around_parentheses = true;
    configs[2].comments.preserve_inline = false;
    configs[2].indent.use_spaces = false;

    for (const auto& script : scripts) {
        auto parsed = parse::parse(script.text);
        ASSERT_TRUE(parsed) << script.name;
        if (!parsed->diagnostics.empty()) continue;  // scripts the grammar does not accept
        for (size_t c = 0; c < configs.size(); ++c) {
            auto once = format_source(script.text, configs[c]);
            if (!once) {
                ADD_FAILURE() << script.name << " (options " << c << "): " << once.error().to_string();
                continue;
            }
            auto twice = format_source(*once, configs[c]);
            if (!twice) {
                ADD_FAILURE() << script.name << " (options " << c
                              << ", formatted output): " << twice.error().to_string();
                continue;
            }
            EXPECT_EQ(*twice, *once) << script.name << " (options " << c << "): not stable";
        }
    }
}

}  // namespace
}  // namespace olvex::format
