#include "platform/parallel.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace olvex::parallel {

unsigned default_pieces() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

unsigned piece_count(size_t bytes, const Split& split) {
    size_t by_size = bytes / std::max<size_t>(split.min_piece_bytes, 1);
    return static_cast<unsigned>(std::max<size_t>(std::min<size_t>(by_size, split.max_pieces), 1));
}

void run(unsigned n, const std::function<void(unsigned)>& task) {
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto guarded = [&](unsigned i) {
        try {
            task(i);
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    // Reserved first: once a thread runs, nothing here may throw before it is joined.
    std::vector<std::thread> threads;
    threads.reserve(n);
    std::vector<unsigned> left_over;
    left_over.reserve(n);
    for (unsigned i = 1; i < n; ++i) {
        try {
            threads.emplace_back(guarded, i);
        } catch (const std::exception&) {  // no thread (system_error), or no memory for its state
            left_over.push_back(i);
        }
    }
    guarded(0);
    for (unsigned i : left_over) guarded(i);
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace olvex::parallel
