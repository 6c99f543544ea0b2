#include "lsp/server/completion_handler.hpp"

#include <algorithm>

#include "lsp/completion.hpp"
#include "lsp/probes.hpp"
#include "lsp/symbols.hpp"

namespace olvex::lsp {

asio::awaitable<protocol::CompletionList> answer_completion(CompletionSources sources, ProbeCatalog& catalog,
                                                            std::string uri, protocol::Position position) {
    SnapshotPtr snapshot = sources.doc(uri);
    if (!snapshot) co_return protocol::CompletionList{};

    // Nothing below suspends before the probe catalog, so both program-file lists and the
    // index flags come from one state of the workspace index.
    std::vector<symbols::CompletionSymbol> extra;
    for (const std::string& file : sources.program_files(uri)) {
        SnapshotPtr script = sources.effective_snapshot(file);
        if (!script || !script->lenient_symbols) continue;
        for (auto& symbol : script->lenient_symbols->global_completion_symbols()) extra.push_back(std::move(symbol));
    }
    bool incomplete = sources.index_incomplete();
    protocol::CompletionList general = completion::complete(*snapshot, position, std::move(extra), incomplete);

    std::optional<probes::CompletionRequest> request = probes::completion_request(*snapshot, position);
    if (!request) co_return general;

    std::vector<std::string> files = sources.program_files(uri);
    if (std::find(files.begin(), files.end(), uri) == files.end()) files.push_back(uri);
    probes::WorkspaceMetadata metadata;
    for (const std::string& file : files)
        if (SnapshotPtr script = sources.effective_snapshot(file)) metadata.add_snapshot(*script);
    bool trusted = sources.is_trusted();

    protocol::CompletionList probe = co_await catalog.complete(std::move(*request), std::move(metadata), trusted);
    // The probe items keep their own sort texts, which start again at "000000".
    general.is_incomplete = general.is_incomplete || probe.is_incomplete;
    general.items.insert(general.items.end(), std::make_move_iterator(probe.items.begin()),
                         std::make_move_iterator(probe.items.end()));
    co_return general;
}

}  // namespace olvex::lsp
