// The analysis that a didChange of a ~1 MiB script costs inside the server, as the baseline of
// bench/lsp_bench.py, which times the same text through the whole `olvex lsp` process; and
// how soon an analysis or a formatting stops once a newer version cancels it.
// `bench_lsp --write-script=PATH` writes that text and exits.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "format/format.hpp"
#include "lsp/outline.hpp"
#include "lsp/snapshot.hpp"
#include "platform/jsonrpc.hpp"
#include "protocol/protocol_json.hpp"
#include "script_builder.hpp"

namespace {

const std::string& script() {
    static const std::string s = olvex::bench::varied_script(1 << 20);
    return s;
}

void BM_AnalyzeSnapshot(benchmark::State& state) {
    for (auto _ : state) {
        auto result = olvex::lsp::DocumentSnapshot::analyze(script(), 1);
        if (!result.second.empty()) state.SkipWithError("script has syntax errors");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script().size()));
}
BENCHMARK(BM_AnalyzeSnapshot)->Unit(benchmark::kMillisecond);

// The didChange message of that text as the server decodes it.
void BM_DecodeChangeMessage(benchmark::State& state) {
    const std::string body = olvex::jsonrpc::Json{{"jsonrpc", "2.0"},
                                                  {"method", "textDocument/didChange"},
                                                  {"params",
                                                   {{"textDocument", {{"uri", "file:///tmp/big.bt"}, {"version", 1}}},
                                                    {"contentChanges", {{{"text", script()}}}}}}}
                                 .dump();
    for (auto _ : state) benchmark::DoNotOptimize(olvex::jsonrpc::decode(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeChangeMessage)->Unit(benchmark::kMillisecond);

void BM_DocumentSymbols(benchmark::State& state) {
    auto snapshot = olvex::lsp::DocumentSnapshot::analyze(script(), 1).first;
    for (auto _ : state) benchmark::DoNotOptimize(olvex::lsp::document_symbols(*snapshot));
}
BENCHMARK(BM_DocumentSymbols)->Unit(benchmark::kMicrosecond);

// The outline as the server writes it into its answer.
void BM_DocumentSymbolsAnswer(benchmark::State& state) {
    auto snapshot = olvex::lsp::DocumentSnapshot::analyze(script(), 1).first;
    for (auto _ : state) {
        auto symbols = olvex::lsp::document_symbols(*snapshot);
        std::string frame = olvex::jsonrpc::encode_result_frame(1, olvex::protocol::json_text_size(symbols),
                                                                [&](std::string& out) {
                                                                    olvex::protocol::append_json_text(out, symbols);
                                                                });
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_DocumentSymbolsAnswer)->Unit(benchmark::kMicrosecond);

enum Family { VALID, STRUCT_COMMENTS, STRUCT_STRUCT, DECLARATIONS, NESTED_IFS };

std::string text_of(Family family, size_t bytes) {
    std::string out;
    auto fill = [&](std::string_view unit) {
        while (out.size() < bytes) out += unit;
    };
    switch (family) {
    case VALID: return olvex::bench::varied_script(bytes);
    case STRUCT_COMMENTS: fill("struct /*{\n"); break;
    case STRUCT_STRUCT:
        out = "struct S { ";
        fill("struct ");
        break;
    case DECLARATIONS: fill("int\n"); break;
    case NESTED_IFS: {
        out = "BEGIN {\n";
        size_t depth = 0;
        for (; out.size() + depth * 2 < bytes; ++depth) out += "if ($x) { @m[$x] = 1; } else {\n";
        for (size_t i = 0; i < depth; ++i) out += "}\n";
        out += "}\n";
        break;
    }
    }
    return out;
}

// The time from setting the cancellation flag, `after` ms into the work (as a newer version
// does in the server the moment the loop reads it), until the work has returned. Work that
// ends sooner counts as stopped at once.
template <bool Format>
void BM_StopsOnceCancelled(benchmark::State& state) {
    const std::string text = text_of(static_cast<Family>(state.range(0)), static_cast<size_t>(state.range(1)));
    const auto after = std::chrono::milliseconds(state.range(2));
    const olvex::config::Config config;
    for (auto _ : state) {
        std::string copy = text;
        std::atomic<bool> cancelled{false};
        std::thread worker([&] {
            if constexpr (Format) {
                benchmark::DoNotOptimize(olvex::format::format_source(copy, config, &cancelled));
            } else {
                benchmark::DoNotOptimize(olvex::lsp::DocumentSnapshot::analyze(std::move(copy), 1, &cancelled));
            }
        });
        std::this_thread::sleep_for(after);
        auto set = std::chrono::steady_clock::now();
        cancelled = true;
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - set).count());
    }
}

void stop_cases(benchmark::internal::Benchmark* b) {
    for (int family : {VALID, STRUCT_COMMENTS, STRUCT_STRUCT, DECLARATIONS, NESTED_IFS})
        for (int kib : {32, 256, 1024}) b->Args({family, kib << 10, 5});
    // Later steps of a long valid run: the walks, the layout, the parse and comparison of the output.
    for (int after : {100, 250, 400}) b->Args({VALID, 1 << 20, after});
    b->ArgNames({"family", "bytes", "after_ms"})->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_StopsOnceCancelled<false>)->Name("BM_AnalysisStopsOnceCancelled")->Apply(stop_cases);
BENCHMARK(BM_StopsOnceCancelled<true>)->Name("BM_FormattingStopsOnceCancelled")->Apply(stop_cases);

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* flag = "--write-script=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            std::ofstream(argv[i] + std::strlen(flag), std::ios::binary) << script();
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
