#pragma once
// File URIs <-> file-system paths, with URL parsing and serialization by the WHATWG URL rules,
// so every URI the server keeps has one serialized text (file://localhost/x is file:///x).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace olvex::uri {

// The WHATWG serialization of an absolute URL, or an error when the text does not parse as
// one (relative references, bad hosts or ports). Hosts with non-ASCII or punycode labels are
// refused, since their serialization needs the IDNA tables.
Result<std::string> serialize(std::string_view text);

// The text used as the URI's key: its serialization, or the text itself when it does not parse.
std::string normalize(std::string_view text);

// The path of a file URI with no host (or host "localhost"), percent-decoded. Nothing for any
// other URI, and nothing when the decoded path would hold a NUL byte or a "/" that was encoded
// in the URI (such a path would not convert back to the same URI).
std::optional<std::filesystem::path> to_file_path(std::string_view uri);

// The normalized file URI of an absolute path; every byte outside the unreserved characters
// and "!$&'()*+,;=:@/" is percent-encoded. Fails for a relative path or one holding a NUL byte.
Result<std::string> from_file_path(std::string_view path);
// What from_file_path gives, written into `out`, for an absolute path without "." or ".."
// components or doubled slashes (a canonical path, say); no allocation once `out` is large.
void write_file_uri(std::string_view normal_path, std::string& out);
inline Result<std::string> from_file_path(const std::filesystem::path& path) {
    return from_file_path(std::string_view(path.native()));
}
inline Result<std::string> from_file_path(const std::string& path) { return from_file_path(std::string_view(path)); }
inline Result<std::string> from_file_path(const char* path) { return from_file_path(std::string_view(path)); }

}  // namespace olvex::uri
