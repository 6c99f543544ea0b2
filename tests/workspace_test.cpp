#include "lsp/workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <string>

#include "platform/uri.hpp"
#include "syntax/parse.hpp"
#include "scratch_dir.hpp"
#include "temp_tree.hpp"

namespace {

using olvex::lsp::DocumentSnapshot;
using olvex::lsp::WorkspaceIndex;
using olvex::testing::TempTree;
namespace workspace = olvex::lsp::workspace;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A valid script of exactly `size` bytes.
std::string script_of_size(size_t size) {
    std::string out;
    while (out.size() + 64 <= size) out += "// " + std::string(60, 'x') + "\n";
    out += "//";
    out.resize(size, 'y');
    return out;
}

olvex::lsp::SnapshotPtr analyzed(const std::string& text) { return DocumentSnapshot::analyze(text, 1).first; }

class Workspace : public ::testing::Test {
protected:
    TempTree t;
    WorkspaceIndex index;

    void SetUp() override { index.environment = {}; }  // no user git configuration

    std::string uri(const std::string& rel) const { return *olvex::uri::from_file_path(t.path(rel)); }

    // Scans the given roots (relative to the tree).
    void scan(std::initializer_list<std::string> rels) {
        std::vector<std::filesystem::path> roots;
        for (const auto& r : rels) roots.push_back(t.path(r));
        index.install(WorkspaceIndex::read_roots(roots, index.environment, index.limits));
    }

    // Reads one script again, as a saved or watched file is.
    void refresh(const std::string& u) {
        auto read = WorkspaceIndex::read_script(index.roots, u);
        if (!read) return;
        index.store_script(u, std::move(*read));
        index.rebuild_graph();
    }

    // The indexed scripts, relative to the tree.
    std::set<std::string> indexed() const {
        std::set<std::string> out;
        for (const auto& [u, snap] : index.files) {
            out.insert(olvex::uri::to_file_path(u)->lexically_relative(t.root()).native());
        }
        return out;
    }

    std::vector<std::string> uris(std::initializer_list<std::string> rels) const {
        std::vector<std::string> out;
        for (const auto& r : rels) out.push_back(uri(r));
        return out;
    }

    // The graph's invariants after a rebuild.
    void expect_consistent_graph() const {
        for (const auto* map : {&index.files, &index.open}) {
            for (const auto& [u, s] : *map) EXPECT_EQ(index.imports.count(u), 1u) << u;
        }
        for (const auto& [u, targets] : index.imports) {
            EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end())) << u;
            EXPECT_EQ(std::adjacent_find(targets.begin(), targets.end()), targets.end()) << u;
            for (const auto& target : targets) {
                ASSERT_EQ(index.importers.count(target), 1u) << target;
                EXPECT_EQ(index.importers.at(target).count(u), 1u) << u << " -> " << target;
            }
        }
        for (const auto& [target, from] : index.importers) {
            EXPECT_FALSE(from.empty()) << target;
            for (const auto& u : from) {
                const auto& list = index.imports.at(u);
                EXPECT_NE(std::find(list.begin(), list.end(), target), list.end()) << u << " -> " << target;
            }
        }
    }
};

// --- limits ---------------------------------------------------------------------------------

TEST_F(Workspace, AcceptsAScriptOfExactlyTheFileLimit) {
    t.write("ws/exact.bt", script_of_size(workspace::MAX_WORKSPACE_FILE_BYTES));
    t.sparse("ws/over.bt", workspace::MAX_WORKSPACE_FILE_BYTES + 1);
    t.write("ws/small.bt", "BEGIN { }\n");
    scan({"ws"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/exact.bt", "ws/small.bt"));
    EXPECT_TRUE(index.truncated);
    EXPECT_TRUE(index.scanned);
}

// C declarations saved as a script: the scan indexes it without a tree instead of spending
// minutes in the parser's error recovery.
TEST_F(Workspace, IndexesAScriptTooComplexToParseWithoutATree) {
    std::string pasted;
    while (pasted.size() < (64 << 10)) pasted += "int\n";
    t.write("ws/pasted.bt", pasted);
    t.write("ws/small.bt", "BEGIN { }\n");
    scan({"ws"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/pasted.bt", "ws/small.bt"));
    const auto& snapshot = index.files.at(uri("ws/pasted.bt"));
    EXPECT_FALSE(snapshot->tree);
    EXPECT_EQ(snapshot->text->size(), pasted.size());
}

TEST_F(Workspace, ChargesTheTotalAcrossRootsAndLetsLaterScriptsFit) {
    index.limits.max_total_bytes = 300;
    t.write("r1/a.bt", script_of_size(100));
    t.write("r1/b.bt", script_of_size(100));
    t.write("r2/c.bt", script_of_size(100));
    t.write("r3/over.bt", "BEGIN{}");
    t.write("r4/empty.bt", "");
    scan({"r1", "r2"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r1/a.bt", "r1/b.bt", "r2/c.bt"));
    EXPECT_FALSE(index.truncated);

    scan({"r1", "r2", "r3", "r4"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r1/a.bt", "r1/b.bt", "r2/c.bt", "r4/empty.bt"));
    EXPECT_TRUE(index.truncated);

    // A script reached twice is charged twice but stored once.
    index.limits.max_total_bytes = 200;
    scan({"r2", "r2"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r2/c.bt"));
    EXPECT_FALSE(index.truncated);
    index.limits.max_total_bytes = 199;
    scan({"r2", "r2"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r2/c.bt"));
    EXPECT_TRUE(index.truncated);
}

TEST_F(Workspace, StopsAtTheFileCountWithAnyCandidate) {
    index.limits.max_files = 2;
    t.write("r1/a.bt", "import \"b.bt\";\n");
    t.write("r1/b.bt", "");
    t.mkdir("r2/dir.bt");  // a directory still counts as the candidate that ends the scan
    t.write("r3/c.bt", "");
    scan({"r1", "r2", "r3"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r1/a.bt", "r1/b.bt"));
    EXPECT_TRUE(index.truncated);
    EXPECT_THAT(index.imports.at(uri("r1/a.bt")), ElementsAre(uri("r1/b.bt")));

    // Without the limit, the directory is skipped without truncation.
    index.limits.max_files = workspace::MAX_WORKSPACE_FILES;
    scan({"r1", "r2", "r3"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r1/a.bt", "r1/b.bt", "r3/c.bt"));
    EXPECT_FALSE(index.truncated);

    // The same script under two roots counts once towards the limit, but is a candidate again.
    index.limits.max_files = 1;
    scan({"r3", "r3"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("r3/c.bt"));
    EXPECT_TRUE(index.truncated);
}

// Scripts analysed side by side enter the scan as one thread's would: the same files under
// limits that cut in the middle of the walk, each with its own text.
TEST_F(Workspace, ScansSideBySideAsOneThreadWould) {
    for (int i = 0; i < 150; ++i) {
        t.write("r1/d" + std::to_string(i % 3) + "/s" + std::to_string(i) + ".bt",
                script_of_size(40 + static_cast<size_t>(i) * 9));
    }
    for (int i = 0; i < 12; ++i) t.write("r2/t" + std::to_string(i) + ".bt", script_of_size(30 + i));
    t.write("r1/bad.bt", "\xff\xfe");
    t.write("r1/d2/.ignore", std::string((1 << 20) + 1, '#'));  // too large to apply
    std::vector<std::filesystem::path> roots{t.path("r1"), t.path("r2"), t.path("r1")};

    struct Case {
        const char* name;
        workspace::ScanLimits limits;
        bool truncated;
    };
    const Case cases[] = {
        {"no limit reached", {}, false},
        {"file count", {100, workspace::MAX_WORKSPACE_FILE_BYTES, workspace::MAX_WORKSPACE_TOTAL_BYTES}, true},
        {"file size", {workspace::MAX_WORKSPACE_FILES, 200, workspace::MAX_WORKSPACE_TOTAL_BYTES}, true},
        {"total", {workspace::MAX_WORKSPACE_FILES, workspace::MAX_WORKSPACE_FILE_BYTES, 40000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto one = WorkspaceIndex::read_roots(roots, index.environment, c.limits, nullptr, 1);
        EXPECT_EQ(one.truncated, c.truncated);
        // Cut somewhere inside the walk, not at its ends.
        if (c.truncated) {
            EXPECT_GT(one.files.size(), 8u);
            EXPECT_LT(one.files.size(), 162u);
        } else {
            EXPECT_EQ(one.files.size(), 162u);
        }
        // Threads interleave differently each time.
        for (int run = 0; run < 3; ++run) {
            auto many = WorkspaceIndex::read_roots(roots, index.environment, c.limits, nullptr, 8);
            EXPECT_EQ(many.truncated, one.truncated);
            EXPECT_EQ(many.roots, one.roots);
            EXPECT_EQ(many.oversized_ignore_files, one.oversized_ignore_files);
            ASSERT_EQ(many.files.size(), one.files.size());
            for (const auto& [u, snapshot] : one.files) {
                ASSERT_TRUE(many.files.count(u)) << u;
                const auto& text = *many.files.at(u)->text;
                EXPECT_EQ(text, *snapshot->text) << u;
                EXPECT_EQ(text, olvex::testing::read_file(*olvex::uri::to_file_path(u))) << u;
            }
        }
    }
}

TEST_F(Workspace, AStoppedScanEndsWithoutReadingOn) {
    for (int i = 0; i < 20; ++i) t.write("ws/s" + std::to_string(i) + ".bt", "BEGIN {}\n");
    std::atomic<bool> stop{true};
    for (unsigned threads : {1u, 8u}) {
        auto scan = WorkspaceIndex::read_roots({t.path("ws")}, index.environment, index.limits, &stop, threads);
        EXPECT_THAT(scan.files, IsEmpty()) << threads;
    }
    stop = false;
    EXPECT_EQ(WorkspaceIndex::read_roots({t.path("ws")}, index.environment, index.limits, &stop).files.size(), 20u);
}

TEST_F(Workspace, ScansCanonicalRootsAndDropsMissingOnes) {
    t.write("ws/a.bt");
    t.symlink(t.path("ws").native(), "alias");
    scan({});
    EXPECT_TRUE(index.scanned);
    EXPECT_FALSE(index.truncated);
    EXPECT_THAT(index.roots, IsEmpty());
    EXPECT_THAT(index.files, IsEmpty());

    scan({"missing", "alias/./"});
    EXPECT_THAT(index.roots, ElementsAre(t.path("ws")));
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/a.bt"));
    EXPECT_EQ(index.files.begin()->second->version, std::nullopt);
}

TEST_F(Workspace, IndexesOnlyScriptsTheWalkerKeeps) {
    t.write("ws/.cache/a.bt");
    t.write("ws/.a.bt");
    t.write("ws/.ignore", "ignored.bt\n");
    t.write("ws/ignored.bt");
    t.write("ws/.gitignore", "git-ignored.bt\n");
    t.write("ws/git-ignored.bt");
    t.write("ws/upper.BT");
    t.write("ws/backup.bt~");
    t.write("ws/latin1.bt", "// caf\xE9\n");
    t.write("ws/ok.bt", "// caf\xC3\xA9\n");
    scan({"ws"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/git-ignored.bt", "ws/ok.bt"));
    EXPECT_FALSE(index.truncated);

    t.mkdir(".git");
    scan({"ws"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/ok.bt"));
}

// A script that is a symbolic link is never read, wherever it points (its target may lie
// outside every folder, and an edit of the script would be written there); nothing blocks.
TEST_F(Workspace, NeverReadsThroughLinksAndNeverBlocks) {
    t.write("elsewhere/real.bt", "BEGIN { }\n");
    t.sparse("elsewhere/huge", 3 * 1024 * 1024);
    t.fifo("elsewhere/pipe");
    t.write("ws/inside.bt", "BEGIN { }\n");
    // Relative targets keep the links' own sizes small and fixed.
    t.symlink("../elsewhere/real.bt", "ws/via-link.bt");
    t.symlink("inside.bt", "ws/same-folder.bt");
    t.symlink("../elsewhere/pipe", "ws/pipe.bt");
    t.symlink("/dev/zero", "ws/zero.bt");
    t.symlink("../elsewhere/huge", "ws/huge.bt");
    t.fifo("ws/fifo.bt");
    scan({"ws"});
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/inside.bt"));
    EXPECT_FALSE(index.truncated);

    // A refresh reads no link either: the index forgets the URI.
    index.files[uri("ws/same-folder.bt")] = analyzed("// marker\n");
    refresh(uri("ws/same-folder.bt"));
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/inside.bt"));
}

// The import of a directory takes in the scripts the scan indexed there, never a link beside
// them, so a script outside the folders joins no program through "import ".""; an import
// naming a link to outside resolves to nothing.
TEST_F(Workspace, NoImportReachesAScriptOutsideTheFoldersThroughALink) {
    t.write("secret/shadow.bt", "@secret = 1;\n");
    t.write("ws/main.bt", "import \".\"; import \"shadow.bt\"; import \"../secret/shadow.bt\";\n");
    t.write("ws/lib.bt");
    t.symlink("../secret/shadow.bt", "ws/shadow.bt");
    scan({"ws"});
    EXPECT_EQ(index.imports.at(uri("ws/main.bt")), uris({"ws/lib.bt", "ws/main.bt"}));
    EXPECT_EQ(index.program_files(uri("ws/main.bt")), uris({"ws/lib.bt", "ws/main.bt"}));
    expect_consistent_graph();

    // Opened by its name in the folder, the link still joins no program; a new script not yet
    // on disk does.
    index.open[uri("ws/shadow.bt")] = analyzed("@secret = 2;\n");
    index.open[uri("ws/new.bt")] = analyzed("@fresh = 1;\n");
    index.rebuild_graph();
    EXPECT_EQ(index.imports.at(uri("ws/main.bt")), uris({"ws/lib.bt", "ws/main.bt", "ws/new.bt"}));
    expect_consistent_graph();
}

// --- refresh, lookup, containment ------------------------------------------------------------

TEST_F(Workspace, RefreshesOnlyScriptsInsideTheRoots) {
    t.write("ws/main.bt", "import \"lib.bt\";\n");
    t.write("out/x.bt", "BEGIN { }\n");
    scan({"ws"});
    EXPECT_THAT(index.imports.at(uri("ws/main.bt")), IsEmpty());

    // Outside every root: nothing changes, even for a URI the map holds.
    auto marker = analyzed("// marker\n");
    index.files[uri("out/x.bt")] = marker;
    refresh(uri("out/x.bt"));
    EXPECT_EQ(index.files.at(uri("out/x.bt")), marker);
    // A script that no longer exists, or a URI without a path: nothing.
    index.files[uri("ws/gone.bt")] = marker;
    refresh(uri("ws/gone.bt"));
    EXPECT_EQ(index.files.at(uri("ws/gone.bt")), marker);
    refresh("untitled:Untitled-1");
    index.files.erase(uri("ws/gone.bt"));
    index.files.erase(uri("out/x.bt"));

    // A new script is read and joins the graph.
    t.write("ws/lib.bt", "BEGIN { }\n");
    refresh(uri("ws/lib.bt"));
    EXPECT_THAT(indexed(), UnorderedElementsAre("ws/main.bt", "ws/lib.bt"));
    EXPECT_THAT(index.imports.at(uri("ws/main.bt")), ElementsAre(uri("ws/lib.bt")));

    // Another extension removes the entry and reads nothing (a FIFO would block).
    t.fifo("ws/notes.txt");
    index.files[uri("ws/notes.txt")] = marker;
    refresh(uri("ws/notes.txt"));
    EXPECT_EQ(index.files.count(uri("ws/notes.txt")), 0u);
    t.fifo("ws/pipe.bt");
    index.files[uri("ws/pipe.bt")] = marker;
    refresh(uri("ws/pipe.bt"));
    EXPECT_EQ(index.files.count(uri("ws/pipe.bt")), 0u);
    t.write("ws/bad.bt", "\xFF\n");
    refresh(uri("ws/bad.bt"));
    EXPECT_EQ(index.files.count(uri("ws/bad.bt")), 0u);

    // No size limit on refresh, and the flag stays as it is.
    t.write("ws/big.bt", script_of_size(3 * 1024 * 1024));
    refresh(uri("ws/big.bt"));
    EXPECT_EQ(index.files.at(uri("ws/big.bt"))->text->size(), 3u * 1024 * 1024);
    EXPECT_FALSE(index.truncated);
    expect_consistent_graph();
}

TEST_F(Workspace, PrefersTheOpenSnapshot) {
    t.write("ws/a.bt", "BEGIN { }\n");
    scan({"ws"});
    auto disk = index.files.at(uri("ws/a.bt"));
    EXPECT_EQ(index.snapshot(uri("ws/a.bt")), disk);
    auto open = analyzed("END { }\n");
    index.open[uri("ws/a.bt")] = open;
    EXPECT_EQ(index.snapshot(uri("ws/a.bt")), open);
    EXPECT_EQ(index.snapshot(uri("ws/none.bt")), nullptr);
}

TEST_F(Workspace, TestsContainmentByComponents) {
    t.write("ws/a/x.bt");
    t.write("ws/ab/y.bt");
    t.write("outside.bt");
    t.symlink(t.path("outside.bt").native(), "ws/a/escape.bt");
    std::vector<std::filesystem::path> roots{t.path("ws/a")};
    EXPECT_TRUE(WorkspaceIndex::path_is_in_workspace(roots, t.path("ws/a/x.bt")));
    EXPECT_TRUE(WorkspaceIndex::path_is_in_workspace(roots, t.path("ws/a")));
    EXPECT_TRUE(WorkspaceIndex::path_is_in_workspace(roots, t.path("ws/ab/../a/x.bt")));
    EXPECT_FALSE(WorkspaceIndex::path_is_in_workspace(roots, t.path("ws/ab/y.bt")));
    EXPECT_FALSE(WorkspaceIndex::path_is_in_workspace(roots, t.path("ws/a/escape.bt")));
    EXPECT_FALSE(WorkspaceIndex::path_is_in_workspace(roots, t.path("ws/a/missing.bt")));
    EXPECT_FALSE(WorkspaceIndex::path_is_in_workspace({}, t.path("ws/a/x.bt")));
    EXPECT_TRUE(WorkspaceIndex::path_is_in_workspace({"/"}, t.path("ws/ab/y.bt")));
}

// --- import paths ---------------------------------------------------------------------------

TEST(CollectImports, ResolvesEscapesAndIgnoresMalformedLiterals) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"import \"a.bt\";\nBEGIN { }\n", {"a.bt"}},
        {"import \"a\\\\b.bt\";", {"a\\b.bt"}},
        {"import \"x\\\"y\";", {"x\"y"}},
        {"import \"\\n\\t\\r\\q\";", {"\n\t\rq"}},
        {"import \"a\"; import \"b\";\nimport \"a\";", {"a", "b", "a"}},
        {"import \"\";", {""}},
        {"import \"caf\xC3\xA9.bt\";", {"caf\xC3\xA9.bt"}},
        {"import \"a.bt\";\nBEGIN { @x = }\n", {"a.bt"}},
        {"BEGIN { printf(\"import\"); }", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto parsed = olvex::parse::parse(text);
        ASSERT_TRUE(parsed.ok());
        std::vector<std::string> import_paths;
        olvex::lsp::collect_imports(olvex::syntax::root(parsed->tree), text, import_paths);
        EXPECT_EQ(import_paths, expected);
    }
}

TEST(CollectImports, IgnoresLiteralsEndingInALoneBackslashOrOffTheText) {
    // The literal's own text decides: a text that no longer holds it yields nothing.
    std::string text = "import \"abc\";";
    auto parsed = olvex::parse::parse(text);
    ASSERT_TRUE(parsed.ok());
    for (std::string other : {std::string("import \"ab\\\";"), std::string("import"), std::string("import 'abc';")}) {
        SCOPED_TRACE(other);
        std::vector<std::string> import_paths;
        olvex::lsp::collect_imports(olvex::syntax::root(parsed->tree), other, import_paths);
        EXPECT_THAT(import_paths, IsEmpty());
    }
}

// --- the graph ------------------------------------------------------------------------------

TEST_F(Workspace, ResolvesFileImportsToKnownScriptsInsideTheRoots) {
    t.write("ws/main.bt", "import \"lib.bt\";\nBEGIN { }\n");
    t.write("ws/lib.bt", "BEGIN { }\n");
    scan({"ws"});
    EXPECT_THAT(index.imports.at(uri("ws/main.bt")), ElementsAre(uri("ws/lib.bt")));
    EXPECT_THAT(index.importers.at(uri("ws/lib.bt")), UnorderedElementsAre(uri("ws/main.bt")));
    EXPECT_EQ(index.program_files(uri("ws/lib.bt")), uris({"ws/lib.bt", "ws/main.bt"}));
    EXPECT_EQ(index.program_files(uri("ws/main.bt")), uris({"ws/lib.bt", "ws/main.bt"}));
    expect_consistent_graph();
    // Each target once; the empty path names the script's own directory.
    index.store_open(uri("ws/q.bt"), analyzed("import \"lib.bt\"; import \"missing.bt\"; import \"lib.bt\";\n"));
    EXPECT_EQ(index.imports.at(uri("ws/q.bt")), uris({"ws/lib.bt"}));
    index.store_open(uri("ws/q.bt"), analyzed("import \"\";\n"));
    EXPECT_EQ(index.imports.at(uri("ws/q.bt")), uris({"ws/lib.bt", "ws/main.bt", "ws/q.bt"}));
    index.open.erase(uri("ws/q.bt"));
    index.rebuild_graph();

    // Targets that give no edge: missing, outside, hidden, ignored, other extension, a
    // directory holding no known script.
    t.write("ws/other.bt",
            "import \"missing.bt\"; import \"../out/o.bt\"; import \".h.bt\"; import \"ign.bt\";\n"
            "import \"notes.txt\"; import \"empty\"; import \"main.BT\";\n");
    t.write("out/o.bt");
    t.write("ws/.h.bt");
    t.write("ws/.ignore", "ign.bt\n");
    t.write("ws/ign.bt");
    t.write("ws/notes.txt", "BEGIN { }");
    t.mkdir("ws/empty");
    scan({"ws"});
    EXPECT_THAT(index.imports.at(uri("ws/other.bt")), IsEmpty());
    EXPECT_EQ(index.importers.count(uri("out/o.bt")), 0u);
    expect_consistent_graph();

    // An absolute import path replaces the directory; a backslash escape names the file exactly.
    t.write("ws/a\\b.bt");
    t.write("ws/abs.bt", "import \"" + t.path("ws/lib.bt").native() + "\"; import \"a\\\\b.bt\";\n");
    scan({"ws"});
    EXPECT_THAT(index.imports.at(uri("ws/abs.bt")), ElementsAre(uri("ws/a\\b.bt"), uri("ws/lib.bt")));
}

TEST_F(Workspace, ResolvesImportPathsThroughLinksAsTheFileSystemDoes) {
    t.write("ws/real/a.bt");
    t.symlink("real", "ws/linkdir");
    t.write("outside/o.bt");
    t.symlink("../outside", "ws/out-link");
    t.write("ws/deep/lib.bt");
    t.write("ws/lib.bt");
    t.mkdir("ws/deep/er");
    t.symlink("deep/er", "ws/sub");  // so "sub/.." is ws/deep, not ws
    t.symlink("loop2", "ws/loop1");
    t.symlink("loop1", "ws/loop2");
    // Enough names in one directory that it is listed rather than asked name by name.
    std::string import_paths;
    for (int i = 0; i < 12; ++i) {
        t.write("ws/many/m" + std::to_string(i) + ".bt");
        import_paths += "import \"many/m" + std::to_string(i) + ".bt\";\n";
    }
    t.symlink("../lib.bt", "ws/many/link.bt");
    t.write("ws/main.bt", import_paths +
                              "import \"many/ghost.bt\"; import \"many/link.bt\"; import \"linkdir/a.bt\";\n"
                              "import \"out-link/o.bt\"; import \"sub/../lib.bt\"; import \"lib.bt/\";\n"
                              "import \"lib.bt/.\"; import \"loop1/x.bt\"; import \"real/../real/./a.bt\";\n");
    scan({"ws"});
    std::set<std::string> expected{uri("ws/real/a.bt"), uri("ws/deep/lib.bt"), uri("ws/many/link.bt")};
    for (int i = 0; i < 12; ++i) expected.insert(uri("ws/many/m" + std::to_string(i) + ".bt"));
    // many/link.bt resolves to ws/lib.bt, which is indexed under its own URI.
    expected.erase(uri("ws/many/link.bt"));
    expected.insert(uri("ws/lib.bt"));
    const auto& got = index.imports.at(uri("ws/main.bt"));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    expect_consistent_graph();
}

// The file system as the index sees it, with every path it is asked about written down.
class RecordingAccess : public olvex::files::FileAccess {
public:
    mutable std::vector<std::string> asked;
    int lstat(const char* path, struct stat* info) const override {
        asked.emplace_back(path);
        return FileAccess::lstat(path, info);
    }
    ssize_t readlink(const char* path, char* buffer, size_t size) const override {
        asked.emplace_back(path);
        return FileAccess::readlink(path, buffer, size);
    }
    int access(const char* path, int mode) const override {
        asked.emplace_back(path);
        return FileAccess::access(path, mode);
    }
    DIR* opendir(const char* path) const override {
        asked.emplace_back(path);
        return FileAccess::opendir(path);
    }
};

// Without folders (an untrusted workspace) no import is followed, and none is looked up: the
// file system is asked about no path an open script names. With folders the same imports are.
TEST_F(Workspace, AsksNothingAboutImportsWithoutFolders) {
    RecordingAccess recording;
    index.file_access = &recording;
    t.write("ws/lib.bt");
    const std::string text = "import \"/etc/passwd\"; import \"lib.bt\"; import \".\"; import \"../x\";\n";
    index.open[uri("ws/main.bt")] = analyzed(text);
    scan({});
    EXPECT_THAT(recording.asked, IsEmpty());
    EXPECT_THAT(index.imports.at(uri("ws/main.bt")), IsEmpty());

    scan({"ws"});
    EXPECT_THAT(recording.asked, ::testing::Contains("/etc"));
    EXPECT_EQ(index.imports.at(uri("ws/main.bt")), uris({"ws/lib.bt", "ws/main.bt"}));
}

TEST_F(Workspace, ResolvesDirectoryImportsToTheScriptsDirectlyInside) {
    t.write("ws/main.bt", "import \"dir\"; import \"dir/a.bt\"; import \"./dir/\";\n");
    t.write("ws/dir/a.bt");
    t.write("ws/dir/b.bt");
    t.write("ws/dir/sub/c.bt");
    t.write("ws/dir/self.bt", "import \"\";\n");
    t.write("ws/x.bt", "import \".\";\n");
    t.write("ws/y.bt");
    scan({"ws"});
    EXPECT_EQ(index.imports.at(uri("ws/main.bt")), uris({"ws/dir/a.bt", "ws/dir/b.bt", "ws/dir/self.bt"}));
    EXPECT_EQ(index.imports.at(uri("ws/dir/self.bt")), uris({"ws/dir/a.bt", "ws/dir/b.bt", "ws/dir/self.bt"}));

    // X imports its own directory, which also holds Y and main.bt.
    EXPECT_EQ(index.imports.at(uri("ws/x.bt")), uris({"ws/main.bt", "ws/x.bt", "ws/y.bt"}));
    EXPECT_THAT(index.importers.at(uri("ws/x.bt")), UnorderedElementsAre(uri("ws/x.bt")));
    EXPECT_EQ(index.program_files(uri("ws/x.bt")),
              uris({"ws/dir/a.bt", "ws/dir/b.bt", "ws/dir/self.bt", "ws/main.bt", "ws/x.bt", "ws/y.bt"}));
    expect_consistent_graph();

    // An open document in the directory counts too, whatever its extension.
    index.open[uri("ws/dir/open.txt")] = analyzed("BEGIN { }\n");
    index.rebuild_graph();
    EXPECT_EQ(index.imports.at(uri("ws/main.bt")),
              uris({"ws/dir/a.bt", "ws/dir/b.bt", "ws/dir/open.txt", "ws/dir/self.bt"}));
    expect_consistent_graph();
}

TEST_F(Workspace, FindsTheProgramsThatReachAScript) {
    t.write("ws/a.bt", "import \"b.bt\";\n");
    t.write("ws/b.bt", "import \"a.bt\";\n");
    t.write("ws/r.bt", "import \"s.bt\"; import \"t.bt\";\n");
    t.write("ws/s.bt");
    t.write("ws/t.bt");
    t.write("ws/y.bt");
    t.write("ws/x.bt", "import \"y.bt\"; import \"x.bt\";\n");
    scan({"ws"});
    EXPECT_EQ(index.program_files(uri("ws/a.bt")), uris({"ws/a.bt", "ws/b.bt"}));
    EXPECT_EQ(index.program_files(uri("ws/s.bt")), uris({"ws/r.bt", "ws/s.bt", "ws/t.bt"}));
    // x imports itself, so it is no program root; y's program is y alone.
    EXPECT_EQ(index.program_files(uri("ws/y.bt")), uris({"ws/y.bt"}));
    EXPECT_EQ(index.program_files(uri("ws/x.bt")), uris({"ws/x.bt", "ws/y.bt"}));
    // A URI the graph does not hold is a program of its own.
    EXPECT_EQ(index.program_files("untitled:Untitled-1"), std::vector<std::string>{"untitled:Untitled-1"});

    t.write("ws/c.bt", "import \"a.bt\";\n");
    refresh(uri("ws/c.bt"));
    for (const char* member : {"ws/a.bt", "ws/b.bt", "ws/c.bt"}) {
        EXPECT_EQ(index.program_files(uri(member)), uris({"ws/a.bt", "ws/b.bt", "ws/c.bt"})) << member;
    }
    expect_consistent_graph();
}

TEST_F(Workspace, FindsEveryProgramThatHoldsAScript) {
    t.write("ws/a.bt", "import \"b.bt\"; import \"c.bt\";\n");
    t.write("ws/b.bt", "import \"a.bt\";\n");
    t.write("ws/c.bt");
    t.write("ws/d.bt", "import \"c.bt\";\n");
    t.write("ws/y.bt");
    t.write("ws/x.bt", "import \"y.bt\"; import \"x.bt\";\n");
    scan({"ws"});
    // The programs run from a or b, which no outside script imports, hold c as well as d's.
    EXPECT_EQ(index.program_files(uri("ws/c.bt")), uris({"ws/c.bt", "ws/d.bt"}));
    EXPECT_EQ(index.programs_holding(uri("ws/c.bt"), uri("ws/c.bt")),
              uris({"ws/a.bt", "ws/b.bt", "ws/c.bt", "ws/d.bt"}));
    EXPECT_EQ(index.programs_holding(uri("ws/d.bt"), uri("ws/d.bt")), uris({"ws/c.bt", "ws/d.bt"}));
    // x imports itself and y: x's program holds y.
    EXPECT_EQ(index.programs_holding(uri("ws/y.bt"), uri("ws/y.bt")), uris({"ws/x.bt", "ws/y.bt"}));
    // A file is named by the requesting URI only when it is the requesting script's own.
    EXPECT_EQ(index.programs_holding(uri("ws/y.bt"), uri("ws/c.bt")), uris({"ws/x.bt", "ws/y.bt"}));
    EXPECT_EQ(index.programs_holding("untitled:Untitled-1", "untitled:Untitled-1"),
              std::vector<std::string>{"untitled:Untitled-1"});

    // Over one walk each script comes once, and all of them come: what the programs of the
    // scripts asked about hold, whatever the order of the asking.
    struct Step {
        const char* script;
        std::vector<std::string> files;
    };
    const std::vector<std::vector<Step>> walks = {
        {{"ws/d.bt", {"ws/c.bt", "ws/d.bt"}}, {"ws/c.bt", {"ws/a.bt", "ws/b.bt"}}, {"ws/a.bt", {}}},
        {{"ws/a.bt", {"ws/a.bt", "ws/b.bt", "ws/c.bt"}}, {"ws/c.bt", {"ws/d.bt"}}, {"ws/d.bt", {}}},
        {{"ws/c.bt", {"ws/a.bt", "ws/b.bt", "ws/c.bt", "ws/d.bt"}},
         {"ws/y.bt", {"ws/x.bt", "ws/y.bt"}},
         {"ws/x.bt", {}}},
    };
    for (const auto& steps : walks) {
        WorkspaceIndex::ProgramsWalk walk;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(steps.front().script) + " .. " + step.script);
            std::vector<std::string> expected;
            for (const auto& file : step.files) expected.push_back(uri(file));
            EXPECT_EQ(index.programs_holding(uri(step.script), uri("ws/c.bt"), walk), expected);
        }
    }
}

TEST_F(Workspace, FollowsTheOpenOverlay) {
    t.write("ws/a.bt", "BEGIN { }\n");
    t.write("ws/b.bt", "BEGIN { }\n");
    EXPECT_THAT(index.program_files(uri("ws/a.bt")), IsEmpty());  // before the first scan
    scan({"ws"});
    EXPECT_EQ(index.program_files(uri("ws/a.bt")), uris({"ws/a.bt"}));

    // The open text wins over the disk text, and each change is seen (the import paths of a snapshot
    // are remembered, never those of an earlier one).
    for (const char* text : {"import \"b.bt\";\n", "import \"a.bt\";\n", "BEGIN { }\n", "import \"b.bt\";\n"}) {
        index.open[uri("ws/a.bt")] = analyzed(text);
        index.rebuild_graph();
        std::vector<std::string> expected;
        if (std::string(text).find("b.bt") != std::string::npos) expected = uris({"ws/b.bt"});
        if (std::string(text).find("a.bt") != std::string::npos) expected = uris({"ws/a.bt"});
        EXPECT_EQ(index.imports.at(uri("ws/a.bt")), expected) << text;
        expect_consistent_graph();
    }

    // An untitled document has no path and imports nothing; an open document outside the
    // roots still reaches the scripts inside them.
    index.open["untitled:Untitled-1"] = analyzed("import \"ws/b.bt\";\n");
    t.write("out/o.bt");
    index.open[uri("out/o.bt")] = analyzed("import \"../ws/b.bt\"; import \"o.bt\";\n");
    index.rebuild_graph();
    EXPECT_THAT(index.imports.at("untitled:Untitled-1"), IsEmpty());
    EXPECT_EQ(index.program_files("untitled:Untitled-1"), std::vector<std::string>{"untitled:Untitled-1"});
    EXPECT_EQ(index.imports.at(uri("out/o.bt")), uris({"ws/b.bt"}));
    expect_consistent_graph();

    // Without roots nothing resolves.
    scan({});
    EXPECT_THAT(index.imports.at(uri("out/o.bt")), IsEmpty());
    EXPECT_EQ(index.program_files(uri("out/o.bt")), uris({"out/o.bt"}));
    EXPECT_THAT(index.importers, IsEmpty());
}

// A file known under several URIs is one member of the graph: the first of its disk URIs stands
// for it, or the open document whose file it is, and the requesting URI for its own file.
TEST_F(Workspace, JoinsTheUrisOfOneFile) {
    t.write("real/main.bt", "import \"lib.bt\";\n");
    t.write("real/lib.bt", "import \"dir\";\n");
    t.write("real/dir/a.bt");
    std::filesystem::create_hard_link(t.path("real/dir/a.bt"), t.path("real/dir/b.bt"));
    t.symlink(t.path("real").native(), "link");
    scan({"link"});
    EXPECT_EQ(index.member(uri("real/dir/b.bt")), uri("real/dir/a.bt"));
    EXPECT_EQ(index.imports.at(uri("real/lib.bt")), uris({"real/dir/a.bt"}));
    EXPECT_THAT(index.imports.at(uri("real/dir/b.bt")), IsEmpty());
    EXPECT_EQ(index.program_files(uri("real/dir/b.bt")), uris({"real/dir/b.bt", "real/lib.bt", "real/main.bt"}));
    expect_consistent_graph();

    // Both scripts open under the link: the imports of the open main.bt reach the open lib.bt.
    index.open[uri("link/main.bt")] = analyzed("import \"lib.bt\";\n");
    index.open[uri("link/lib.bt")] = analyzed("import \"dir\";\n");
    index.rebuild_graph();
    EXPECT_EQ(index.member(uri("real/lib.bt")), uri("link/lib.bt"));
    EXPECT_EQ(index.imports.at(uri("link/main.bt")), uris({"link/lib.bt"}));
    EXPECT_EQ(index.program_files(uri("link/main.bt")), uris({"link/lib.bt", "link/main.bt", "real/dir/a.bt"}));
    expect_consistent_graph();

    // Only the library open: it is the member of the program whose disk script imports its file.
    index.open.erase(uri("link/main.bt"));
    index.rebuild_graph();
    EXPECT_EQ(index.program_files(uri("link/lib.bt")), uris({"link/lib.bt", "real/dir/a.bt", "real/main.bt"}));
    expect_consistent_graph();
}

TEST_F(Workspace, RemembersTheBoundEachScriptWasReadUnder) {
    index.limits.max_file_bytes = 100;
    t.write("ws/a.bt");
    scan({"ws"});
    EXPECT_EQ(index.read_limit(uri("ws/a.bt")), 100u);
    t.write("ws/big.bt", script_of_size(300));
    refresh(uri("ws/big.bt"));
    EXPECT_EQ(index.read_limit(uri("ws/big.bt")), std::numeric_limits<uint64_t>::max());
    scan({"ws"});
    EXPECT_EQ(index.read_limit(uri("ws/a.bt")), 100u);
}

// A change of an open document resolves only its own edges when nothing else can move; the
// graph comes out as a whole rebuild would make it, whatever the change.
TEST_F(Workspace, AChangeOfAnOpenDocumentLeavesTheGraphAsARebuildWould) {
    t.write("ws/main.bt", "import \"lib.bt\";\n");
    t.write("ws/lib.bt", "import \"dir\";\n");
    t.write("ws/dir/a.bt");
    std::filesystem::create_hard_link(t.path("ws/dir/a.bt"), t.path("ws/dir/b.bt"));
    t.write("ws/other.bt");
    scan({"ws"});
    struct Step {
        const char* script;
        const char* text;
    };
    const Step steps[] = {
        {"ws/main.bt", "import \"lib.bt\";\n"},                    // opened: a rebuild
        {"ws/main.bt", "import \"other.bt\"; import \"dir\";\n"},  // its edges move
        {"ws/main.bt", "BEGIN { }\n"},                             // and go
        {"ws/dir/b.bt", "import \"../other.bt\";\n"},              // opened: stands for a.bt's file now
        {"ws/dir/b.bt", "import \"../main.bt\";\n"},
        {"ws/dir/a.bt", "import \"../lib.bt\";\n"},  // another open URI of that file: no edges
        {"ws/main.bt", "import \"missing.bt\"; import \"lib.bt\";\n"},
        {"ws/new.bt", "import \"main.bt\";\n"},  // known to nothing before
        {"ws/new.bt", "import \"other.bt\";\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.script) + ": " + step.text);
        index.store_open(uri(step.script), analyzed(step.text));
        WorkspaceIndex rebuilt = index;
        rebuilt.rebuild_graph();
        EXPECT_EQ(index.imports, rebuilt.imports);
        EXPECT_EQ(index.importers, rebuilt.importers);
        for (const char* script : {"ws/main.bt", "ws/lib.bt", "ws/dir/a.bt", "ws/dir/b.bt", "ws/other.bt"})
            EXPECT_EQ(index.member(uri(script)), rebuilt.member(uri(script))) << script;
        expect_consistent_graph();
    }
}

TEST(WorkspaceImports, MayHoldImportIsASupersetOfTheParsedImports) {
    struct Case {
        const char* text;
        bool may;
    };
    const Case cases[] = {
        {"import \"lib.bt\";\n", true},
        {"// import \"lib.bt\";\nBEGIN { }\n", false},
        {"/* import \"lib.bt\"; */ BEGIN { }\n", false},
        {"BEGIN { printf(\"import \\\" import\"); }\n", false},
        {"BEGIN { @imports = 1; $import_x = 2; }\n", false},  // only the whole word counts
        {"/* unclosed import", true},                         // no comment to the parser either
        {"/* a */ /* b */ import \"x\";", true},
        {"BEGIN { printf(\"open\n import \"x\";\n", true},  // a string that runs past its line
        {"\"\\\\\" import \"x\";", true},                   // an escaped backslash ends no string
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(olvex::lsp::may_hold_import(c.text), c.may) << c.text;
        // Wherever the parser finds an import, the scan finds one too.
        auto snapshot = analyzed(c.text);
        if (snapshot && !snapshot->import_paths.empty()) {
            EXPECT_TRUE(olvex::lsp::may_hold_import(c.text)) << c.text;
        }
    }
}

}  // namespace
