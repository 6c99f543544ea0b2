#pragma once
// Byte offsets into UTF-8 text <-> editor positions (zero-based line, UTF-16 column).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvex::text {

// A place in the text as editors count it: zero-based line, column in UTF-16 code units. The
// protocol's positions and ranges are these.
struct Position {
    uint32_t line = 0;
    uint32_t character = 0;
    auto operator<=>(const Position&) const = default;
};

struct Range {
    Position start;
    Position end;
    auto operator<=>(const Range&) const = default;
};

class LineIndex {
public:
    // One pass over the text: every newline byte starts a new line after it.
    explicit LineIndex(std::string_view text);

    // A line past the end gives the text's length; a column past the line's end gives the
    // line's end; a column inside a surrogate pair gives that character's start.
    size_t offset_for_position(std::string_view text, uint32_t line, uint32_t character) const;
    // An offset inside a multi-byte character converts to that character's position.
    Position position_for_offset(std::string_view text, size_t offset) const;

    // The positions of many offsets at once, in their order, with one pass over the text: one
    // conversion at a time counts each column from its line's start, which is quadratic over
    // the errors of one long line.
    std::vector<Position> positions_for_offsets(std::string_view text, std::span<const size_t> offsets) const;

    // The ranges of many byte ranges (anything with `start` and `end` offsets) at once, in
    // their order, through positions_for_offsets: a reference or rename answer over very many
    // uses on one line would count each column from the line's start otherwise.
    template <class ByteRanges>
    std::vector<Range> ranges_for_offsets(std::string_view text, const ByteRanges& ranges) const {
        std::vector<size_t> offsets;
        offsets.reserve(2 * std::size(ranges));
        for (const auto& r : ranges) {
            offsets.push_back(static_cast<size_t>(r.start));
            offsets.push_back(static_cast<size_t>(r.end));
        }
        std::vector<Position> positions = positions_for_offsets(text, offsets);
        std::vector<Range> out;
        out.reserve(std::size(ranges));
        for (size_t i = 0; i < positions.size(); i += 2) out.push_back({positions[i], positions[i + 1]});
        return out;
    }

    size_t offset_for_position(std::string_view text, Position p) const {
        return offset_for_position(text, p.line, p.character);
    }
    Range range_for_offsets(std::string_view text, size_t start, size_t end) const {
        return {position_for_offset(text, start), position_for_offset(text, end)};
    }

    const std::vector<size_t>& line_starts() const { return line_starts_; }
    size_t line_count() const { return line_starts_.size(); }

private:
    std::vector<size_t> line_starts_;
};

struct Word {
    std::string text;
    Range range;
    bool operator==(const Word&) const = default;
};

// The identifier-like word (letters, digits, "_", "$", "@") at or just before a position.
std::optional<Word> identifier_at_position_with_index(std::string_view text, const LineIndex& index, Position position);

// UTF-16 units of the UTF-8 text (a lead byte of 4 bytes counts 2, continuation bytes 0).
size_t utf16_length(std::string_view text);

}  // namespace olvex::text
