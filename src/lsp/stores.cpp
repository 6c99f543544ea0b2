/*
 * Stops the server when a store is poisoned, and stores a document snapshot only when it has a
 * version that is newer than the stored one.
 */
#include "lsp/stores.hpp"

#include <cstdio>
#include <cstdlib>

#include "lsp/store.hpp"

namespace olvex::lsp {

void stop_poisoned(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // No unwinding: other holders must not see the half-updated store.
    std::_Exit(1);
}

bool DocumentStore::insert(const std::string& uri, SnapshotPtr snapshot, bool require_existing) {
    if (!snapshot || !snapshot->version) return false;
    auto it = docs.find(uri);
    if (it == docs.end()) {
        if (require_existing) return false;
        docs.emplace(uri, std::move(snapshot));
        stale.erase(uri);
        return true;
    }
    const auto& stored = it->second->version;
    // A stored snapshot without a version blocks every replacement; an equal version, such as 5
    // over 5, is refused, and the document keeps any stale mark.
    if (!stored || *snapshot->version <= *stored) return false;
    it->second = std::move(snapshot);
    stale.erase(uri);
    return true;
}

}  // namespace olvex::lsp
