// Definition, references and highlights. Symbols local to a document are answered from its own
// index; the maps and macros of a script's root scope are looked up in every script of the
// program the document belongs to.
#include <utility>

#include "lsp/server/backend.hpp"

namespace olvex::lsp {

namespace {

protocol::Range protocol_range(const DocumentSnapshot& snapshot, symbols::ByteRange range) {
    return snapshot.range_of(static_cast<size_t>(range.start), static_cast<size_t>(range.end));
}

protocol::Location location(const std::string& uri, const DocumentSnapshot& snapshot, symbols::ByteRange range) {
    return {uri, protocol_range(snapshot, range)};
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
        for (const auto& record : global_occurrences(uri, *target)) {
            if (record.occurrence.is_definition)
                answer.locations.push_back(location(record.uri, *record.snapshot, record.occurrence.range));
        }
    } else {
        for (const auto& range : index.definitions_at(offset))
            answer.locations.push_back(location(uri, *snapshot, range));
    }
    co_return answer;
}

asio::awaitable<std::vector<protocol::Location>> Backend::references(protocol::ReferenceParams params) {
    const std::string& uri = params.text_document.uri;
    SnapshotPtr snapshot = open_snapshot(uri);
    std::vector<protocol::Location> answer;
    if (!snapshot || !snapshot->symbols) co_return answer;
    const auto& index = *snapshot->symbols;
    const size_t offset = snapshot->offset_at(params.position);
    auto target = index.global_target_at(offset);
    if (!target) {
        for (const auto& range : index.references_at(offset, params.include_declaration))
            answer.push_back(location(uri, *snapshot, range));
        co_return answer;
    }
    // Every program that holds a script using the map or macro sees its uses.
    WorkspaceIndex::ProgramsWalk walk;
    auto records = occurrences_in(
        scripts_sharing(
            uri, *target, [&](const std::string& file) { return workspace->lock()->programs_holding(file, uri, walk); },
            [&](const std::string& file) { return effective_snapshot(file); }),
        *target);
    if (target->kind == symbols::GlobalTargetKind::Macro) {
        // A macro that is called but defined nowhere in the program has no references.
        bool defined = false;
        for (const auto& record : records) defined = defined || record.occurrence.is_definition;
        if (!defined) co_return answer;
    }
    for (const auto& record : records) {
        if (record.occurrence.is_definition && !params.include_declaration) continue;
        answer.push_back(location(record.uri, *record.snapshot, record.occurrence.range));
    }
    co_return answer;
}

asio::awaitable<std::vector<protocol::DocumentHighlight>> Backend::document_highlight(
    protocol::DocumentHighlightParams params) {
    SnapshotPtr snapshot = open_snapshot(params.text_document.uri);
    std::vector<protocol::DocumentHighlight> answer;
    if (!snapshot || !snapshot->symbols) co_return answer;
    const size_t offset = snapshot->offset_at(params.position);
    for (const auto& [range, access] : snapshot->symbols->highlights_at(offset)) {
        auto kind = access == symbols::AccessKind::Read ? protocol::DocumentHighlightKind::Read
                                                        : protocol::DocumentHighlightKind::Write;
        answer.push_back({protocol_range(*snapshot, range), kind});
    }
    co_return answer;
}

}  // namespace olvex::lsp
