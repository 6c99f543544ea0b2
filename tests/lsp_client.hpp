#pragma once
// A small JSON-RPC client for end-to-end tests: starts the built `olvex lsp` with pipes for
// standard input and output (standard error goes to a file), frames and sends messages, and
// reads the server's messages in order. Notifications that arrive while a response is awaited
// are kept and handed out by the next calls, so nothing the server sends is lost.
//
//     LspClient c;
//     c.initialize();
//     c.open("file:///tmp/a.bt", "BEGIN { }");
//     Json diags = c.notification("textDocument/publishDiagnostics");
//     Json hover = c.call("textDocument/hover", {...});
//
// A read that sees nothing for a long time fails the test instead of hanging it; this is a
// guard against a dead server, not a speed check.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/jsonrpc.hpp"

namespace olvex::testing {

using Json = nlohmann::json;

class LspClient {
public:
    struct Options {
        std::vector<std::string> args{"lsp"};
        std::optional<std::filesystem::path> cwd;
        // Standard input from this file instead of a pipe (nothing can be sent then).
        std::optional<std::filesystem::path> stdin_file;
    };

    LspClient() : LspClient(Options{}) {}

    explicit LspClient(Options options) {
        stderr_path_ = std::filesystem::temp_directory_path() /
                       ("olvex_lsp_stderr_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (!options.stdin_file && ::pipe2(in, O_CLOEXEC) != 0) std::abort();
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (options.stdin_file) {
                int fd = ::open(options.stdin_file->c_str(), O_RDONLY);
                ::dup2(fd, 0);
            } else {
                ::dup2(in[0], 0);
            }
            ::dup2(out[1], 1);
            int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(127);
            std::vector<char*> argv;
            std::string binary = OLVEX_BINARY;
            argv.push_back(binary.data());
            for (auto& a : options.args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        if (!options.stdin_file) {
            ::close(in[0]);
            to_server_ = in[1];
        }
        ::close(out[1]);
        from_server_ = out[0];
    }

    ~LspClient() {
        close_input();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (from_server_ >= 0) ::close(from_server_);
        std::error_code ec;
        std::filesystem::remove(stderr_path_, ec);
    }

    LspClient(const LspClient&) = delete;
    LspClient& operator=(const LspClient&) = delete;

    // Raw bytes, exactly as given.
    void send_raw(std::string_view bytes) {
        remember_documents(bytes);
        while (!bytes.empty()) {
            ssize_t n = ::write(to_server_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << "server stopped reading";
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    static std::string frame(const Json& message) { return jsonrpc::encode_frame(message); }

    void send(const Json& message) { send_raw(frame(message)); }

    static Json request_message(int id, std::string_view method, Json params) {
        Json m{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) m["params"] = std::move(params);
        return m;
    }
    static Json notification_message(std::string_view method, Json params) {
        Json m{{"jsonrpc", "2.0"}, {"method", method}};
        if (!params.is_null()) m["params"] = std::move(params);
        return m;
    }

    int request(std::string_view method, Json params = nullptr) {
        int id = next_id_++;
        send(request_message(id, method, std::move(params)));
        return id;
    }
    void notify(std::string_view method, Json params = nullptr) {
        send(notification_message(method, std::move(params)));
    }

    // Sends a request and returns the whole response message (with "result" or "error").
    Json call(std::string_view method, Json params = nullptr) { return response(request(method, std::move(params))); }
    // The "result" of a request that must succeed.
    Json result(std::string_view method, Json params = nullptr) {
        Json r = call(method, std::move(params));
        EXPECT_TRUE(r.contains("result")) << r.dump();
        return r.value("result", Json());
    }

    // The next message from the server, or nothing at the end of its output.
    std::optional<Json> next() {
        if (!pending_.empty()) {
            Json m = std::move(pending_.front());
            pending_.pop_front();
            return m;
        }
        return read_message();
    }

    // Reads until the response to `id`; the messages met before it stay queued for next().
    Json response(int id) {
        for (size_t i = 0; i < pending_.size(); ++i) {
            if (is_response(pending_[i], id)) {
                Json m = std::move(pending_[i]);
                pending_.erase(pending_.begin() + static_cast<long>(i));
                return m;
            }
        }
        for (;;) {
            auto m = read_message();
            if (!m) {
                ADD_FAILURE() << "no response to request " << id;
                return nullptr;
            }
            if (is_response(*m, id)) return *m;
            pending_.push_back(std::move(*m));
        }
    }

    // The params of the next notification `method`; other messages before it stay queued.
    Json notification(std::string_view method) {
        for (size_t i = 0; i < pending_.size(); ++i) {
            if (pending_[i].value("method", "") == method) {
                Json m = std::move(pending_[i]);
                pending_.erase(pending_.begin() + static_cast<long>(i));
                return m["params"];
            }
        }
        for (;;) {
            auto m = read_message();
            if (!m) {
                ADD_FAILURE() << "no " << method << " notification";
                return nullptr;
            }
            if (m->value("method", "") == method) return (*m)["params"];
            pending_.push_back(std::move(*m));
        }
    }

    // Everything the server has sent before the answers to fresh requests (a barrier: the
    // messages in progress before them have all finished their sends by then). One request on
    // every document named in what was sent, each answered once the analyses of the versions
    // sent before it have ended and published; and one on a program, answered once the
    // workspace updates sent before it have ended.
    std::vector<Json> drain() {
        std::vector<int> ids;
        for (const auto& uri : documents_)
            ids.push_back(request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}}));
        int id = request("textDocument/references",
                         {{"textDocument", {{"uri", "file:///olvex-barrier/never-opened.bt"}}},
                          {"position", {{"line", 0}, {"character", 0}}},
                          {"context", {{"includeDeclaration", true}}}});
        for (int each : ids) response(each);
        Json barrier = response(id);
        EXPECT_EQ(barrier["result"], Json::array()) << barrier.dump();
        std::vector<Json> out(pending_.begin(), pending_.end());
        pending_.clear();
        return out;
    }

    // initialize with the given parameters, then initialized; returns the initialize result.
    Json initialize(Json params = Json{{"capabilities", Json::object()}}) {
        Json r = result("initialize", std::move(params));
        notify("initialized", Json::object());
        Json log = notification("window/logMessage");
        EXPECT_EQ(log, (Json{{"type", 3}, {"message", "olvex server initialized"}}));
        return r;
    }

    void open(const std::string& uri, const std::string& text, int version = 0) {
        notify("textDocument/didOpen",
               {{"textDocument", {{"uri", uri}, {"languageId", "bpftrace"}, {"version", version}, {"text", text}}}});
    }
    void change(const std::string& uri, int version, const std::string& text) {
        notify("textDocument/didChange",
               {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {{{"text", text}}}}});
    }

    void close_input() {
        if (to_server_ >= 0) {
            ::close(to_server_);
            to_server_ = -1;
        }
    }

    // Closes standard input if still open, reads the rest of the output, and returns the exit
    // status (-1 when the server died of a signal).
    int wait_exit(std::vector<Json>* rest = nullptr) {
        close_input();
        while (auto m = read_message()) {
            if (rest) rest->push_back(std::move(*m));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string stderr_text() const {
        std::ifstream in(stderr_path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    // Every "uri" member of the messages sent, for drain().
    void remember_documents(std::string_view bytes) {
        constexpr std::string_view KEY = "\"uri\":\"";
        for (size_t at = bytes.find(KEY); at != std::string_view::npos; at = bytes.find(KEY, at)) {
            at += KEY.size();
            const size_t end = bytes.find('"', at);
            if (end == std::string_view::npos) break;
            documents_.insert(std::string(bytes.substr(at, end - at)));
        }
    }
    std::set<std::string> documents_;

    static int& counter() {
        static int n = 0;
        return n;
    }

    static bool is_response(const Json& m, int id) {
        return !m.contains("method") && m.contains("id") && m["id"] == id;
    }

    std::optional<Json> read_message() {
        for (;;) {
            while (auto ev = frames_.next()) {
                if (ev->kind != jsonrpc::FrameEvent::Kind::Body) {
                    ADD_FAILURE() << "server sent a bad frame: " << ev->reason;
                    continue;
                }
                Json m = Json::parse(ev->body, nullptr, false);
                if (m.is_discarded()) {
                    ADD_FAILURE() << "server sent a body that is not JSON: " << ev->body;
                    continue;
                }
                return m;
            }
            if (eof_) return std::nullopt;
            pollfd p{from_server_, POLLIN, 0};
            int ready = ::poll(&p, 1, 60000);
            if (ready == 0) {
                ADD_FAILURE() << "the server sent nothing for a minute";
                eof_ = true;
                return std::nullopt;
            }
            if (ready < 0 && errno == EINTR) continue;
            char buf[65536];
            ssize_t n = ::read(from_server_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            frames_.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }

    pid_t pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    bool eof_ = false;
    bool exited_ = false;
    int next_id_ = 1;
    std::filesystem::path stderr_path_;
    jsonrpc::FrameReader frames_;
    std::deque<Json> pending_;
};

}  // namespace olvex::testing
