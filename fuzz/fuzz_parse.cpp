// libFuzzer target: any bytes parse to a tree, and every diagnostic's range stays inside the
// text and is ordered.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse.hpp"
#include "property.hpp"

using olvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = olvex::parse::parse(text);
    require(result.ok(), "every text parses to a tree");
    olvex::text::LineIndex index(text);
    olvex::protocol::Position end = index.position_for_offset(text, text.size());
    for (const auto& d : result->diagnostics) {
        require(!(d.range.end < d.range.start), "a diagnostic's range is ordered");
        require(!(end < d.range.end), "a diagnostic's range ends inside the text");
    }
    return 0;
}
