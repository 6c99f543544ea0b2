#pragma once
// Shared helpers for the formatter tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "format/format.hpp"

namespace olvex::testing {

// The formatted text, or a test failure that shows the error.
inline std::string formatted(std::string_view source, const config::Config& config = {}) {
    auto result = format::format_source(source, config);
    if (!result) {
        ADD_FAILURE() << "formatting failed: " << result.error().to_string() << "\nsource:\n" << source;
        return {};
    }
    return std::move(result).value();
}

// The error message chain of a refused text, or a test failure when it was accepted.
inline std::string refusal(std::string_view source, const config::Config& config = {}) {
    auto result = format::format_source(source, config);
    if (result) {
        ADD_FAILURE() << "formatting succeeded:\n" << *result;
        return {};
    }
    return result.error().to_string();
}

}  // namespace olvex::testing
