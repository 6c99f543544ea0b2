// Real scripts written by others: every one that parses formats, the output parses, and
// formatting the output again changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "format.hpp"
#include "parse.hpp"

namespace olvex::format {
namespace {

namespace fs = std::filesystem;

// The corpus lies beside the project's folder (or where OLVEX_CORPUS points).
std::optional<fs::path> corpus_folder() {
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("OLVEX_CORPUS")) candidates.emplace_back(env);
    candidates.push_back(fs::path(OLVEX_SOURCE_DIR) / ".." / "shared" / "corpus");
    candidates.push_back(fs::path(OLVEX_SOURCE_DIR) / ".." / ".." / "shared" / "corpus");
    for (const fs::path& p : candidates) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) return p;
    }
    return std::nullopt;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FormatCorpus, EveryParsingScriptFormatsStably) {
    auto folder = corpus_folder();
    if (!folder) GTEST_SKIP() << "no corpus folder";
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::recursive_directory_iterator(*folder))
        if (entry.is_regular_file() && entry.path().extension() == ".bt") scripts.push_back(entry.path());
    std::sort(scripts.begin(), scripts.end());
    ASSERT_FALSE(scripts.empty()) << "no scripts in " << *folder;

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

    for (const fs::path& path : scripts) {
        std::string source = read_file(path);
        auto parsed = parse::parse(source);
        ASSERT_TRUE(parsed) << path;
        if (!parsed->diagnostics.empty()) continue;  // scripts the grammar does not accept
        for (size_t c = 0; c < configs.size(); ++c) {
            auto once = format_source(source, configs[c]);
            if (!once) {
                ADD_FAILURE() << path << " (options " << c << "): " << once.error().to_string();
                continue;
            }
            auto twice = format_source(*once, configs[c]);
            if (!twice) {
                ADD_FAILURE() << path << " (options " << c << ", formatted output): "
                              << twice.error().to_string();
                continue;
            }
            EXPECT_EQ(*twice, *once) << path << " (options " << c << "): formatting is not stable";
        }
    }
}

}  // namespace
}  // namespace olvex::format
