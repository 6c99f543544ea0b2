// Byte offsets and editor positions, and the word under a position.

#include "syntax/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using olvex::text::identifier_at_position_with_index;
using olvex::text::LineIndex;
using olvex::text::Position;

namespace {

TEST(LineIndex, LineStarts) {
    EXPECT_EQ(LineIndex("").line_starts(), (std::vector<size_t>{0}));
    EXPECT_EQ(LineIndex("ab\ncd").line_starts(), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(LineIndex("ab\n").line_starts(), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(LineIndex("\n\n").line_starts(), (std::vector<size_t>{0, 1, 2}));
    // A carriage return ends no line.
    EXPECT_EQ(LineIndex("a\rb\r\nc").line_starts(), (std::vector<size_t>{0, 5}));
}

struct OffsetCase {
    const char* text;
    uint32_t line, character;
    size_t offset;
};

// Characters count in UTF-16 units and out-of-range positions clamp. In "ab\ncd", (0, 5) stops at
// the newline's offset 2, and any line past the last gives the text's size 5.
TEST(LineIndex, OffsetForPosition) {
    const OffsetCase cases[] = {
        {"", 0, 0, 0},
        {"", 3, 9, 0},
        {"ab\ncd", 0, 0, 0},
        {"ab\ncd", 0, 2, 2},
        {"ab\ncd", 0, 5, 2},
        {"ab\ncd", 1, 1, 4},
        {"ab\ncd", 1, 9, 5},
        {"ab\ncd", 2, 0, 5},
        {"ab\ncd", 7, 3, 5},
        {"ab\n", 1, 0, 3},
        {"\xc3\xa9", 0, 1, 2},           // é: one unit, two bytes
        {"\xf0\x9f\x98\x80x", 0, 1, 0},  // inside a surrogate pair: the character's start
        {"\xf0\x9f\x98\x80x", 0, 2, 4},
        {"\xf0\x9f\x98\x80x", 0, 3, 5},
        {"a\xe2\x82\xac"
         "b\nc",
         0, 2, 4},  // € is three bytes, one unit
        {"ab\r\ncd", 0, 3, 3},
        {"ab\r\ncd", 0, 4, 3},  // the carriage return is a column
    };
    // Each case builds its own index, and the query is given the text alongside it.
    for (const auto& c : cases) {
        LineIndex index(c.text);
        EXPECT_EQ(index.offset_for_position(c.text, c.line, c.character), c.offset)
            << '"' << c.text << "\" (" << c.line << ", " << c.character << ")";
    }
}

struct PositionCase {
    const char* text;
    size_t offset;
    uint32_t line, character;
};

TEST(LineIndex, PositionForOffset) {
    const PositionCase cases[] = {
        {"", 0, 0, 0},
        {"", 5, 0, 0},
        {"ab\ncd", 2, 0, 2},
        {"ab\ncd", 3, 1, 0},
        {"ab\ncd", 99, 1, 2},
        {"ab\n", 3, 1, 0},
        {"ab\r\ncd", 2, 0, 2},
        {"ab\r\ncd", 3, 0, 3},
        {"ab\r\ncd", 4, 1, 0},
        {"\xc3\xa9", 1, 0, 0},
        {"\xc3\xa9", 2, 0, 1},
        {"\xf0\x9f\x98\x80x", 1, 0, 0},
        {"\xf0\x9f\x98\x80x", 2, 0, 0},
        {"\xf0\x9f\x98\x80x", 3, 0, 0},
        {"\xf0\x9f\x98\x80x", 4, 0, 2},
        {"\xf0\x9f\x98\x80x", 5, 0, 3},
        {"x\n\xf0\x9f\x98\x80\xc3\xa9y", 8, 1, 3},
    };
    for (const auto& c : cases) {
        LineIndex index(c.text);
        EXPECT_EQ(index.position_for_offset(c.text, c.offset), (Position{c.line, c.character}))
            << '"' << c.text << "\" offset " << c.offset;
    }
}

// The text is 26 bytes, so the loop takes i * 7 mod 29 for i = 0 to 28. Since 29 is prime, that is
// each offset 0 to 28 exactly once, scrambled. 4 and 0 are then repeated.
TEST(LineIndex, ManyOffsetsAtOnceAgreeWithOneAtATime) {
    const std::string text = "ab\n\xf0\x9f\x98\x80\xc3\xa9 x\r\n\n\"a\"a\"a\xe2\x82\xac\"\nz";
    LineIndex index(text);
    // Every offset (continuation bytes and past the end included), out of order and repeated.
    std::vector<size_t> offsets;
    for (size_t i = 0; i <= text.size() + 2; ++i) offsets.push_back((i * 7) % (text.size() + 3));
    offsets.push_back(4);
    offsets.push_back(0);
    auto positions = index.positions_for_offsets(text, offsets);
    ASSERT_EQ(positions.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(positions[i], index.position_for_offset(text, offsets[i])) << "offset " << offsets[i];
    // An empty batch gives an empty result.
    EXPECT_TRUE(index.positions_for_offsets(text, {}).empty());
}

TEST(LineIndex, ManyRangesAtOnceKeepTheirOrderAndEnds) {
    struct Span {
        size_t start, end;
    };
    const std::string text = "$x \xc3\xa9$x\n\xf0\x9f\x98\x80$x $x\n$x";
    LineIndex index(text);
    // Out of order, one holding the others, one reaching into the next line, one empty.
    const std::vector<Span> spans = {{12, 14}, {0, 2}, {5, 7}, {15, 17}, {0, 19}, {3, 3}, {18, 20}};
    // Each batch result must equal the single-range answer at the same index, whatever the input
    // order.
    auto ranges = index.ranges_for_offsets(text, spans);
    ASSERT_EQ(ranges.size(), spans.size());
    for (size_t i = 0; i < spans.size(); ++i)
        EXPECT_EQ(ranges[i], index.range_for_offsets(text, spans[i].start, spans[i].end)) << "range " << i;
    EXPECT_EQ(ranges[0], (olvex::text::Range{{1, 2}, {1, 4}}));
    EXPECT_TRUE(index.ranges_for_offsets(text, std::vector<Span>{}).empty());
}

// The round trip is checked only at character starts. An offset inside a character maps to that
// character's position, which maps back to its first byte.
TEST(LineIndex, RoundTripOnCharacterBoundaries) {
    const std::string text = "BEGIN {\n  printf(\"\xc3\xa9\xf0\x9f\x98\x80\");\r\n}\n";
    LineIndex index(text);
    for (size_t offset = 0; offset <= text.size(); ++offset) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped.
        if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
        Position p = index.position_for_offset(text, offset);
        EXPECT_EQ(index.offset_for_position(text, p), offset) << offset;
    }
}

struct WordCase {
    const char* text;
    uint32_t line, character;
    // word is nullptr when no identifier is expected at the position.
    const char* word;     // nullptr: none
    uint32_t start, end;  // columns on the same line
};

// A word may begin with "$" or "@" and holds ASCII letters and digits. A position just after a
// word still finds it, and "." or a non-ASCII byte ends it.
TEST(IdentifierAtPosition, Words) {
    const WordCase cases[] = {
        {"print($x)", 0, 6, "$x", 6, 8},  // on the sigil
        {"print($x)", 0, 8, "$x", 6, 8},  // just after the word, on ")"
        {"print($x)", 0, 5, "print", 0, 5},
        {"a + b", 0, 2, nullptr, 0, 0},  // on "+" after a blank
        {"@map[$x]", 0, 1, "@map", 0, 4},
        {"$x.y", 0, 1, "$x", 0, 2},
        {"a1b", 0, 1, "a1b", 0, 3},
        {"ab\xc3\xa9", 0, 0, "ab", 0, 2},  // a non-ASCII letter ends the word
        {"", 0, 0, nullptr, 0, 0},
        {" x", 0, 0, nullptr, 0, 0},
        {"x", 0, 1, "x", 0, 1},  // the end of the text, right after a word
        {"x", 5, 5, "x", 0, 1},  // a line past the end is the text's end
    };
    for (const auto& c : cases) {
        LineIndex index(c.text);
        auto w = identifier_at_position_with_index(c.text, index, {c.line, c.character});
        if (!c.word) {
            EXPECT_FALSE(w.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(w.has_value()) << c.text;
        EXPECT_EQ(w->text, c.word);
        EXPECT_EQ(w->range.start, (Position{0, c.start})) << c.text;
        EXPECT_EQ(w->range.end, (Position{0, c.end})) << c.text;
    }
}

// Columns count UTF-16 units. The quote, the four-byte character (2 units), the quote and " + "
// bring "$val" to column 7, where bytes would give 9. Column 9 falls inside the word.
TEST(IdentifierAtPosition, RangeCountsUtf16) {
    const std::string text = "\"\xf0\x9f\x98\x80\" + $val";
    LineIndex index(text);
    auto w = identifier_at_position_with_index(text, index, {0, 9});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text, "$val");
    EXPECT_EQ(w->range.start, (Position{0, 7}));
    EXPECT_EQ(w->range.end, (Position{0, 11}));
}

}  // namespace
