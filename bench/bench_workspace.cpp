// Workspace scan against its floor (reading and analysing every script), and the graph
// rebuild after one document change, on a generated workspace of 5,000 scripts of about
// 10 KiB each that import one or two others, a few of them a whole directory.

#include <benchmark/benchmark.h>
#include <stdlib.h>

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

constexpr int kDirs = 50;
constexpr int kPerDir = 100;
constexpr size_t kScriptBytes = 10000;

std::string name_of(int i) { return "d" + std::to_string(i / kPerDir) + "/s" + std::to_string(i) + ".bt"; }

struct Generated {
    std::filesystem::path root;
    std::vector<std::filesystem::path> scripts;
    uint64_t bytes = 0;

    Generated() {
        std::string templ = (std::filesystem::temp_directory_path() / "olvex-bench-XXXXXX").native();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        root = std::filesystem::canonical(templ);
        const std::string body = olvex::bench::varied_script(kScriptBytes - 1200);
        const int n = kDirs * kPerDir;
        for (int d = 0; d < kDirs; ++d) std::filesystem::create_directories(root / ("d" + std::to_string(d)));
        for (int i = 0; i < n; ++i) {
            std::string head;
            int a = (i + 1) % n, b = (i * 7 + 3) % n;
            head += "import \"../" + name_of(a) + "\";\n";
            if (i % 2 == 0) head += "import \"../" + name_of(b) + "\";\n";
            if (i % 500 == 0) head += "import \"../d" + std::to_string((i / kPerDir + 1) % kDirs) + "\";\n";
            std::string text = head + body;
            text.resize(kScriptBytes, '\n');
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

void BM_ScanFloor(benchmark::State& state) {
    auto& g = workspace();
    // The snapshots are kept, as the index keeps them, and dropped when the next round starts,
    // as a scan drops the previous one's.
    std::vector<olvex::lsp::SnapshotPtr> kept;
    for (auto _ : state) {
        kept.clear();
        for (const auto& path : g.scripts) {
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            kept.push_back(DocumentSnapshot::analyze(std::move(text), std::nullopt).first);
        }
        for (const auto& snap : kept) {
            if (!snap->tree) state.SkipWithError("a script failed to parse");
        }
    }
    state.counters["bytes"] = static_cast<double>(g.bytes);
}

void BM_Scan(benchmark::State& state) {
    auto& g = workspace();
    WorkspaceIndex index;
    index.environment = {};
    for (auto _ : state) {
        index.scan({g.root});
        if (index.files.size() != g.scripts.size() || index.truncated) state.SkipWithError("scan left scripts out");
    }
    size_t edges = 0;
    for (const auto& [u, targets] : index.imports) edges += targets.size();
    state.counters["edges"] = static_cast<double>(edges);
}

void BM_RebuildAfterChange(benchmark::State& state) {
    auto& g = workspace();
    WorkspaceIndex index;
    index.environment = {};
    index.scan({g.root});
    // One open document that changes between two versions.
    const std::string uri = *olvex::uri::from_file_path(g.scripts[42]);
    std::string text = *index.files.at(uri)->text;
    auto v1 = DocumentSnapshot::analyze(text, 1).first;
    auto v2 = DocumentSnapshot::analyze(text + "\n", 2).first;
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        index.open[uri] = flip ? v1 : v2;
        flip = !flip;
        state.ResumeTiming();
        index.rebuild_graph();
    }
    if (index.imports.size() != g.scripts.size()) state.SkipWithError("graph is missing scripts");
}

BENCHMARK(BM_ScanFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RebuildAfterChange)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
