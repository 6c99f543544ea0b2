// libFuzzer target: URI serialisation is a fixed point, and paths and file URIs convert into
// each other and back. The first byte chooses what the rest is taken as: a URI, or a path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uri.hpp"
#include "property.hpp"

namespace {

using olvex::fuzz::require;
namespace uri = olvex::uri;

// No "." or ".." components, no doubled or trailing slash (the root itself aside).
bool lexically_normal(std::string_view path) {
    if (path == "/") return true;
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    // Each pass takes the component between position at and the next slash, or the end; for
    // "/a//b" the second pass finds an empty component and returns false, and since the last byte
    // is no slash the loop ends with at one past the size.
    for (size_t at = 1; at <= path.size();) {
        size_t end = std::min(path.find('/', at), path.size());
        std::string_view part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

void check_uri(std::string_view text) {
    auto serialized = uri::serialize(text);
    // A text serialize refuses must come back from normalize unchanged.
    if (!serialized.ok()) {
        require(uri::normalize(text) == text, "a text that is no URL is its own key");
        return;
    }
    require(uri::normalize(text) == *serialized, "the key is the serialisation");
    auto again = uri::serialize(*serialized);
    require(again.ok() && *again == *serialized, "serialisation is a fixed point", *serialized);

    auto path = uri::to_file_path(*serialized);
    // Both are checked to give the same result, either no path or equal paths.
    require(path == uri::to_file_path(text), "a URI and its serialisation name the same path");
    if (!path) return;
    require(path->native().find('\0') == std::string::npos, "a path holds no NUL", *serialized);
    // The first URI back need not equal the serialised one; only the second round must repeat the
    // first.
    auto back = uri::from_file_path(*path);
    require(back.ok(), "a URI's path converts back", *serialized);
    auto path_again = uri::to_file_path(*back);
    require(path_again.has_value(), "the URI of a path converts to a path", *back);
    auto back_again = uri::from_file_path(*path_again);
    require(back_again.ok() && *back_again == *back, "path and URI settle after one round", *back);
}

void check_path(std::string_view rest) {
    // The leading slash makes every input absolute, so an empty rest tests the root "/".
    std::string path = "/" + std::string(rest);
    auto u = uri::from_file_path(path);
    if (path.find('\0') != std::string::npos) {
        require(!u.ok(), "a path holding NUL has no URI");
        return;
    }
    require(u.ok(), "every absolute path has a URI", path);
    require(uri::normalize(*u) == *u, "a path's URI is normalized", *u);
    auto back = uri::to_file_path(*u);
    require(back.has_value(), "a path's URI converts back", *u);
    // Only a lexically normal path has to return byte for byte and match what write_file_uri
    // writes; others need only convert back to some path.
    if (lexically_normal(path)) {
        require(back->native() == path, "a normal path survives the round trip", *u);
        std::string written;
        uri::write_file_uri(path, written);
        require(written == *u, "writing a normal path's URI gives the same text", written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The low bit of the first byte picks the check; the byte itself is not part of the text
    // tested.
    if (data[0] & 1) {
        check_path(rest);
    } else {
        check_uri(rest);
    }
    return 0;
}
