#pragma once
// A value behind its own mutex. A holder that leaves by an exception poisons the store: the
// value may be half updated, so any later lock stops the process with the store's message.

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace olvex::lsp {

// What a poisoned store stops the server with.
inline constexpr std::string_view DOCUMENTS_POISONED = "document store poisoned";
inline constexpr std::string_view STATE_POISONED = "server state poisoned";
inline constexpr std::string_view WORKSPACE_POISONED = "workspace index poisoned";
inline constexpr std::string_view KERNEL_CACHE_POISONED = "probe metadata cache poisoned";

// Writes the message to standard error and ends the process with status 1.
[[noreturn]] void stop_poisoned(std::string_view message);

template <class T>
class Store {
public:
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) store_->poisoned_ = true;
        }
        T* operator->() const { return &store_->value_; }
        T& operator*() const { return store_->value_; }

    private:
        friend class Store;
        explicit Guard(Store& store) : store_(&store), lock_(store.mutex_), exceptions_(std::uncaught_exceptions()) {
            if (store.poisoned_) stop_poisoned(store.message_);
        }
        Store* store_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    template <class... Args>
    explicit Store(std::string_view poisoned_message, Args&&... args)
        : message_(poisoned_message), value_(std::forward<Args>(args)...) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    Guard lock() { return Guard(*this); }

private:
    std::string_view message_;
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace olvex::lsp
