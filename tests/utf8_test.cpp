// UTF-8 validation and the lossy form used to show outside bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidityAndLossyFormAgree) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::vector<Case> cases{
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"caf\xE9.bt", false, "caf" + R + ".bt"},        // Latin-1
        {"\xC0\x80", false, R + R},                      // overlong, never a lead
        {"\xE0\x80\x80", false, R + R + R},              // overlong three-byte form
        {"\xED\xA0\x80", false, R + R + R},              // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},      // above U+10FFFF
        {"a\xF0\x9F\x98", false, "a" + R},               // truncated: one replacement
        {"\xF0\x9F\x98z", false, R + "z"},
        {"\xE2\x82", false, R},
        {"\x80\xBF", false, R + R},  // stray continuation bytes
        {"\xFF-help", false, R + "-help"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(olvex::utf8::is_valid_utf8(c.bytes), c.valid) << c.lossy;
        EXPECT_EQ(olvex::utf8::lossy_utf8(c.bytes), c.lossy) << c.lossy;
    }
}

TEST(Quoted, EscapesAndUnicode) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain name", "\"plain name\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},                                   // C1 control
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                            // printable letters stay
        {"e\xcc\x81", "\"e\\u{301}\""},                                // combining acute accent
        {"\xe2\x80\x8c", "\"\\u{200c}\""},                             // zero-width non-joiner (Cf, extend)
        {"\xe2\x80\x8b", "\"\\u{200b}\""},                             // zero-width space (Cf)
        {"\xc2\xa0", "\"\\u{a0}\""},                                   // no-break space (Zs)
        {"\xe2\x80\xa8", "\"\\u{2028}\""},                             // line separator (Zl)
        {"\xee\x80\x80", "\"\\u{e000}\""},                             // private use (Co)
        {"\xcd\xb8", "\"\\u{378}\""},                                  // unassigned (Cn)
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // emoji (So) stays
        {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},                          // CJK ideograph stays
        {"\xff", "\"\xef\xbf\xbd\""},                                  // malformed byte: replacement char
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(olvex::utf8::quoted(c.text), c.expected) << c.text;
    EXPECT_EQ(olvex::utf8::quoted(std::string_view("a\0b", 3)), "\"a\\0b\"");
}

}  // namespace
