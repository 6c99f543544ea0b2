/*
 * Stores a snapshot only if its version is newer than the stored one, and clears the document's
 * stale mark whenever a snapshot is stored.
 */
#include "lsp/server/document_store.hpp"

namespace olvex::lsp {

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
    // A stored snapshot without a version is never replaced.
    if (!stored || *snapshot->version <= *stored) return false;
    it->second = std::move(snapshot);
    stale.erase(uri);
    return true;
}

}  // namespace olvex::lsp
