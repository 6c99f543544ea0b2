// Definition, references and highlights. Symbols local to a document are answered from its own
// index; the maps and macros of a script's root scope are looked up in every script of the
// program the document belongs to.
#include <unordered_set>
#include <utility>

#include "lsp/server/backend.hpp"
#include "platform/files.hpp"
#include "platform/uri.hpp"

namespace olvex::lsp {

namespace {

// The file a URI names once links and dot components are resolved; nothing when the URI is no
// file path or the file does not exist.
std::optional<std::string> canonical_file(files::CanonicalPaths& paths, const std::string& uri) {
    auto path = uri::to_file_path(uri);
    if (!path || !paths.resolve(path->native())) return std::nullopt;
    return paths.path();
}

protocol::Range protocol_range(const DocumentSnapshot& snapshot, symbols::ByteRange range) {
    return snapshot.range_of(static_cast<size_t>(range.start), static_cast<size_t>(range.end));
}

protocol::Location location(const std::string& uri, const DocumentSnapshot& snapshot, symbols::ByteRange range) {
    return {uri, protocol_range(snapshot, range)};
}

}  // namespace

SnapshotPtr Backend::effective_snapshot(const std::string& uri) const {
    if (auto open = open_snapshot(uri)) return open;
    return workspace->lock()->snapshot(uri);
}

std::vector<ProgramScript> Backend::program_scripts(const std::string& uri) const {
    std::vector<std::string> files = workspace->lock()->program_files(uri);
    std::vector<ProgramScript> scripts;
    scripts.reserve(files.size());
    bool from_disk = false;
    for (auto& file : files) {
        SnapshotPtr snapshot = effective_snapshot(file);
        if (!snapshot) continue;
        // Open documents always carry a version; disk snapshots never do.
        from_disk = from_disk || !snapshot->version;
        scripts.push_back({std::move(file), std::move(snapshot)});
    }
    if (!from_disk) return scripts;

    // One file can be known under several URIs (a folder opened through a symbolic link, two
    // spellings of one path), and must not be counted, or edited, twice. An open document
    // stands for its file; a disk snapshot counts only when no open document is that file and
    // no disk snapshot before it in URI order was.
    std::vector<std::string> open_uris;
    {
        auto store = documents->lock();
        open_uris.reserve(store->docs.size());
        for (const auto& [open_uri, unused] : store->docs) open_uris.push_back(open_uri);
    }
    files::CanonicalPaths paths;
    std::unordered_set<std::string> taken;
    for (const auto& open_uri : open_uris) {
        if (auto file = canonical_file(paths, open_uri)) taken.insert(std::move(*file));
    }
    std::vector<ProgramScript> kept;
    kept.reserve(scripts.size());
    for (auto& script : scripts) {
        if (!script.snapshot->version) {
            auto file = canonical_file(paths, script.uri);
            if (file && !taken.insert(std::move(*file)).second) continue;
        }
        kept.push_back(std::move(script));
    }
    return kept;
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
        for (const auto& range : index.definitions_at(offset)) answer.locations.push_back(location(uri, *snapshot, range));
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
    auto records = global_occurrences(uri, *target);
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
