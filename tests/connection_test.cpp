// The message loop over a pair of pipes, with handlers that wait on the blocking pool, and the
// server's methods bound to it.
#include "lsp/server/connection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gate.hpp"
#include "lsp/server/backend.hpp"
#include "lsp/server/blocking.hpp"
#include "lsp/server/methods.hpp"
#include "platform/jsonrpc.hpp"

namespace olvex::lsp {
namespace {

using olvex::testing::Gate;

// A loop over two pipes; the test writes the client's frames and reads what the loop wrote.
class LoopOverPipes {
public:
    LoopOverPipes() {
        if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) std::abort();
        connection_.emplace(io_, in_[0], out_[1]);
        connection_->on_request("initialize", [](Json) -> asio::awaitable<RequestResult> { co_return Json::object(); });
        // Waits on the pool for a read that only the test ends.
        connection_->on_request("slow", [this](Json) -> asio::awaitable<RequestResult> {
            auto waiting = run_blocking(pool_.get_executor(), [this] {
                gate_.pass();
                return 0;
            });
            co_await std::move(waiting);
            co_return Json("done");
        });
    }
    ~LoopOverPipes() {
        gate_.open();
        pool_.join();
        io_.stop();
        if (loop_.joinable()) loop_.join();
        for (int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0) ::close(fd);
    }

    void start() {
        asio::co_spawn(io_, connection_->run(), [this](std::exception_ptr) { ended_ = true; });
        loop_ = std::thread([this] { io_.run(); });
    }
    void send(const Json& message) {
        std::string frame = jsonrpc::encode_frame(message);
        ASSERT_EQ(::write(in_[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    void request(int id, const char* method) { send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}); }
    // Whether the loop ended; a guard against a loop that never ends, not a speed check.
    bool loop_ends() {
        for (int i = 0; i < 600 && !ended_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ended_;
    }
    // The ids of what the loop wrote, read until `id` has come (or, without one, until
    // nothing more is there); a guard of a minute against a loop that never answers.
    std::vector<Json> answered_ids(std::optional<int> id = std::nullopt) {
        char buf[65536];
        for (;;) {
            while (auto ev = frames_.next()) {
                ids_.push_back(Json::parse(ev->body).value("id", Json()));
                if (id && ids_.back() == *id) return ids_;
            }
            pollfd p{out_[0], POLLIN, 0};
            if (::poll(&p, 1, id ? 60000 : 0) <= 0) return ids_;
            ssize_t n = ::read(out_[0], buf, sizeof buf);
            if (n <= 0) return ids_;
            frames_.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }

    Connection& connection() { return *connection_; }

    Gate gate_;

private:
    asio::io_context io_;
    asio::thread_pool pool_{4};
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::optional<Connection> connection_;
    std::thread loop_;
    std::atomic<bool> ended_{false};
    jsonrpc::FrameReader frames_;
    std::vector<Json> ids_;
};

TEST(Connection, ExitDoesNotWaitForBlockingWork) {
    // One request waiting, and the four places all taken: exit is still read and ends the loop.
    for (int waiting : {1, 4}) {
        SCOPED_TRACE(waiting);
        LoopOverPipes loop;
        loop.start();
        loop.request(1, "initialize");
        loop.answered_ids(1);
        for (int id = 2; id < 2 + waiting; ++id) loop.request(id, "slow");
        ASSERT_TRUE(loop.gate_.await_entered(waiting));
        loop.send({{"jsonrpc", "2.0"}, {"method", "exit"}});
        EXPECT_TRUE(loop.loop_ends());
        // The waiting requests are dropped without an answer.
        EXPECT_EQ(loop.answered_ids(), std::vector<Json>{1});
    }
}

TEST(Connection, ALargeAnswerIsWrittenOffTheLoop) {
    Gate gate;
    asio::thread_pool pool(1);
    auto backend = std::make_shared<Backend>(nullptr, pool.get_executor());
    // An outline of some hundreds of KiB as JSON.
    std::string outline;
    for (int i = 0; i < 3000; ++i) outline += "kprobe:f" + std::to_string(i) + " { }\n";
    const std::string large = "file:///tmp/large.bt", small = "file:///tmp/small.bt";
    backend->documents->lock()->docs[large] = DocumentSnapshot::analyze(outline, 1).first;
    backend->documents->lock()->docs[small] = DocumentSnapshot::analyze("BEGIN { printf(\"hi\"); }\n", 1).first;

    LoopOverPipes loop;
    bind_methods(loop.connection(), backend);
    loop.start();
    loop.send(
        {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", Json::object()}}}});
    ASSERT_EQ(loop.answered_ids(1), std::vector<Json>{1});
    asio::post(pool, [&] { gate.pass(); });  // the pool is held until the hover is answered
    ASSERT_TRUE(gate.await_entered(1));
    loop.send({{"jsonrpc", "2.0"},
               {"id", 2},
               {"method", "textDocument/documentSymbol"},
               {"params", {{"textDocument", {{"uri", large}}}}}});
    loop.send({{"jsonrpc", "2.0"},
               {"id", 3},
               {"method", "textDocument/hover"},
               {"params", {{"textDocument", {{"uri", small}}}, {"position", {{"line", 0}, {"character", 9}}}}}});
    EXPECT_EQ(loop.answered_ids(3), (std::vector<Json>{1, 3})) << "the hover waited for the outline's text";
    gate.open();
    EXPECT_EQ(loop.answered_ids(2), (std::vector<Json>{1, 3, 2}));
}

}  // namespace
}  // namespace olvex::lsp
