/*
 * Checks two parallel helpers: run, which calls a task once per index and passes a task's
 * exception on, and usable_cpus, which must follow the calling thread's CPU affinity rather than
 * the machine's CPU count.
 */
#include "platform/parallel.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace olvex::parallel {
namespace {

TEST(Parallel, RunsEveryTaskAndPassesOnAFailure) {
    std::vector<std::atomic<int>> ran(6);
    run(6, [&](unsigned i) { ran[i]++; });
    for (auto& r : ran) EXPECT_EQ(r.load(), 1);

    std::atomic<int> finished{0};
    EXPECT_THROW(run(4,
                     [&](unsigned i) {
                         if (i == 2) throw std::runtime_error("task 2");
                         finished++;
                     }),
                 std::runtime_error);
    // Three, not fewer: the other tasks all finish before run rethrows task 2's error.
    EXPECT_EQ(finished.load(), 3);
}

// What taskset leaves the thread, not the machine's count.
TEST(Parallel, UsableCpusAreThoseTheThreadMayRunOn) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&mine)));
    unsigned pinned = 0;
    // Pinning happens in a separate thread so the test thread's own affinity mask stays as it was.
    // The loop picks the lowest CPU already in that mask, so pinning to it is allowed.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        int first = 0;
        while (!CPU_ISSET(first, &mine)) ++first;
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable_cpus();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace olvex::parallel
