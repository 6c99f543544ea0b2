#pragma once
// What the fuzz targets share: a property that does not hold stops the run, saying which.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace olvex::fuzz {

inline void require(bool holds, const char* property, std::string_view detail = {}) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", property);
    if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace olvex::fuzz
