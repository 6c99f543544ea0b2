#pragma once
// A door that work on another thread waits at, so that a test decides when it ends.

#include <atomic>
#include <future>
#include <thread>

namespace olvex::testing {

class Gate {
public:
    void open() { door_.set_value(); }
    void pass() {
        entered_.fetch_add(1);
        opened_.wait();
    }
    // Waits (without a deadline) until `n` callers are inside.
    void await_entered(int n) const {
        while (entered_.load() < n) std::this_thread::yield();
    }

private:
    std::promise<void> door_;
    std::shared_future<void> opened_ = door_.get_future().share();
    std::atomic<int> entered_{0};
};

}  // namespace olvex::testing
