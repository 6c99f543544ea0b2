#pragma once
// Two of the language server's shared stores: the open documents and the server state. Each
// lives behind its own lock (lsp/store.hpp) in the Backend.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lsp/snapshot.hpp"

namespace olvex::lsp {

// What a poisoned store stops the server with.
inline constexpr std::string_view DOCUMENTS_POISONED = "document store poisoned";
inline constexpr std::string_view STATE_POISONED = "server state poisoned";
inline constexpr std::string_view WORKSPACE_POISONED = "workspace index poisoned";
inline constexpr std::string_view KERNEL_CACHE_POISONED = "probe metadata cache poisoned";

// The latest accepted snapshot of every open document, by normalized URI.
struct DocumentStore {
    std::unordered_map<std::string, SnapshotPtr> docs;
    // Open documents whose latest change could not be read: the client's text may differ
    // from the stored one until a newer version is stored.
    std::unordered_set<std::string> stale;

    // Stores `snapshot` when it has a version and that version is greater than the stored
    // one's; an unknown URI is stored unless `require_existing`. True when stored; the
    // document is then no longer stale.
    bool insert(const std::string& uri, SnapshotPtr snapshot, bool require_existing);
};

struct ServerState {
    std::vector<std::filesystem::path> roots;  // workspace roots in the client's order
    std::optional<std::string> config_path;    // the "configPath" setting
    bool supports_document_changes = false;
    bool trusted = true;
};

}  // namespace olvex::lsp
