// libFuzzer target: any bytes parse to a tree, and every diagnostic's range is ordered, not
// empty and inside the text (a missing token at the end covers the byte after it).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"
#include "syntax/parse.hpp"

using olvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = olvex::parse::parse(text);
    require(result.ok(), "every text parses to a tree");
    for (const auto& d : result->diagnostics) {
        require(d.start < d.end, "a diagnostic's range is ordered and not empty");
        require(d.start <= text.size() && d.end <= text.size() + 1, "a diagnostic's range ends inside the text");
    }
    return 0;
}
