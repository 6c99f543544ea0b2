#pragma once
// The language server's store of open documents, behind its own lock (lsp/server/store.hpp)
// in the Backend.

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lsp/snapshot.hpp"

namespace olvex::lsp {

// The latest accepted snapshot of every open document, by normalized URI.
struct DocumentStore {
    std::unordered_map<std::string, SnapshotPtr> docs;
    // Open documents whose latest change could not be read: the client's text may differ
    // from the stored one until a version sent after that change is stored (Backend::upsert).
    std::unordered_set<std::string> stale;

    // Stores `snapshot` when it has a version and that version is greater than the stored
    // one's; an unknown URI is stored unless `require_existing`. True when stored.
    bool insert(const std::string& uri, SnapshotPtr snapshot, bool require_existing);
};

}  // namespace olvex::lsp
