#include "platform/utf8.hpp"

#include <cstdint>

namespace olvex::platform {

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed; then `*bad` is the
// length of the maximal ill-formed prefix (at least 1).
size_t sequence_length(std::string_view s, size_t pos, size_t* bad) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4 (overlongs,
    // surrogates, values above U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        unsigned char min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
        if (pos + k >= s.size() || byte(pos + k) < min || byte(pos + k) > max) {
            *bad = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        size_t bad = 0;
        size_t length = sequence_length(bytes, pos, &bad);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        size_t bad = 0;
        size_t length = sequence_length(bytes, pos, &bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

}  // namespace olvex::platform
