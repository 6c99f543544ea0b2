#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
}  // namespace olvex::parallel
