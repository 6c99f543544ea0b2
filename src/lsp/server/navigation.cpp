// Definition, references and highlights. Symbols local to a document are answered from its own
// index; the maps and macros of a script's root scope are looked up in every script of the
// program the document belongs to.
#include <utility>

#include "lsp/server/backend.hpp"

namespace olvex::lsp {

namespace {

// The ranges of one document as Locations, converted together.
std::vector<protocol::Location> locations(const std::string& uri, const DocumentSnapshot& snapshot,
                                          const std::vector<symbols::ByteRange>& ranges) {
    std::vector<protocol::Location> out;
    out.reserve(ranges.size());
    for (const protocol::Range& range : snapshot.ranges_of(ranges)) out.push_back({uri, range});
    return out;
}

}  // namespace

SnapshotPtr Backend::effective_snapshot(const std::string& uri) const {
    if (SnapshotPtr open = open_snapshot(uri)) return open;
    return workspace->lock()->snapshot(uri);
}

std::vector<ProgramScript> Backend::program_scripts(const std::string& uri) const {
    // The graph lists each file of the program once, under the URI that stands for it.
    std::vector<std::string> files = workspace->lock()->program_files(uri);
    std::vector<ProgramScript> scripts;
    scripts.reserve(files.size());
    for (auto& file : files) {
        if (SnapshotPtr snapshot = effective_snapshot(file)) scripts.push_back({std::move(file), std::move(snapshot)});
    }
    return scripts;
}

std::vector<GlobalOccurrenceRecord> Backend::global_occurrences(const std::string& uri,
                                                                const symbols::GlobalTarget& target) const {
    return occurrences_in(program_scripts(uri), target);
}

asio::awaitable<protocol::DefinitionResponse> Backend::goto_definition(protocol::DefinitionParams params) {
    const std::string& uri = params.text_document.uri;
    SnapshotPtr snapshot = open_snapshot(uri);
    protocol::DefinitionResponse answer;
    if (!snapshot || !snapshot->symbols) co_return answer;
    const auto& index = *snapshot->symbols;
    const size_t offset = snapshot->offset_at(params.position);
    if (auto target = index.global_target_at(offset)) {
        answer.locations = locations_of(global_occurrences(uri, *target),
                                        [](const GlobalOccurrenceRecord& r) { return r.occurrence.is_definition; });
    } else {
        answer.locations = locations(uri, *snapshot, index.definitions_at(offset));
    }
    co_return answer;
}

asio::awaitable<std::vector<protocol::Location>> Backend::references(protocol::ReferenceParams params) {
    const std::string& uri = params.text_document.uri;
    SnapshotPtr snapshot = open_snapshot(uri);
    if (!snapshot || !snapshot->symbols) co_return std::vector<protocol::Location>{};
    const size_t offset = snapshot->offset_at(params.position);
    const bool include_declaration = params.include_declaration;
    auto target = snapshot->symbols->global_target_at(offset);
    if (!target) {
        auto finding = value_of(scheduler.run([uri, snapshot, offset, include_declaration] {
            return locations(uri, *snapshot, snapshot->symbols->references_at(offset, include_declaration));
        }));
        co_return co_await std::move(finding);
    }
    // Every program that holds a script using the map or macro sees its uses. Which scripts
    // those are is asked of the index here; their uses are gathered and converted on the pool.
    WorkspaceIndex::ProgramsWalk walk;
    auto scripts = scripts_sharing(
        uri, *target, [&](const std::string& file) { return workspace->lock()->programs_holding(file, uri, walk); },
        [&](const std::string& file) { return effective_snapshot(file); });
    auto finding = value_of(scheduler.run([scripts = std::move(scripts), target = *target, include_declaration]() {
        auto records = occurrences_in(scripts, target);
        if (target.kind == symbols::GlobalTargetKind::Macro) {
            // A macro that is called but defined nowhere in the program has no references.
            bool defined = false;
            for (const auto& record : records) defined = defined || record.occurrence.is_definition;
            if (!defined) return std::vector<protocol::Location>{};
        }
        return locations_of(records, [&](const GlobalOccurrenceRecord& r) {
            return include_declaration || !r.occurrence.is_definition;
        });
    }));
    co_return co_await std::move(finding);
}

asio::awaitable<std::vector<protocol::DocumentHighlight>> Backend::document_highlight(
    protocol::DocumentHighlightParams params) {
    SnapshotPtr snapshot = open_snapshot(params.text_document.uri);
    if (!snapshot || !snapshot->symbols) co_return std::vector<protocol::DocumentHighlight>{};
    const size_t offset = snapshot->offset_at(params.position);
    auto finding = value_of(scheduler.run([snapshot, offset] {
        auto highlights = snapshot->symbols->highlights_at(offset);
        std::vector<symbols::ByteRange> ranges;
        ranges.reserve(highlights.size());
        for (const auto& highlight : highlights) ranges.push_back(highlight.first);
        std::vector<protocol::Range> converted = snapshot->ranges_of(ranges);
        std::vector<protocol::DocumentHighlight> answer;
        answer.reserve(highlights.size());
        for (size_t i = 0; i < highlights.size(); ++i) {
            auto kind = highlights[i].second == symbols::AccessKind::Read ? protocol::DocumentHighlightKind::Read
                                                                          : protocol::DocumentHighlightKind::Write;
            answer.push_back({converted[i], kind});
        }
        return answer;
    }));
    co_return co_await std::move(finding);
}

}  // namespace olvex::lsp
