/*
 * Decodes single UTF-8 characters and builds trimming and white-space tests on them. decode
 * narrows the second byte's range for each lead byte, so overlong forms, surrogates and code
 * points past U+10FFFF fail at that byte. trim_start and trim_end stop at the first invalid or
 * non-white character, while contains_white_space steps over bad sequences by their reported
 * length.
 */
#include "lsp/utf8.hpp"

#include "lsp/unicode_tables.hpp"

namespace olvex::lsp::utf8 {

Decoded decode(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    size_t need;
    char32_t cp;
    // Bounds of the second byte, which also exclude overlong forms and surrogates.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    size_t i = at + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
        // The length is the bytes checked so far; for bytes E2 41 the length is 1, so a caller
        // resumes at 41.
        if (i >= text.size() || byte(i) < lower || byte(i) > upper) return {0xFFFD, i - at, false};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    return {cp, need + 1, true};
}

std::string_view trim_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        Decoded d = decode(text, i);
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
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        Decoded d = decode(text, start);
        // A character that does not end exactly at end, such as a stray continuation byte, ends
        // the trim. Only whole, valid white-space characters are removed.
        if (!d.valid || start + d.length != end || !unicode::is_white_space(d.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

bool contains_white_space(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        if (d.valid && unicode::is_white_space(d.code_point)) return true;
        i += d.length;
    }
    return false;
}

}  // namespace olvex::lsp::utf8
