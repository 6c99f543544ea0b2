#pragma once
// The language server's picture of the workspace's bpftrace scripts: a snapshot of every
// script found under the roots, overlaid by the open documents, and the import graph between
// them. In the server it lives in the workspace store and changes only on the loop's thread;
// work on the pool reads a copy of the part it needs (view_of), or reads from disk through the
// static readers, which touch no index.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lsp/snapshot.hpp"
#include "platform/files.hpp"
#include "platform/walk.hpp"

namespace olvex::lsp {

namespace workspace {

inline constexpr size_t MAX_WORKSPACE_FILES = 5000;
inline constexpr uint64_t MAX_WORKSPACE_FILE_BYTES = 2097152;    // 2 MiB, accepted exactly
inline constexpr uint64_t MAX_WORKSPACE_TOTAL_BYTES = 52428800;  // 50 MiB, accepted exactly

// The bounds of one scan; tests lower them.
struct ScanLimits {
    size_t max_files = MAX_WORKSPACE_FILES;
    uint64_t max_file_bytes = MAX_WORKSPACE_FILE_BYTES;
    uint64_t max_total_bytes = MAX_WORKSPACE_TOTAL_BYTES;
};

}  // namespace workspace

class WorkspaceIndex {
public:
    template <class V>
    using UriMap = std::unordered_map<std::string, V>;
    using UriSet = std::unordered_set<std::string>;

    std::vector<std::filesystem::path> roots;  // canonical, from the last scan
    UriMap<SnapshotPtr> files;                 // scripts read from disk (no version)
    UriMap<SnapshotPtr> open;                  // the open documents, shared with the store
    // The graph joins files, not URIs: a file known under several URIs (an open document and its
    // disk snapshot under another path, a link, a hard link) is one member, which the open URI
    // first in URI order stands for, else the disk URI first in URI order. Edges run between the
    // URIs that stand for members; any other URI of a member has an empty list.
    UriMap<std::vector<std::string>> imports;  // sorted by URI bytes, no duplicates
    UriMap<UriSet> importers;                  // never an empty set
    bool scanned = false;
    bool truncated = false;

    // Where the walker looks for the user's git configuration, and the scan's bounds.
    gitconfig::Environment environment = gitconfig::Environment::from_process();
    workspace::ScanLimits limits;
    // How imports are resolved on the file system (tests put an overlay here).
    const files::FileAccess* file_access = &files::system_access();

    // A scan of the roots and a refresh of one script each go in two steps, so that the
    // server reads and analyses without the lock, off its message thread, and only puts the
    // outcome into the index on that thread.
    struct Scan {
        std::vector<std::filesystem::path> roots;  // canonical
        UriMap<SnapshotPtr> files;
        bool truncated = false;
        std::vector<std::filesystem::path> oversized_ignore_files;  // not applied
    };
    // The walk and the limits go in walk order; the scripts are analysed side by side on
    // `threads` threads (0: as many as the CPUs the process may run on), and enter the scan in
    // walk order, so that it comes out as one thread's would. Once `stop` is set the scan ends
    // soon, incomplete: it is for no index then.
    static Scan read_roots(const std::vector<std::filesystem::path>& new_roots,
                           const gitconfig::Environment& environment, const workspace::ScanLimits& limits,
                           const std::atomic<bool>* stop = nullptr, unsigned threads = 0);
    // Takes in a scan and rebuilds the graph; gives back the disk snapshots it replaced.
    UriMap<SnapshotPtr> install(Scan scan);
    // A refresh's read of one script under `roots` (canonical): nothing when the URI names no
    // file in the workspace (the index keeps what it has), a null snapshot when the file is no
    // script (the index forgets it).
    static std::optional<SnapshotPtr> read_script(const std::vector<std::filesystem::path>& roots,
                                                  const std::string& uri);
    // Puts a refresh's script into the index (null: forgets the URI), without rebuilding the
    // graph; gives back the snapshot it replaced.
    SnapshotPtr store_script(const std::string& uri, SnapshotPtr snapshot);
    // The bound of the read that put the disk script of `uri` into the index: the scan's limit,
    // or none after a refresh. A re-read of the script is held to it.
    uint64_t read_limit(const std::string& uri) const;
    // The open document's snapshot, else the disk one, else nothing.
    SnapshotPtr snapshot(const std::string& uri) const;
    // Whether the canonical form of `path` lies under one of `roots`, component by component.
    static bool path_is_in_workspace(const std::vector<std::filesystem::path>& roots,
                                     const std::filesystem::path& path);

    // Recomputes `imports` and `importers` from the snapshots of every known URI.
    void rebuild_graph();
    // Overlays an open document's new snapshot and brings the graph up to date. For a document
    // open already whose URI names the same file as before only its own edges are resolved
    // again, so that a keystroke in a workspace of thousands of scripts does not resolve them
    // all; otherwise the whole graph is rebuilt.
    void store_open(const std::string& uri, SnapshotPtr snapshot);
    // Adds `uri` and everything reachable from it through `imports`; what was not in `seen`
    // before goes to `added` too, when given.
    void collect_forward(const std::string& uri, UriSet& seen, std::vector<std::string>* added = nullptr) const;
    // The scripts of every program that reaches `uri`'s file, sorted by URI bytes, one URI per
    // file: `uri` itself for its own file, else the URI that stands for the file.
    std::vector<std::string> program_files(const std::string& uri) const;
    // The scripts of every program that holds `uri`'s file, whether its root lies in a cycle or
    // not: every script that imports the file, directly or not, the file itself, and everything
    // they import. Sorted by URI bytes, one URI per file: `requesting` for its own file, else
    // the URI that stands for the file.
    std::vector<std::string> programs_holding(const std::string& uri, const std::string& requesting) const;
    // The scripts found so far by programs_holding over one walk: those that import one of the
    // scripts asked about (directly or not, the scripts themselves included), and everything
    // those import.
    struct ProgramsWalk {
        UriSet importing;
        UriSet held;
    };
    // The same, less what `walk` has given already: over one walk each script is given once, so
    // taking in the programs of many scripts goes through the graph once.
    std::vector<std::string> programs_holding(const std::string& uri, const std::string& requesting,
                                              ProgramsWalk& walk) const;
    // The scripts joined to `uri`'s file by imports either way, directly or not (the members
    // that stand for them, `uri`'s own included): only a change to one of them, or one that
    // adds an import, can change a program that holds the file.
    struct Joined {
        UriSet scripts;
        bool imports = false;  // one of them has an import statement
    };
    Joined joined_to(const std::string& uri) const;
    // A copy of the part of the index that a query about `uri`'s programs can reach (the
    // scripts joined to its file, their snapshots, edges and bounds), for work off the loop's
    // thread that must not hold the lock while it reads and parses.
    WorkspaceIndex view_of(const std::string& uri) const;
    // The URI that stands for the file of `uri` in the graph (`uri` itself when it stands for it,
    // or has no file).
    const std::string& member(const std::string& uri) const;

private:
    // A snapshot never changes, so the directory of the URI's path and the file it names are
    // found once and kept by URI while that URI keeps that snapshot. The weak reference keeps
    // the snapshot's address from going to another snapshot while the entry lives.
    struct CachedImports {
        std::weak_ptr<const DocumentSnapshot> owner;
        const DocumentSnapshot* snapshot = nullptr;
        std::optional<std::string> directory;
        std::optional<files::FileId> file;  // of the URI's path when the snapshot came
    };
    UriMap<CachedImports> import_cache_;
    // Every known URI that does not stand for its file, with the URI that does.
    UriMap<std::string> members_;
    UriSet unbounded_;  // disk scripts last read by a refresh

    // One rebuild's view of the file system and of the known URIs by directory.
    class Resolver;

    // The scripts from which `uri`'s file is reached through imports that nothing imports
    // (itself when there are none).
    std::vector<std::string> program_roots(const std::string& uri) const;
    // Sorted, with `requesting` for its own file.
    std::vector<std::string> sorted_files(std::vector<std::string> uris, const std::string& requesting) const;
};

}  // namespace olvex::lsp
