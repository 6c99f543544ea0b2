#include "lsp/stores.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lsp/server/backend.hpp"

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
        EXPECT_EQ(store.docs.count("u") && store.docs["u"] == incoming, c.accepted) << c.name;
    }
}

// Poisons one store by leaving its lock with an exception, then locks it again.
void poison_and_lock(const std::function<void()>& poison, const std::function<void()>& lock) {
    try {
        poison();
    } catch (const std::runtime_error&) {
    }
    lock();
}

TEST(BackendDeathTest, PoisonedStoreStopsTheServerWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    asio::thread_pool pool(1);
    Backend backend(nullptr, pool.get_executor());
    auto fail = [] { throw std::runtime_error("fault while holding the lock"); };
    struct Case {
        std::function<void()> poison;
        std::function<void()> lock;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[&] { auto g = backend.documents->lock(); fail(); }, [&] { backend.doc("file:///a.bt"); }, "document store poisoned"},
        {[&] { auto g = backend.state->lock(); fail(); }, [&] { backend.is_trusted(); }, "server state poisoned"},
        {[&] { auto g = backend.workspace->lock(); fail(); }, [&] { backend.workspace->lock(); }, "workspace index poisoned"},
        {[&] { auto g = backend.kernel_cache->lock(); fail(); }, [&] { backend.kernel_cache->lock(); },
         "probe metadata cache poisoned"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(poison_and_lock(c.poison, c.lock), ::testing::ExitedWithCode(1), c.message);
    }
}

TEST(Backend, StartsEmptyAndTrusted) {
    asio::thread_pool pool(1);
    Backend backend(nullptr, pool.get_executor());
    EXPECT_EQ(backend.doc("file:///a.bt"), nullptr);
    EXPECT_TRUE(backend.is_trusted());
    {
        auto s = backend.state->lock();
        EXPECT_TRUE(s->roots.empty());
        EXPECT_FALSE(s->config_path.has_value());
        EXPECT_FALSE(s->supports_document_changes);
    }
    {
        auto w = backend.workspace->lock();
        EXPECT_FALSE(w->scanned);
        EXPECT_FALSE(w->truncated);
        EXPECT_TRUE(w->files.empty() && w->open.empty());
    }
    auto k = backend.kernel_cache->lock();
    EXPECT_FALSE(k->targets.has_value());
    EXPECT_TRUE(k->fields.empty());
}

}  // namespace
}  // namespace olvex::lsp
