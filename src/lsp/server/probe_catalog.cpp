#include "lsp/server/probe_catalog.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "lsp/utf8.hpp"

namespace olvex::lsp {

using probes::FieldCandidate;
using probes::TargetCandidate;

LoadEvent::LoadEvent(asio::any_io_executor loop) : timer_(loop, asio::steady_timer::time_point::max()) {}

void LoadEvent::finish() {
    done_ = true;
    timer_.cancel();
}

asio::awaitable<void> LoadEvent::wait(std::shared_ptr<LoadEvent> self) {
    while (!self->done_) {
        std::error_code ec;
        co_await self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (self->done_) break;
        // Not finished, so this request's own wait was cancelled.
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            throw std::system_error(asio::error::operation_aborted);
    }
}

void KernelCacheStore::poisoned_stop() {
    std::fputs("probe metadata cache poisoned\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

namespace {

// One blocking load: runs on the pool, stores its result in the cache and wakes the waiting
// requests on the loop. It completes exactly once: with the loader's result, with the empty
// result when the loader throws, and with the empty result too when the pool drops the task
// without running it. Completion does not depend on any request still waiting.
template <class T>
class LoadTask {
public:
    using Load = std::function<T()>;
    using Store = std::function<void(KernelMetadataCache&, T)>;

    LoadTask(std::shared_ptr<KernelCacheStore> cache, asio::any_io_executor loop, std::shared_ptr<LoadEvent> event,
             Load load, Store store)
        : cache_(std::move(cache)), loop_(std::move(loop)), event_(std::move(event)), load_(std::move(load)),
          store_(std::move(store)) {}
    LoadTask(const LoadTask&) = delete;
    LoadTask& operator=(const LoadTask&) = delete;

    ~LoadTask() {
        if (event_) {
            try {
                complete(T{});
            } catch (...) {
            }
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
        cache_->with([&](KernelMetadataCache& c) { store_(c, std::move(result)); });
        asio::post(loop_, [event = std::move(event_)] { event->finish(); });
    }

    std::shared_ptr<KernelCacheStore> cache_;
    asio::any_io_executor loop_;
    std::shared_ptr<LoadEvent> event_;  // null once completed
    Load load_;
    Store store_;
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

}  // namespace

ProbeCatalog::ProbeCatalog(std::shared_ptr<KernelCacheStore> cache, asio::any_io_executor loop,
                           asio::any_io_executor pool, KernelLoaders loaders)
    : cache_(std::move(cache)), loop_(std::move(loop)), pool_(std::move(pool)),
      loaders_(std::make_shared<const KernelLoaders>(std::move(loaders))) {}

asio::awaitable<protocol::CompletionList> ProbeCatalog::complete(probes::CompletionRequest request,
                                                                 probes::WorkspaceMetadata metadata, bool trusted) {
    if (const auto* target = request.target()) {
        std::vector<TargetCandidate> candidates = std::move(metadata.targets);
        if (trusted) {
            std::vector<TargetCandidate> kernel = co_await kernel_targets();
            candidates.insert(candidates.end(), std::make_move_iterator(kernel.begin()),
                              std::make_move_iterator(kernel.end()));
        }
        if (target->provider == "tracepoint")
            for (TargetCandidate& c : probes::portable_candidates(target->prefix)) candidates.push_back(std::move(c));
        for (TargetCandidate& c : probes::static_candidates()) candidates.push_back(std::move(c));
        co_return probes::target_completions(target->provider, target->prefix, target->range, std::move(candidates));
    }

    const auto& field = *request.field();
    std::vector<FieldCandidate> candidates;
    for (const std::string& piece : probe_pieces(field.probes)) {
        auto it = metadata.fields.find(piece);
        if (it == metadata.fields.end()) continue;
        candidates.insert(candidates.end(), std::make_move_iterator(it->second.begin()),
                          std::make_move_iterator(it->second.end()));
    }
    if (trusted) {
        std::vector<FieldCandidate> kernel = co_await kernel_fields(field.probes);
        candidates.insert(candidates.end(), std::make_move_iterator(kernel.begin()),
                          std::make_move_iterator(kernel.end()));
    }
    co_return probes::field_completions(field.prefix, field.range, std::move(candidates));
}

asio::awaitable<std::vector<TargetCandidate>> ProbeCatalog::kernel_targets() {
    std::shared_ptr<LoadEvent> event;
    bool start = false;
    std::optional<std::vector<TargetCandidate>> cached =
        cache_->with([&](KernelMetadataCache& c) -> std::optional<std::vector<TargetCandidate>> {
            if (c.targets) return c.targets;
            if (!c.targets_load) {
                c.targets_load = std::make_shared<LoadEvent>(loop_);
                start = true;
            }
            event = c.targets_load;
            return std::nullopt;
        });
    if (cached) co_return std::move(*cached);

    if (start) {
        auto loaders = loaders_;
        start_load(pool_, std::make_shared<LoadTask<std::vector<TargetCandidate>>>(
                              cache_, loop_, event, [loaders] { return loaders->targets(); },
                              [](KernelMetadataCache& c, std::vector<TargetCandidate> result) {
                                  c.targets = std::move(result);
                                  c.targets_load.reset();
                              }));
    }
    co_await LoadEvent::wait(event);
    co_return cache_->with([](KernelMetadataCache& c) { return c.targets.value_or(std::vector<TargetCandidate>{}); });
}

asio::awaitable<std::vector<FieldCandidate>> ProbeCatalog::kernel_fields(std::string probes) {
    using FieldMap = std::map<std::string, std::vector<FieldCandidate>>;
    std::vector<std::string> requested = probe_pieces(probes);
    std::vector<std::string> to_load;
    std::vector<std::shared_ptr<LoadEvent>> waits;
    std::shared_ptr<LoadEvent> own;
    cache_->with([&](KernelMetadataCache& c) {
        for (const std::string& piece : requested) {
            if (c.fields.count(piece)) continue;
            std::shared_ptr<LoadEvent>& running = c.field_loads[piece];
            if (!running) {
                if (!own) own = std::make_shared<LoadEvent>(loop_);
                running = own;
                to_load.push_back(piece);
            }
            if (std::find(waits.begin(), waits.end(), running) == waits.end()) waits.push_back(running);
        }
    });

    if (!to_load.empty()) {
        auto loaders = loaders_;
        start_load(pool_, std::make_shared<LoadTask<FieldMap>>(
                              cache_, loop_, own, [loaders, to_load] { return loaders->fields(to_load); },
                              [to_load](KernelMetadataCache& c, FieldMap result) {
                                  for (const std::string& probe : to_load) {
                                      auto it = result.find(probe);
                                      c.fields[probe] = it == result.end() ? std::vector<FieldCandidate>{}
                                                                           : std::move(it->second);
                                      c.field_loads.erase(probe);
                                  }
                              }));
    }
    for (const auto& event : waits) co_await LoadEvent::wait(event);

    co_return cache_->with([&](KernelMetadataCache& c) {
        std::vector<FieldCandidate> out;
        for (const std::string& piece : requested) {
            auto it = c.fields.find(piece);
            if (it != c.fields.end()) out.insert(out.end(), it->second.begin(), it->second.end());
        }
        return out;
    });
}

}  // namespace olvex::lsp
