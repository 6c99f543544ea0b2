// Whole-process benchmark of cross-file navigation and rename: the built `olvex lsp` (next to
// this program) serves a generated workspace of 1,000 scripts joined into one program, each
// using the map @shared. Each iteration is one request and its answer over the pipes; the
// single-document figures are the same requests on a script that forms a program of its own.
// Target: references and rename across the program under 50 ms.
// Then references, highlights and rename of a scratch variable used 8,000, 32,000 and 128,000
// times on one line of a script that stands alone: the time should grow with the uses, not with
// their square (32,000 well under 2 s).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lsp_process.hpp"

namespace {

using Json = nlohmann::json;
namespace stdfs = std::filesystem;

constexpr int SCRIPTS = 1000;

// A script of a few probes around a use of @shared: the line of the use, then some traffic.
std::string library_script(int i) {
    std::string n = std::to_string(i);
    return "kprobe:vfs_read" + n + " { @shared[pid] = count(); @local" + n + " = nsecs; $t = @local" + n +
           "; }\n"
           "tracepoint:syscalls:sys_enter_openat" +
           n +
           " /pid == $1/ { printf(\"%s %d\\n\", comm, pid); }\n"
           "interval:s:" +
           std::to_string(1 + i % 10) + " { print(@shared); clear(@local" + n + "); }\n";
}

struct Fixture {
    stdfs::path root;
    std::unique_ptr<olvex::bench::LspProcess> server;
    std::string main_uri, solo_uri;

    Fixture() {
        std::string templ = (stdfs::temp_directory_path() / "olvex-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root = stdfs::canonical(templ);
        stdfs::create_directories(root / "lib");
        // main.bt imports the directory of the other 999 scripts; the use of @shared is the
        // first token of its probe's action, at line 1, column 19.
        const std::string main_text = "import \"lib\";\nkprobe:vfs_write { @shared[tid] = count(); }\n";
        std::ofstream(root / "main.bt") << main_text;
        for (int i = 1; i < SCRIPTS; ++i)
            std::ofstream(root / "lib" / ("s" + std::to_string(i) + ".bt")) << library_script(i);
        const std::string solo_text = library_script(0);
        std::ofstream(root / "solo.bt") << solo_text;

        main_uri = "file://" + (root / "main.bt").string();
        solo_uri = "file://" + (root / "solo.bt").string();
        server = std::make_unique<olvex::bench::LspProcess>();
        server->call("initialize", {{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}}},
                                    {"workspaceFolders", {{{"uri", "file://" + root.string()}, {"name", "bench"}}}}});
        server->notify("initialized", Json::object());
        open(main_uri, main_text);
        open(solo_uri, solo_text);
    }
    ~Fixture() {
        server.reset();
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    void open(const std::string& uri, const std::string& text) {
        server->notify("textDocument/didOpen",
                       {{"textDocument", {{"uri", uri}, {"languageId", "bpftrace"}, {"version", 1}, {"text", text}}}});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Json at_shared(const std::string& uri, bool in_main) {
    // In main.bt the use is on line 1; in solo.bt on line 0 after "kprobe:vfs_read0 { ".
    Json position = in_main ? Json{{"line", 1}, {"character", 20}} : Json{{"line", 0}, {"character", 21}};
    return {{"textDocument", {{"uri", uri}}}, {"position", position}};
}

void run(benchmark::State& state, const std::string& method, bool in_main) {
    Fixture& f = fixture();
    Json params = at_shared(in_main ? f.main_uri : f.solo_uri, in_main);
    if (method == "textDocument/references") params["context"] = {{"includeDeclaration", true}};
    if (method == "textDocument/rename") params["newName"] = "renamed";
    size_t answered = 0;
    for (auto _ : state) {
        Json answer = f.server->call(method, params);
        const Json& result = answer.at("result");
        answered = method == "textDocument/rename" ? result.at("documentChanges").size() : result.size();
    }
    // Scripts with edits (rename) or locations (references) in the last answer.
    state.counters["answered"] = static_cast<double>(answered);
}

void BM_ReferencesProgram(benchmark::State& s) { run(s, "textDocument/references", true); }
void BM_ReferencesSingleDocument(benchmark::State& s) { run(s, "textDocument/references", false); }
void BM_RenameProgram(benchmark::State& s) { run(s, "textDocument/rename", true); }
void BM_RenameSingleDocument(benchmark::State& s) { run(s, "textDocument/rename", false); }
void BM_DefinitionProgram(benchmark::State& s) { run(s, "textDocument/definition", true); }

BENCHMARK(BM_ReferencesProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencesSingleDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameSingleDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionProgram)->Unit(benchmark::kMillisecond);

// A server holding one script whose first line is "BEGIN { $x = 1; $x++; $x++; ... }" with
// `uses` occurrences of $x.
struct OneLine {
    olvex::bench::LspProcess server;
    std::string uri;

    explicit OneLine(int uses) : uri("file:///tmp/olvex-bench/one-line-" + std::to_string(uses) + ".bt") {
        std::string text = "BEGIN { $x = 1;";
        text.reserve(static_cast<size_t>(uses) * 6 + 16);
        for (int i = 1; i < uses; ++i) text += " $x++;";
        text += " }\n";
        server.call("initialize",
                    {{"capabilities", {{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}}}});
        server.notify("initialized", Json::object());
        server.notify("textDocument/didOpen",
                      {{"textDocument", {{"uri", uri}, {"languageId", "bpftrace"}, {"version", 1}, {"text", text}}}});
        // Answered once the script is analysed, so the timed requests find it ready.
        server.call("textDocument/hover",
                    {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 0}}}});
    }
};

OneLine& one_line(int uses) {
    static std::map<int, std::unique_ptr<OneLine>> servers;
    auto& slot = servers[uses];
    if (!slot) slot = std::make_unique<OneLine>(uses);
    return *slot;
}

void run_one_line(benchmark::State& state, const std::string& method) {
    const int uses = static_cast<int>(state.range(0));
    OneLine& f = one_line(uses);
    // On the first $x.
    Json params = {{"textDocument", {{"uri", f.uri}}}, {"position", {{"line", 0}, {"character", 9}}}};
    if (method == "textDocument/references") params["context"] = {{"includeDeclaration", true}};
    if (method == "textDocument/rename") params["newName"] = "y";
    auto uses_in = [&](const Json& answer) {
        const Json& result = answer.at("result");
        return method == "textDocument/rename" ? result.at("documentChanges").at(0).at("edits").size() : result.size();
    };
    // Once untimed: the first large answer also grows both processes' heaps.
    size_t answered = uses_in(f.server.call(method, params));
    for (auto _ : state) answered = uses_in(f.server.call(method, params));
    if (answered != static_cast<size_t>(uses)) state.SkipWithError("the answer does not hold every use");
    state.counters["uses"] = static_cast<double>(answered);
}

void BM_OneLineReferences(benchmark::State& s) { run_one_line(s, "textDocument/references"); }
void BM_OneLineHighlights(benchmark::State& s) { run_one_line(s, "textDocument/documentHighlight"); }
void BM_OneLineRename(benchmark::State& s) { run_one_line(s, "textDocument/rename"); }

// Each time is one request and its whole answer, read and parsed by this client; at least two
// seconds of them (wall time: the server's work is not this process's CPU time).
void uses_on_one_line(benchmark::internal::Benchmark* b) {
    b->Arg(8000)->Arg(32000)->Arg(128000)->MinTime(2)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_OneLineReferences)->Apply(uses_on_one_line);
BENCHMARK(BM_OneLineHighlights)->Apply(uses_on_one_line);
BENCHMARK(BM_OneLineRename)->Apply(uses_on_one_line);

}  // namespace

BENCHMARK_MAIN();
