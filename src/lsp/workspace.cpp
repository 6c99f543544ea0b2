#include "lsp/workspace.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <limits>

#include "platform/fs.hpp"
#include "platform/uri.hpp"
#include "syntax.hpp"

namespace olvex::lsp {

namespace {

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += len;
    }
    return true;
}

bool has_bt_extension(const std::filesystem::path& path) { return path.extension() == ".bt"; }

std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The directory holding `path`, lexically ("/a//b.bt" is in "/a"); nothing for "/".
std::optional<std::string> parent_of(const std::filesystem::path& path) {
    std::string s = path.lexically_normal().native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    if (s == "/" || slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : s.substr(0, slash);
}

// `path` canonical already: component-wise prefix test against each root.
bool canonical_path_in(const std::vector<std::filesystem::path>& roots, std::string_view path) {
    for (const auto& root : roots) {
        std::string r = root.lexically_normal().native();
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        if (r == "/") return !path.empty() && path.front() == '/';
        if (path.size() >= r.size() && path.compare(0, r.size(), r) == 0 &&
            (path.size() == r.size() || path[r.size()] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- import specs ---------------------------------------------------------------------------

namespace workspace {

namespace {

bool on_char_boundary(std::string_view text, size_t offset) {
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::optional<std::string> spec_of(TSNode literal, std::string_view text) {
    const size_t start = syntax::start(literal), end = syntax::end(literal);
    if (start > end || end > text.size() || !on_char_boundary(text, start) || !on_char_boundary(text, end)) {
        return std::nullopt;
    }
    std::string_view piece = text.substr(start, end - start);
    if (piece.size() < 2 || piece.front() != '"' || piece.back() != '"') return std::nullopt;
    std::string_view inner = piece.substr(1, piece.size() - 2);
    std::string spec;
    spec.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c != '\\') {
            spec += c;
            continue;
        }
        if (++i >= inner.size()) return std::nullopt;  // a backslash just before the closing quote
        switch (inner[i]) {
        case 'n': spec += '\n'; break;
        case 'r': spec += '\r'; break;
        case 't': spec += '\t'; break;
        default: spec += inner[i]; break;  // '"', '\\' and anything else stand for themselves
        }
    }
    return spec;
}

}  // namespace

void collect_imports(TSNode node, std::string_view text, std::vector<std::string>& out) {
    syntax::walk(node, [&](TSNode n) {
        if (!ts_node_is_named(n)) return false;
        if (syntax::kind(n) != "import_statement") return true;
        for (TSNode child : syntax::named_children(n)) {
            if (syntax::kind(child) != "string_literal") continue;
            if (auto spec = spec_of(child, text)) out.push_back(std::move(*spec));
            break;
        }
        return false;
    });
}

}  // namespace workspace

// --- scan and refresh -----------------------------------------------------------------------

void WorkspaceIndex::scan(const std::vector<std::filesystem::path>& new_roots) {
    roots.clear();
    for (const auto& root : new_roots) {
        if (auto c = canonical(root.native())) roots.emplace_back(std::move(*c));
    }
    files.clear();
    truncated = false;

    uint64_t total = 0;
    bool stop = false;
    for (size_t r = 0; r < roots.size() && !stop; ++r) {
        walk::Walker walker(roots[r], environment);
        while (auto entry = walker.next()) {
            if (!has_bt_extension(entry->path)) continue;
            if (files.size() >= limits.max_files) {
                truncated = true;
                stop = true;
                break;
            }
            // The size tests use the entry itself, a link's own size included ...
            struct stat st {};
            if (::lstat(entry->path.c_str(), &st) != 0) continue;
            const auto size = static_cast<uint64_t>(st.st_size);
            if (size > limits.max_file_bytes) {
                truncated = true;
                continue;
            }
            const uint64_t with = size > std::numeric_limits<uint64_t>::max() - total
                                      ? std::numeric_limits<uint64_t>::max()
                                      : total + size;
            if (with > limits.max_total_bytes) {
                truncated = true;
                continue;
            }
            // ... and the read through a link is bounded by what the limits leave, so that they
            // hold for the text actually read; a target that is no regular file is not read.
            const uint64_t room = std::min(limits.max_file_bytes, limits.max_total_bytes - total);
            auto read = fs::read_regular_file(entry->path, room);
            if (!read) continue;
            if (read->over_limit) {
                truncated = true;
                continue;
            }
            if (!valid_utf8(read->bytes)) continue;
            auto uri = uri::from_file_path(entry->path);
            if (!uri) continue;
            const uint64_t charged = std::max<uint64_t>(size, read->bytes.size());
            files[std::move(*uri)] = DocumentSnapshot::analyze(std::move(read->bytes), std::nullopt).first;
            total += charged;
        }
    }
    scanned = true;
    rebuild_graph();
}

void WorkspaceIndex::refresh(const std::string& uri) {
    auto path = uri::to_file_path(uri);
    if (!path || !path_is_in_workspace(roots, *path)) return;
    // The extension comes first, so that no other file (a FIFO, a large artefact) is read.
    bool stored = false;
    if (has_bt_extension(*path)) {
        auto read = fs::read_regular_file(*path);
        if (read && valid_utf8(read->bytes)) {
            files[uri] = DocumentSnapshot::analyze(std::move(read->bytes), std::nullopt).first;
            stored = true;
        }
    }
    if (!stored) files.erase(uri);
    rebuild_graph();
}

SnapshotPtr WorkspaceIndex::snapshot(const std::string& uri) const {
    if (auto it = open.find(uri); it != open.end()) return it->second;
    if (auto it = files.find(uri); it != files.end()) return it->second;
    return nullptr;
}

bool WorkspaceIndex::path_is_in_workspace(const std::vector<std::filesystem::path>& roots,
                                          const std::filesystem::path& path) {
    if (roots.empty()) return false;
    auto c = canonical(path.native());
    return c && canonical_path_in(roots, *c);
}

// --- the import graph -----------------------------------------------------------------------

WorkspaceIndex::DirectoryListing WorkspaceIndex::list_directories() const {
    DirectoryListing listing;
    for (const auto* map : {&files, &open}) {
        for (const auto& [uri, snap] : *map) {
            auto path = uri::to_file_path(uri);
            if (!path) continue;
            if (auto parent = parent_of(*path)) listing[*parent].push_back(uri);
        }
    }
    return listing;
}

std::vector<std::string> WorkspaceIndex::resolve_with(const std::string& directory,
                                                      const std::vector<std::string>& specs,
                                                      const DirectoryListing& listing) const {
    std::vector<std::string> targets;
    for (const auto& spec : specs) {
        auto joined = std::filesystem::path(directory) / spec;  // an absolute spec replaces it
        auto target = canonical(joined.native());
        if (!target || !canonical_path_in(roots, *target)) continue;
        struct stat st {};
        if (::stat(target->c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (auto it = listing.find(*target); it != listing.end()) {
                targets.insert(targets.end(), it->second.begin(), it->second.end());
            }
            continue;
        }
        if (!has_bt_extension(*target)) continue;
        auto u = uri::from_file_path(*target);
        if (u && (files.count(*u) != 0 || open.count(*u) != 0)) targets.push_back(std::move(*u));
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

std::vector<std::string> WorkspaceIndex::resolve_imports(const std::filesystem::path& directory,
                                                         const std::vector<std::string>& specs) const {
    return resolve_with(directory.native(), specs, list_directories());
}

void WorkspaceIndex::rebuild_graph() {
    imports.clear();
    importers.clear();
    std::unordered_map<const DocumentSnapshot*, CachedSpecs> cache;
    std::optional<DirectoryListing> listing;

    for (const auto* map : {&files, &open}) {
        for (const auto& [uri, unused] : *map) {
            (void)unused;
            if (imports.count(uri) != 0) continue;  // in both maps: the same outcome again
            auto& list = imports[uri];
            SnapshotPtr snap = snapshot(uri);
            auto path = uri::to_file_path(uri);
            std::optional<std::string> parent = path ? parent_of(*path) : std::nullopt;
            if (!snap || !snap->tree || !parent) continue;

            const std::vector<std::string>* specs;
            if (auto hit = cache.find(snap.get()); hit != cache.end()) {
                specs = &hit->second.specs;
            } else if (auto old = spec_cache_.find(snap.get()); old != spec_cache_.end() && !old->second.owner.expired()) {
                specs = &cache.emplace(snap.get(), std::move(old->second)).first->second.specs;
            } else {
                CachedSpecs fresh{snap, {}};
                workspace::collect_imports(syntax::root(*snap->tree), *snap->text, fresh.specs);
                specs = &cache.emplace(snap.get(), std::move(fresh)).first->second.specs;
            }
            if (specs->empty()) continue;

            if (!listing) listing = list_directories();
            list = resolve_with(*parent, *specs, *listing);
            for (const auto& target : list) importers[target].insert(uri);
        }
    }
    spec_cache_ = std::move(cache);
}

void WorkspaceIndex::collect_forward(const std::string& uri, UriSet& seen) const {
    // Depth first in list order, with an explicit stack: a chain of imports may be as long as
    // the number of scripts.
    std::vector<std::string> stack{uri};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(current).second) continue;
        auto it = imports.find(current);
        if (it == imports.end()) continue;
        for (auto t = it->second.rbegin(); t != it->second.rend(); ++t) {
            if (seen.count(*t) == 0) stack.push_back(*t);
        }
    }
}

std::vector<std::string> WorkspaceIndex::program_files(const std::string& uri) const {
    if (!scanned) return {};
    // Program roots: breadth first along the importers; a URI nothing imports is a root.
    std::deque<std::string> queue{uri};
    UriSet visited;
    std::vector<std::string> program_roots;
    while (!queue.empty()) {
        std::string current = std::move(queue.front());
        queue.pop_front();
        if (!visited.insert(current).second) continue;
        auto it = importers.find(current);
        if (it != importers.end() && !it->second.empty()) {
            queue.insert(queue.end(), it->second.begin(), it->second.end());
        } else {
            program_roots.push_back(std::move(current));
        }
    }
    if (program_roots.empty()) program_roots.push_back(uri);  // a cycle nothing outside imports
    UriSet result;
    for (const auto& root : program_roots) collect_forward(root, result);
    std::vector<std::string> sorted(result.begin(), result.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace olvex::lsp
