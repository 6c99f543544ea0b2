/*
 * Runs the olvex binary found beside the benchmark as a child process with the argument "lsp", its
 * stdin and stdout on two pipes and its stderr sent to /dev/null. notify writes a frame that has
 * no id. call writes a frame with a fresh id, then reads and feeds bytes into the frame reader
 * until a body arrives that has the same id and no method; every other message is dropped. Both go
 * through send, which loops until the whole frame is written. The object owns the pid and both
 * descriptors, which is why copying is deleted.
 */
#pragma once
// The built `olvex lsp` (next to the benchmark program) as a child process over two pipes, for
// whole-process benchmarks. Requests are answered in order; notifications from the server are
// skipped.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/jsonrpc.hpp"

namespace olvex::bench {

class LspProcess {
public:
    LspProcess() {
        // /proc/self/exe names the running benchmark program, so its directory is where the server
        // binary is looked for.
        const std::string binary = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "olvex").string();
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        // If either pipe fails, the descriptors stay at -1, so send returns false and call returns
        // null.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        pid_ = ::fork();
        // In the child, the O_CLOEXEC pipe ends close on exec, but the dup2 copies on 0 and 1 do
        // not, so the server keeps only those two. _exit(127) is reached only if execl fails.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            // If /dev/null cannot be opened, the child keeps the inherited stderr.
            if (null >= 0) ::dup2(null, 2);
            ::execl(binary.c_str(), binary.c_str(), "lsp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends were closed just above, so read on from_ returns 0 once the child exits
        // and call gets null instead of blocking.
        to_ = in[1];
        from_ = out[0];
    }
    // Closing to_ gives the server end of input. The child is then killed anyway and reaped with
    // waitpid so it does not stay a zombie.
    ~LspProcess() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LspProcess(const LspProcess&) = delete;
    LspProcess& operator=(const LspProcess&) = delete;

    void notify(const std::string& method, nlohmann::json params) {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }
    // The response to a new request; null when the server is gone.
    nlohmann::json call(const std::string& method, nlohmann::json params) {
        // Ids start at 1 and only grow, so an id of -1 standing in for a missing one never matches
        // a request.
        const int id = next_id_++;
        if (!send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}})) return nullptr;
        for (;;) {
            // A single read may bring several frames, so the frames already buffered are drained
            // before reading again.
            while (auto event = frames_.next()) {
                if (event->kind != jsonrpc::FrameEvent::Kind::Body) continue;
                // With exceptions off, invalid JSON gives a discarded value, which fails is_object
                // and is skipped.
                auto m = nlohmann::json::parse(event->body, nullptr, false);
                if (m.is_object() && !m.contains("method") && m.value("id", -1) == id) return m;
            }
            char buf[65536];
            ssize_t n = ::read(from_, buf, sizeof buf);
            // Zero means end of file and a negative value means a read error; either way call
            // returns null.
            if (n <= 0) return nullptr;
            frames_.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }

private:
    bool send(const nlohmann::json& message) {
        if (to_ < 0) return false;
        std::string bytes = jsonrpc::encode_frame(message);
        // write may take only part of the buffer, so the loop resumes from done until every byte
        // is out. A zero or negative result stops it with false.
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int next_id_ = 1;
    jsonrpc::FrameReader frames_;
};

}  // namespace olvex::bench
