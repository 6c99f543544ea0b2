#pragma once
// Annotated test sources: "^" marks a cursor, "[[" and "]]" an expected range. The markers are
// removed and their byte offsets kept, so a case reads as the script it is about:
//     Annotated a("BEGIN { [[$x]] = 1; print([[$^x]]); }");
// Scripts written this way use no "^" operator; "[[[" is a literal "[" followed by "[[".

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/symbols.hpp"

namespace olvex::testing {

class Annotated {
public:
    explicit Annotated(std::string_view marked) {
        std::vector<size_t> open;
        for (size_t i = 0; i < marked.size(); ++i) {
            if (marked.compare(i, 3, "[[[") == 0) {
                code_ += '[';  // a subscript's "[" right before a range
            } else if (marked.compare(i, 2, "[[") == 0) {
                open.push_back(ranges_.size());
                ranges_.push_back({code_.size(), code_.size()});
                ++i;
            } else if (marked.compare(i, 2, "]]") == 0 && !open.empty()) {
                ranges_[open.back()].end = code_.size();
                open.pop_back();
                ++i;
            } else if (marked[i] == '^') {
                points_.push_back(code_.size());
            } else {
                code_ += marked[i];
            }
        }
        EXPECT_TRUE(open.empty()) << "unclosed [[ in " << marked;
    }

    const std::string& code() const { return code_; }
    // The one cursor of the source.
    uint64_t point() const {
        EXPECT_EQ(points_.size(), 1u) << "expected exactly one ^ in " << code_;
        return points_.empty() ? 0 : points_.front();
    }
    const std::vector<uint64_t>& points() const { return points_; }
    // In the order of their opening markers.
    const std::vector<lsp::symbols::ByteRange>& ranges() const { return ranges_; }

private:
    std::string code_;
    std::vector<uint64_t> points_;
    std::vector<lsp::symbols::ByteRange> ranges_;
};

}  // namespace olvex::testing

namespace olvex::lsp::symbols {
// Readable failure output for the index's value types.
inline void PrintTo(const ByteRange& r, std::ostream* os) { *os << "[" << r.start << ", " << r.end << ")"; }
}  // namespace olvex::lsp::symbols

#include "syntax/parse.hpp"

namespace olvex::testing {

// The symbol index of a script, built from its own parse (errors and all).
inline lsp::symbols::SymbolIndex index_of(const std::string& code) {
    auto parsed = parse::parse(code);
    EXPECT_TRUE(parsed.ok());
    if (!parsed.ok()) return lsp::symbols::SymbolIndex::build(code, TSNode{});
    return lsp::symbols::SymbolIndex::build(code, parsed->tree);
}

}  // namespace olvex::testing

// Protocol positions and snapshots of annotated sources, for the language-server tests.

#include "lsp/snapshot.hpp"
#include "protocol/protocol.hpp"
#include "syntax/text.hpp"

namespace olvex::testing {

inline protocol::Position position_of(const Annotated& a, uint64_t offset) {
    return text::LineIndex(a.code()).position_for_offset(a.code(), offset);
}
inline protocol::Position cursor_of(const Annotated& a) { return position_of(a, a.point()); }
inline protocol::Range range_of(const Annotated& a, size_t i = 0) {
    const auto& r = a.ranges().at(i);
    return {position_of(a, r.start), position_of(a, r.end)};
}
inline lsp::SnapshotPtr snapshot_of(const Annotated& a) { return lsp::DocumentSnapshot::analyze(a.code(), 1).first; }

}  // namespace olvex::testing
