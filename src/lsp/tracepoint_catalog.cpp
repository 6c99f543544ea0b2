/*
 * Splits the embedded tracepoint list into its entry lines on the first call to targets and keeps
 * them in a function-local static, so later calls return the same vector without splitting again.
 */
#include "lsp/tracepoint_catalog.hpp"

namespace olvex::lsp::tracepoint_catalog {

namespace {

std::vector<std::string_view> split_entries(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line with no newline empties the text here, which ends the loop after that line
        // is kept.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

const std::vector<std::string_view>& targets() {
    static const std::vector<std::string_view> lines = split_entries(TRACEPOINT_CATALOG);
    return lines;
}

}  // namespace olvex::lsp::tracepoint_catalog
