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
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},          // U+10FFFF
        {"caf\xE9.bt", false, "caf" + R + ".bt"},                  // Latin-1
        {"\xC0\x80", false, R + R},                                // overlong, never a lead
        {"\xE0\x80\x80", false, R + R + R},                        // overlong three-byte form
        {"\xED\xA0\x80", false, R + R + R},                        // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},                // above U+10FFFF
        {"a\xF0\x9F\x98", false, "a" + R},                         // truncated: one replacement
        {"\xF0\x9F\x98z", false, R + "z"},
        {"\xE2\x82", false, R},
        {"\x80\xBF", false, R + R},                                // stray continuation bytes
        {"\xFF-help", false, R + "-help"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(olvex::utf8::is_valid_utf8(c.bytes), c.valid) << c.lossy;
        EXPECT_EQ(olvex::utf8::lossy_utf8(c.bytes), c.lossy) << c.lossy;
    }
}

}  // namespace
