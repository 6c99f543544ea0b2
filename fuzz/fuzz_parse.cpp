// libFuzzer target: any bytes parse to a tree, or are refused as too complex to parse (garbage
// on which the runtime's error recovery is quadratic), and every diagnostic's range stays
// inside the text and is ordered.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse.hpp"
#include "property.hpp"

using olvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = olvex::parse::parse(text);
    if (!result.ok() && olvex::parse::stopped_for(result.error(), olvex::parse::kTooComplex)) return 0;
    require(result.ok(), "every text parses to a tree", result.ok() ? "" : result.error().to_string());
    olvex::text::LineIndex index(text);
    olvex::protocol::Position end = index.position_for_offset(text, text.size());
    for (const auto& d : result->diagnostics) {
        require(!(d.range.end < d.range.start), "a diagnostic's range is ordered");
        require(!(end < d.range.end), "a diagnostic's range ends inside the text");
    }
    return 0;
}
