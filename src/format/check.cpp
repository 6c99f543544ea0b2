#include "format/check.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "format/c_text.hpp"
#include "format/whitespace.hpp"
#include "platform/cancel.hpp"
#include "platform/utf8.hpp"
#include "syntax/parse.hpp"
#include "syntax/syntax.hpp"
#include "syntax/text.hpp"

namespace olvex::format {

namespace {

using syntax::Kind;

struct Leaf {
    TSSymbol symbol = 0;
    Kind kind = Kind::Other;
    std::string_view text;
    size_t start = 0;
};

// The "-" of a negative literal has no symbol of its own in the tree; it compares by name.
constexpr TSSymbol MINUS_SIGN = 0xFFFF;

const char* kind_name(TSSymbol symbol) {
    if (symbol == MINUS_SIGN) return "-";
    const char* name = ts_language_symbol_name(tree_sitter_bpftrace(), symbol);
    return name ? name : "";
}

bool same_kind(const Leaf& a, const Leaf& b) {
    return a.symbol == b.symbol || std::strcmp(kind_name(a.symbol), kind_name(b.symbol)) == 0;
}

// A negative integer literal compares as its "-" and the rest.
bool is_split(const Leaf& leaf) {
    return leaf.kind == Kind::IntegerLiteral && leaf.text.size() > 1 && leaf.text[0] == '-';
}
Leaf minus_of(const Leaf& leaf) { return Leaf{MINUS_SIGN, Kind::Other, leaf.text.substr(0, 1), leaf.start}; }
Leaf digits_of(const Leaf& leaf) { return Leaf{leaf.symbol, leaf.kind, leaf.text.substr(1), leaf.start + 1}; }

// Splits a negative integer literal into its "-" and the rest, one leaf at a time.
class Splitter {
public:
    template <class Next>
    bool next(Leaf& leaf, Next&& next_leaf) {
        if (split_) {
            leaf = *split_;
            split_.reset();
            return true;
        }
        if (!next_leaf(leaf)) return false;
        if (is_split(leaf)) {
            split_ = digits_of(leaf);
            leaf = minus_of(leaf);
        }
        return true;
    }

private:
    std::optional<Leaf> split_;
};

// The leaves read back from a log.
class LoggedLeaves {
public:
    LoggedLeaves(const LeafLog& log, std::string_view source) : reader_(log), source_(source) {}

    bool next(Leaf& leaf) {
        return splitter_.next(leaf, [this](Leaf& l) {
            LeafLog::Entry e;
            if (!reader_.next(e)) return false;
            size_t start = std::min(e.start, source_.size());
            size_t end = std::clamp(e.end, start, source_.size());
            l = Leaf{e.symbol, syntax::vocabulary().kind(e.symbol), source_.substr(start, end - start), start};
            return true;
        });
    }

private:
    LeafLog::Reader reader_;
    std::string_view source_;
    Splitter splitter_;
};

struct Difference {
    size_t offset;  // in the source
    std::string was;
    std::string becomes;
};

// At most 40 bytes of a text for a message, cut at a character boundary.
std::string shortened(std::string s) {
    if (s.size() > 40) {
        size_t cut = 37;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut) + "...";
    }
    return "`" + s + "`";
}

std::string shown(std::string_view text) { return shortened(collapse_white_space(text)); }

// Where white space itself differs, it is shown, escaped as messages show outside text.
std::string shown_exactly(std::string_view text) { return shortened(utf8::escaped(text)); }

// Where the two texts of a C struct definition first differ as C reads them. Comments compare
// with their white space collapsed; on preprocessor lines, whether white space stands before a
// token counts too (it tells 'F(x)' from 'F (x)').
std::optional<Difference> compare_struct(std::string_view a, size_t a_start, std::string_view b) {
    if (a == b) return std::nullopt;
    CTokens left(a), right(b);
    CToken x, y;
    auto show = [](const CToken& t) {
        if (t.kind == CToken::Kind::LineEnd) return std::string("the end of the line");
        return t.spaced ? "white space and " + shown(t.text) : shown(t.text);
    };
    for (;;) {
        bool has_x = left.next(x), has_y = right.next(y);
        if (!has_x && !has_y) return std::nullopt;
        if (has_x && has_y && x.kind == y.kind && x.spaced == y.spaced &&
            (x.kind == CToken::Kind::Comment ? same_collapsed(x.text, y.text) : x.text == y.text))
            continue;
        size_t offset = a_start + (has_x ? x.start : a.size());
        return Difference{offset, has_x ? show(x) : "the end of the definition",
                          has_y ? show(y) : "the end of the definition"};
    }
}

// Where two string literals first differ, byte for byte.
Difference compare_exactly(const Leaf& x, const Leaf& y) {
    size_t i = std::mismatch(x.text.begin(), x.text.end(), y.text.begin(), y.text.end()).first - x.text.begin();
    while (i > 0 && i < x.text.size() && (static_cast<unsigned char>(x.text[i]) & 0xC0) == 0x80) --i;
    return Difference{x.start + i, shown_exactly(x.text.substr(i)), shown_exactly(y.text.substr(i))};
}

// Where a leaf of the source (`has_x`, `x`) and one of the output (`has_y`, `y`) differ, if
// they do; one of the two may be past the end.
std::optional<Difference> leaf_difference(std::string_view source, bool has_x, const Leaf& x, bool has_y,
                                          const Leaf& y) {
    if (has_x && has_y && same_kind(x, y)) {
        if (x.kind == Kind::CStruct) return compare_struct(x.text, x.start, y.text);
        if (x.kind == COMPARED_WHOLE) {
            if (x.text == y.text) return std::nullopt;
            return compare_exactly(x, y);
        }
        if (same_collapsed(x.text, y.text)) return std::nullopt;
    }
    return Difference{has_x ? x.start : source.size(), has_x ? shown(x.text) : "the end of the script",
                      has_y ? shown(y.text) : "the end of the script"};
}

// The output's leaves are compared as the walk over its tree meets them, each with the next
// one of the log; nothing of the output is kept.
std::optional<Difference> first_difference(std::string_view source, const LeafLog& source_leaves,
                                           std::string_view output, TSNode output_root, cancel::Check& cancel) {
    LoggedLeaves left(source_leaves, source);
    std::optional<Difference> found;
    // Whether the walk goes on after the output's leaf `y`.
    auto compare = [&](const Leaf& y) {
        Leaf x;
        bool has_x = left.next(x);
        found = leaf_difference(source, has_x, x, true, y);
        return !found;
    };
    syntax::walk_visible(output_root, [&](const syntax::VisibleNode& node, const syntax::VisibleWalk&) {
        if (cancel.should_stop()) return syntax::Step::Stop;
        Kind kind = syntax::vocabulary().kind(node.symbol);
        if (node.has_children && kind != COMPARED_WHOLE) return syntax::Step::Descend;
        size_t start = std::min<size_t>(node.start_byte, output.size());
        size_t end = std::clamp<size_t>(node.end_byte, start, output.size());
        Leaf leaf{node.symbol, kind, output.substr(start, end - start), node.start_byte};
        bool go_on = is_split(leaf) ? compare(minus_of(leaf)) && compare(digits_of(leaf)) : compare(leaf);
        return go_on ? syntax::Step::Skip : syntax::Step::Stop;
    });
    if (found || cancel.stopped()) return found;
    Leaf x;
    if (left.next(x)) return leaf_difference(source, true, x, false, Leaf{});
    return std::nullopt;
}

}  // namespace

Status compare_leaves(std::string_view source, const LeafLog& source_leaves, std::string_view output,
                      TSNode output_root, const std::atomic<bool>* cancelled) {
    cancel::Check cancel(cancelled);
    auto difference = first_difference(source, source_leaves, output, output_root, cancel);
    if (cancel.stopped()) return cancel::cancelled("check");
    if (!difference) return ok_status();
    text::LineIndex index(source);
    text::Position at = index.position_for_offset(source, difference->offset);
    return Error("the output would change the script at line " + std::to_string(at.line + 1) + " column " +
                 std::to_string(at.character + 1) + ": " + difference->was + " would become " + difference->becomes);
}

Status check_output(std::string_view source, const LeafLog& source_leaves, std::string_view output,
                    const std::atomic<bool>* cancelled) {
    constexpr const char* invalid = "formatter produced invalid bpftrace output";
    auto tree = parse::ensure_valid(output, cancelled);
    if (!tree && tree.error().kind() == ErrorKind::Cancelled) return std::move(tree).error();
    if (!tree) return std::move(tree).error().context(invalid);
    // A text that still parses may mean something else; it is refused the same way.
    Status same = compare_leaves(source, source_leaves, output, syntax::root(*tree), cancelled);
    syntax::release(std::move(*tree), output.size());
    if (!same && same.error().kind() == ErrorKind::Cancelled) return same;
    if (!same) return std::move(same).error().context(invalid);
    return ok_status();
}

}  // namespace olvex::format
