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

namespace olvex::test {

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

}  // namespace olvex::test

namespace olvex::lsp::symbols {
// Readable failure output for the index's value types.
inline void PrintTo(const ByteRange& r, std::ostream* os) { *os << "[" << r.start << ", " << r.end << ")"; }
}  // namespace olvex::lsp::symbols

#include "parse.hpp"

namespace olvex::test {

// The symbol index of a script, built from its own parse (errors and all).
inline lsp::symbols::SymbolIndex index_of(const std::string& code) {
    auto parsed = parse::parse(code);
    EXPECT_TRUE(parsed.ok());
    if (!parsed.ok()) return lsp::symbols::SymbolIndex::build(code, TSNode{});
    return lsp::symbols::SymbolIndex::build(code, parsed->tree);
}

}  // namespace olvex::test

// Language-server test sources with markers: "^" is the cursor and "[[ ... ]]" an expected
// range, so a case reads as the script it is about. The markers are removed from the text.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/snapshot.hpp"
#include "protocol.hpp"
#include "text.hpp"

namespace olvex::testing {

struct Annotated {
    std::string text;
    size_t cursor = 0;
    std::vector<std::pair<size_t, size_t>> ranges;

    protocol::Position position(size_t offset) const {
        return text::LineIndex(text).position_for_offset(text, offset);
    }
    protocol::Position cursor_position() const { return position(cursor); }
    protocol::Range range(size_t i = 0) const {
        return {position(ranges.at(i).first), position(ranges.at(i).second)};
    }
    lsp::SnapshotPtr snapshot() const { return lsp::DocumentSnapshot::analyze(text, 1).first; }
};

inline Annotated annotate(std::string_view marked) {
    Annotated out;
    std::vector<size_t> open;
    bool has_cursor = false;
    for (size_t i = 0; i < marked.size();) {
        if (marked.substr(i, 2) == "[[") {
            open.push_back(out.text.size());
            i += 2;
        } else if (marked.substr(i, 2) == "]]" && !open.empty()) {
            out.ranges.emplace_back(open.back(), out.text.size());
            open.pop_back();
            i += 2;
        } else if (marked[i] == '^') {
            if (has_cursor) throw std::invalid_argument("two cursors in test source");
            out.cursor = out.text.size();
            has_cursor = true;
            ++i;
        } else {
            out.text += marked[i++];
        }
    }
    if (!has_cursor || !open.empty()) throw std::invalid_argument("test source lacks a cursor or closes no range");
    return out;
}

}  // namespace olvex::testing
