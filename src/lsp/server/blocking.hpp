#pragma once
// Work that blocks (analyses and formattings of documents, workspace reads, cross-file renames,
// kernel tracing reads) runs on the runtime's pool while the server loop goes on; the calling
// handler waits without blocking the loop. Handlers go through the scheduler, which hands the
// work its stop flag.

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/error.hpp"

namespace olvex::lsp {

// Runs `fn` on `pool` and resumes the caller on its own executor with the result, or with an
// error when `fn` threw. A request cancelled while it waits stops waiting at once (the wait
// throws operation_aborted); `fn` itself runs on to its end and its result is dropped.
template <class Pool, class F>
asio::awaitable<Result<std::invoke_result_t<F>>> run_blocking(Pool pool, F fn) {
    using R = std::invoke_result_t<F>;
    struct Shared {
        explicit Shared(asio::any_io_executor ex) : done_signal(ex, asio::steady_timer::time_point::max()) {}
        asio::steady_timer done_signal;
        std::optional<R> value;
        std::string failure;
        bool done = false;
    };
    auto executor = co_await asio::this_coro::executor;
    auto shared = std::make_shared<Shared>(executor);
    // The pool holds only a weak reference: an abandoned wait frees its state on the loop's
    // thread, never on the pool's.
    std::weak_ptr<Shared> weak = shared;
    asio::post(pool, [weak, executor, fn = std::move(fn)]() mutable {
        std::optional<R> value;
        std::string failure;
        try {
            value.emplace(fn());
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        asio::post(executor, [weak, value = std::move(value), failure = std::move(failure)]() mutable {
            auto state = weak.lock();
            if (!state) return;
            state->value = std::move(value);
            state->failure = std::move(failure);
            state->done = true;
            state->done_signal.cancel();
        });
    });
    asio::error_code ec;
    co_await shared->done_signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!shared->done) throw asio::system_error(asio::error::operation_aborted);
    if (!shared->value) co_return Error("blocking task failed: " + shared->failure);
    co_return std::move(*shared->value);
}

// The value of work run on the pool; its failure is thrown, as it would have been had the
// work run in the handler itself.
template <class T>
asio::awaitable<T> value_of(asio::awaitable<Result<T>> running) {
    Result<T> result = co_await std::move(running);
    if (!result) throw std::runtime_error(result.error().to_string());
    co_return std::move(*result);
}

}  // namespace olvex::lsp
