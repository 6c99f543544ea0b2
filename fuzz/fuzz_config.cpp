// libFuzzer target: the configuration reader either refuses a text, saying where, or reads a
// configuration that it writes out and reads back unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/config_json.hpp"
#include "property.hpp"

using olvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = olvex::config::parse_json(text);
    if (!config.ok()) {
        static const std::regex where(" at line ([1-9][0-9]{0,8}) column [0-9]+$");
        const std::string message = config.error().to_string();
        std::smatch m;
        require(std::regex_search(message, m, where), "a refusal ends with its line and column", message);
        size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        require(std::stoul(m[1].str()) <= lines, "a refusal's line is inside the text", message);
        return 0;
    }
    std::string written = olvex::config::to_json(*config);
    auto again = olvex::config::parse_json(written);
    require(again.ok(), "the written configuration reads back", written);
    require(*again == *config, "the written configuration reads back unchanged", written);
    require(olvex::config::to_json(*again) == written, "writing is a fixed point", written);
    // Whatever the reader accepted, validation only judges it.
    (void)config->validate();
    return 0;
}
