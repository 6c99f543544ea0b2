// The analysis that a didChange of a ~1 MiB script costs inside the server, as the baseline of
// bench/lsp_bench.py, which times the same text through the whole `olvex lsp` process.
// `bench_lsp --write-script=PATH` writes that text and exits.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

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
