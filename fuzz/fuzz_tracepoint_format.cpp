// libFuzzer target: the reader of a tracepoint's format file takes any text, and every field
// it finds is a name written in the text, on a "field:" line of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lsp/probes.hpp"
#include "property.hpp"

using olvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view contents(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view PROBE = "tracepoint:sched:sched_switch";
    auto fields = olvex::lsp::probes::parse_tracepoint_fields(PROBE, contents);

    size_t field_lines = 0;
    for (size_t at = contents.find("field:"); at != std::string_view::npos; at = contents.find("field:", at + 1))
        ++field_lines;
    require(fields.size() <= field_lines, "at most one field per \"field:\"");
    for (const auto& f : fields) {
        require(f.probe == PROBE, "a field names its probe");
        require(!f.name.empty(), "a field has a name");
        require(std::all_of(f.name.begin(), f.name.end(),
                            [](char c) {
                                return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                       (c >= 'A' && c <= 'Z');
                            }),
                "a field's name is an identifier", f.name);
        require(f.name.rfind("common_", 0) != 0, "common fields are left out", f.name);
        require(contents.find(f.detail) != std::string_view::npos, "a field's detail is text of the file", f.detail);
        require(f.detail.find(f.name) != std::string::npos, "a field's name is part of its detail", f.detail);
    }
    return 0;
}
