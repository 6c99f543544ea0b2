// What the server object does with the snapshots it lets go, which analyses a request on a
// program waits for, and what its work on the pool may touch.
#include "lsp/server/backend.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gate.hpp"
#include "platform/uri.hpp"
#include "temp_tree.hpp"

namespace olvex::lsp {
namespace {

TEST(BackendRelease, LastReferenceOfALargeSnapshotIsDroppedOnThePool) {
    asio::thread_pool pool(1);
    olvex::testing::Gate gate;
    asio::post(pool, [&] { gate.pass(); });  // the pool is busy until the gate opens
    ASSERT_TRUE(gate.await_entered(1));
    Backend backend(nullptr, pool.get_executor());

    SnapshotPtr large = DocumentSnapshot::analyze(std::string(size_t{2} << 20, ' '), 1).first;
    SnapshotPtr small = DocumentSnapshot::analyze("BEGIN { }", 1).first;
    SnapshotPtr shared = DocumentSnapshot::analyze(std::string(size_t{2} << 20, ' '), 1).first;
    SnapshotPtr other_holder = shared;
    std::weak_ptr<const DocumentSnapshot> large_seen = large, small_seen = small, shared_seen = shared;
    backend.scheduler.release(std::move(large), true);
    backend.scheduler.release(std::move(small), true);
    backend.scheduler.release(std::move(shared), false);
    EXPECT_FALSE(large_seen.expired());   // waiting for the pool
    EXPECT_TRUE(small_seen.expired());    // small: freed at once
    EXPECT_FALSE(shared_seen.expired());  // still held elsewhere
    gate.open();
    pool.join();
    EXPECT_TRUE(large_seen.expired());
    EXPECT_FALSE(shared_seen.expired());
}

// A backend over a scanned workspace of `scripts` (path, text), with `open` of them open.
struct Served {
    olvex::testing::TempTree tree;
    asio::thread_pool pool{1};
    std::shared_ptr<Backend> backend = std::make_shared<Backend>(nullptr, pool.get_executor());

    Served(const std::vector<std::pair<std::string, std::string>>& scripts, const std::vector<std::string>& open) {
        for (const auto& [rel, text] : scripts) tree.write("ws/" + rel, text);
        {
            auto w = backend->workspace->lock();
            w->environment = {};
            w->install(WorkspaceIndex::read_roots({tree.path("ws")}, w->environment, w->limits));
        }
        for (const auto& rel : open) {
            SnapshotPtr snapshot = DocumentSnapshot::analyze(text_of(scripts, rel), 1).first;
            backend->documents->lock()->docs[uri(rel)] = snapshot;
            backend->workspace->lock()->store_open(uri(rel), snapshot);
        }
    }
    ~Served() { pool.join(); }
    std::string uri(const std::string& rel) const { return *olvex::uri::from_file_path(tree.path("ws/" + rel)); }
    static std::string text_of(const std::vector<std::pair<std::string, std::string>>& scripts,
                               const std::string& rel) {
        for (const auto& [r, text] : scripts)
            if (r == rel) return text;
        return {};
    }
};

TEST(BackendWaits, AProgramRequestWaitsForTheDocumentsJoinedToItsFile) {
    Served s({{"main.bt", "import \"lib.bt\";\nBEGIN { @hits = 1; }\n"},
              {"lib.bt", "END { print(@hits); }\n"},
              {"alone.bt", "BEGIN { }\n"},
              {"pair.bt", "import \"alone2.bt\";\n"},
              {"alone2.bt", "BEGIN { }\n"}},
             {});
    const std::string fresh = s.uri("fresh.bt");  // being opened: known to no one yet
    const std::vector<std::string> others = {s.uri("main.bt"), s.uri("lib.bt"), s.uri("alone.bt"), s.uri("pair.bt"),
                                             fresh};
    struct Case {
        const char* from;
        std::vector<std::string> joined;
    };
    const Case cases[] = {
        // lib is imported by main, and main imports: a new script may be what it names.
        {"lib.bt", {s.uri("main.bt"), s.uri("lib.bt"), fresh}},
        // alone imports nothing and nothing imports it: no change elsewhere touches it.
        {"alone.bt", {s.uri("alone.bt")}},
        {"alone2.bt", {s.uri("pair.bt"), fresh}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.backend->joined_programs(s.uri(c.from), others), c.joined) << c.from;
    }
    // Before the first scan a program is its document alone.
    Backend unscanned(nullptr, s.pool.get_executor());
    EXPECT_TRUE(unscanned.joined_programs(s.uri("lib.bt"), others).empty());
}

TEST(BackendRename, ReadsAndParsesOnThePoolWithoutTheStores) {
    Served s({{"main.bt", "import \"lib.bt\";\nBEGIN { @hits = 1; }\n"}, {"lib.bt", "END { print(@hits); }\n"}},
             {"main.bt"});
    s.backend->state->lock()->supports_document_changes = true;
    // The library changed on disk behind the index: the rename reads and analyses it again.
    s.tree.write("ws/lib.bt", "// moved\nEND { print(@hits); }\n");

    olvex::testing::Gate gate;
    asio::post(s.pool, [&] { gate.pass(); });  // the pool waits until the stores are held
    gate.await_entered(1);
    asio::io_context loop;
    std::optional<Result<std::optional<protocol::WorkspaceEdit>>> answer;
    protocol::RenameParams params{{s.uri("main.bt")}, {1, 9}, "calls"};
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            auto renaming = s.backend->rename(params);
            answer.emplace(co_await std::move(renaming));
        },
        asio::detached);
    loop.poll();  // the rename takes its view and goes to the pool
    {
        // A didClose or a change on the loop's thread takes these while the rename runs.
        auto documents = s.backend->documents->lock();
        auto workspace = s.backend->workspace->lock();
        gate.open();
        // A guard against a rename that waits for the stores, not a speed check.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answer && std::chrono::steady_clock::now() < deadline) loop.run_one_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(answer) << "the rename waited for a store";
    }
    loop.run();
    ASSERT_TRUE(answer && *answer && **answer);
    const auto& changes = (**answer)->document_changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].text_document.uri, s.uri("lib.bt"));
    ASSERT_EQ(changes[0].edits.size(), 1u);
    EXPECT_EQ(changes[0].edits[0].range.start.line, 1);  // in the text read again
}

TEST(BackendNavigation, ManyUsesAreGatheredOnThePoolWhileTheLoopAnswersOthers) {
    // One line holding many uses of a local and of a map.
    std::string line = "BEGIN { $x = 1; @m = 1;";
    for (int i = 0; i < 200; ++i) line += " $x; @m;";
    line += " }\n";
    Served s({{"uses.bt", line}, {"other.bt", "BEGIN { printf(\"hi\"); }\n"}}, {"uses.bt", "other.bt"});
    s.backend->state->lock()->supports_document_changes = true;
    const protocol::Position local{0, 9}, map{0, 17};

    using Count = std::function<asio::awaitable<size_t>(Backend&, std::string)>;
    struct Case {
        const char* request;
        Count count;
    };
    const Case cases[] = {
        {"references of a local",
         [local](Backend& b, std::string uri) -> asio::awaitable<size_t> {
             auto finding = b.references({{uri}, local, true});
             auto found = co_await std::move(finding);
             co_return found.size();
         }},
        {"references of a map",
         [map](Backend& b, std::string uri) -> asio::awaitable<size_t> {
             auto finding = b.references({{uri}, map, true});
             auto found = co_await std::move(finding);
             co_return found.size();
         }},
        {"highlights",
         [local](Backend& b, std::string uri) -> asio::awaitable<size_t> {
             auto finding = b.document_highlight({{uri}, local});
             auto found = co_await std::move(finding);
             co_return found.size();
         }},
        {"rename of a local",
         [local](Backend& b, std::string uri) -> asio::awaitable<size_t> {
             auto renaming = b.rename({{uri}, local, "y"});
             auto edit = co_await std::move(renaming);
             co_return edit&&* edit ? (**edit).document_changes.at(0).edits.size() : 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        olvex::testing::Gate gate;
        asio::post(s.pool, [&] { gate.pass(); });  // the pool is held until the hover is answered
        ASSERT_TRUE(gate.await_entered(1));
        asio::io_context loop;
        auto busy = asio::make_work_guard(loop);  // polled with nothing ready, it stays usable
        std::optional<size_t> uses;
        bool hovered = false;
        asio::co_spawn(
            loop,
            [&]() -> asio::awaitable<void> {
                auto counting = c.count(*s.backend, s.uri("uses.bt"));
                uses = co_await std::move(counting);
            },
            asio::detached);
        loop.poll();
        EXPECT_FALSE(uses) << "the uses were gathered on the loop";
        asio::co_spawn(
            loop,
            [&]() -> asio::awaitable<void> {
                auto hovering = s.backend->hover({{s.uri("other.bt")}, {0, 9}});
                co_await std::move(hovering);
                hovered = true;
            },
            asio::detached);
        loop.poll();
        EXPECT_TRUE(hovered) << "the hover waited for the uses";
        gate.open();
        busy.reset();
        loop.run();
        EXPECT_EQ(uses, std::optional<size_t>(201));
    }
}

}  // namespace
}  // namespace olvex::lsp
