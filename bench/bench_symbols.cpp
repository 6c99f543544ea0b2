// Document analysis on a ~1 MiB script: the parse alone, the symbol index alone, the whole
// snapshot, two offset queries, and the memory one snapshot holds relative to its text. Then
// deeply nested scripts beside ordinary ones of the same size, 32 KiB to 1 MiB: their analysis
// should cost no more than a few times the ordinary one's, whatever the size.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lsp/snapshot.hpp"
#include "lsp/symbols.hpp"
#include "script_builder.hpp"
#include "syntax/parse.hpp"

namespace {

using olvex::lsp::DocumentSnapshot;
using olvex::lsp::symbols::SymbolIndex;

const std::string& script() {
    static const std::string s = olvex::bench::varied_script(1 << 20);
    return s;
}

// The machines these run on are shared, so the fastest of several runs is the figure to read.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script().size()));
}

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = olvex::parse::parse(script());
        benchmark::DoNotOptimize(parsed);
    }
    set_bytes(state);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Repetitions(7)->ComputeStatistics("min", min_of);

void BM_BuildIndex(benchmark::State& state) {
    auto parsed = olvex::parse::parse(script());
    for (auto _ : state) {
        SymbolIndex index = SymbolIndex::build(script(), parsed->tree);
        benchmark::DoNotOptimize(index);
    }
    set_bytes(state);
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Repetitions(7)->ComputeStatistics("min", min_of);

void BM_Analyze(benchmark::State& state) {
    for (auto _ : state) {
        auto result = DocumentSnapshot::analyze(script(), 1);
        benchmark::DoNotOptimize(result);
    }
    set_bytes(state);
}
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond)->Repetitions(7)->ComputeStatistics("min", min_of);

// Heap bytes that one live snapshot holds, and the share of its symbol index, over the text's
// size.
void BM_SnapshotMemory(benchmark::State& state) {
    double snapshot_ratio = 0, index_ratio = 0;
    double text_size = static_cast<double>(script().size());
    for (auto _ : state) {
        std::string text = script();
        size_t before = mallinfo2().uordblks;
        auto result = DocumentSnapshot::analyze(std::move(text), 1);
        result.second.clear();
        result.second.shrink_to_fit();
        snapshot_ratio = static_cast<double>(mallinfo2().uordblks - before) / text_size;

        before = mallinfo2().uordblks;
        auto index = std::make_unique<SymbolIndex>(SymbolIndex::build(script(), *result.first->tree));
        index_ratio = static_cast<double>(mallinfo2().uordblks - before) / text_size;
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(index);
    }
    state.counters["snapshot_bytes_per_text_byte"] = snapshot_ratio;
    state.counters["index_bytes_per_text_byte"] = index_ratio;
}
BENCHMARK(BM_SnapshotMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

const SymbolIndex& index() {
    static const auto snapshot = DocumentSnapshot::analyze(script(), 1).first;
    return *snapshot->symbols;
}

// A map use near the end of the script, so the scan passes every occurrence.
uint64_t late_map_offset() { return script().rfind("@lat"); }

void BM_ReferencesAt(benchmark::State& state) {
    const SymbolIndex& ix = index();
    uint64_t offset = late_map_offset();
    for (auto _ : state) benchmark::DoNotOptimize(ix.references_at(offset, true));
    state.counters["occurrences"] = static_cast<double>(ix.occurrences.size());
}
BENCHMARK(BM_ReferencesAt)->Unit(benchmark::kMicrosecond);

void BM_VisibleSymbolsAt(benchmark::State& state) {
    const SymbolIndex& ix = index();
    uint64_t offset = script().rfind("$t)");
    for (auto _ : state) benchmark::DoNotOptimize(ix.visible_symbols_at(offset));
    state.counters["bindings"] = static_cast<double>(ix.bindings.size());
    state.counters["scopes"] = static_cast<double>(ix.scopes.size());
}
BENCHMARK(BM_VisibleSymbolsAt)->Unit(benchmark::kMicrosecond);

// Scripts whose blocks nest as deep as their size allows.
enum Nested { NESTED_IF_ELSE, NESTED_MAP_BLOCKS };

std::string nested_script(Nested family, size_t bytes) {
    std::string out = "BEGIN {\n  $x = 1;\n";
    size_t depth = 0;
    while (out.size() + depth < bytes) {
        std::string n = std::to_string(depth++);
        if (family == NESTED_IF_ELSE)
            out += "if ($x > " + n + ") { $y = $x; } else {\n";
        else
            out += "while (@n < " + n + ") { @n++; @m[" + n + "] = $x;\n";
    }
    out.append(depth, '}');
    return out + "\n}\n";
}

// The analysis of a nested script, and beside it, in the same run, that of an ordinary script
// of the same size: `ratio` is the nested time over the ordinary one (fastest runs of each).
void BM_AnalyzeNested(benchmark::State& state) {
    const auto family = static_cast<Nested>(state.range(0));
    const size_t bytes = static_cast<size_t>(state.range(1));
    const std::string nested = nested_script(family, bytes);
    const std::string ordinary = olvex::bench::varied_script(nested.size());
    auto seconds = [](const std::string& text) {
        auto start = std::chrono::steady_clock::now();
        auto result = DocumentSnapshot::analyze(text, 1);
        benchmark::DoNotOptimize(result);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double best_nested = 1e9, best_ordinary = 1e9;
    for (auto _ : state) {
        double t = seconds(nested);
        state.SetIterationTime(t);
        best_nested = std::min(best_nested, t);
        best_ordinary = std::min(best_ordinary, seconds(ordinary));
    }
    state.counters["ordinary_ms"] = best_ordinary * 1e3;
    state.counters["ratio"] = best_nested / best_ordinary;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested.size()));
}
BENCHMARK(BM_AnalyzeNested)
    ->ArgsProduct({{NESTED_IF_ELSE, NESTED_MAP_BLOCKS}, {32 << 10, 64 << 10, 256 << 10, 1 << 20}})
    ->ArgNames({"family", "bytes"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
