#include "platform/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <bitset>
#include <cstdlib>

#include "platform/files.hpp"

namespace olvex::walk {

// --- patterns -------------------------------------------------------------------------------
//
// A pattern compiles to a sequence of tokens, matched greedily (see Pattern::matches).

namespace {

enum class TokenKind : uint8_t {
    Byte,     // one given byte
    AnyByte,  // "?": one byte other than "/"
    Class,    // "[...]": one byte of a set, never "/"
    Star,     // "*": any run of bytes without "/"
    AnyPath,  // "**" at the end: any run of bytes
    AnyDirs,  // "**/": empty, or any run of bytes ending in "/"
};

struct Token {
    TokenKind kind;
    unsigned char byte = 0;
    uint16_t set = 0;  // index into Pattern::sets
};

bool ascii_class(std::string_view name, unsigned char b, bool& known) {
    known = true;
    const bool upper = b >= 'A' && b <= 'Z', low = b >= 'a' && b <= 'z', digit = b >= '0' && b <= '9';
    const bool alpha = upper || low, graph = b > 0x20 && b < 0x7F;
    if (name == "alnum") return alpha || digit;
    if (name == "alpha") return alpha;
    if (name == "blank") return b == ' ' || b == '\t';
    if (name == "cntrl") return b < 0x20 || b == 0x7F;
    if (name == "digit") return digit;
    if (name == "graph") return graph;
    if (name == "lower") return low;
    if (name == "print") return graph || b == ' ';
    if (name == "punct") return graph && !alpha && !digit;
    if (name == "space") return b == ' ' || (b >= '\t' && b <= '\r');
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    known = false;
    return false;
}

}  // namespace

struct IgnoreFile::Pattern {
    std::vector<Token> tokens;
    std::vector<std::bitset<256>> sets;
    bool negated = false;
    bool dir_only = false;
    bool basename_only = false;  // no "/" in the pattern: it matches the last component
    bool literal = true;         // plain bytes only
    size_t min_length = 0;       // the bytes any subject it matches has at least

    // Greedy, with one point to come back to for the last "*" and one for the last "**/": a
    // "*" first takes nothing and one byte more at each failure after it, but never a "/", so
    // a "/" matched after it fixes it; a "**/" first takes nothing and one more component at
    // each failure that no "*" after it can mend. The text between two "**/" is whole
    // components, so its first place that fits is the one to keep, and the time stays near
    // linear in pattern and subject (no pattern makes it branch).
    bool matches(std::string_view subject) const {
        if (subject.size() < min_length) return false;
        const size_t n = tokens.size(), len = subject.size();
        if (literal) {
            if (len != n) return false;
            for (size_t i = 0; i < n; ++i) {
                if (static_cast<unsigned char>(subject[i]) != tokens[i].byte) return false;
            }
            return true;
        }
        constexpr size_t NONE = static_cast<size_t>(-1);
        size_t px = 0, nx = 0;
        size_t star_px = NONE, star_nx = 0;
        size_t dirs_px = NONE, dirs_nx = 0;
        while (px < n || nx < len) {
            if (px < n) {
                const Token& t = tokens[px];
                const int b = nx < len ? static_cast<unsigned char>(subject[nx]) : -1;
                bool one = false;  // the token takes the byte at nx
                switch (t.kind) {
                case TokenKind::Byte: one = b == t.byte; break;
                case TokenKind::AnyByte: one = b >= 0 && b != '/'; break;
                case TokenKind::Class: one = b >= 0 && b != '/' && sets[t.set].test(static_cast<size_t>(b)); break;
                case TokenKind::Star:
                    star_px = px++;
                    star_nx = nx;
                    continue;
                case TokenKind::AnyPath: return true;  // only ever last: whatever is left
                case TokenKind::AnyDirs:
                    dirs_px = px++;
                    dirs_nx = nx;
                    star_px = NONE;
                    continue;
                }
                if (one) {
                    if (b == '/') star_px = NONE;
                    ++px;
                    ++nx;
                    continue;
                }
            }
            if (star_px != NONE && star_nx < len && subject[star_nx] != '/') {
                px = star_px + 1;
                nx = ++star_nx;
                continue;
            }
            if (dirs_px != NONE) {
                const size_t slash = subject.find('/', dirs_nx);
                if (slash == std::string_view::npos) return false;
                px = dirs_px + 1;
                nx = dirs_nx = slash + 1;
                star_px = NONE;
                continue;
            }
            return false;
        }
        return true;
    }
};

namespace {

// Compiles the glob part of a line; nothing when the pattern can never match (a dangling
// backslash, an unterminated bracket expression, an unknown character class).
std::optional<IgnoreFile::Pattern> compile(std::string_view p, IgnoreFile::Pattern pattern) {
    const size_t n = p.size();
    // "**/**/" matches what "**/" does.
    auto any_dirs = [&] {
        if (pattern.tokens.empty() || pattern.tokens.back().kind != TokenKind::AnyDirs)
            pattern.tokens.push_back({TokenKind::AnyDirs});
    };
    for (size_t i = 0; i < n;) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= n) return std::nullopt;
            pattern.tokens.push_back({TokenKind::Byte, static_cast<unsigned char>(p[i + 1])});
            i += 2;
        } else if (c == '?') {
            pattern.tokens.push_back({TokenKind::AnyByte});
            ++i;
        } else if (c == '*') {
            size_t after = i;
            while (after < n && p[after] == '*') ++after;
            const bool run = after - i >= 2;
            const bool starts_component = i == 0 || p[i - 1] == '/';
            if (run && starts_component && after == n) {
                pattern.tokens.push_back({TokenKind::AnyPath});
                i = after;
            } else if (run && starts_component && p[after] == '/') {
                any_dirs();
                i = after + 1;
            } else if (run && starts_component && p[after] == '\\' && after + 1 < n && p[after + 1] == '/') {
                any_dirs();
                i = after + 2;
            } else {
                pattern.tokens.push_back({TokenKind::Star});
                i = after;
            }
        } else if (c == '[') {
            std::bitset<256> set;
            size_t j = i + 1;
            bool negated = false;
            if (j < n && (p[j] == '!' || p[j] == '^')) {
                negated = true;
                ++j;
            }
            int prev = -1;  // the last single byte, which a following "-" makes a range start
            for (bool first = true;; first = false, ++j) {
                if (j >= n) return std::nullopt;
                auto ch = static_cast<unsigned char>(p[j]);
                if (ch == ']' && !first) break;
                if (ch == '\\') {
                    if (++j >= n) return std::nullopt;
                    prev = static_cast<unsigned char>(p[j]);
                    set.set(static_cast<size_t>(prev));
                } else if (ch == '-' && prev >= 0 && j + 1 < n && p[j + 1] != ']') {
                    int hi = static_cast<unsigned char>(p[++j]);
                    if (hi == '\\') {
                        if (++j >= n) return std::nullopt;
                        hi = static_cast<unsigned char>(p[j]);
                    }
                    for (int b = prev; b <= hi; ++b) set.set(static_cast<size_t>(b));
                    prev = -1;
                } else if (ch == '[' && j + 1 < n && p[j + 1] == ':') {
                    size_t s = j + 2, k = s;
                    while (k < n && p[k] != ']') ++k;
                    if (k >= n) return std::nullopt;
                    if (k == s || p[k - 1] != ':') {
                        // No ":]": a plain "[".
                        set.set('[');
                        prev = '[';
                        continue;
                    }
                    std::string_view name = p.substr(s, k - 1 - s);
                    bool known = true;
                    for (int b = 0; b < 256 && known; ++b) {
                        if (ascii_class(name, static_cast<unsigned char>(b), known)) set.set(static_cast<size_t>(b));
                    }
                    if (!known) return std::nullopt;
                    j = k;
                    prev = -1;
                } else {
                    set.set(ch);
                    prev = ch;
                }
            }
            if (negated) set.flip();
            pattern.tokens.push_back({TokenKind::Class, 0, static_cast<uint16_t>(pattern.sets.size())});
            pattern.sets.push_back(set);
            i = j + 1;
        } else {
            pattern.tokens.push_back({TokenKind::Byte, static_cast<unsigned char>(c)});
            ++i;
        }
    }
    for (const Token& t : pattern.tokens) {
        const bool one_byte = t.kind == TokenKind::Byte || t.kind == TokenKind::AnyByte || t.kind == TokenKind::Class;
        pattern.literal = pattern.literal && t.kind == TokenKind::Byte;
        pattern.min_length += one_byte ? 1 : 0;
    }
    return pattern;
}

// Trailing spaces go unless a backslash escapes them.
std::string_view trim_trailing_spaces(std::string_view line) {
    size_t keep = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') continue;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        keep = i + 1;
    }
    return line.substr(0, keep);
}

}  // namespace

IgnoreFile::IgnoreFile() = default;
IgnoreFile::~IgnoreFile() = default;
IgnoreFile::IgnoreFile(IgnoreFile&&) noexcept = default;
IgnoreFile& IgnoreFile::operator=(IgnoreFile&&) noexcept = default;

bool IgnoreFile::empty() const { return patterns_.empty(); }

IgnoreFile IgnoreFile::parse(std::string_view text) {
    IgnoreFile out;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        line = trim_trailing_spaces(line);
        Pattern pattern;
        if (!line.empty() && line.front() == '!') {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.dir_only = true;
            line.remove_suffix(1);
        }
        pattern.basename_only = line.find('/') == std::string_view::npos;
        if (!line.empty() && line.front() == '/') line.remove_prefix(1);
        if (line.empty()) continue;
        if (auto compiled = compile(line, std::move(pattern))) out.patterns_.push_back(std::move(*compiled));
    }
    return out;
}

IgnoreFile::Match IgnoreFile::match(std::string_view relative, bool is_dir) const {
    size_t slash = relative.rfind('/');
    std::string_view base = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (it->matches(it->basename_only ? base : relative)) return it->negated ? Match::Include : Match::Ignore;
    }
    return Match::None;
}

// --- the walk -------------------------------------------------------------------------------

namespace {

// The ignore files that apply below one directory.
struct Level {
    std::string dir;  // absolute, without a trailing "/" (except for "/" itself)
    IgnoreFile ignore;
    IgnoreFile gitignore;
    bool repository_root = false;  // holds ".git"
    IgnoreFile exclude;            // only at a repository root
    IgnoreFile global;             // only at a repository root
};

// A file the repository may bring is read only up to a bound: a symbolic link to an endless
// file (/proc/self/pagemap) or a huge one would otherwise cost its whole size.
std::optional<std::string> read_text(const std::filesystem::path& path, files::Links links = files::Links::Follow,
                                     bool* over_limit = nullptr) {
    auto r = files::read_regular_file(path, MAX_IGNORE_FILE_BYTES, links);
    if (!r || r->over_limit) {
        if (over_limit) *over_limit = r && r->over_limit;
        return std::nullopt;
    }
    return std::move(r->bytes);
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The patterns of an ignore file, none when it cannot be read or is over the bound (its path
// then goes to `oversized`). Those in the walked tree are read only as regular files, never
// through a symbolic link, as git reads .gitignore; the user's own may be links.
IgnoreFile load_ignore(const std::string& path, files::Links links, std::vector<std::filesystem::path>& oversized) {
    bool over_limit = false;
    auto text = read_text(path, links, &over_limit);
    if (over_limit) oversized.emplace_back(path);
    return text ? IgnoreFile::parse(*text) : IgnoreFile();
}

// The git directory of a repository root whose ".git" is `dot_git`: the directory itself, or
// the one a ".git" file names ("gitdir: ..."); for a linked worktree, the common directory,
// which holds info/exclude.
std::optional<std::string> common_git_dir(const std::string& root, const std::string& dot_git, bool is_dir) {
    std::string git_dir = dot_git;
    if (!is_dir) {
        auto text = read_text(dot_git);
        if (!text || text->rfind("gitdir:", 0) != 0) return std::nullopt;
        std::string_view target(*text);
        target.remove_prefix(7);
        while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.remove_prefix(1);
        while (!target.empty() && (target.back() == '\n' || target.back() == '\r' || target.back() == ' ')) {
            target.remove_suffix(1);
        }
        if (target.empty()) return std::nullopt;
        git_dir = target.front() == '/' ? std::string(target) : join(root, target);
    }
    if (auto common = read_text(join(git_dir, "commondir"))) {
        std::string_view c(*common);
        while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.remove_suffix(1);
        if (!c.empty()) return c.front() == '/' ? std::string(c) : join(git_dir, c);
    }
    return git_dir;
}

std::filesystem::file_type type_of(mode_t mode) {
    using std::filesystem::file_type;
    if (S_ISREG(mode)) return file_type::regular;
    if (S_ISDIR(mode)) return file_type::directory;
    if (S_ISLNK(mode)) return file_type::symlink;
    if (S_ISFIFO(mode)) return file_type::fifo;
    if (S_ISSOCK(mode)) return file_type::socket;
    if (S_ISCHR(mode)) return file_type::character;
    if (S_ISBLK(mode)) return file_type::block;
    return file_type::unknown;
}

std::optional<std::filesystem::file_type> type_of_dirent(unsigned char d_type) {
    using std::filesystem::file_type;
    switch (d_type) {
    case DT_REG: return file_type::regular;
    case DT_DIR: return file_type::directory;
    case DT_LNK: return file_type::symlink;
    case DT_FIFO: return file_type::fifo;
    case DT_SOCK: return file_type::socket;
    case DT_CHR: return file_type::character;
    case DT_BLK: return file_type::block;
    default: return std::nullopt;
    }
}

struct Child {
    std::string name;
    unsigned char d_type;
};

// The names of a directory in listing order, "." and ".." left out; nothing if it cannot be read.
std::optional<std::vector<Child>> list_directory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<Child> out;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        out.push_back({std::string(name), e->d_type});
    }
    ::closedir(dir);
    return out;
}

}  // namespace

struct Walker::State {
    std::string root;      // as given
    std::string abs_root;  // absolute and lexically normal, for matching
    std::optional<std::filesystem::path> global_file;
    std::vector<Level> levels;  // the root's ancestors from "/" down, then the open directories

    struct Frame {
        std::string path;      // as walked
        std::string abs_path;  // for matching
        std::vector<Child> children;
        size_t next = 0;
        size_t depth = 0;
    };
    std::vector<Frame> frames;
    bool started = false;
    std::vector<std::filesystem::path> oversized;

    Level load_level(const std::string& dir) {
        using files::Links;
        Level level;
        level.dir = dir;
        level.ignore = load_ignore(join(dir, ".ignore"), Links::Refuse, oversized);
        level.gitignore = load_ignore(join(dir, ".gitignore"), Links::Refuse, oversized);
        // A ".git" directory or file marks a repository's root.
        std::string dot_git = join(dir, ".git");
        struct stat st {};
        if (::stat(dot_git.c_str(), &st) == 0) {
            level.repository_root = true;
            if (auto git_dir = common_git_dir(dir, dot_git, S_ISDIR(st.st_mode))) {
                level.exclude = load_ignore(join(*git_dir, "info/exclude"), Links::Follow, oversized);
            }
            if (global_file) {
                std::filesystem::path g = *global_file;
                level.global = load_ignore(g.is_absolute() ? g.native() : join(dir, g.native()), Links::Follow,
                                           oversized);
            }
        }
        return level;
    }

    static std::string_view relative_to(const std::string& abs, const Level& level) {
        size_t skip = level.dir.size() + (level.dir == "/" ? 0 : 1);
        return std::string_view(abs).substr(std::min(skip, abs.size()));
    }

    bool ignored(const std::string& abs, bool is_dir) const {
        using M = IgnoreFile::Match;
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (it->ignore.empty()) continue;
            M m = it->ignore.match(relative_to(abs, *it), is_dir);
            if (m != M::None) return m == M::Ignore;
        }
        // Git's files count only inside a repository, from its root down.
        auto repo = levels.rend();
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (it->repository_root) {
                repo = it;
                break;
            }
        }
        if (repo == levels.rend()) return false;
        for (auto it = levels.rbegin(); it != repo + 1; ++it) {
            if (it->gitignore.empty()) continue;
            M m = it->gitignore.match(relative_to(abs, *it), is_dir);
            if (m != M::None) return m == M::Ignore;
        }
        for (const IgnoreFile* file : {&repo->exclude, &repo->global}) {
            M m = file->match(relative_to(abs, *repo), is_dir);
            if (m != M::None) return m == M::Ignore;
        }
        return false;
    }

    // Opens a directory for descent; an unreadable one is simply not descended into.
    void enter(const std::string& path, const std::string& abs_path, size_t depth) {
        auto children = list_directory(path);
        if (!children) return;
        levels.push_back(load_level(abs_path));
        frames.push_back({path, abs_path, std::move(*children), 0, depth});
    }
};

Walker::Walker(std::filesystem::path root, const gitconfig::Environment& env) : state_(std::make_unique<State>()) {
    state_->root = root.native();
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root, ec);
    if (ec) abs = root;
    abs = abs.lexically_normal();
    std::string abs_text = abs.native();
    while (abs_text.size() > 1 && abs_text.back() == '/') abs_text.pop_back();
    state_->abs_root = abs_text;
    state_->global_file = gitconfig::global_excludes_file(env);
}

Walker::~Walker() = default;

const std::vector<std::filesystem::path>& Walker::oversized_ignore_files() const { return state_->oversized; }

std::optional<Entry> Walker::next() {
    State& s = *state_;
    if (!s.started) {
        s.started = true;
        // The root is reported even when hidden; a link given as the root is followed.
        struct stat st {};
        if (::stat(s.root.c_str(), &st) != 0) return std::nullopt;
        Entry root{s.root, type_of(st.st_mode), 0};
        if (S_ISDIR(st.st_mode)) {
            // The root's ancestors contribute their ignore files, from "/" down.
            std::vector<std::string> ancestors;
            std::string dir = s.abs_root;
            while (dir != "/" && !dir.empty()) {
                size_t slash = dir.rfind('/');
                dir = slash == 0 ? "/" : dir.substr(0, slash);
                ancestors.push_back(dir);
            }
            for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) s.levels.push_back(s.load_level(*it));
            s.enter(s.root, s.abs_root, 0);
        }
        return root;
    }
    while (!s.frames.empty()) {
        State::Frame& frame = s.frames.back();
        if (frame.next == frame.children.size()) {
            s.frames.pop_back();
            s.levels.pop_back();
            continue;
        }
        const Child& child = frame.children[frame.next++];
        if (child.name.front() == '.') continue;
        std::string path = join(frame.path, child.name);
        std::string abs_path = join(frame.abs_path, child.name);
        std::optional<std::filesystem::file_type> type = type_of_dirent(child.d_type);
        if (!type) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            type = type_of(st.st_mode);
        }
        const bool is_dir = *type == std::filesystem::file_type::directory;
        if (s.ignored(abs_path, is_dir)) continue;
        const size_t depth = frame.depth + 1;
        Entry entry{path, *type, depth};
        if (is_dir) s.enter(path, abs_path, depth);  // may invalidate `frame`
        return entry;
    }
    return std::nullopt;
}

}  // namespace olvex::walk
