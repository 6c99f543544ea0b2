/*
 * Turns absolute URL text into a `Url` and back into canonical text, and converts between `file:`
 * URLs and absolute POSIX paths. `parse_url` strips the input, then runs a state machine over its
 * bytes, one state per URL part. Host text goes through `parse_host`, which hands bracketed hosts
 * to `parse_ipv6` and numeric-looking domains to `parse_ipv4`. Path bytes are gathered into
 * segments, with dot segments applied as they end. `serialize_url` writes the parts back in order.
 * `to_file_path` reads that structure; `from_file_path` skips the parser and writes the URI
 * straight from a lexically normalized path.
 */
#include "platform/uri.hpp"

#include <array>
#include <cstdint>
#include <vector>

// A WHATWG basic URL parser without a base URL (every URL we meet is absolute) and its
// serializer. The parser works on bytes: every byte of a non-ASCII character lies in every
// percent-encode set, so encoding byte by byte equals encoding the character.

namespace olvex::uri {
namespace {

// Returned by the `at` helpers past the last byte; it can never equal a real byte, because bytes
// are read through `unsigned char` as 0 to 255.
constexpr int END_OF_INPUT = -1;

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<uint32_t> port;
    bool opaque = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: `is_hex(c)`. For letters, OR-ing 0x20 folds upper case onto lower, e.g. 'F' (0x46)
// becomes 'f', giving 'f' - 'a' + 10 = 15.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
// Only ASCII letters change; every byte of 0x80 and above passes through as is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// A negative `c` (END_OF_INPUT) is never in a set. A set built with an explicit length, like
// `FORBIDDEN_HOST`, can hold '\0' and still match it.
bool contains(std::string_view set, int c) {
    return c >= 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls, DEL and every non-ASCII byte are encoded in every set; each set adds its own printable
// bytes. '%' is in none of them, so existing escapes like "%20" pass through unchanged. For
// example, '`' is encoded in fragments and paths but not in queries.
bool in_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return contains(" \"<>`", b);
    case EncodeSet::Query: return contains(" \"#<>", b);
    case EncodeSet::SpecialQuery: return contains(" \"#<>'", b);
    case EncodeSet::Path: return contains(" \"#<>?^`{}", b);
    case EncodeSet::Userinfo: return contains(" \"#<>?^`{}/:;=@[\\]|", b);
    }
    return false;
}

// Upper-case hex, e.g. byte 0xE9 becomes "%E9".
void append_percent(std::string& out, unsigned char b) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '%';
    out += HEX[b >> 4];
    out += HEX[b & 15];
}

void append_encoded(std::string& out, int c, EncodeSet set) {
    auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
        append_percent(out, b);
    } else {
        out += static_cast<char>(b);
    }
}

// A '%' without two hex digits after it is copied literally, so "%4" and "%zz" stay as they are,
// while "a%41" becomes "aA".
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// `nullopt` marks a scheme with no default port; together with "file", the listed schemes are the
// special ones.
std::optional<uint32_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// "C:" and "C|" both count here; only "C:" counts in the normalized form that a first `file`
// segment is rewritten to.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
// Percent-encoded dots count as well, in either case, so "%2E" is a single dot and ".%2e" a double
// one.
bool is_single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// --- hosts --------------------------------------------------------------------------------

constexpr std::string_view FORBIDDEN_HOST{"\0\t\n\r #/:<>?@[\\]^|", 17};

// Empty parts are kept, e.g. "a..b." gives "a", "", "b", "". An empty input gives one empty part,
// so the result is never empty and callers may take `back()`.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        size_t dot = s.find('.', from);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(from));
            return parts;
        }
        parts.push_back(s.substr(from, dot - from));
        from = dot + 1;
    }
}

// An IPv4 number ("0x" hexadecimal, a leading "0" octal); saturates far above 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
    // "0x" alone passes the prefix test, loops over nothing and yields 0. "08" is read as octal
    // and fails at '8'.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (is_digit(c) && c - '0' < radix) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Capping at 2^40 keeps `value * 16 + digit` from wrapping on long digit strings. Any
        // capped value still exceeds every limit that `parse_ipv4` allows.
        if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
    }
    return value;
}

// A single trailing dot is ignored, so "1.2.3.4." tests "4". If the last label is numeric, the
// whole host must be a valid IPv4 address: "a.0x1f" goes to `parse_ipv4` and fails on "a".
bool ends_in_a_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last) all_digits = all_digits && is_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Error("IPv4 address with too many parts");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return Error("invalid IPv4 number");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return Error("IPv4 part out of range");
    }
    // The last number may span 5 - n bytes: with one part it may reach 2^32 - 1, with four parts
    // only 255.
    uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return Error("IPv4 address out of range");
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((ipv4 >> shift) & 255);
    }
    return out;
}

// Pieces of up to four hex digits are written at `piece`. `compress` records the piece index just
// after "::"; the "::" itself advances `piece`, so it always stands for at least one zero piece.
// That is why "1:2:3:4:5:6:7::8" fails when `piece` reaches 8.
Result<std::string> parse_ipv6(std::string_view in) {
    std::array<uint32_t, 8> address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : END_OF_INPUT; };
    Error bad("invalid IPv6 address");
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != END_OF_INPUT) {
        if (piece == 8) return bad;
        if (at(p) == ':') {
            if (compress) return bad;
            ++p;
            compress = ++piece;
            continue;
        }
        uint32_t value = 0;
        size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad;
            p -= length;
            if (piece > 6) return bad;
            int numbers_seen = 0;
            while (at(p) != END_OF_INPUT) {
                std::optional<uint32_t> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return bad;
                    }
                }
                if (!is_digit(at(p))) return bad;
                while (is_digit(at(p))) {
                    uint32_t n = at(p) - '0';
                    if (!v4) {
                        v4 = n;
                    } else if (*v4 == 0) {
                        return bad;
                    } else {
                        *v4 = *v4 * 10 + n;
                    }
                    if (*v4 > 255) return bad;
                    ++p;
                }
                address[piece] = address[piece] * 0x100 + *v4;
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return bad;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == END_OF_INPUT) return bad;
        } else if (at(p) != END_OF_INPUT) {
            return bad;
        }
        address[piece++] = value;
    }
    // The pieces written after "::" are swapped to the end. For "1::2" the array is
    // 1,0,2,0,0,0,0,0 with `compress` 2 and `piece` 3, so one swap moves the 2 into slot 7.
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad;
    }
    // Serialization: the first longest run of two or more zero pieces becomes "::".
    std::optional<size_t> best;
    // Starting at 1 means only runs of two or more zeros are compressed, and the strict `>` keeps
    // the first of two equal runs. For 1,0,0,2,0,0,3,4 this prints "[1::2:0:0:3:4]".
    size_t best_len = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best && *best == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        uint32_t v = address[i];
        // `do`/`while` prints a zero piece as "0"; digits are lower case with no leading zeros.
        do {
            hex.insert(hex.begin(), HEX[v & 15]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// A bracketed host is read as IPv6. For non-special schemes the host is opaque: forbidden bytes
// fail, case is kept, and only controls and non-ASCII bytes get encoded. For special schemes the
// host is percent-decoded and lower-cased, so "EX%41MPLE.com" becomes "example.com", and it is
// read as IPv4 if its last label is numeric.
Result<std::string> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return Error("unterminated IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        std::string out;
        for (char c : input) {
            if (contains(FORBIDDEN_HOST, static_cast<unsigned char>(c))) return Error("forbidden host character");
            append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return out;
    }
    std::string domain = percent_decode(input);
    for (char& c : domain) {
        auto b = static_cast<unsigned char>(c);
        // There is no IDNA mapping here, so any non-ASCII byte after decoding fails. Labels
        // starting with "xn--" are rejected below for the same reason.
        if (b >= 0x80) return Error("international domain names are not supported");
        // A '%' that survives decoding, as from "%25", makes the host fail.
        if (b < 0x20 || b == 0x7F || b == '%' || contains(FORBIDDEN_HOST, b)) {
            return Error("forbidden domain character");
        }
        c = lower(c);
    }
    if (domain.empty()) return Error("empty host");
    for (auto label : split_dots(domain)) {
        if (label.substr(0, 4) == "xn--") return Error("international domain names are not supported");
    }
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return domain;
}

// --- the parser ------------------------------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Each pass reads one byte at `p` and the loop then advances `p`. A state that hands the current
// byte to the next state decrements `p` first, so the same byte is read again. Decrementing at 0
// is harmless, because `size_t` arithmetic is modular and the loop's `++p` wraps back to 0.
Result<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
    size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    std::string in;
    in.reserve(e - b);
    for (size_t i = b; i < e; ++i) {
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];
    }

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // `at_sign_seen` and `password_token_seen` span several '@' in one authority;
    // `inside_brackets` keeps IPv6 colons from starting a port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const Error failure("not an absolute URL");
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : END_OF_INPUT; };
    // True when the byte after position `i` is `c`.
    auto remaining_starts = [&](size_t i, char c) { return at(i + 1) == static_cast<unsigned char>(c); };

    for (size_t p = 0;; ++p) {
        const int c = at(p);
        // Recomputed every pass, because `url.scheme` is only set when the ':' after the scheme is
        // reached.
        const bool special = is_special(url.scheme);
        switch (state) {
        case State::SchemeStart:
            if (is_alpha(c)) {
                buffer += lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                return failure;  // no scheme, and there is no base URL
            }
            break;
        case State::Scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::File;
                } else if (is_special(url.scheme)) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts(p, '/')) {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.opaque = true;
                    state = State::OpaquePath;
                }
            } else {
                return failure;
            }
            break;
        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            // "//" is consumed here. Anything else is read again by the next state, which skips
            // any run of '/' and '\\', so "http:h" and "http:\\\\h" also reach the authority.
            if (c == '/' && remaining_starts(p, '/')) {
                ++p;
            } else {
                --p;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char bc : buffer) {
                    if (bc == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(bc),
                                   EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return failure;
                // Rewinds `p` to the first byte of the buffered text, so the host state reads it
                // again: the whole authority when there was no '@', the part after the last '@'
                // otherwise.
                p -= buffer.size() + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return failure;
                auto host = parse_host(buffer, !special);
                if (!host) return std::move(host).error();
                url.host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) return failure;
                auto host = parse_host(buffer, !special);
                if (!host) return std::move(host).error();
                url.host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    uint64_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + (d - '0');
                        if (port > 65535) return Error("port out of range");
                    }
                    if (default_port(url.scheme) == port) {
                        url.port.reset();
                    } else {
                        url.port = static_cast<uint32_t>(port);
                    }
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return Error("invalid port");
            }
            break;
        case State::File:
            // Every `file` URL gets an empty host, so it always serializes with "//", even when
            // written as "file:foo".
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileHost:
            if (c == END_OF_INPUT || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter stays in the buffer and becomes the first path segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host) return std::move(host).error();
                    url.host = (*host == "localhost") ? std::string() : std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            // A special path always starts in `Path`, with one leading slash consumed if present.
            // A non-special one may go straight to a query or fragment, or end with an empty path.
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != END_OF_INPUT) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;
        case State::Path:
            if (c == END_OF_INPUT || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (special && c == '\\');
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    if (!slash) url.path.emplace_back();
                } else if (is_single_dot(buffer) && !slash) {
                    url.path.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
                        buffer[1] = ':';
                    }
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, c, EncodeSet::Path);
            }
            break;
        case State::OpaquePath:
            if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != END_OF_INPUT) {
                // Only controls and non-ASCII bytes are encoded here; spaces stay as they are.
                append_encoded(url.opaque_path, c, EncodeSet::C0Control);
            }
            break;
        case State::Query:
            if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != END_OF_INPUT) {
                // Special schemes also encode the apostrophe in queries.
                append_encoded(*url.query, c, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;
        case State::Fragment:
            if (c != END_OF_INPUT) append_encoded(*url.fragment, c, EncodeSet::Fragment);
            break;
        }
        if (c == END_OF_INPUT && p >= in.size()) break;
    }
    return url;
}

// The parts are written in parse order; "//" appears exactly when a host is present, and
// credentials only when one of them is non-empty.
std::string serialize_url(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += "@";
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    if (url.opaque) {
        out += url.opaque_path;
    } else {
        if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
        for (const auto& segment : url.path) out += "/" + segment;
    }
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

}  // namespace

// On failure the parser's error is returned with the input text added as context.
Result<std::string> serialize(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return std::move(url).error().context("parsing URI " + std::string(text));
    return serialize_url(*url);
}

// Never fails: text that does not parse comes back unchanged.
std::string normalize(std::string_view text) {
    auto s = serialize(text);
    return s ? std::move(*s) : std::string(text);
}

std::optional<std::filesystem::path> to_file_path(std::string_view uri) {
    auto url = parse_url(uri);
    // Only `file` URLs with an empty host are accepted ("localhost" was emptied while parsing).
    if (!url || url->scheme != "file" || !url->host || !url->host->empty() || url->opaque) return std::nullopt;
    std::string path;
    for (const auto& segment : url->path) {
        std::string decoded = percent_decode(segment);
        if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        path += '/';
        path += decoded;
    }
    if (path.empty()) path = "/";
    return std::filesystem::path(std::move(path));
}

void write_file_uri(std::string_view normal_path, std::string& out) {
    // The table is built once on the first call. Letters, digits, the unreserved and sub-delimiter
    // marks, ':', '@' and '/' are kept; every other byte is escaped, e.g. ' ' becomes "%20", '%'
    // becomes "%25" and '|' becomes "%7C".
    static const auto keep = [] {
        std::array<bool, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = is_alpha(b) || is_digit(b) || contains("-._~!$&'()*+,;=:@/", b);
        return t;
    }();
    // `out` is overwritten, not appended to.
    out.assign("file://");
    for (unsigned char b : normal_path) {
        if (keep[b]) {
            out += static_cast<char>(b);
        } else {
            append_percent(out, b);
        }
    }
}

Result<std::string> from_file_path(std::string_view raw) {
    if (raw.empty() || raw.front() != '/') return Error("not an absolute path: " + std::string(raw));
    if (raw.find('\0') != std::string_view::npos) return Error("path holds a NUL byte");
    // Dot components and doubled slashes go first, so the URI names the path exactly.
    const bool normal_already = raw.find("//") == std::string_view::npos && raw.find("/./") == std::string_view::npos &&
                                raw.find("/../") == std::string_view::npos && !raw.ends_with("/.") &&
                                !raw.ends_with("/..");
    std::string normalized;
    if (!normal_already) normalized = std::filesystem::path(raw).lexically_normal().native();
    std::string_view normal = normal_already ? raw : std::string_view(normalized);
    std::string out;
    write_file_uri(normal, out);
    // This is already the text the parser would give back: the path has no dot segments, "%"
    // and "|" are encoded (so no "%2e" and no drive-letter quirk), and nothing of the path
    // percent-encode set is left.
    return out;
}

}  // namespace olvex::uri
