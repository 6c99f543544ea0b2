#include "gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace olvex::testing {
namespace {

using namespace std::chrono_literals;

// A test whose work never reaches the gate fails with a message instead of hanging, and work
// arriving after that passes the door the test no longer opens.
TEST(Gate, WaitForCallersFailsPastItsLimitAndLetsLateCallersThrough) {
    Gate gate;
    ::testing::AssertionResult waited = gate.await_entered(1, 20ms);
    EXPECT_FALSE(waited);
    EXPECT_EQ(std::string(waited.message()), "0 of 1 callers reached the gate within 0.02 s");
    std::thread late([&] { gate.pass(); });
    late.join();
    EXPECT_TRUE(gate.await_entered(1, 0ms));
    gate.open();  // opening twice is harmless
}

TEST(Gate, WaitForCallersEndsOnceTheyAreInside) {
    Gate gate;
    std::thread first([&] { gate.pass(); });
    std::thread second([&] { gate.pass(); });
    EXPECT_TRUE(gate.await_entered(2));
    gate.open();
    first.join();
    second.join();
}

}  // namespace
}  // namespace olvex::testing
