/*
 * Converts between byte offsets in UTF-8 text and editor positions whose columns count UTF-16 code
 * units. A LineIndex keeps only the offset where each line starts, so every conversion must be
 * handed the same text again. Each conversion picks a line from those starts and walks that line's
 * bytes: one unit per lead byte, two for a four-byte sequence. The batch conversion sorts its
 * offsets so the count can carry forward along a line.
 */
#include "syntax/text.hpp"

#include <algorithm>
#include <cstring>

namespace olvex::text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '@';
}

}  // namespace

size_t utf16_length(std::string_view s) {
    size_t units = 0;
    for (unsigned char c : s) {
        if (is_continuation(c)) continue;
        // A four-byte sequence is a surrogate pair in UTF-16: "a😀" is 5 bytes and counts 1 + 2 = 3
        // units.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

LineIndex::LineIndex(std::string_view text) {
    line_starts_.push_back(0);
    const char* base = text.data();
    const char* p = base;
    const char* end = base + text.size();
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
        line_starts_.push_back(static_cast<size_t>(p - base));
    }
}

size_t LineIndex::offset_for_position(std::string_view text, uint32_t line, uint32_t character) const {
    if (line >= line_starts_.size()) return text.size();
    size_t start = line_starts_[line];
    // A line's end is its newline byte, one before the next line's start, so the newline never
    // counts as a column.
    size_t end = line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text.size();
    size_t units = 0;
    size_t i = start;
    while (i < end) {
        if (units >= character) return i;
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = sequence_length(c);
        units += len == 4 ? 2 : 1;
        // A column that falls between the two units of a pair returns the pair's start: on "a😀b",
        // column 2 reaches 3 units at byte 1 and returns 1, while column 3 returns 5.
        if (units > character) return i;
        i = std::min(end, i + len);
    }
    return end;
}

Position LineIndex::position_for_offset(std::string_view text, size_t offset) const {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && is_continuation(static_cast<unsigned char>(text[offset]))) --offset;
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    size_t line = static_cast<size_t>(it - line_starts_.begin()) - 1;
    size_t start = line_starts_[line];
    return {static_cast<uint32_t>(line), static_cast<uint32_t>(utf16_length(text.substr(start, offset - start)))};
}

std::vector<Position> LineIndex::positions_for_offsets(std::string_view text, std::span<const size_t> offsets) const {
    std::vector<size_t> order(offsets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Visiting offsets in ascending order lets line and column only move forward; each result is
    // written back to its offset's own slot.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
    std::vector<Position> out(offsets.size());
    size_t line = 0;
    size_t at = 0;  // counted up to here on `line`
    size_t units = 0;
    for (size_t i : order) {
        size_t offset = std::min(offsets[i], text.size());
        while (offset > 0 && offset < text.size() && is_continuation(static_cast<unsigned char>(text[offset])))
            --offset;
        // Only an offset on a later line searches again, starting from the current line, and
        // restarts the count there; a repeated offset adds no units.
        if (line + 1 < line_starts_.size() && offset >= line_starts_[line + 1]) {
            auto it = std::upper_bound(line_starts_.begin() + static_cast<std::ptrdiff_t>(line), line_starts_.end(),
                                       offset);
            line = static_cast<size_t>(it - line_starts_.begin()) - 1;
            at = line_starts_[line];
            units = 0;
        }
        units += utf16_length(text.substr(at, offset - at));
        at = offset;
        out[i] = {static_cast<uint32_t>(line), static_cast<uint32_t>(units)};
    }
    return out;
}

std::optional<Word> identifier_at_position_with_index(std::string_view text, const LineIndex& index,
                                                      Position position) {
    if (text.empty()) return std::nullopt;
    size_t offset = index.offset_for_position(text, position);
    auto word_at = [&](size_t i) { return is_word_byte(static_cast<unsigned char>(text[i])); };
    size_t anchor;
    // Prefer the byte at the cursor, else the one before it, so a cursor just after a word still
    // finds it: in "$x = 1", column 2 anchors on x and yields "$x" over bytes 0 to 2.
    if (offset < text.size() && word_at(offset)) {
        anchor = offset;
    } else if (offset > 0 && word_at(offset - 1)) {
        anchor = offset - 1;
    } else {
        return std::nullopt;
    }
    size_t first = anchor;
    while (first > 0 && word_at(first - 1)) --first;
    size_t last = anchor + 1;
    while (last < text.size() && word_at(last)) ++last;
    return Word{std::string(text.substr(first, last - first)),
                {index.position_for_offset(text, first), index.position_for_offset(text, last)}};
}

}  // namespace olvex::text
