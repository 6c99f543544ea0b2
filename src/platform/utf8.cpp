/*
 * Validates, decodes, re-encodes, trims and escapes UTF-8 text, all built on sequence_length,
 * which gives either the length of a well-formed sequence or the length of the ill-formed run to
 * skip. is_valid_utf8 and lossy_utf8 walk the bytes with it directly, and decode turns each
 * sequence into a code point. The trimming, white-space and escaping functions walk the text
 * through decode. An ill-formed run is consumed as one unit of at least one byte, so every loop
 * moves forward.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstdio>

#include "platform/unicode.hpp"

namespace olvex::utf8 {

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed; then `*bad` is the
// length of the maximal ill-formed prefix (at least 1).
size_t sequence_length(std::string_view s, size_t pos, size_t* bad) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    // ASCII is complete in one byte; stray continuation bytes (80–BF), C0, C1 and F5–FF reach the
    // else branch as ill-formed.
    if (lead < 0x80) return 1;
    size_t length;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4 (overlongs,
    // surrogates, values above U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Without this, E0 with a second byte below A0 would encode a value under U+0800, an
        // overlong form; ED capped at 9F keeps out the surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 90 or more (else below U+10000), and F4 capped at 8F keeps the value at or
        // below U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        unsigned char min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
        // Running out of bytes counts as a bad byte. Setting *bad = k makes the lead and its k-1
        // good continuations one ill-formed unit: E2 82 41 gives bad = 2, so lossy_utf8 emits one
        // U+FFFD and then keeps "A".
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

Decoded decode(std::string_view bytes, size_t at) {
    size_t bad = 0;
    size_t length = sequence_length(bytes, at, &bad);
    if (length == 0) return {REPLACEMENT_CHARACTER, bad, false};
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    // The lead keeps its low bits, for example 0x7F >> 3 = 0x0F for three bytes. Tracing E2 82 AC:
    // 0x2, then 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    char32_t c = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
    return {c, length, true};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Each branch uses the shortest form for its range, so U+20AC gives E2 82 AC.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        size_t bad = 0;
        size_t length = sequence_length(bytes, pos, &bad);
        if (length == 0) {
            // This is U+FFFD in UTF-8, emitted once per ill-formed run, while pos skips the whole
            // run.
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        Decoded d = decode(text, i);
        // An ill-formed character stops trimming, so bad bytes are never dropped as if they were
        // white space.
        if (!d.valid || !unicode::is_white_space(d.code_point)) break;
        i += d.length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Back up to the start of the last character (at most 3 continuation bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        Decoded d = decode(text, start);
        // Decoding from start must end exactly at end. Otherwise the tail is not one well-formed
        // character, and trimming stops.
        if (!d.valid || start + d.length != end || !unicode::is_white_space(d.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

bool contains_white_space(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        if (d.valid && unicode::is_white_space(d.code_point)) return true;
        // Ill-formed bytes advance by their bad length, which is at least 1.
        i += d.length;
    }
    return false;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        // decode_utf8 has already advanced pos, so each case can simply continue; ill-formed bytes
        // arrive here as U+FFFD.
        char32_t c = decode_utf8(text, pos);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case 0: out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (unicode::is_grapheme_extend(c) || !unicode::is_printable(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace olvex::utf8
