#pragma once
// The built-in vocabulary of bpftrace that the language server knows without reading any file:
// probe providers, builtin functions, builtin values and keywords. Static data only.

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/protocol.hpp"

namespace olvex::lsp::catalog {

// Completion contexts in which a row is offered (bits of CatalogEntry::contexts).
inline constexpr uint8_t CONTEXT_TOP_LEVEL = 0x01;
inline constexpr uint8_t CONTEXT_PROBE_PROVIDER = 0x02;
inline constexpr uint8_t CONTEXT_EXPRESSION = 0x04;
inline constexpr uint8_t CONTEXT_STATEMENT = 0x08;

enum class CatalogKind : uint8_t {
    ProbeProvider = 0,
    BuiltinFunction = 1,
    BuiltinValue = 2,
    Keyword = 3,
};

struct CatalogEntry {
    std::string_view name;           // case-sensitive word
    std::string_view detail;         // the group's text
    std::string_view documentation;  // one sentence of markdown
    uint8_t contexts;
    CatalogKind kind;
    bool deprecated;

    // Label, kind, detail, markdown documentation, and deprecated only when set.
    protocol::CompletionItem completion_item() const;
};

// The rows in the order completion considers them; names are unique.
extern const std::array<CatalogEntry, 70> CATALOG;

// The row whose name equals `name` byte for byte, or null.
const CatalogEntry* find(std::string_view name);

}  // namespace olvex::lsp::catalog
