#pragma once
// How a long walk or loop looks at its cancellation flag (cheaply enough to ask at every item),
// and the error of work stopped through it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace olvex::cancel {

// "{what} cancelled" (ErrorKind::Cancelled): `what` names the work that stopped ("parse",
// "layout"), so a message says which step the flag caught.
inline Error cancelled(std::string_view what) { return Error(std::string(what) + " cancelled", ErrorKind::Cancelled); }

class Check {
public:
    // Items between two reads of the flag: well under a millisecond of any walk we have.
    static constexpr uint32_t INTERVAL = 1024;

    explicit Check(const std::atomic<bool>* flag) : flag_(flag) {}

    // Whether the work is to stop now: true from the first read of the set flag on.
    bool should_stop() {
        if (stopped_) return true;
        if (!flag_ || --until_read_ != 0) return false;
        until_read_ = INTERVAL;
        stopped_ = flag_->load(std::memory_order_relaxed);
        return stopped_;
    }

    // Whether should_stop() has said so, without reading the flag.
    bool stopped() const { return stopped_; }

private:
    const std::atomic<bool>* flag_;
    uint32_t until_read_ = INTERVAL;
    bool stopped_ = false;
};

}  // namespace olvex::cancel
