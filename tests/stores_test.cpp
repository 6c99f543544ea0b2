/*
 * Tests the document store's version rule for inserts, and how a locked Store is poisoned when a
 * holder leaves by exception.
 */
#include "lsp/server/document_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "lsp/server/server_state.hpp"
#include "lsp/server/store.hpp"

namespace olvex::lsp {
namespace {

SnapshotPtr snapshot(std::optional<int32_t> version) { return DocumentSnapshot::analyze("BEGIN { }", version).first; }

TEST(DocumentStore, InsertKeepsVersionsGrowing) {
    struct Case {
        const char* name;
        std::optional<std::optional<int32_t>> stored;  // outer: is anything stored
        std::optional<int32_t> incoming;
        bool require_existing;
        bool accepted;
    };
    // An insert succeeds only with a version. A new document is taken unless one must already
    // exist, and a stored one is replaced only by a strictly greater signed version. A stored
    // snapshot without a version refuses every insert.
    const std::vector<Case> cases = {
        {"new document", std::nullopt, 0, false, true},
        {"new document when one must exist", std::nullopt, 0, true, false},
        {"no version", std::nullopt, std::nullopt, false, false},
        {"greater version", std::optional<int32_t>(1), 2, true, true},
        {"equal version", std::optional<int32_t>(2), 2, true, false},
        {"lower version", std::optional<int32_t>(2), 1, false, false},
        {"signed comparison", std::optional<int32_t>(-1), 0, true, true},
        {"negative is lower", std::optional<int32_t>(0), -1, true, false},
        {"stored without version", std::optional<int32_t>(), 5, true, false},
    };
    for (const auto& c : cases) {
        DocumentStore store;
        if (c.stored) store.docs["u"] = snapshot(*c.stored);
        auto incoming = snapshot(c.incoming);
        EXPECT_EQ(store.insert("u", incoming, c.require_existing), c.accepted) << c.name;
        // A refused insert leaves the map as it was, either without the entry or holding the old
        // snapshot.
        EXPECT_EQ(store.docs.count("u") && store.docs["u"] == incoming, c.accepted) << c.name;
    }
}

TEST(StoreDeathTest, AHolderLeavingByExceptionPoisonsTheStore) {
    // The threadsafe style re-executes the test binary for the death test's child instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Store<ServerState> state(STATE_POISONED);
    // Leaving normally does not.
    { state.lock()->trusted = false; }
    EXPECT_FALSE(state.lock()->trusted);
    try {
        auto guard = state.lock();
        guard->roots.push_back("/half/updated");
        throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    // The guard that left by exception marked the state poisoned, so the next lock exits with code
    // 1 and this message.
    EXPECT_EXIT(state.lock(), ::testing::ExitedWithCode(1), "^server state poisoned\n$");
}

}  // namespace
}  // namespace olvex::lsp
