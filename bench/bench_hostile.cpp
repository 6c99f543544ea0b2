// Input that once made parsing quadratic, beside valid scripts of the same sizes: formatting
// (which refuses the hostile ones) and the language server's analysis, at 32 KiB to 1 MiB.
// Time per byte should stay flat as the size grows, and a hostile text should be refused within
// ten times the time of the valid one of its size. The server must keep answering while it
// analyses such a text: a hover on another document, sent right after a 1 MiB text is opened,
// is timed beside the same hover with nothing else open.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "config/config.hpp"
#include "format/format.hpp"
#include "lsp/snapshot.hpp"
#include "lsp_process.hpp"
#include "script_builder.hpp"

namespace {

enum Family { VALID, VALID_ONE_LINE, STRINGS_AND_WORDS, DECLARATIONS, UNCLOSED_STRUCT };

std::string repeated(std::string out, std::string_view unit, size_t bytes) {
    while (out.size() < bytes) out += unit;
    return out;
}

std::string text_of(Family family, size_t bytes) {
    switch (family) {
    case VALID: return olvex::bench::varied_script(bytes);
    case VALID_ONE_LINE: return repeated("BEGIN { ", "printf(\"%d %s\\n\", pid, comm); ", bytes) + "}\n";
    case STRINGS_AND_WORDS: return repeated("", "\"a\"a", bytes);
    case DECLARATIONS: return repeated("", "int\n", bytes);
    case UNCLOSED_STRUCT: return repeated("struct S {\n", "int a; char b[4];\n", bytes);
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
    for (int family : {VALID, VALID_ONE_LINE, STRINGS_AND_WORDS, DECLARATIONS, UNCLOSED_STRUCT})
        for (int kib : {32, 64, 128, 256, 1024}) b->Args({family, kib << 10});
    b->ArgNames({"family", "bytes"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Format)->Apply(sizes);
BENCHMARK(BM_Analyze)->Apply(sizes);

// Whole process: the hover alone is timed. Family -1 opens nothing before it.
void BM_HoverRightAfterOpening(benchmark::State& state) {
    const int family = static_cast<int>(state.range(0));
    const std::string text = family < 0 ? std::string() : text_of(static_cast<Family>(family), 1 << 20);
    olvex::bench::LspProcess server;
    if (server.call("initialize", {{"capabilities", nlohmann::json::object()}}).is_null()) {
        state.SkipWithError("olvex lsp did not answer");
        return;
    }
    server.notify("initialized", nlohmann::json::object());
    const std::string other = "file:///tmp/olvex-bench/other.bt";
    server.notify(
        "textDocument/didOpen",
        {{"textDocument",
          {{"uri", other}, {"languageId", "bpftrace"}, {"version", 1}, {"text", "BEGIN { printf(\"hi\"); }\n"}}}});
    const nlohmann::json hover{{"textDocument", {{"uri", other}}}, {"position", {{"line", 0}, {"character", 9}}}};
    int n = 0;
    for (auto _ : state) {
        const std::string uri = "file:///tmp/olvex-bench/big" + std::to_string(n++) + ".bt";
        if (family >= 0)
            server.notify("textDocument/didOpen",
                          {{"textDocument",
                            {{"uri", uri}, {"languageId", "bpftrace"}, {"version", 1}, {"text", text}}}});
        auto start = std::chrono::steady_clock::now();
        nlohmann::json r = server.call("textDocument/hover", hover);
        auto end = std::chrono::steady_clock::now();
        if (!r.contains("result")) {
            state.SkipWithError("no hover result");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (family >= 0) server.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
    }
}
BENCHMARK(BM_HoverRightAfterOpening)
    ->ArgName("family")
    ->Args({-1})
    ->Args({VALID})
    ->Args({STRINGS_AND_WORDS})
    ->Args({DECLARATIONS})
    ->Args({UNCLOSED_STRUCT})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
