#include "lsp/server/runtime.hpp"

#include <pthread.h>
#include <signal.h>

namespace olvex {

namespace {

constexpr int BLOCKING_THREADS = 4;

// Blocks the signals sent to the process in the calling thread for its lifetime, so that threads
// started meanwhile inherit the mask: those signals then reach the main thread alone. Faults stay
// open: a blocked fault would end the process without a word from any handler.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t sent;
        sigfillset(&sent);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&sent, fault);
        pthread_sigmask(SIG_BLOCK, &sent, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

Runtime::Runtime() {
    SignalsBlocked blocked;
    try {
        workers_.reserve(BLOCKING_THREADS);
        for (int i = 0; i < BLOCKING_THREADS; ++i) workers_.emplace_back([this] { blocking.attach(); });
    } catch (...) {
        stop_workers();
        throw;
    }
}

Runtime::~Runtime() { stop_workers(); }

void Runtime::stop_workers() noexcept {
    blocking.stop();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

}  // namespace olvex
