#include "platform/utf8.hpp"

#include <cstdint>

namespace olvex::utf8 {

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed; `*bad` receives the
// length of the maximal ill-formed prefix to replace (at least 1).
size_t sequence_at(std::string_view s, size_t pos, size_t* bad) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        if (pos + k >= s.size()) {
            *bad = k;
            return 0;
        }
        uint8_t b = byte(pos + k);
        uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            *bad = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        size_t bad = 0;
        size_t len = sequence_at(bytes, pos, &bad);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        size_t bad = 0;
        size_t len = sequence_at(bytes, pos, &bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

}  // namespace olvex::utf8
