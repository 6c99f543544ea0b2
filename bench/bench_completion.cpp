// Completion on a ~1 MiB script, probe target completion over the compiled-in tracepoint
// list plus a machine's worth of kernel candidates (target: each under 10 ms), and a whole
// completion request round trip through the built `olvex lsp`.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lsp/completion.hpp"
#include "lsp/probes.hpp"
#include "lsp/snapshot.hpp"
#include "lsp/tracepoint_catalog.hpp"
#include "lsp_process.hpp"
#include "platform/jsonrpc.hpp"
#include "script_builder.hpp"

namespace {

using namespace olvex;
using namespace olvex::lsp;

const SnapshotPtr& large_snapshot() {
    static const SnapshotPtr s = DocumentSnapshot::analyze(bench::varied_script(1 << 20), 1).first;
    return s;
}

// The end of the script, and the end of the last action's first line (inside a block, where
// the symbols of the whole script are visible).
void BM_CompleteAtEnd(benchmark::State& state) {
    const DocumentSnapshot& s = *large_snapshot();
    protocol::Position end = s.line_index.position_for_offset(*s.text, s.text->size());
    size_t items = 0;
    for (auto _ : state) {
        auto list = completion::complete(s, end, {}, false);
        items = list.items.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_CompleteAtEnd)->Unit(benchmark::kMillisecond);

void BM_CompleteInsideLastAction(benchmark::State& state) {
    const DocumentSnapshot& s = *large_snapshot();
    size_t at = s.text->rfind("{ print(") + 2;
    protocol::Position p = s.line_index.position_for_offset(*s.text, at);
    size_t items = 0;
    for (auto _ : state) {
        auto list = completion::complete(s, p, {}, false);
        items = list.items.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_CompleteInsideLastAction)->Unit(benchmark::kMillisecond);

// Kernel candidates as the cache holds them: every listed tracepoint again (so duplicates
// are dropped) and kernel functions up to 50,000 entries.
const std::vector<probes::TargetCandidate>& kernel_candidates() {
    static const std::vector<probes::TargetCandidate> c = [] {
        std::vector<probes::TargetCandidate> out;
        for (std::string_view line : tracepoint_catalog::targets())
            out.push_back({"tracepoint:" + std::string(line), "kernel tracepoint", probes::TargetSource::Kernel});
        for (size_t i = 0; out.size() < 50000; ++i)
            out.push_back({"kprobe:vfs_fn_" + std::to_string(i), "kernel function", probes::TargetSource::Kernel});
        return out;
    }();
    return c;
}

// What the handler does for a target request once the kernel list is cached (sorted, and
// shared): gather the portable and static candidates, then search the kernel list, merge,
// deduplicate, sort and cap.
void target_completion(benchmark::State& state, std::string_view provider, std::string_view prefix) {
    protocol::Range range{{0, 11}, {0, 11}};
    static const probes::SortedTargets kernel(kernel_candidates());
    size_t items = 0;
    for (auto _ : state) {
        std::vector<probes::TargetCandidate> fixed;
        if (provider == "tracepoint") fixed = probes::portable_candidates(prefix);
        for (auto& c : probes::static_candidates()) fixed.push_back(std::move(c));
        auto list = probes::target_completions(provider, prefix, range, {}, kernel, fixed);
        items = list.items.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_TargetCompletionTracepointAll(benchmark::State& state) { target_completion(state, "tracepoint", ""); }
BENCHMARK(BM_TargetCompletionTracepointAll)->Unit(benchmark::kMillisecond);

void BM_TargetCompletionKprobePrefix(benchmark::State& state) { target_completion(state, "kprobe", "vfs_fn_1"); }
BENCHMARK(BM_TargetCompletionKprobePrefix)->Unit(benchmark::kMillisecond);

// textDocument/completion inside the last action of the ~1 MiB script, framing, JSON and
// pipes included (untrusted, so the kernel is not read).
void BM_CompletionRoundTrip(benchmark::State& state) {
    bench::LspProcess server;
    const std::string uri = "file:///tmp/olvex-bench/large.bt";
    const DocumentSnapshot& s = *large_snapshot();
    if (server
            .call("initialize",
                  {{"capabilities", nlohmann::json::object()}, {"initializationOptions", {{"trusted", false}}}})
            .is_null()) {
        state.SkipWithError("olvex lsp did not answer");
        return;
    }
    server.notify("initialized", nlohmann::json::object());
    server.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", uri}, {"languageId", "bpftrace"}, {"version", 1}, {"text", *s.text}}}});
    protocol::Position p = s.line_index.position_for_offset(*s.text, s.text->rfind("{ print(") + 2);
    nlohmann::json params{{"textDocument", {{"uri", uri}}},
                          {"position", {{"line", p.line}, {"character", p.character}}}};
    size_t items = 0;
    for (auto _ : state) {
        nlohmann::json r = server.call("textDocument/completion", params);
        if (!r.contains("result")) {
            state.SkipWithError("no completion result");
            break;
        }
        items = r["result"]["items"].size();
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_CompletionRoundTrip)->Unit(benchmark::kMillisecond);

// textDocument/completion of a kernel target through the built `olvex lsp`, trusted, with a
// fake tracing tree of 50,000 kernel functions (and the listed tracepoints) under
// OLVEX_SYSTEM_ROOT. The first request loads the kernel list; the timed ones are served
// from the cache.
void trusted_target_round_trip(benchmark::State& state, const std::string& line) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "olvex-bench-tracing";
    {
        std::filesystem::create_directories(root / "sys/kernel/tracing");
        std::ofstream functions(root / "sys/kernel/tracing/available_filter_functions");
        for (int i = 0; i < 50000; ++i) functions << "vfs_fn_" << i << "\n";
        for (std::string_view tp : tracepoint_catalog::targets()) {
            std::string entry(tp);
            size_t colon = entry.find(':');
            auto dir = root / "sys/kernel/tracing/events" / entry.substr(0, colon) / entry.substr(colon + 1);
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "format") << "\tfield:int x;\n";
        }
    }
    ::setenv("OLVEX_SYSTEM_ROOT", root.c_str(), 1);
    bench::LspProcess server;
    ::unsetenv("OLVEX_SYSTEM_ROOT");
    const std::string uri = "file:///tmp/olvex-bench/probe.bt";
    if (server.call("initialize", {{"capabilities", nlohmann::json::object()}}).is_null()) {
        state.SkipWithError("olvex lsp did not answer");
        return;
    }
    server.notify("initialized", nlohmann::json::object());
    server.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", uri}, {"languageId", "bpftrace"}, {"version", 1}, {"text", line}}}});
    nlohmann::json params{{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", line.size()}}}};
    size_t items = server.call("textDocument/completion", params)["result"]["items"].size();
    for (auto _ : state) {
        nlohmann::json r = server.call("textDocument/completion", params);
        if (!r.contains("result")) {
            state.SkipWithError("no completion result");
            break;
        }
        items = r["result"]["items"].size();
    }
    state.counters["items"] = static_cast<double>(items);
    std::filesystem::remove_all(root);
}

void BM_TrustedKprobeRoundTrip(benchmark::State& state) { trusted_target_round_trip(state, "kprobe:"); }
BENCHMARK(BM_TrustedKprobeRoundTrip)->Unit(benchmark::kMillisecond);

void BM_TrustedHardwareRoundTrip(benchmark::State& state) { trusted_target_round_trip(state, "hardware:"); }
BENCHMARK(BM_TrustedHardwareRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
