// What the server object does with the snapshots it lets go.
#include "lsp/server/backend.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <string>

#include "gate.hpp"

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
    backend.release(std::move(large), true);
    backend.release(std::move(small), true);
    backend.release(std::move(shared), false);
    EXPECT_FALSE(large_seen.expired());   // waiting for the pool
    EXPECT_TRUE(small_seen.expired());    // small: freed at once
    EXPECT_FALSE(shared_seen.expired());  // still held elsewhere
    gate.open();
    pool.join();
    EXPECT_TRUE(large_seen.expired());
    EXPECT_FALSE(shared_seen.expired());
}

}  // namespace
}  // namespace olvex::lsp
