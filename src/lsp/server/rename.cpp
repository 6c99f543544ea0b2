// Rename: local symbols through the document's own index, the maps and macros of a script's
// root scope in every script of the program. Rename only proposes edits; the client applies
// them, so each edit must fit the text the client holds for its script.

#include "lsp/server/backend.hpp"
#include "platform/files.hpp"
#include "platform/uri.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp {

namespace {

constexpr std::string_view NEEDS_DOCUMENT_CHANGES = "client must support versioned documentChanges for rename";
constexpr std::string_view INDEX_INCOMPLETE = "workspace index is incomplete; cross-file rename is unavailable";

protocol::TextEdit text_edit(const DocumentSnapshot& snapshot, symbols::ByteRange range, const std::string& new_text) {
    return {snapshot.range_of(static_cast<size_t>(range.start), static_cast<size_t>(range.end)), new_text};
}

// A disk snapshot may lag behind its file (nothing tells the server of a checkout), and edits
// computed on old text would garble the new one. So each script taken from disk is read again:
// the same text keeps its snapshot, another text is analysed anew, and a file that can no
// longer be read as a script (within the bound it was indexed under) leaves the program's
// picture incomplete.
Status reread_disk_scripts(std::vector<ProgramScript>& scripts, const std::vector<uint64_t>& read_limits) {
    for (size_t i = 0; i < scripts.size(); ++i) {
        ProgramScript& script = scripts[i];
        if (script.snapshot->version) continue;  // an open document: the client's own text
        auto path = uri::to_file_path(script.uri);
        if (!path) return Error(std::string(INDEX_INCOMPLETE));
        auto read = files::read_regular_file(*path, read_limits[i]);
        if (!read || read->over_limit || !utf8::is_valid_utf8(read->bytes)) return Error(std::string(INDEX_INCOMPLETE));
        if (read->bytes != *script.snapshot->text)
            script.snapshot = DocumentSnapshot::analyze(std::move(read->bytes), std::nullopt).first;
    }
    return ok_status();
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

asio::awaitable<Result<std::optional<protocol::WorkspaceEdit>>> Backend::rename(protocol::RenameParams params) {
    using Answer = Result<std::optional<protocol::WorkspaceEdit>>;
    // Before anything else: such a client gets the error whatever the document and position.
    if (!state->lock()->supports_document_changes) co_return Answer(Error(std::string(NEEDS_DOCUMENT_CHANGES)));
    const std::string& uri = params.text_document.uri;
    SnapshotPtr snapshot = open_snapshot(uri);
    if (!snapshot || !snapshot->symbols) co_return std::optional<protocol::WorkspaceEdit>();
    if (is_stale(uri)) co_return Answer(Error(std::string(STALE_DOCUMENT)));
    const auto& index = *snapshot->symbols;
    const size_t offset = snapshot->offset_at(params.position);
    if (auto target = index.global_target_at(offset)) co_return rename_global(uri, *snapshot, *target, params.new_name);

    auto outcome = index.rename_at(offset, params.new_name);
    if (!outcome) co_return Answer(std::move(outcome).error());
    if (!*outcome) co_return std::optional<protocol::WorkspaceEdit>();
    protocol::TextDocumentEdit edit{{uri, snapshot->version}, {}};
    for (const auto& range : (*outcome)->ranges)
        edit.edits.push_back(text_edit(*snapshot, range, (*outcome)->new_text));
    co_return std::optional<protocol::WorkspaceEdit>(protocol::WorkspaceEdit{{std::move(edit)}});
}

Result<std::optional<protocol::WorkspaceEdit>> Backend::rename_global(const std::string& uri,
                                                                      const DocumentSnapshot& requesting,
                                                                      const symbols::GlobalTarget& target,
                                                                      const std::string& new_name) const {
    using Answer = Result<std::optional<protocol::WorkspaceEdit>>;
    {
        auto w = workspace->lock();
        if (!w->scanned || w->truncated) return Answer(Error(std::string(INDEX_INCOMPLETE)));
    }
    auto name = requesting.symbols->normalize_global_rename(target, new_name);
    if (!name) return Answer(std::move(name).error());

    std::vector<ProgramScript> scripts = program_scripts(uri);
    for (const auto& script : scripts)
        if (script.snapshot->version && is_stale(script.uri))
            return Answer(Error(std::string(STALE_DOCUMENT)).context(script.uri));
    std::vector<uint64_t> read_limits;
    {
        auto w = workspace->lock();
        for (const auto& script : scripts) read_limits.push_back(w->read_limit(script.uri));
    }
    if (auto fresh = reread_disk_scripts(scripts, read_limits); !fresh) return Answer(std::move(fresh).error());

    auto rename = rename_in_program(scripts, target, *name, new_name);
    if (!rename) return Answer(std::move(rename).error());
    if (!*rename) return std::optional<protocol::WorkspaceEdit>();

    // Each script's edit carries its snapshot's version (null for a script taken from disk).
    protocol::WorkspaceEdit answer;
    for (const auto& script : (*rename)->scripts) {
        protocol::TextDocumentEdit& edit = answer.document_changes.emplace_back();
        edit.text_document = {script.uri, script.snapshot->version};
        for (const auto& range : script.ranges)
            edit.edits.push_back(text_edit(*script.snapshot, range, (*rename)->new_text));
    }
    return std::optional<protocol::WorkspaceEdit>(std::move(answer));
}

}  // namespace olvex::lsp
