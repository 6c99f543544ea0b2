#pragma once
// Probe completion candidates, gathered in a fixed order: the program's scripts, the running
// kernel (trusted workspaces only), the compiled-in tracepoint list and the built-in targets.
// Kernel metadata is read on the runtime's blocking pool and kept for the life of the server
// in the KernelMetadataCache.
//
// One load per item is in flight at a time (the target list; each probe's fields): a request
// that finds a load running waits for that one instead of starting another read of the
// tracing tree. The load stores its result when it ends, also when every request waiting
// for it has been cancelled, so a client that cancels and re-asks on every key does not pile
// reads up on the pool.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lsp/probes.hpp"
#include "protocol.hpp"

namespace olvex::lsp {

// Wakes every coroutine waiting for one kernel load. Used on the server loop's thread only.
class LoadEvent {
public:
    explicit LoadEvent(asio::any_io_executor loop);
    void finish();
    bool done() const { return done_; }
    // Returns once finished; throws operation_aborted when the waiting request is cancelled.
    static asio::awaitable<void> wait(std::shared_ptr<LoadEvent> self);

private:
    asio::steady_timer timer_;
    bool done_ = false;
};

struct KernelMetadataCache {
    // Absent until the first load has finished; then present, possibly empty.
    std::optional<std::vector<probes::TargetCandidate>> targets;
    // An empty list records that the probe was looked up and had no fields.
    std::map<std::string, std::vector<probes::FieldCandidate>> fields;

    // Loads running now.
    std::shared_ptr<LoadEvent> targets_load;
    std::map<std::string, std::shared_ptr<LoadEvent>> field_loads;
};

// The cache behind its own mutex. A holder that fails part-way poisons it; a later lock then
// stops the server with "probe metadata cache poisoned".
class KernelCacheStore {
public:
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        if (poisoned_) poisoned_stop();
        try {
            return f(cache_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    [[noreturn]] static void poisoned_stop();

    std::mutex mutex_;
    bool poisoned_ = false;
    KernelMetadataCache cache_;
};

// The blocking readers, replaceable so that tests can count and steer loads.
struct KernelLoaders {
    std::function<std::vector<probes::TargetCandidate>()> targets = [] { return probes::load_kernel_targets(); };
    std::function<std::map<std::string, std::vector<probes::FieldCandidate>>(const std::vector<std::string>&)>
        fields = [](const std::vector<std::string>& p) { return probes::load_kernel_fields(p); };
};

class ProbeCatalog {
public:
    // `loop` runs the handlers; `pool` runs the blocking reads.
    ProbeCatalog(std::shared_ptr<KernelCacheStore> cache, asio::any_io_executor loop, asio::any_io_executor pool,
                 KernelLoaders loaders = {});

    // The probe items of a request. Kernel candidates only when `trusted`; an untrusted
    // request never touches the cache.
    asio::awaitable<protocol::CompletionList> complete(probes::CompletionRequest request,
                                                       probes::WorkspaceMetadata metadata, bool trusted);
    // Every kernel tracepoint and function: from the cache, else from one shared load.
    asio::awaitable<std::vector<probes::TargetCandidate>> kernel_targets();
    // The kernel fields of each probe of a probe list, in the list's order.
    asio::awaitable<std::vector<probes::FieldCandidate>> kernel_fields(std::string probes);

private:
    std::shared_ptr<KernelCacheStore> cache_;
    asio::any_io_executor loop_;
    asio::any_io_executor pool_;
    std::shared_ptr<const KernelLoaders> loaders_;
};

}  // namespace olvex::lsp
