#pragma once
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
