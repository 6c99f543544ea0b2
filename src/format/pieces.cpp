#include "format/pieces.hpp"

#include <algorithm>
#include <cctype>

#include "syntax/syntax.hpp"

namespace olvex::format {

namespace {

using syntax::Kind;

bool may_follow(Kind kind) {
    switch (kind) {
    case Kind::MacroDefinition:
    case Kind::ActionBlock:
    case Kind::LineComment:
    case Kind::BlockComment: return true;
    default: return false;
    }
}

bool has_preprocessor_block(TSNode root) {
    for (TSNode child : syntax::children(root)) {
        if (!syntax::is(child, Kind::Preamble)) continue;
        for (TSNode item : syntax::children(child))
            if (syntax::is(item, Kind::CPreprocBlock)) return true;
    }
    return false;
}

// Whether "#", white space and "endif" (what ends a preprocessor block) may stand anywhere in
// the text. Any byte outside ASCII counts as white space here, so that no white space the
// grammar's pattern might take is missed.
bool may_end_preprocessor_block(std::string_view text) {
    for (size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
        size_t i = at + 1;
        while (i < text.size() &&
               (std::isspace(static_cast<unsigned char>(text[i])) || static_cast<unsigned char>(text[i]) >= 0x80))
            ++i;
        if (text.substr(i, 5) == "endif") return true;
    }
    return false;
}

// Whether the last "/*" of the text has no "*/" after it.
bool ends_in_open_comment(std::string_view text) {
    size_t open = text.rfind("/*");
    return open != std::string_view::npos && text.find("*/", open + 2) == std::string_view::npos;
}

}  // namespace

std::vector<size_t> piece_cuts(std::string_view text, const parallel::Split& split) {
    unsigned count = parallel::piece_count(text.size(), split);
    std::vector<size_t> cuts{0};
    for (unsigned k = 1; k < count; ++k) {
        size_t from = std::max<size_t>(text.size() / count * k, cuts.back() + 1);
        size_t at = text.find("\n}\n", from - 1);
        if (at == std::string_view::npos || at + 3 >= text.size()) break;
        cuts.push_back(at + 3);
    }
    cuts.push_back(text.size());
    return cuts;
}

bool fits_as_piece(TSNode root, std::string_view text, size_t begin, size_t end, bool first) {
    if (ends_in_open_comment(text.substr(begin, end - begin))) return false;
    // A preprocessor block runs to the last "#endif" of the whole text.
    if (first) return !has_preprocessor_block(root) || !may_end_preprocessor_block(text.substr(end));
    std::vector<TSNode> children = syntax::children(root);
    return std::all_of(children.begin(), children.end(), [](TSNode c) { return may_follow(syntax::kind(c)); });
}

}  // namespace olvex::format
