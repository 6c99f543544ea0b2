#include "lsp/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/files.hpp"
#include "platform/parallel.hpp"
#include "platform/paths.hpp"
#include "platform/uri.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp {

namespace {

// The file name's extension is exactly "bt": the name ends in ".bt" and its last period is not
// its first character (".bt" alone is a hidden name without an extension).
bool has_bt_extension(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    return name.size() > 3 && name.ends_with(".bt");
}

std::optional<std::string> canonical(const std::string& path) {
    auto resolved = files::real_path(path);
    if (!resolved) return std::nullopt;
    return resolved->native();
}

// `path` canonical already: a component-wise prefix test against each root.
bool canonical_path_in(const std::vector<std::filesystem::path>& roots, std::string_view path) {
    return std::any_of(roots.begin(), roots.end(),
                       [&](const std::filesystem::path& root) { return paths::is_inside(path, root.native()); });
}

}  // namespace

// --- scan and refresh -----------------------------------------------------------------------

namespace {

// One scan's walk, shared by the threads that read and analyse its scripts. The walk hands out
// candidates in walk order; each is read by the thread that took it, side by side with the
// others, and then decided in walk order (commit), where the limits are charged exactly as one
// thread reading them in turn would charge them, so that the same files are taken. Only the
// candidates the threads hold are read ahead, never the whole workspace.
class ScanWalk {
public:
    ScanWalk(WorkspaceIndex::Scan& out, const gitconfig::Environment& environment, const workspace::ScanLimits& limits,
             const std::atomic<bool>* stop)
        : out_(out), environment_(environment), limits_(limits), stop_(stop) {}

    struct Candidate {
        size_t order;
        std::filesystem::path path;
        size_t oversized;  // ignore files over their limit met before it
    };
    // What a candidate's read found, before the limits are applied.
    struct Read {
        bool done = false;  // read at all
        bool stated = false;
        uint64_t size = 0;
        std::optional<files::BoundedRead> read;
        std::optional<std::string> uri;
    };

    // The next script path in walk order, else nothing once the walk has ended or been stopped.
    std::optional<Candidate> next() {
        while (!ended_) {
            if (stopped()) {
                ended_ = true;
                break;
            }
            if (!walker_) {
                if (root_ == out_.roots.size()) {
                    ended_ = true;
                    break;
                }
                walker_.emplace(out_.roots[root_], environment_);
            }
            auto entry = walker_->next();
            const auto& oversized = walker_->oversized_ignore_files();
            oversized_.insert(oversized_.end(), oversized.begin() + static_cast<ptrdiff_t>(root_oversized_),
                              oversized.end());
            root_oversized_ = oversized.size();
            if (!entry) {
                walker_.reset();
                root_oversized_ = 0;
                ++root_;
                continue;
            }
            if (!has_bt_extension(entry->path.native())) continue;
            return Candidate{handed_++, std::move(entry->path), oversized_.size()};
        }
        return std::nullopt;
    }

    // Reads a candidate as far as the limits do not decide; the file is read up to the file
    // limit, and commit holds it to what the total leaves.
    Read read(const Candidate& candidate) const {
        Read out;
        out.done = true;
        if (stopped()) return out;
        struct stat st {};
        // A symbolic link is not read: its target may lie outside every folder, and an edit
        // of the script would go there.
        if (::lstat(candidate.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return out;
        out.stated = true;
        out.size = static_cast<uint64_t>(st.st_size);
        if (out.size > limits_.max_file_bytes) return out;
        // Refuses what is no regular file, a link put there since.
        auto read = files::read_regular_file(candidate.path, limits_.max_file_bytes, files::Links::Refuse);
        if (!read) return out;
        out.read = std::move(*read);
        if (out.read->over_limit || !utf8::is_valid_utf8(out.read->bytes)) return out;
        if (auto u = uri::from_file_path(candidate.path)) out.uri = std::move(*u);
        return out;
    }

    // Whether it is the candidate's turn to be decided.
    bool turn_of(const Candidate& candidate) const { return candidate.order == decided_; }

    // Decides the candidate whose turn it is: its URI and text when the scan takes it.
    std::optional<std::pair<std::string, std::string>> commit(const Candidate& candidate, Read read) {
        ++decided_;
        if (finished_) return std::nullopt;
        if (stopped()) {
            finished_ = ended_ = true;
            return std::nullopt;
        }
        if (taken_.size() >= limits_.max_files) {
            // The count ends the whole scan, not only this root.
            out_.truncated = true;
            finished_ = ended_ = true;
            oversized_.resize(candidate.oversized);
            return std::nullopt;
        }
        if (!read.stated) return std::nullopt;
        if (read.size > limits_.max_file_bytes) {
            out_.truncated = true;
            return std::nullopt;
        }
        const uint64_t with = read.size > std::numeric_limits<uint64_t>::max() - total_
                                  ? std::numeric_limits<uint64_t>::max()
                                  : total_ + read.size;
        if (with > limits_.max_total_bytes) {
            out_.truncated = true;
            return std::nullopt;
        }
        if (!read.read) return std::nullopt;
        // The limits hold for the text actually read.
        const uint64_t room = std::min(limits_.max_file_bytes, limits_.max_total_bytes - total_);
        if (read.read->over_limit || read.read->bytes.size() > room) {
            out_.truncated = true;
            return std::nullopt;
        }
        if (!read.uri) return std::nullopt;
        total_ += std::max<uint64_t>(read.size, read.read->bytes.size());
        taken_.insert(*read.uri);
        return std::pair{std::move(*read.uri), std::move(read.read->bytes)};
    }

    // Once every thread has ended.
    void finish() { out_.oversized_ignore_files = std::move(oversized_); }

private:
    WorkspaceIndex::Scan& out_;
    const gitconfig::Environment& environment_;
    const workspace::ScanLimits& limits_;
    const std::atomic<bool>* stop_;
    size_t root_ = 0;
    std::optional<walk::Walker> walker_;
    size_t root_oversized_ = 0;  // of the walker's, taken into oversized_
    std::vector<std::filesystem::path> oversized_;
    bool ended_ = false;     // no more candidates are handed out
    bool finished_ = false;  // no more candidates are taken
    size_t handed_ = 0;
    size_t decided_ = 0;
    uint64_t total_ = 0;
    WorkspaceIndex::UriSet taken_;  // the index holds each URI once

    bool stopped() const { return stop_ && stop_->load(); }
};

}  // namespace

WorkspaceIndex::Scan WorkspaceIndex::read_roots(const std::vector<std::filesystem::path>& new_roots,
                                                const gitconfig::Environment& environment,
                                                const workspace::ScanLimits& limits, const std::atomic<bool>* stop,
                                                unsigned threads) {
    Scan out;
    for (const auto& root : new_roots) {
        if (auto c = canonical(root.native())) out.roots.emplace_back(std::move(*c));
    }
    ScanWalk walk(out, environment, limits, stop);
    std::mutex mutex;
    std::condition_variable decided;
    // The scripts taken, in walk order; a slot is filled by the thread that analysed its script.
    std::deque<std::pair<std::string, SnapshotPtr>> analysed;
    // A thread takes candidates a batch at a time, so that the threads meet once a batch and not
    // once a script; what it reads ahead is bounded by the bytes of the batch (a candidate left
    // unread is read when it is decided).
    constexpr size_t BATCH_SCRIPTS = 32;
    constexpr uint64_t BATCH_BYTES = uint64_t{4} << 20;
    auto scan = [&](unsigned) {
        std::vector<ScanWalk::Candidate> batch;
        std::vector<ScanWalk::Read> reads;
        std::vector<std::pair<size_t, std::string>> taken;  // slot, text
        while (true) {
            std::unique_lock lock(mutex);
            batch.clear();
            while (batch.size() < BATCH_SCRIPTS) {
                auto candidate = walk.next();
                if (!candidate) break;
                batch.push_back(std::move(*candidate));
            }
            if (batch.empty()) return;
            lock.unlock();
            // Every candidate taken is decided, or the batches after it would wait for ever.
            std::exception_ptr failure;
            reads.assign(batch.size(), {});
            try {
                uint64_t bytes = 0;
                for (size_t i = 0; i < batch.size() && bytes <= BATCH_BYTES; ++i) {
                    reads[i] = walk.read(batch[i]);
                    if (reads[i].read) bytes += reads[i].read->bytes.size();
                }
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            decided.wait(lock, [&] { return walk.turn_of(batch.front()); });
            taken.clear();
            for (size_t i = 0; i < batch.size(); ++i) {
                if (!reads[i].done && !failure) {
                    try {
                        reads[i] = walk.read(batch[i]);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                }
                if (auto script = walk.commit(batch[i], std::move(reads[i]))) {
                    taken.emplace_back(analysed.size(), std::move(script->second));
                    analysed.emplace_back(std::move(script->first), nullptr);
                }
            }
            decided.notify_all();
            if (failure) std::rethrow_exception(failure);
            lock.unlock();
            std::vector<SnapshotPtr> snapshots;
            snapshots.reserve(taken.size());
            for (auto& [slot, text] : taken)
                snapshots.push_back(DocumentSnapshot::analyze(std::move(text), std::nullopt).first);
            lock.lock();
            for (size_t i = 0; i < taken.size(); ++i) analysed[taken[i].first].second = std::move(snapshots[i]);
        }
    };
    parallel::run(threads ? threads : parallel::usable_cpus(), scan);
    walk.finish();
    // Into the index in walk order, as one thread would put them: a later read of a URI wins.
    for (auto& [uri, snapshot] : analysed) {
        if (snapshot) out.files[std::move(uri)] = std::move(snapshot);
    }
    return out;
}

WorkspaceIndex::UriMap<SnapshotPtr> WorkspaceIndex::install(Scan scan) {
    roots = std::move(scan.roots);
    UriMap<SnapshotPtr> replaced = std::exchange(files, std::move(scan.files));
    unbounded_.clear();
    truncated = scan.truncated;
    scanned = true;
    rebuild_graph();
    return replaced;
}

std::optional<SnapshotPtr> WorkspaceIndex::read_script(const std::vector<std::filesystem::path>& roots,
                                                       const std::string& uri) {
    auto path = uri::to_file_path(uri);
    if (!path || !path_is_in_workspace(roots, *path)) return std::nullopt;
    // The extension comes first, so that no other file (a FIFO, a large artefact) is read.
    if (!has_bt_extension(path->native())) return SnapshotPtr();
    // Not through a symbolic link, as the scan.
    auto read = files::read_regular_file(*path, std::numeric_limits<uint64_t>::max(), files::Links::Refuse);
    if (!read || !utf8::is_valid_utf8(read->bytes)) return SnapshotPtr();
    return DocumentSnapshot::analyze(std::move(read->bytes), std::nullopt).first;
}

SnapshotPtr WorkspaceIndex::store_script(const std::string& uri, SnapshotPtr snapshot) {
    SnapshotPtr replaced;
    auto it = files.find(uri);
    if (it != files.end()) replaced = std::move(it->second);
    if (snapshot) {
        files[uri] = std::move(snapshot);
        unbounded_.insert(uri);
    } else {
        if (it != files.end()) files.erase(it);
        unbounded_.erase(uri);
    }
    return replaced;
}

uint64_t WorkspaceIndex::read_limit(const std::string& uri) const {
    return unbounded_.count(uri) ? std::numeric_limits<uint64_t>::max() : limits.max_file_bytes;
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

namespace {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

}  // namespace

class WorkspaceIndex::Resolver {
public:
    // Known URIs that have a path with a directory, and that directory; the strings outlive
    // the resolver.
    using Located = std::vector<std::pair<const std::string*, const std::string*>>;

    Resolver(const WorkspaceIndex& index, Located located)
        : index_(index), located_(std::move(located)), fs_(*index.file_access) {}

    std::vector<std::string> resolve(const std::string& directory, const std::vector<std::string>& import_paths) {
        targets_.clear();
        // Without folders (an untrusted workspace) no import leads anywhere, so none is looked
        // up: the file system is not asked about paths a script names.
        if (index_.roots.empty()) return {};
        for (const auto& import_path : import_paths) {
            auto is_dir = fs_.resolve_in(directory, import_path);
            if (!is_dir) continue;
            if (!canonical_path_in(index_.roots, fs_.path())) continue;
            if (*is_dir) {
                const std::string target = fs_.path();
                const auto& listing = by_directory();
                if (auto it = listing.find(target); it != listing.end()) {
                    targets_.insert(targets_.end(), it->second.begin(), it->second.end());
                }
                continue;
            }
            if (const std::string* u = known_uri(fs_.path())) targets_.push_back(u);
        }
        std::sort(targets_.begin(), targets_.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        targets_.erase(std::unique(targets_.begin(), targets_.end(),
                                   [](const std::string* a, const std::string* b) { return *a == *b; }),
                       targets_.end());
        std::vector<std::string> out;
        out.reserve(targets_.size());
        for (const std::string* t : targets_) out.push_back(*t);
        return out;
    }

private:
    const WorkspaceIndex& index_;
    Located located_;
    std::optional<StringMap<std::vector<const std::string*>>> listing_;
    files::CanonicalPaths fs_;
    std::vector<const std::string*> targets_;
    std::string uri_;

    // Known URIs by the directory that holds them, files first, then open documents; built
    // when a directory is first imported. An open document whose file's real path lies outside
    // every folder (a link to elsewhere, opened by its name inside) is left out: an import of
    // the directory would join it to the program, and a rename would edit it through the link.
    const StringMap<std::vector<const std::string*>>& by_directory() {
        if (!listing_) {
            listing_.emplace();
            for (const auto& [u, dir] : located_) {
                if (!index_.files.count(*u)) {
                    auto path = uri::to_file_path(*u);
                    if (path && fs_.resolve(path->native()) && !canonical_path_in(index_.roots, fs_.path())) continue;
                }
                auto it = listing_->find(*dir);
                if (it == listing_->end()) it = listing_->emplace(*dir, std::vector<const std::string*>{}).first;
                it->second.push_back(u);
            }
        }
        return *listing_;
    }

    // The key of the known URI of a canonical script path, or null.
    const std::string* known_uri(const std::string& canonical_path) {
        if (!has_bt_extension(canonical_path)) return nullptr;
        uri::write_file_uri(canonical_path, uri_);
        if (auto f = index_.files.find(uri_); f != index_.files.end()) return &f->first;
        if (auto o = index_.open.find(uri_); o != index_.open.end()) return &o->first;
        return nullptr;
    }
};

void WorkspaceIndex::rebuild_graph() {
    imports.clear();
    importers.clear();

    // First every known URI with its snapshot (which holds its import paths) and the
    // directory of its path.
    UriMap<CachedImports> cache;
    std::vector<std::pair<std::pair<const std::string, std::vector<std::string>>*, const CachedImports*>> work;
    Resolver::Located located;
    for (const auto* map : {&files, &open}) {
        for (const auto& [u, own] : *map) {
            auto [slot, fresh_uri] = imports.try_emplace(u);
            if (!fresh_uri) continue;  // in both maps: the same outcome again
            // The open overlay first.
            const SnapshotPtr* snap = &own;
            if (map == &files) {
                if (auto o = open.find(u); o != open.end()) snap = &o->second;
            }
            if (!*snap) continue;
            auto node = import_cache_.extract(u);
            CachedImports* entry;
            if (!node.empty() && node.mapped().snapshot == snap->get() && !node.mapped().owner.expired()) {
                entry = &cache.insert(std::move(node)).position->second;
            } else {
                CachedImports fresh{*snap, snap->get(), std::nullopt, std::nullopt};
                if (auto path = uri::to_file_path(u)) {
                    fresh.directory = paths::parent(path->native());
                    if (auto id = files::file_id(*path)) fresh.file = *id;
                }
                entry = &cache.emplace(u, std::move(fresh)).first->second;
            }
            if (!entry->directory) continue;
            located.emplace_back(&slot->first, &*entry->directory);
            if (!entry->snapshot->import_paths.empty()) work.emplace_back(&*slot, entry);
        }
    }

    // The URI that stands for each file: an open one before a disk one, then the first in URI
    // order.
    members_.clear();
    std::unordered_map<files::FileId, const std::string*, files::FileIdHash> standing;
    auto stands_before = [&](const std::string& a, const std::string& b) {
        const bool a_open = open.count(a) != 0, b_open = open.count(b) != 0;
        return a_open != b_open ? a_open : a < b;
    };
    for (const auto& [u, entry] : cache) {
        if (!entry.file) continue;
        auto [it, first] = standing.try_emplace(*entry.file, &u);
        if (!first && stands_before(u, *it->second)) it->second = &u;
    }
    for (const auto& [u, entry] : cache) {
        if (!entry.file) continue;
        const std::string& stand_in = *standing.at(*entry.file);
        if (stand_in != u) members_.emplace(u, stand_in);
    }

    Resolver resolver(*this, std::move(located));
    for (const auto& [slot, entry] : work) {
        if (members_.count(slot->first)) continue;  // its member's own URI holds the edges
        std::vector<std::string>& list = slot->second;
        list = resolver.resolve(*entry->directory, entry->snapshot->import_paths);
        if (members_.empty()) continue;
        for (auto& target : list) target = member(target);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    for (const auto& [u, list] : imports) {
        for (const auto& target : list) importers[target].insert(u);
    }
    import_cache_ = std::move(cache);
}

void WorkspaceIndex::store_open(const std::string& uri, SnapshotPtr snapshot) {
    auto [opened, fresh] = open.insert_or_assign(uri, std::move(snapshot));
    auto slot = imports.find(uri);
    auto cached = import_cache_.find(uri);
    if (fresh || !opened->second || slot == imports.end() || cached == import_cache_.end() ||
        !cached->second.directory) {
        rebuild_graph();
        return;
    }
    std::optional<files::FileId> file;
    if (auto path = uri::to_file_path(uri)) {
        if (auto id = files::file_id(*path)) file = *id;
    }
    // Another file under the URI may change which URI stands for which file.
    if (file != cached->second.file) {
        rebuild_graph();
        return;
    }
    const SnapshotPtr& snap = opened->second;
    cached->second.owner = snap;
    cached->second.snapshot = snap.get();
    if (members_.count(uri)) return;  // the URI that stands for its file holds the edges

    std::vector<std::string> list;
    if (!snap->import_paths.empty()) {
        Resolver::Located located;
        for (const auto* map : {&files, &open}) {
            for (const auto& [u, own] : *map) {
                (void)own;
                if (map == &open && files.count(u)) continue;  // in both maps: once
                auto entry = import_cache_.find(u);
                if (entry != import_cache_.end() && entry->second.directory)
                    located.emplace_back(&entry->first, &*entry->second.directory);
            }
        }
        Resolver resolver(*this, std::move(located));
        list = resolver.resolve(*cached->second.directory, snap->import_paths);
        if (!members_.empty()) {
            for (auto& target : list) target = member(target);
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }
    for (const auto& target : slot->second) {
        auto it = importers.find(target);
        if (it == importers.end()) continue;
        it->second.erase(uri);
        if (it->second.empty()) importers.erase(it);
    }
    slot->second = std::move(list);
    for (const auto& target : slot->second) importers[target].insert(uri);
}

void WorkspaceIndex::collect_forward(const std::string& uri, UriSet& seen, std::vector<std::string>* added) const {
    // Depth first in list order, with an explicit stack: a chain of imports may be as long as
    // the number of scripts.
    std::vector<std::string> stack{uri};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(current).second) continue;
        if (added) added->push_back(current);
        auto it = imports.find(current);
        if (it == imports.end()) continue;
        for (auto t = it->second.rbegin(); t != it->second.rend(); ++t) {
            if (seen.count(*t) == 0) stack.push_back(*t);
        }
    }
}

WorkspaceIndex::Joined WorkspaceIndex::joined_to(const std::string& uri) const {
    Joined out;
    std::vector<std::string> stack{member(uri)};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!out.scripts.insert(current).second) continue;
        if (auto snap = snapshot(current); snap && !snap->import_paths.empty()) out.imports = true;
        if (auto it = imports.find(current); it != imports.end()) {
            for (const auto& target : it->second)
                if (!out.scripts.count(target)) stack.push_back(target);
        }
        if (auto it = importers.find(current); it != importers.end()) {
            for (const auto& importer : it->second)
                if (!out.scripts.count(importer)) stack.push_back(importer);
        }
    }
    return out;
}

WorkspaceIndex WorkspaceIndex::view_of(const std::string& uri) const {
    WorkspaceIndex view;
    view.roots = roots;
    view.scanned = scanned;
    view.truncated = truncated;
    view.environment = environment;
    view.limits = limits;
    UriSet scripts = joined_to(uri).scripts;
    for (const auto& [alias, stand_in] : members_) {
        if (scripts.count(stand_in)) view.members_.emplace(alias, stand_in);
    }
    auto take = [&](const std::string& u) {
        if (auto it = files.find(u); it != files.end()) view.files.emplace(u, it->second);
        if (auto it = open.find(u); it != open.end()) view.open.emplace(u, it->second);
        if (unbounded_.count(u)) view.unbounded_.insert(u);
    };
    take(uri);
    for (const auto& [alias, stand_in] : view.members_) take(alias);
    for (const auto& u : scripts) {
        take(u);
        if (auto it = imports.find(u); it != imports.end()) view.imports.emplace(u, it->second);
        if (auto it = importers.find(u); it != importers.end()) view.importers.emplace(u, it->second);
    }
    return view;
}

const std::string& WorkspaceIndex::member(const std::string& uri) const {
    auto it = members_.find(uri);
    return it == members_.end() ? uri : it->second;
}

std::vector<std::string> WorkspaceIndex::program_files(const std::string& uri) const {
    if (!scanned) return {};
    std::vector<std::string> reached;
    UriSet seen;
    for (const auto& root : program_roots(uri)) collect_forward(root, seen, &reached);
    return sorted_files(std::move(reached), uri);
}

std::vector<std::string> WorkspaceIndex::programs_holding(const std::string& uri, const std::string& requesting) const {
    ProgramsWalk walk;
    return programs_holding(uri, requesting, walk);
}

std::vector<std::string> WorkspaceIndex::programs_holding(const std::string& uri, const std::string& requesting,
                                                          ProgramsWalk& walk) const {
    if (!scanned) return {};
    // Breadth first along the importers, taking in all that each script reached imports. A
    // script the walk went through before is passed over: the scripts that import it went
    // through the walk then, and all that they import is held already.
    std::vector<std::string> reached;
    std::deque<std::string> queue{member(uri)};
    while (!queue.empty()) {
        std::string current = std::move(queue.front());
        queue.pop_front();
        if (!walk.importing.insert(current).second) continue;
        if (auto it = importers.find(current); it != importers.end()) {
            for (const auto& importer : it->second)
                if (walk.importing.count(importer) == 0) queue.push_back(importer);
        }
        collect_forward(current, walk.held, &reached);
    }
    return sorted_files(std::move(reached), requesting);
}

std::vector<std::string> WorkspaceIndex::program_roots(const std::string& uri) const {
    const std::string& start = member(uri);
    // Breadth first along the importers; a URI nothing imports is a program root.
    std::deque<std::string> queue{start};
    UriSet visited;
    std::vector<std::string> found;
    while (!queue.empty()) {
        std::string current = std::move(queue.front());
        queue.pop_front();
        if (!visited.insert(current).second) continue;
        auto it = importers.find(current);
        if (it != importers.end() && !it->second.empty())
            queue.insert(queue.end(), it->second.begin(), it->second.end());
        else
            found.push_back(std::move(current));
    }
    if (found.empty()) found.push_back(start);  // a cycle nothing outside imports
    return found;
}

std::vector<std::string> WorkspaceIndex::sorted_files(std::vector<std::string> uris,
                                                      const std::string& requesting) const {
    const std::string& own = member(requesting);
    if (own != requesting) {
        // The requesting URI stands for its own file.
        auto it = std::find(uris.begin(), uris.end(), own);
        if (it != uris.end()) *it = requesting;
    }
    std::sort(uris.begin(), uris.end());
    return uris;
}

}  // namespace olvex::lsp
