#pragma once
// Unicode properties: white space (trimming), combining marks and printability (quoting). The tables behind them
// are generated from the Unicode Character Database by tools/gen_unicode_tables.py.

namespace olvex::unicode {

// The White_Space property.
bool is_white_space(char32_t c);
// The Grapheme_Extend property (combining marks and the like).
bool is_grapheme_extend(char32_t c);
// False for general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs other than U+0020, and for
// values beyond U+10FFFF.
bool is_printable(char32_t c);

}  // namespace olvex::unicode
