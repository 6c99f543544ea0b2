// Rename: local symbols through the document's own index, the maps and macros of a script's
// root scope in every script of the program. Rename only proposes edits; the client applies
// them, so each edit must fit the text the client holds for its script.

#include <string>
#include <unordered_set>

#include "lsp/server/backend.hpp"
#include "platform/files.hpp"
#include "platform/uri.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp {

namespace {

constexpr std::string_view NEEDS_DOCUMENT_CHANGES = "client must support versioned documentChanges for rename";
constexpr std::string_view INDEX_INCOMPLETE = "workspace index is incomplete; cross-file rename is unavailable";

using Answer = Result<std::optional<protocol::WorkspaceEdit>>;

// One edit per range, each replacing it with new_text; the ranges converted together.
std::vector<protocol::TextEdit> text_edits(const DocumentSnapshot& snapshot,
                                           const std::vector<symbols::ByteRange>& ranges, const std::string& new_text) {
    std::vector<protocol::TextEdit> out;
    out.reserve(ranges.size());
    for (const protocol::Range& range : snapshot.ranges_of(ranges)) out.push_back({range, new_text});
    return out;
}

// A disk snapshot may lag behind its file (nothing tells the server of a checkout), and edits
// computed on old text would garble the new one. So a script taken from disk is read again: the
// same text keeps its snapshot, another text is analysed anew, and a file that can no longer be
// read as a script (within the bound it was indexed under) leaves the program's picture
// incomplete.
Result<SnapshotPtr> reread_disk_script(const std::string& uri, SnapshotPtr snapshot, uint64_t read_limit) {
    auto path = uri::to_file_path(uri);
    if (!path) return Error(std::string(INDEX_INCOMPLETE));
    auto read = files::read_regular_file(*path, read_limit, files::Links::Refuse);
    if (!read || read->over_limit || !utf8::is_valid_utf8(read->bytes)) return Error(std::string(INDEX_INCOMPLETE));
    if (read->bytes == *snapshot->text) return snapshot;
    return DocumentSnapshot::analyze(std::move(read->bytes), std::nullopt).first;
}

// The rename of a map or macro in every script of the programs that share it; `requesting` is
// the snapshot of `uri`. It runs on the pool (disk scripts may be analysed again), so it reads
// a view of the index and the stale documents taken on the loop's thread, and no store.
Answer rename_global(const WorkspaceIndex& workspace, const std::unordered_set<std::string>& stale,
                     const std::string& uri, const DocumentSnapshot& requesting, const symbols::GlobalTarget& target,
                     const std::string& new_name) {
    if (!workspace.scanned || workspace.truncated) return Answer(Error(std::string(INDEX_INCOMPLETE)));
    auto name = requesting.symbols->normalize_global_rename(target, new_name);
    if (!name) return Answer(std::move(name).error());

    // Every program that holds a script using the map or macro takes the new name, and none
    // may hold it already. Scripts from disk are read again as they join, so that which
    // scripts use the name is known from their current text.
    Status fresh = ok_status();
    WorkspaceIndex::ProgramsWalk walk;
    std::vector<ProgramScript> scripts = scripts_sharing(
        uri, target, [&](const std::string& file) { return workspace.programs_holding(file, uri, walk); },
        [&](const std::string& file) -> SnapshotPtr {
            SnapshotPtr snapshot = workspace.snapshot(file);
            if (!snapshot || snapshot->version || !fresh) return snapshot;
            auto reread = reread_disk_script(file, snapshot, workspace.read_limit(file));
            if (!reread) fresh = std::move(reread).error();
            return reread ? std::move(*reread) : snapshot;
        });
    for (const auto& script : scripts)
        if (script.snapshot->version && stale.count(script.uri))
            return Answer(Error(std::string(STALE_DOCUMENT)).context(script.uri));
    if (!fresh) return Answer(std::move(fresh).error());

    auto rename = rename_in_program(scripts, target, *name, new_name);
    if (!rename) return Answer(std::move(rename).error());
    if (!*rename) return std::optional<protocol::WorkspaceEdit>();

    // Each script's edit carries its snapshot's version (null for a script taken from disk).
    protocol::WorkspaceEdit answer;
    for (const auto& script : (*rename)->scripts) {
        protocol::TextDocumentEdit& edit = answer.document_changes.emplace_back();
        edit.text_document = {script.uri, script.snapshot->version};
        edit.edits = text_edits(*script.snapshot, script.ranges, (*rename)->new_text);
    }
    return std::optional<protocol::WorkspaceEdit>(std::move(answer));
}

}  // namespace

asio::awaitable<std::optional<protocol::Range>> Backend::prepare_rename(protocol::PrepareRenameParams params) {
    SnapshotPtr snapshot = open_snapshot(params.text_document.uri);
    if (!snapshot || !snapshot->symbols) co_return std::nullopt;
    const size_t offset = snapshot->offset_at(params.position);
    auto range = snapshot->symbols->prepare_range(offset);
    if (!range) co_return std::nullopt;
    co_return snapshot->range_of(static_cast<size_t>(range->start), static_cast<size_t>(range->end));
}

asio::awaitable<Answer> Backend::rename(protocol::RenameParams params) {
    // Before anything else: such a client gets the error whatever the document and position.
    if (!state->lock()->supports_document_changes) co_return Answer(Error(std::string(NEEDS_DOCUMENT_CHANGES)));
    const std::string& uri = params.text_document.uri;
    SnapshotPtr snapshot = open_snapshot(uri);
    if (!snapshot || !snapshot->symbols) co_return std::optional<protocol::WorkspaceEdit>();
    if (is_stale(uri)) co_return Answer(Error(std::string(STALE_DOCUMENT)));
    const auto& index = *snapshot->symbols;
    const size_t offset = snapshot->offset_at(params.position);
    if (auto target = index.global_target_at(offset)) {
        // The open documents are the index's overlay: the view holds them too.
        auto view = std::make_shared<const WorkspaceIndex>(workspace->lock()->view_of(uri));
        auto stale = std::make_shared<const std::unordered_set<std::string>>(documents->lock()->stale);
        auto renaming = scheduler.run(
            [view, stale, uri, snapshot, target = *target, new_name = std::move(params.new_name)]() mutable {
                auto answer = rename_global(*view, *stale, uri, *snapshot, target, new_name);
                // The view's snapshots are dropped here, off the loop: it may hold the last
                // reference to a script analysed again.
                view.reset();
                return answer;
            });
        auto renamed = co_await std::move(renaming);
        if (!renamed) co_return Answer(std::move(renamed).error());
        co_return std::move(*renamed);
    }

    // A local symbol's uses are found and converted on the pool too: on a long line they are
    // many.
    auto renaming = scheduler.run([uri, snapshot, offset, new_name = std::move(params.new_name)]() -> Answer {
        auto outcome = snapshot->symbols->rename_at(offset, new_name);
        if (!outcome) return Answer(std::move(outcome).error());
        if (!*outcome) return std::optional<protocol::WorkspaceEdit>();
        protocol::TextDocumentEdit edit{{uri, snapshot->version},
                                        text_edits(*snapshot, (*outcome)->ranges, (*outcome)->new_text)};
        return std::optional<protocol::WorkspaceEdit>(protocol::WorkspaceEdit{{std::move(edit)}});
    });
    auto renamed = co_await std::move(renaming);
    if (!renamed) co_return Answer(std::move(renamed).error());
    co_return std::move(*renamed);
}

}  // namespace olvex::lsp
