// Parsing and position conversion on a ~1 MiB script: the baseline for the formatter and the
// language server.

#include <benchmark/benchmark.h>

#include <random>

#include "script_builder.hpp"
#include "syntax/parse.hpp"
#include "syntax/text.hpp"

namespace {

// The script is built once, on the first call, and every benchmark below reuses it, so all of them
// measure the same text of at least 1 MiB.
const std::string& script() {
    static const std::string s = olvex::bench::varied_script(1 << 20);
    return s;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = script();
    for (auto _ : state) {
        auto r = olvex::parse::parse(text);
        // A failed result or any diagnostic means the generated script no longer parses cleanly,
        // so the run is marked as an error rather than reported as a normal parse.
        if (!r.ok() || !r->diagnostics.empty()) state.SkipWithError("script does not parse cleanly");
        benchmark::DoNotOptimize(r);
    }
    // Iterations times text size gives bytes processed, so the report shows throughput per second
    // beside the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_LineIndexNew(benchmark::State& state) {
    const std::string& text = script();
    for (auto _ : state) {
        olvex::text::LineIndex index(text);
        benchmark::DoNotOptimize(index);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LineIndexNew)->Unit(benchmark::kMicrosecond);

void BM_PositionForOffset(benchmark::State& state) {
    const std::string& text = script();
    olvex::text::LineIndex index(text);
    // A fixed seed makes every run query the same offsets.
    std::mt19937_64 rng(42);
    // The bounds are inclusive, so the offset one past the last byte, text.size(), can be drawn.
    std::uniform_int_distribution<size_t> pick(0, text.size());
    std::vector<size_t> offsets(4096);
    for (auto& o : offsets) o = pick(rng);
    size_t i = 0;
    for (auto _ : state) {
        // Because 4096 is a power of two, masking with 4095 wraps the counter like a modulo: i =
        // 4097 picks offsets[1].
        benchmark::DoNotOptimize(index.position_for_offset(text, offsets[i++ & 4095]));
    }
}
BENCHMARK(BM_PositionForOffset);

void BM_OffsetForPosition(benchmark::State& state) {
    const std::string& text = script();
    olvex::text::LineIndex index(text);
    std::mt19937_64 rng(7);
    // Lines are drawn from 0 to line_count() - 1. Columns go up to 80, which is longer than many
    // of the script's lines, so some positions fall past a line's end.
    std::uniform_int_distribution<uint32_t> line(0, static_cast<uint32_t>(index.line_count() - 1));
    std::uniform_int_distribution<uint32_t> column(0, 80);
    std::vector<olvex::text::Position> positions(4096);
    for (auto& p : positions) p = {line(rng), column(rng)};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.offset_for_position(text, positions[i++ & 4095]));
    }
}
BENCHMARK(BM_OffsetForPosition);

}  // namespace

BENCHMARK_MAIN();
