// The completion handler: the general list of the completion engine, given the maps and
// macros of every script of the document's program, followed by the probe items when the
// cursor stands where a probe target or a tracepoint field is typed.
#include <algorithm>

#include "lsp/completion.hpp"
#include "lsp/probes.hpp"
#include "lsp/server/backend.hpp"
#include "lsp/server/probe_catalog.hpp"
#include "lsp/symbols.hpp"

namespace olvex::lsp {

asio::awaitable<protocol::CompletionList> Backend::completion(protocol::CompletionParams params) {
    const std::string& uri = params.text_document.uri;
    SnapshotPtr snapshot = open_snapshot(uri);
    if (!snapshot) co_return protocol::CompletionList{};

    // Nothing suspends before the probe catalog, so the program's files and the index flags
    // come from one state of the workspace index.
    std::vector<std::string> files = workspace->lock()->program_files(uri);
    std::vector<symbols::CompletionSymbol> extra;
    for (const std::string& file : files) {
        SnapshotPtr script = effective_snapshot(file);
        if (!script || !script->lenient_symbols) continue;
        for (auto& symbol : script->lenient_symbols->global_completion_symbols()) extra.push_back(std::move(symbol));
    }
    bool incomplete = [&] {
        auto index = workspace->lock();
        return !index->scanned || index->truncated;
    }();
    protocol::CompletionList general = completion::complete(*snapshot, params.position, std::move(extra), incomplete);

    std::optional<probes::CompletionRequest> request = probes::completion_request(*snapshot, params.position);
    if (!request) co_return general;

    if (std::find(files.begin(), files.end(), uri) == files.end()) files.push_back(uri);
    probes::WorkspaceMetadata metadata;
    for (const std::string& file : files)
        if (SnapshotPtr script = effective_snapshot(file)) metadata.add_snapshot(*script);
    bool trusted = is_trusted();

    ProbeCatalog catalog(kernel_cache, blocking, kernel_loaders);
    auto completing = catalog.complete(std::move(*request), std::move(metadata), trusted);
    protocol::CompletionList probe = co_await std::move(completing);
    // The probe items keep their own sort texts, which start again at "000000".
    general.is_incomplete = general.is_incomplete || probe.is_incomplete;
    general.items.insert(general.items.end(), std::make_move_iterator(probe.items.begin()),
                         std::make_move_iterator(probe.items.end()));
    co_return general;
}

}  // namespace olvex::lsp
