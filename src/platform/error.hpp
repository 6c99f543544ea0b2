#pragma once
// A value-or-error result with a chain of context messages. std::expected is not usable
// here (clang++-14 cannot compile libstdc++ 12's <expected>), so this is our own.

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace olvex {

// What failed, where a caller acts on it rather than only reporting it.
enum class ErrorKind {
    Other,
    TooComplex,  // the work allowed for the input ran out
    Cancelled,   // stopped because the caller asked it to
};

// An error message with the context messages added by the layers it passed through.
// Printed outermost context first, joined by ": ".
class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other) : chain_{std::move(message)}, kind_(kind) {}

    // The kind given where the error was made; the contexts added later keep it.
    ErrorKind kind() const { return kind_; }

    // Adds an outer context message ("reading {path}").
    Error& context(std::string outer) & {
        chain_.push_back(std::move(outer));
        return *this;
    }
    Error&& context(std::string outer) && {
        chain_.push_back(std::move(outer));
        return std::move(*this);
    }

    // The outermost message (the last context added, or the root message).
    const std::string& message() const { return chain_.back(); }
    // Messages from the outermost to the innermost.
    std::vector<std::string> messages() const { return {chain_.rbegin(), chain_.rend()}; }
    // "outer: inner: root".
    std::string to_string() const {
        std::string out;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            if (!out.empty()) out += ": ";
            out += *it;
        }
        return out;
    }

private:
    std::vector<std::string> chain_;  // innermost first
    ErrorKind kind_ = ErrorKind::Other;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    Error& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const Error& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    // Adds a context message to an error; a value passes unchanged.
    Result&& context(std::string outer) && {
        if (!ok()) std::get<1>(v_).context(std::move(outer));
        return std::move(*this);
    }

private:
    std::variant<T, Error> v_;
};

// Result of an operation that yields nothing.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace olvex
