#include "format/check.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "format/hints.hpp"
#include "format/tokenizer.hpp"
#include "format/whitespace.hpp"
#include "parse.hpp"
#include "syntax.hpp"
#include "text.hpp"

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
constexpr TSSymbol kMinusSign = 0xFFFF;

const char* kind_name(TSSymbol symbol) {
    if (symbol == kMinusSign) return "-";
    const char* name = ts_language_symbol_name(tree_sitter_bpftrace(), symbol);
    return name ? name : "";
}

bool same_kind(const Leaf& a, const Leaf& b) {
    return a.symbol == b.symbol || std::strcmp(kind_name(a.symbol), kind_name(b.symbol)) == 0;
}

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
        if (leaf.kind == Kind::IntegerLiteral && leaf.text.size() > 1 && leaf.text[0] == '-') {
            split_ = Leaf{leaf.symbol, leaf.kind, leaf.text.substr(1), leaf.start + 1};
            leaf = Leaf{kMinusSign, Kind::Other, leaf.text.substr(0, 1), leaf.start};
        }
        return true;
    }

private:
    std::optional<Leaf> split_;
};

// The leaves of a tree, split where the log's are.
class TreeLeaves {
public:
    TreeLeaves(TSNode root, std::string_view source) : leaves_(root), source_(source) {}

    bool next(Leaf& leaf) {
        return splitter_.next(leaf, [this](Leaf& l) {
            TSNode node;
            if (!leaves_.next(node)) return false;
            TSSymbol symbol = ts_node_symbol(node);
            l = Leaf{symbol, syntax::vocabulary().kind(symbol), syntax::text(node, source_), syntax::start(node)};
            return true;
        });
    }

private:
    syntax::Leaves leaves_;
    std::string_view source_;
    Splitter splitter_;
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

// The formatter tokens of a C struct definition, line feeds left out.
class StructTokens {
public:
    explicit StructTokens(std::string_view text) : tokenizer_(text, hints_) {
        c_struct_comments(text, 0, hints_.protected_spans);
    }
    bool next(Token& token) {
        while (tokenizer_.next(token))
            if (token.kind != TokenKind::Newline) return true;
        return false;
    }

private:
    FormatHints hints_;
    Tokenizer tokenizer_;
};

struct Difference {
    size_t offset;  // in the source
    std::string was;
    std::string becomes;
};

std::string shown(std::string_view text) {
    std::string s = collapse_white_space(text);
    if (s.size() > 40) {
        size_t cut = 37;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut) + "...";
    }
    return "`" + s + "`";
}

// Where the two texts of a C struct definition first differ in their tokens.
std::optional<Difference> compare_struct(std::string_view a, size_t a_start, std::string_view b) {
    StructTokens left(a), right(b);
    Token x, y;
    for (;;) {
        bool has_x = left.next(x), has_y = right.next(y);
        if (!has_x && !has_y) return std::nullopt;
        if (has_x && has_y && x.kind == y.kind && same_collapsed(x.text, y.text)) continue;
        size_t offset = a_start + (has_x ? x.start : a.size());
        return Difference{offset, has_x ? shown(x.text) : "the end of the definition",
                          has_y ? shown(y.text) : "the end of the definition"};
    }
}

std::optional<Difference> first_difference(std::string_view source, const LeafLog& source_leaves,
                                           std::string_view output, TSNode output_root) {
    LoggedLeaves left(source_leaves, source);
    TreeLeaves right(output_root, output);
    Leaf x, y;
    for (;;) {
        bool has_x = left.next(x), has_y = right.next(y);
        if (!has_x && !has_y) return std::nullopt;
        if (has_x && has_y && same_kind(x, y)) {
            if (x.kind == Kind::CStruct) {
                if (auto d = compare_struct(x.text, x.start, y.text)) return d;
                continue;
            }
            if (same_collapsed(x.text, y.text)) continue;
        }
        return Difference{has_x ? x.start : source.size(),
                          has_x ? shown(x.text) : "the end of the script",
                          has_y ? shown(y.text) : "the end of the script"};
    }
}

}  // namespace

void LeafLog::put(size_t value) {
    while (value >= 0x80) {
        bytes_.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(value));
}

void LeafLog::add(TSNode leaf) {
    size_t start = ts_node_start_byte(leaf), end = ts_node_end_byte(leaf);
    put(ts_node_symbol(leaf));
    put(start >= end_ ? start - end_ : 0);
    put(end - start);
    end_ = end;
}

LeafLog LeafLog::of(TSNode root) {
    LeafLog log;
    syntax::Leaves leaves(root);
    for (TSNode leaf; leaves.next(leaf);) log.add(leaf);
    return log;
}

bool LeafLog::Reader::next(Entry& entry) {
    if (at_ >= bytes_.size()) return false;
    auto get = [this] {
        size_t value = 0;
        for (unsigned shift = 0; at_ < bytes_.size(); shift += 7) {
            uint8_t b = bytes_[at_++];
            value |= static_cast<size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return value;
    };
    entry.symbol = static_cast<TSSymbol>(get());
    entry.start = end_ + get();
    entry.end = entry.start + get();
    end_ = entry.end;
    return true;
}

Status compare_leaves(std::string_view source, const LeafLog& source_leaves,
                      std::string_view output, TSNode output_root) {
    auto difference = first_difference(source, source_leaves, output, output_root);
    if (!difference) return ok_status();
    text::LineIndex index(source);
    protocol::Position at = index.position_for_offset(source, difference->offset);
    return Error("the output would change the script at line " + std::to_string(at.line + 1) +
                 " column " + std::to_string(at.character + 1) + ": " + difference->was +
                 " would become " + difference->becomes);
}

Status check_output(std::string_view source, const LeafLog& source_leaves, std::string_view output) {
    constexpr const char* invalid = "formatter produced invalid bpftrace output";
    auto tree = parse::ensure_valid(output);
    if (!tree) return std::move(tree).error().context(invalid);
    // A text that still parses may mean something else; it is refused the same way.
    Status same = compare_leaves(source, source_leaves, output, syntax::root(*tree));
    if (!same) return std::move(same).error().context(invalid);
    return ok_status();
}

}  // namespace olvex::format
