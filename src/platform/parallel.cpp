#include "platform/parallel.hpp"

#include <sched.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace olvex::parallel {

unsigned usable_cpus() {
    // A set of the default size holds 1024 CPUs; the kernel refuses one too small for its own.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 1;
        size_t bytes = CPU_ALLOC_SIZE(cpus);
        int got = ::sched_getaffinity(0, bytes, set);
        int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        int error = errno;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
        if (error != EINVAL) return 1;
    }
    return 1;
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
