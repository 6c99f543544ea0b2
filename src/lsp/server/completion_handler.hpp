#pragma once
// The answer to textDocument/completion: the general list of the completion engine, given the
// maps and macros of every script of the document's program, followed by the probe items
// when the cursor stands where a probe target or a tracepoint field is typed.

#include <asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

#include "lsp/server/probe_catalog.hpp"
#include "lsp/snapshot.hpp"
#include "protocol.hpp"

namespace olvex::lsp {

// What the handler reads from the server's stores. Each call takes and releases one store's
// lock; none is held while the handler waits.
struct CompletionSources {
    // The open document's snapshot, or null.
    std::function<SnapshotPtr(const std::string& uri)> doc;
    // A script's open snapshot, else its workspace snapshot, or null.
    std::function<SnapshotPtr(const std::string& uri)> effective_snapshot;
    // The scripts of every program that reaches the document.
    std::function<std::vector<std::string>(const std::string& uri)> program_files;
    // The workspace index is not scanned, or its scan hit a limit.
    std::function<bool()> index_incomplete;
    std::function<bool()> is_trusted;
};

// Never an error and never null: a document that is not open gives an empty complete list.
// A request cancelled while it waits for a kernel load ends with operation_aborted.
asio::awaitable<protocol::CompletionList> answer_completion(CompletionSources sources, ProbeCatalog& catalog,
                                                            std::string uri, protocol::Position position);

}  // namespace olvex::lsp
