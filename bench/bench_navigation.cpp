// Whole-process benchmark of cross-file navigation and rename: the built `olvex lsp` (next to
// this program) serves a generated workspace of 1,000 scripts joined into one program, each
// using the map @shared. Each iteration is one request and its answer over the pipes; the
// single-document figures are the same requests on a script that forms a program of its own.
// Target: references and rename across the program under 50 ms.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/jsonrpc.hpp"

namespace {

using Json = nlohmann::json;
namespace stdfs = std::filesystem;

constexpr int kScripts = 1000;

std::filesystem::path server_binary() { return stdfs::read_symlink("/proc/self/exe").parent_path() / "olvex"; }

// The server process over two pipes; requests are answered in order, notifications skipped.
class Server {
public:
    Server() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string binary = server_binary().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(binary.c_str(), binary.c_str(), "lsp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Server() {
        ::close(to_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(from_);
    }

    void notify(const std::string& method, Json params) {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }
    Json call(const std::string& method, Json params) {
        const int id = next_id_++;
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        for (;;) {
            Json m = read();
            if (!m.contains("method") && m.value("id", -1) == id) return m;
        }
    }

private:
    void send(const Json& message) {
        std::string bytes = olvex::jsonrpc::encode_frame(message);
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("server stopped reading");
            done += static_cast<size_t>(n);
        }
    }
    Json read() {
        for (;;) {
            if (auto event = frames_.next()) {
                if (event->kind == olvex::jsonrpc::FrameEvent::Kind::Body) return Json::parse(event->body);
                continue;
            }
            char buf[65536];
            ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("server ended");
            frames_.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int next_id_ = 1;
    olvex::jsonrpc::FrameReader frames_;
};

// A script of a few probes around a use of @shared: the line of the use, then some traffic.
std::string library_script(int i) {
    std::string n = std::to_string(i);
    return "kprobe:vfs_read" + n + " { @shared[pid] = count(); @local" + n + " = nsecs; $t = @local" + n + "; }\n"
           "tracepoint:syscalls:sys_enter_openat" + n + " /pid == $1/ { printf(\"%s %d\\n\", comm, pid); }\n"
           "interval:s:" + std::to_string(1 + i % 10) + " { print(@shared); clear(@local" + n + "); }\n";
}

struct Fixture {
    stdfs::path root;
    std::unique_ptr<Server> server;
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
        for (int i = 1; i < kScripts; ++i) std::ofstream(root / "lib" / ("s" + std::to_string(i) + ".bt")) << library_script(i);
        const std::string solo_text = library_script(0);
        std::ofstream(root / "solo.bt") << solo_text;

        main_uri = "file://" + (root / "main.bt").string();
        solo_uri = "file://" + (root / "solo.bt").string();
        server = std::make_unique<Server>();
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

}  // namespace

BENCHMARK_MAIN();
