// Workspace scan against its floor (reading and analysing every script), and the graph
// rebuild after one document change, on a generated workspace of 5,000 scripts of about
// 10 KiB each that import one or two others, a few of them a whole directory.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lsp/workspace.hpp"
#include "platform/uri.hpp"
#include "script_builder.hpp"

namespace {

using olvex::lsp::DocumentSnapshot;
using olvex::lsp::WorkspaceIndex;

constexpr int DIRS = 50;
constexpr int PER_DIR = 100;
constexpr size_t SCRIPT_BYTES = 10000;

std::string name_of(int i) { return "d" + std::to_string(i / PER_DIR) + "/s" + std::to_string(i) + ".bt"; }

struct Generated {
    std::filesystem::path root;
    std::vector<std::filesystem::path> scripts;
    uint64_t bytes = 0;

    Generated() {
        std::string templ = (std::filesystem::temp_directory_path() / "olvex-bench-XXXXXX").native();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        root = std::filesystem::canonical(templ);
        const std::string body = olvex::bench::varied_script(SCRIPT_BYTES - 1200);
        const int n = DIRS * PER_DIR;
        for (int d = 0; d < DIRS; ++d) std::filesystem::create_directories(root / ("d" + std::to_string(d)));
        for (int i = 0; i < n; ++i) {
            std::string head;
            int a = (i + 1) % n, b = (i * 7 + 3) % n;
            head += "import \"../" + name_of(a) + "\";\n";
            if (i % 2 == 0) head += "import \"../" + name_of(b) + "\";\n";
            if (i % 500 == 0) head += "import \"../d" + std::to_string((i / PER_DIR + 1) % DIRS) + "\";\n";
            std::string text = head + body;
            text.resize(SCRIPT_BYTES, '\n');
            auto path = root / name_of(i);
            std::ofstream(path, std::ios::binary) << text;
            scripts.push_back(path);
            bytes += text.size();
        }
    }
    ~Generated() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Generated& workspace() {
    static Generated g;
    return g;
}

// The floor: reading and analysing every script, the snapshots kept as the index keeps them.
std::vector<olvex::lsp::SnapshotPtr> read_and_analyse(const Generated& g) {
    std::vector<olvex::lsp::SnapshotPtr> kept;
    kept.reserve(g.scripts.size());
    for (const auto& path : g.scripts) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::string text(static_cast<size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        kept.push_back(DocumentSnapshot::analyze(std::move(text), std::nullopt).first);
    }
    return kept;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Floor and scan in turns, each starting from the same state (the previous round's snapshots
// dropped, untimed), so that both meet the same heap and the same machine load. The reported time is
// the scan's; the counters give both and their ratio.
void BM_ScanAgainstFloor(benchmark::State& state) {
    auto& g = workspace();
    WorkspaceIndex index;
    index.environment = {};
    double floor_total = 0, scan_total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto kept = read_and_analyse(g);
        floor_total += seconds_since(start);
        for (const auto& snap : kept) {
            if (!snap->tree) state.SkipWithError("a script failed to parse");
        }
        kept.clear();  // untimed, like the index dropped below

        start = std::chrono::steady_clock::now();
        index.install(WorkspaceIndex::read_roots({g.root}, index.environment, index.limits));
        const double scan = seconds_since(start);
        scan_total += scan;
        if (index.files.size() != g.scripts.size() || index.truncated) state.SkipWithError("scan left scripts out");
        index = WorkspaceIndex();
        index.environment = {};
        state.SetIterationTime(scan);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = 1000 * floor_total / n;
    state.counters["scan_ms"] = 1000 * scan_total / n;
    state.counters["scan_over_floor"] = scan_total / floor_total;
    state.counters["bytes"] = static_cast<double>(g.bytes);
}

// The whole generated workspace indexed, and one of its scripts open in two versions.
struct ChangingDocument {
    WorkspaceIndex index;
    std::string uri;
    olvex::lsp::SnapshotPtr v1, v2;

    explicit ChangingDocument(const Generated& g) {
        index.environment = {};
        index.install(WorkspaceIndex::read_roots({g.root}, index.environment, index.limits));
        uri = *olvex::uri::from_file_path(g.scripts[42]);
        const std::string text = *index.files.at(uri)->text;
        v1 = DocumentSnapshot::analyze(text, 1).first;
        v2 = DocumentSnapshot::analyze(text + "\n", 2).first;
    }
};

void BM_RebuildAfterChange(benchmark::State& state) {
    auto& g = workspace();
    ChangingDocument d(g);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        d.index.open[d.uri] = flip ? d.v1 : d.v2;
        flip = !flip;
        state.ResumeTiming();
        d.index.rebuild_graph();
    }
    if (d.index.imports.size() != g.scripts.size()) state.SkipWithError("graph is missing scripts");
}

BENCHMARK(BM_ScanAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_RebuildAfterChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same change put in as the server does: only the changed document's edges are resolved.
void BM_StoreOpenAfterChange(benchmark::State& state) {
    auto& g = workspace();
    ChangingDocument d(g);
    d.index.store_open(d.uri, d.v1);
    bool flip = false;
    for (auto _ : state) {
        d.index.store_open(d.uri, flip ? d.v1 : d.v2);
        flip = !flip;
    }
    if (d.index.imports.size() != g.scripts.size()) state.SkipWithError("graph is missing scripts");
}
BENCHMARK(BM_StoreOpenAfterChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
