#pragma once
// Shared helpers for the formatter tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "format/format.hpp"
#include "format/leaf_log.hpp"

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

// The compared leaves of a whole tree by a walk of their own, to set beside the log the
// formatter's hint walk records.
inline format::LeafLog leaves_of(TSNode root) {
    format::LeafLog log;
    format::ComparedLeaves leaves(root);
    for (TSNode leaf; leaves.next(leaf);) log.add(leaf);
    return log;
}

}  // namespace olvex::testing
