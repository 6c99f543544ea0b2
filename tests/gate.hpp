#pragma once
// A door that work on another thread waits at, so that a test decides when it ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace olvex::testing {

class Gate {
public:
    // Lets every caller through, those waiting and those to come; opening again does nothing.
    void open() {
        std::call_once(opened_once_, [this] { door_.set_value(); });
    }
    void pass() {
        entered_.fetch_add(1);
        opened_.wait();
    }
    // Waits until `n` callers are inside. Past `limit` it fails, naming how many came, and
    // opens the door, so that a caller arriving late does not hold the test up at its end.
    ::testing::AssertionResult await_entered(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (entered_.load() < n) {
            if (std::chrono::steady_clock::now() >= deadline) {
                open();
                return ::testing::AssertionFailure()
                       << entered_.load() << " of " << n << " callers reached the gate within "
                       << std::chrono::duration<double>(limit).count() << " s";
            }
            std::this_thread::yield();
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::promise<void> door_;
    std::shared_future<void> opened_ = door_.get_future().share();
    std::once_flag opened_once_;
    std::atomic<int> entered_{0};
};

}  // namespace olvex::testing
