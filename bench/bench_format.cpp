// The formatter on a ~1 MiB script, beside one parse of the same text, with the memory it
// needs beyond the syntax trees.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tree_sitter/api.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "config/config.hpp"
#include "format/format.hpp"
#include "script_builder.hpp"
#include "syntax/parse.hpp"

namespace {

// Live and peak bytes of one family of allocations.
struct Meter {
    std::atomic<long long> live{0};
    std::atomic<long long> peak{0};
    // Counts malloc_usable_size rather than the requested size, so live and peak include the
    // allocator's rounding; a null pointer adds nothing.
    void add(void* p) {
        if (!p) return;
        long long now = live += static_cast<long long>(malloc_usable_size(p));
        long long seen = peak.load();
        // On failure compare_exchange_weak reloads seen, so the loop ends once peak is at least
        // now, whether this thread or another raised it: with peak 100 and now 150 it stores 150;
        // with peak already 200 it stops at once.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    // Must run before the block is freed, since malloc_usable_size reads the live block.
    void remove(void* p) {
        if (p) live -= static_cast<long long>(malloc_usable_size(p));
    }
    // After this, peak minus a live value saved just before gives the growth of one call alone.
    void restart() { peak = live.load(); }
};

Meter cxx_heap;          // everything our C++ code allocates
Meter tree_sitter_heap;  // the parser and its trees

void* ts_counted_malloc(size_t n) {
    void* p = std::malloc(n);
    tree_sitter_heap.add(p);
    return p;
}
void* ts_counted_calloc(size_t n, size_t size) {
    void* p = std::calloc(n, size);
    tree_sitter_heap.add(p);
    return p;
}
void* ts_counted_realloc(void* old, size_t n) {
    // The old block is dropped while still valid; if realloc fails it returns null and the old
    // block stays allocated, so it is counted again.
    tree_sitter_heap.remove(old);
    void* p = std::realloc(old, n);
    tree_sitter_heap.add(p ? p : old);
    return p;
}
void ts_counted_free(void* p) {
    tree_sitter_heap.remove(p);
    std::free(p);
}

const std::string& script() {
    // Built once and shared by all three benchmarks, so its construction falls outside their
    // timing.
    static const std::string text = olvex::bench::varied_script(1 << 20);
    return text;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = script();
    for (auto _ : state) {
        auto parsed = olvex::parse::parse(text);
        if (!parsed || !parsed->diagnostics.empty()) state.SkipWithError("script does not parse");
        benchmark::DoNotOptimize(parsed);
    }
    // Throughput is iterations times the script's length; BM_FormatSource reports the same way, so
    // the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_FormatSource(benchmark::State& state) {
    const std::string& text = script();
    const olvex::config::Config config;
    for (auto _ : state) {
        auto out = olvex::format::format_source(text, config);
        if (!out) state.SkipWithError(out.error().to_string().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FormatSource)->Unit(benchmark::kMillisecond);

// Peak memory of one call: what the formatter itself holds (C++ heap) apart from what the
// parser and the two trees hold (tree-sitter's heap), next to one tree alone.
void BM_FormatMemory(benchmark::State& state) {
    const std::string& text = script();
    const olvex::config::Config config;
    double own_peak = 0, trees_peak = 0, one_tree = 0;
    for (auto _ : state) {
        {
            // The parse sits in its own block so its tree is released before the formatter is
            // measured; one_tree is the live growth while that tree exists.
            tree_sitter_heap.restart();
            long long before = tree_sitter_heap.live;
            auto parsed = olvex::parse::ensure_valid(text);
            one_tree = static_cast<double>(tree_sitter_heap.live - before);
        }
        // Baselines are read before restart, so each peak minus its baseline is the most memory
        // held above the starting level during format_source.
        long long cxx_before = cxx_heap.live, ts_before = tree_sitter_heap.live;
        cxx_heap.restart();
        tree_sitter_heap.restart();
        auto out = olvex::format::format_source(text, config);
        if (!out) state.SkipWithError(out.error().to_string().c_str());
        own_peak = static_cast<double>(cxx_heap.peak - cxx_before);
        trees_peak = static_cast<double>(tree_sitter_heap.peak - ts_before);
    }
    const double size = static_cast<double>(text.size());
    state.counters["text_MiB"] = size / (1 << 20);
    state.counters["own_peak_MiB"] = own_peak / (1 << 20);
    state.counters["own_peak_x_text"] = own_peak / size;
    state.counters["tree_sitter_peak_MiB"] = trees_peak / (1 << 20);
    state.counters["one_tree_MiB"] = one_tree / (1 << 20);
}
// One iteration: the counters describe a single call.
BENCHMARK(BM_FormatMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Replacement allocation functions over malloc, so the meter sees every C++ allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    // A zero-size request becomes one byte, so a malloc that returns null for zero does not turn
    // into bad_alloc.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    cxx_heap.add(p);
    return p;
}
// The array and sized forms forward to these two, so every C++ allocation and release passes
// through cxx_heap.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    cxx_heap.remove(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
    // Set before any parser exists; a block taken from the plain allocator and freed through
    // ts_counted_free would be subtracted without ever being added.
    ts_set_allocator(ts_counted_malloc, ts_counted_calloc, ts_counted_realloc, ts_counted_free);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
