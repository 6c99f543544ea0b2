#include "platform/paths.hpp"

#include "platform/utf8.hpp"

namespace olvex::paths {

namespace {

// Steps through the components of one path without allocating.
class Components {
public:
    explicit Components(std::string_view path) : path_(path) {}

    // The next component, or nothing at the end.
    std::optional<std::string_view> next() {
        if (pos_ == 0 && !path_.empty() && path_.front() == '/') {
            pos_ = 1;
            return path_.substr(0, 1);
        }
        for (;;) {
            while (pos_ < path_.size() && path_[pos_] == '/') ++pos_;
            if (pos_ >= path_.size()) return std::nullopt;
            const size_t start = pos_;
            while (pos_ < path_.size() && path_[pos_] != '/') ++pos_;
            std::string_view part = path_.substr(start, pos_ - start);
            // Only a relative path's leading "." is a component.
            if (part == "." && start != 0) continue;
            return part;
        }
    }

private:
    std::string_view path_;
    size_t pos_ = 0;
};

}  // namespace

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    Components it(path);
    while (auto part = it.next()) out.push_back(*part);
    return out;
}

bool same_path(std::string_view a, std::string_view b) {
    Components x(a), y(b);
    for (;;) {
        auto p = x.next();
        auto q = y.next();
        if (!p || !q) return !p && !q;
        if (*p != *q) return false;
    }
}

bool is_inside(std::string_view path, std::string_view root) {
    // The usual question, a canonical path under a canonical root, is answered by the text:
    // the root's text followed by a separator (or nothing) starts its components too.
    if (path.starts_with(root) &&
        (path.size() == root.size() || path[root.size()] == '/' || (!root.empty() && root.back() == '/')))
        return true;
    Components x(path), y(root);
    for (;;) {
        auto q = y.next();
        if (!q) return true;
        auto p = x.next();
        if (!p || *p != *q) return false;
    }
}

std::optional<std::string> parent(std::string_view path) {
    std::vector<std::string_view> parts = components(path);
    if (parts.empty() || (parts.size() == 1 && parts.front() == "/")) return std::nullopt;
    parts.pop_back();
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

std::string shown(const std::filesystem::path& path) { return utf8::escaped(path.native()); }

}  // namespace olvex::paths
