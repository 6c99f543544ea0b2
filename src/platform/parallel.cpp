#include "platform/parallel.hpp"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace olvex::parallel {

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
