// The scheduler on its own, with a pool the test drives by hand: which work stops which, and
// what a request waits for.
#include "lsp/server/scheduler.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olvex::lsp {
namespace {

struct Harness {
    asio::io_context loop;
    asio::io_context pool;  // runs only when the test says so
    Scheduler scheduler{pool.get_executor()};

    void run_loop() {
        loop.restart();
        loop.poll();
    }
    void run_pool() {
        pool.restart();
        pool.poll();
        run_loop();
    }
    // Starts a request's wait; the flag turns true once it returns.
    std::shared_ptr<bool> ready(const std::string& uri, Reads reads, Scheduler::Joined joined = nullptr) {
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(
            loop,
            [this, uri, reads, joined, done]() -> asio::awaitable<void> {
                co_await scheduler.ready(uri, reads, joined);
                *done = true;
            },
            asio::detached);
        run_loop();
        return done;
    }
};

Scheduler::Change change(int32_t version, bool may_import = false) { return {version, false, may_import, true}; }

TEST(Scheduler, ANewGenerationStopsTheOlderAnalysisAndTheFormattings) {
    Harness h;
    auto formatting = h.scheduler.format("a");
    auto first = h.scheduler.analyse("a", change(1));
    EXPECT_TRUE(formatting.stopped());
    EXPECT_FALSE(first.stopped());
    auto other = h.scheduler.analyse("b", change(1));
    auto second = h.scheduler.analyse("a", change(2));
    EXPECT_TRUE(first.stopped());
    EXPECT_FALSE(other.stopped());  // another document's generation is its own
    ASSERT_NE(h.scheduler.pending("a"), nullptr);
    EXPECT_EQ(h.scheduler.pending("a")->version, 2);
    EXPECT_FALSE(h.scheduler.finish(first));  // superseded: its outcome is not kept
    auto finished = h.scheduler.finish(second);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->version, 2);
    EXPECT_EQ(h.scheduler.pending("a"), nullptr);
    EXPECT_FALSE(h.scheduler.finish(second));  // once
}

TEST(Scheduler, ACloseOrALostChangeStopsWhatRuns) {
    Harness h;
    auto analysis = h.scheduler.analyse("a", change(1));
    auto formatting = h.scheduler.format("a");
    EXPECT_TRUE(h.scheduler.lose_change("a"));
    EXPECT_TRUE(formatting.stopped());
    EXPECT_FALSE(analysis.stopped());
    EXPECT_FALSE(h.scheduler.pending("a")->after_lost_change);  // storing it does not catch up
    EXPECT_FALSE(h.scheduler.lose_change("b"));

    h.scheduler.close("a");
    EXPECT_TRUE(analysis.stopped());
    EXPECT_EQ(h.scheduler.pending("a"), nullptr);
    EXPECT_FALSE(h.scheduler.finish(analysis));
    // A formatting goes on over a close: its document's text is the one it was asked for.
    auto later = h.scheduler.format("a");
    h.scheduler.close("a");
    EXPECT_FALSE(later.stopped());
}

TEST(Scheduler, PoolWorkSeesItsStopFlag) {
    Harness h;
    std::optional<Scheduler::Ticket> analysis(h.scheduler.analyse("a", change(1)));
    std::optional<Result<bool>> outcome;
    asio::co_spawn(
        h.loop,
        [&]() -> asio::awaitable<void> {
            outcome = co_await h.scheduler.run(*analysis, [](const std::atomic<bool>* stop) { return stop->load(); });
        },
        asio::detached);
    h.run_loop();
    EXPECT_FALSE(outcome);  // the pool has not run yet
    auto newer = h.scheduler.analyse("a", change(2));
    h.run_pool();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE(**outcome);  // stopped by the newer generation before it ran
}

TEST(Scheduler, ARequestOnADocumentWaitsForItsOwnAnalysisOnly) {
    Harness h;
    std::optional<Scheduler::Ticket> a(h.scheduler.analyse("a", change(1, true)));
    std::optional<Scheduler::Ticket> b(h.scheduler.analyse("b", change(1)));
    auto on_a = h.ready("a", Reads::Document);
    auto on_b = h.ready("b", Reads::Document);
    auto on_c = h.ready("c", Reads::Document);
    EXPECT_FALSE(*on_a);
    EXPECT_FALSE(*on_b);
    EXPECT_TRUE(*on_c);
    h.scheduler.finish(*a);
    h.run_loop();
    EXPECT_TRUE(*on_a);
    EXPECT_FALSE(*on_b);
    // A ticket that goes unfinished (its handler left by an exception, or was cancelled) ends
    // the wait too.
    b.reset();
    h.run_loop();
    EXPECT_TRUE(*on_b);
}

TEST(Scheduler, ARequestOnAProgramWaitsForTheChangesThatCanTouchIt) {
    struct Case {
        const char* name;
        bool may_import;
        bool joined;
        bool waits;
    };
    const Case cases[] = {
        {"unrelated", false, false, false},
        {"joined through the graph", false, true, true},
        {"its new text may import", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::optional<Scheduler::Ticket> other(h.scheduler.analyse("other", change(1, c.may_import)));
        std::vector<std::string> asked;
        auto done = h.ready("r", Reads::Program, [&](const std::vector<std::string>& others) {
            asked = others;
            return c.joined ? others : std::vector<std::string>{};
        });
        EXPECT_EQ(*done, !c.waits);
        if (!c.may_import) {
            EXPECT_EQ(asked, std::vector<std::string>{"other"});
        }
        // A newer generation of the other document is a change sent after the request.
        auto newer = h.scheduler.analyse("other", change(2, c.may_import));
        h.run_loop();
        EXPECT_TRUE(*done);
        // The same request on a document only waits for its own analysis.
        auto on_document = h.ready("r", Reads::Document, [](const std::vector<std::string>&) {
            ADD_FAILURE() << "a document request asked about other documents";
            return std::vector<std::string>{};
        });
        EXPECT_TRUE(*on_document);
    }
}

TEST(Scheduler, WorkspaceUpdatesTakeTurnsAndProgramRequestsWaitForTheQueuedOnes) {
    Harness h;
    std::vector<int> order;
    auto update = [&](int n) {
        asio::co_spawn(
            h.loop,
            [&, n]() -> asio::awaitable<void> {
                auto ticket = h.scheduler.queue_update();
                co_await h.scheduler.turn(ticket);
                order.push_back(n);
                // The pool's part of the update: the next one waits for it.
                co_await h.scheduler.run([] { return 0; });
                order.push_back(-n);
            },
            asio::detached);
    };
    update(1);
    update(2);
    h.run_loop();
    auto on_program = h.ready("r", Reads::Program);
    auto on_document = h.ready("r", Reads::Document);
    EXPECT_TRUE(*on_document);
    EXPECT_FALSE(*on_program);
    update(3);  // queued after the request: not waited for
    h.run_loop();
    EXPECT_EQ(order, (std::vector<int>{1}));
    h.run_pool();
    h.run_pool();
    EXPECT_TRUE(*on_program);
    h.run_pool();
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
}

}  // namespace
}  // namespace olvex::lsp
