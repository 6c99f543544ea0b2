/*
 * These tests check URI handling. serialize parses text as an absolute URL and returns its
 * canonical form or an error, and normalize returns that form, or the input unchanged when parsing
 * fails. to_file_path turns a file URI into a decoded path only when it has no host other than
 * localhost. from_file_path escapes an absolute path into a file URI, resolving dot segments. The
 * tables check each output, that serializations are fixed points of normalize, and that paths
 * survive the trip through a URI.
 */
#include "platform/uri.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using olvex::uri::from_file_path;
using olvex::uri::normalize;
using olvex::uri::serialize;
using olvex::uri::to_file_path;

struct SerializeCase {
    const char* input;
    // For these cases serialize must fail and normalize must hand the input back unchanged.
    const char* expected;  // nullptr: not an absolute URL
};

// Expected behaviour includes these rules. For file URLs, localhost is dropped, backslashes count
// as slashes, and "C|" becomes "C:" with ".." unable to climb above it. Dot segments resolve even
// when percent-encoded, and bad escapes are kept as they are. Hosts are lowercased, with IPv4
// number forms and IPv6 compressed. Default ports are dropped. Non-special schemes keep host case.
// A bad port, host or scheme fails.
TEST(Uri, SerializesByTheUrlRules) {
    const SerializeCase cases[] = {
        {"file://localhost/x", "file:///x"},
        {"file://LocalHost/x", "file:///x"},
        {"FILE:///a/b", "file:///a/b"},
        {"file:/x", "file:///x"},
        {"file:x", "file:///x"},
        {"file:\\\\\\x\\y", "file:///x/y"},
        {"file:///a/./b/../c", "file:///a/c"},
        {"file:///a/%2e%2E/c", "file:///c"},
        {"file:///a/b/..", "file:///a/"},
        {"file:///a b", "file:///a%20b"},
        {"file:///a%20b", "file:///a%20b"},
        {"file:///a%zz", "file:///a%zz"},
        {"file:///\xC3\xA9", "file:///%C3%A9"},
        {"file:///a{b}^`", "file:///a%7Bb%7D%5E%60"},
        {"file:///a?b c#d e", "file:///a?b%20c#d%20e"},
        {"  file:///x\n", "file:///x"},
        {"file:///a\tb", "file:///ab"},
        {"file:///C|/x", "file:///C:/x"},
        {"file:///C:/..", "file:///C:/"},
        {"file://Server.Example/share", "file://server.example/share"},
        {"file://0x7f.1/x", "file://127.0.0.1/x"},
        {"file://[0:0::1]/x", "file://[::1]/x"},
        {"http://Example.com:80/a", "http://example.com/a"},
        {"http://h:8080", "http://h:8080/"},
        {"https://u:p@h/", "https://u:p@h/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://192.168.257/", "http://192.168.1.1/"},
        {"untitled:Untitled-1", "untitled:Untitled-1"},
        {"vscode-notebook-cell:/a/b.bt#W1", "vscode-notebook-cell:/a/b.bt#W1"},
        {"foo://Host/p/../q", "foo://Host/q"},
        {"foo:////x", "foo:////x"},
        {"foo:/.//x", "foo:/.//x"},
        {"relative/path", nullptr},
        {"", nullptr},
        {"1abc:x", nullptr},
        {"http://", nullptr},
        {"http://h:99999/", nullptr},
        {"http://h:8x/", nullptr},
        {"file://user@host/x", nullptr},
        {"file://exa mple/x", nullptr},
        {"file://m\xC3\xBCnchen/x", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://0x100000000/", nullptr},
        {"http://foo.09/", nullptr},
        {"http://[1::2::3]/", nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[::1.2.3]/", nullptr},
    };
    for (const auto& c : cases) {
        // Every failure in the loop is labelled with the input being checked.
        SCOPED_TRACE(c.input);
        auto s = serialize(c.input);
        if (c.expected == nullptr) {
            EXPECT_FALSE(s.ok()) << *s;
            EXPECT_EQ(normalize(c.input), c.input);
        } else {
            ASSERT_TRUE(s.ok()) << s.error().to_string();
            EXPECT_EQ(*s, c.expected);
            // normalize must agree with a successful serialize.
            EXPECT_EQ(normalize(c.input), c.expected);
            // The serialization is a fixed point.
            EXPECT_EQ(normalize(*s), *s);
        }
    }
}

TEST(Uri, ConvertsOnlyHostlessFileUrisToPaths) {
    // Query and fragment are dropped from the path. A host other than localhost, even an IP
    // address, is refused, as are an encoded slash and an encoded NUL.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"file:///tmp/a%20b.bt", "/tmp/a b.bt"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file:///tmp/%23%25%3F", "/tmp/#%?"},
        {"file:///tmp/%C3%A9.bt", "/tmp/\xC3\xA9.bt"},
        {"file:///tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
        {"file:///a/b/", "/a/b/"},
        {"file:///", "/"},
        {"file:///a?q#f", "/a"},
        {"file://server/x", std::nullopt},
        {"file://127.0.0.1/x", std::nullopt},
        {"untitled:Untitled-1", std::nullopt},
        {"http://h/x", std::nullopt},
        {"file:///a%2Fb", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"not a uri", std::nullopt},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        auto path = to_file_path(uri);
        // Presence is compared first, so the path is read only when both sides have one.
        ASSERT_EQ(path.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(path->native(), *expected);
        }
    }
}

TEST(Uri, PathsRoundTripThroughUris) {
    // Reserved and non-ASCII bytes are percent-encoded, while the listed sub-delimiters stay
    // literal. A literal "%2e%2e" becomes "%252e%252e", so it comes back as text rather than as
    // dots.
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a b#c%d?e.bt", "file:///tmp/a%20b%23c%25d%3Fe.bt"},
        {"/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.bt", "file:///tmp/%C3%A9t%C3%A9/%E6%97%A5%E6%9C%AC.bt"},
        {"/tmp/[x]{y}|z^`\\w\"<>", "file:///tmp/%5Bx%5D%7By%7D%7Cz%5E%60%5Cw%22%3C%3E"},
        {"/tmp/line\nbreak\ttab", "file:///tmp/line%0Abreak%09tab"},
        {"/tmp/keep-._~!$&'()*+,;=:@", "file:///tmp/keep-._~!$&'()*+,;=:@"},
        {"/tmp/%2e%2e", "file:///tmp/%252e%252e"},
        {"/C:/x", "file:///C:/x"},
        {"/", "file:///"},
    };
    for (const auto& [path, uri] : cases) {
        SCOPED_TRACE(path);
        auto u = from_file_path(path);
        ASSERT_TRUE(u.ok()) << u.error().to_string();
        EXPECT_EQ(*u, uri);
        EXPECT_EQ(normalize(*u), *u);
        auto back = to_file_path(*u);
        ASSERT_TRUE(back.has_value());
        // Decoding must give back exactly the original path's bytes.
        EXPECT_EQ(back->native(), path);
    }
}

TEST(Uri, PathConversionNormalisesAndRefuses) {
    // Each spelling resolves "." and ".." and drops empty segments, and all of them come out as
    // "/a/c".
    for (const char* dotted : {"/a/./b/../c", "/a//b/../c", "/a/b/..//c", "/a/../a/c"}) {
        auto u = from_file_path(dotted);
        ASSERT_TRUE(u.ok()) << dotted;
        EXPECT_EQ(*u, "file:///a/c") << dotted;
    }
    EXPECT_FALSE(from_file_path("relative/x.bt").ok());
    EXPECT_FALSE(from_file_path("").ok());
    // The string is built with length 4 so the NUL byte is kept, and the path must be refused.
    EXPECT_FALSE(from_file_path(std::string("/a\0b", 4)).ok());
}

}  // namespace
