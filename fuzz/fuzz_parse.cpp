// libFuzzer target: any bytes parse to a tree, and every diagnostic's range stays inside the
// text and is ordered.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = olvex::parse::parse(text);
    if (!result.ok()) std::abort();
    olvex::text::LineIndex index(text);
    olvex::protocol::Position end = index.position_for_offset(text, text.size());
    for (const auto& d : result->diagnostics) {
        if (d.range.end < d.range.start || end < d.range.end) std::abort();
    }
    return 0;
}
