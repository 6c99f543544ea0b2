#pragma once
// Lexical path helpers: paths compared component by component, their parents, whether one
// lies inside another, and how messages show them. Nothing here asks the file system; resolving links is files'
// concern.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvex::paths {

// The components as path equality sees them: repeated separators, a trailing separator and
// "." anywhere but at the start count for nothing, so "/a//b/" and "/a/./b" both have the
// components "/", "a", "b", while "./a" keeps its ".". ".." is a component like any other.
std::vector<std::string_view> components(std::string_view path);

// Equal component by component.
bool same_path(std::string_view a, std::string_view b);

// `path` is `root` or lies below it, component by component ("/ws/ab" is not inside "/ws/a").
bool is_inside(std::string_view path, std::string_view root);

// The path without its last component: "a/b" -> "a", "a" -> "", "/a" -> "/", "/a//b/" -> "/a";
// nothing for "" and for the root.
std::optional<std::string> parent(std::string_view path);

// A path as messages show it: escaped like any outside text (utf8::escaped), so that no byte
// of a name reaches a terminal as a control character.
std::string shown(const std::filesystem::path& path);

}  // namespace olvex::paths
