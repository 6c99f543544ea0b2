#include "lsp/server/probe_catalog.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "platform/utf8.hpp"

// g++ 12 destroys some temporaries of a co_await expression twice, so every awaitable here is
// built first and awaited after.

namespace olvex::lsp {

using probes::FieldCandidate;
using probes::TargetCandidate;

namespace {

using Cache = Store<KernelMetadataCache>;

// One request waiting for some loads. It lives on the request's executor; a load wakes it
// through a weak reference, so a request gone meanwhile is simply not woken.
class Waiter {
public:
    explicit Waiter(asio::any_io_executor loop) : loop_(loop), timer_(loop, asio::steady_timer::time_point::max()) {}

    // Registers this waiter with a load; called under the cache lock.
    void join(PendingLoad& load, const std::shared_ptr<Waiter>& self) {
        ++remaining_;
        load.wake.push_back([weak = std::weak_ptr<Waiter>(self), loop = loop_] {
            asio::post(loop, [weak] {
                if (auto w = weak.lock()) w->one_done();
            });
        });
    }

    // Returns once every joined load has ended; throws operation_aborted when the request
    // is cancelled first.
    static asio::awaitable<void> wait(std::shared_ptr<Waiter> self) {
        while (self->remaining_ > 0) {
            asio::error_code ec;
            auto woken = self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(woken);
            if (self->remaining_ == 0) break;
            asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                throw asio::system_error(asio::error::operation_aborted);
        }
    }

private:
    void one_done() {
        if (--remaining_ == 0) timer_.cancel();
    }

    asio::any_io_executor loop_;
    asio::steady_timer timer_;
    size_t remaining_ = 0;
};

// One blocking load: runs on the pool, stores its result in the cache and wakes the requests
// that joined it. It completes exactly once, whether or not any request still waits: with the
// loader's result, with the empty result when the loader throws, and with the empty result
// too when the pool drops the task without running it.
template <class T>
class LoadTask {
public:
    using Load = std::function<T()>;
    using StoreResult = std::function<void(KernelMetadataCache&, T)>;

    LoadTask(std::shared_ptr<Cache> cache, std::shared_ptr<PendingLoad> pending, Load load, StoreResult store)
        : cache_(std::move(cache)), pending_(std::move(pending)), load_(std::move(load)), store_(std::move(store)) {}
    LoadTask(const LoadTask&) = delete;
    LoadTask& operator=(const LoadTask&) = delete;

    ~LoadTask() {
        if (!pending_) return;
        try {
            complete(T{});
        } catch (...) {
        }
    }

    void run() {
        T result{};
        try {
            result = load_();
        } catch (...) {
            result = T{};
        }
        complete(std::move(result));
    }

private:
    void complete(T result) {
        std::vector<std::function<void()>> wake;
        {
            auto cache = cache_->lock();
            store_(*cache, std::move(result));
            wake = std::move(pending_->wake);
        }
        pending_.reset();
        for (auto& w : wake) w();
    }

    std::shared_ptr<Cache> cache_;
    std::shared_ptr<PendingLoad> pending_;  // null once completed
    Load load_;
    StoreResult store_;
};

template <class T>
void start_load(const asio::any_io_executor& pool, std::shared_ptr<LoadTask<T>> task) {
    asio::post(pool, [task = std::move(task)] { task->run(); });
}

// The pieces of a probe list split at ',', trimmed; empty pieces left out.
std::vector<std::string> probe_pieces(std::string_view probes) {
    std::vector<std::string> out;
    for (;;) {
        size_t comma = probes.find(',');
        std::string_view piece = utf8::trim(probes.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        probes.remove_prefix(comma + 1);
    }
    return out;
}

template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

ProbeCatalog::ProbeCatalog(std::shared_ptr<Store<KernelMetadataCache>> cache, asio::any_io_executor pool,
                           KernelLoaders loaders)
    : cache_(std::move(cache)),
      pool_(std::move(pool)),
      loaders_(std::make_shared<const KernelLoaders>(std::move(loaders))) {}

asio::awaitable<protocol::CompletionList> ProbeCatalog::complete(probes::CompletionRequest request,
                                                                 probes::WorkspaceMetadata metadata, bool trusted) {
    if (const auto* target = request.target()) {
        // The kernel's list stands between the workspace's probes and the fixed candidates.
        std::shared_ptr<const probes::SortedTargets> kernel;
        if (trusted) {
            auto loading = kernel_targets();
            kernel = co_await std::move(loading);
        }
        std::vector<TargetCandidate> fixed;
        if (target->provider == "tracepoint") fixed = probes::portable_candidates(target->prefix);
        append(fixed, probes::static_candidates());
        co_return probes::target_completions(target->provider, target->prefix, target->range, metadata.targets,
                                             kernel ? *kernel : probes::SortedTargets(), fixed);
    }

    const auto& field = *request.field();
    std::vector<FieldCandidate> candidates;
    for (const std::string& piece : probe_pieces(field.probes)) {
        auto it = metadata.fields.find(piece);
        if (it != metadata.fields.end()) append(candidates, std::move(it->second));
    }
    if (trusted) {
        auto loading = kernel_fields(field.probes);
        append(candidates, co_await std::move(loading));
    }
    co_return probes::field_completions(field.prefix, field.range, std::move(candidates));
}

asio::awaitable<std::shared_ptr<const probes::SortedTargets>> ProbeCatalog::kernel_targets() {
    using Targets = std::shared_ptr<const probes::SortedTargets>;
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    std::shared_ptr<PendingLoad> started;
    Targets cached;
    {
        auto cache = cache_->lock();
        if (cache->targets) {
            cached = cache->targets;
        } else {
            if (!cache->targets_loading) started = cache->targets_loading = std::make_shared<PendingLoad>();
            waiter->join(*cache->targets_loading, waiter);
        }
    }
    if (cached) co_return cached;

    if (started) {
        auto loaders = loaders_;
        // Sorted on the pool, once, so that requests only search the list.
        start_load(pool_, std::make_shared<LoadTask<Targets>>(
                              cache_, started,
                              [loaders] { return std::make_shared<const probes::SortedTargets>(loaders->targets()); },
                              [started](KernelMetadataCache& c, Targets result) {
                                  // A failed load is cached as empty, like a load that found nothing.
                                  c.targets = result ? std::move(result)
                                                     : std::make_shared<const probes::SortedTargets>();
                                  if (c.targets_loading == started) c.targets_loading.reset();
                              }));
    }
    auto waiting = Waiter::wait(waiter);
    co_await std::move(waiting);
    Targets loaded = cache_->lock()->targets;
    co_return loaded ? loaded : std::make_shared<const probes::SortedTargets>();
}

asio::awaitable<std::vector<FieldCandidate>> ProbeCatalog::kernel_fields(std::string probes) {
    using FieldMap = std::map<std::string, std::vector<FieldCandidate>>;
    std::vector<std::string> requested = probe_pieces(probes);
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    std::shared_ptr<PendingLoad> started;
    std::vector<std::string> to_load;
    {
        auto cache = cache_->lock();
        std::vector<PendingLoad*> joined;
        for (const std::string& piece : requested) {
            if (cache->fields.count(piece)) continue;
            std::shared_ptr<PendingLoad>& running = cache->fields_loading[piece];
            if (!running) {
                if (!started) started = std::make_shared<PendingLoad>();
                running = started;
                to_load.push_back(piece);
            }
            if (std::find(joined.begin(), joined.end(), running.get()) == joined.end()) {
                joined.push_back(running.get());
                waiter->join(*running, waiter);
            }
        }
    }

    if (started) {
        auto loaders = loaders_;
        start_load(pool_, std::make_shared<LoadTask<FieldMap>>(
                              cache_, started, [loaders, to_load] { return loaders->fields(to_load); },
                              [started, to_load](KernelMetadataCache& c, FieldMap result) {
                                  for (const std::string& probe : to_load) {
                                      // A probe without fields is cached empty, so it is not read again.
                                      auto it = result.find(probe);
                                      c.fields[probe] = it == result.end() ? std::vector<FieldCandidate>{}
                                                                           : std::move(it->second);
                                      auto loading = c.fields_loading.find(probe);
                                      if (loading != c.fields_loading.end() && loading->second == started)
                                          c.fields_loading.erase(loading);
                                  }
                              }));
    }
    auto waiting = Waiter::wait(waiter);
    co_await std::move(waiting);

    auto cache = cache_->lock();
    std::vector<FieldCandidate> out;
    for (const std::string& piece : requested) {
        auto it = cache->fields.find(piece);
        if (it != cache->fields.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    co_return out;
}

}  // namespace olvex::lsp
