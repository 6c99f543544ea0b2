// Input that once made parsing quadratic, beside valid scripts of the same sizes: formatting
// (which refuses the hostile ones) and the language server's analysis, at 32 KiB to 1 MiB.
// Time per byte should stay flat as the size grows, and a hostile text should be refused within
// ten times the time of the valid one of its size.

#include <benchmark/benchmark.h>

#include <string>

#include "config.hpp"
#include "format/format.hpp"
#include "lsp/snapshot.hpp"
#include "script_builder.hpp"

namespace {

enum Family { kValid, kValidOneLine, kStringsAndWords, kDeclarations, kUnclosedStruct };

std::string repeated(std::string out, std::string_view unit, size_t bytes) {
    while (out.size() < bytes) out += unit;
    return out;
}

std::string text_of(Family family, size_t bytes) {
    switch (family) {
    case kValid: return olvex::bench::varied_script(bytes);
    case kValidOneLine: return repeated("BEGIN { ", "printf(\"%d %s\\n\", pid, comm); ", bytes) + "}\n";
    case kStringsAndWords: return repeated("", "\"a\"a", bytes);
    case kDeclarations: return repeated("", "int\n", bytes);
    case kUnclosedStruct: return repeated("struct S {\n", "int a; char b[4];\n", bytes);
    }
    return {};
}

void BM_Format(benchmark::State& state) {
    std::string text = text_of(static_cast<Family>(state.range(0)), static_cast<size_t>(state.range(1)));
    olvex::config::Config config;
    for (auto _ : state) {
        auto formatted = olvex::format::format_source(text, config);
        benchmark::DoNotOptimize(formatted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Analyze(benchmark::State& state) {
    std::string text = text_of(static_cast<Family>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        auto analysed = olvex::lsp::DocumentSnapshot::analyze(text, 1);
        benchmark::DoNotOptimize(analysed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int family : {kValid, kValidOneLine, kStringsAndWords, kDeclarations, kUnclosedStruct})
        for (int kib : {32, 64, 128, 256, 1024}) b->Args({family, kib << 10});
    b->ArgNames({"family", "bytes"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Format)->Apply(sizes);
BENCHMARK(BM_Analyze)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
