#include "format/format.hpp"
#include "lsp/outline.hpp"
#include "lsp/server/backend.hpp"
#include "lsp/settings.hpp"

namespace olvex::lsp {

namespace {

// The formatted text of an open document, or the error to log: its configuration is searched
// for (or read) first, as a configuration that cannot be loaded is reported before the text.
Result<std::string> format_document(const DocumentSnapshot& snapshot, const std::string& uri,
                                    const std::vector<std::filesystem::path>& roots,
                                    const std::optional<std::string>& config_path, const std::atomic<bool>* cancelled) {
    auto config = formatting_config(uri, roots, config_path);
    if (!config) return std::move(config).error().context("config load failed");
    // The analysis has parsed this text already: one that failed is refused at once, in the
    // formatter's words.
    if (auto refusal = snapshot.formatting_refusal()) return Error(*refusal).context("formatting failed");
    auto formatted = format::format_source(*snapshot.text, *config, cancelled);
    if (!formatted) return std::move(formatted).error().context("formatting failed");
    return formatted;
}

}  // namespace

asio::awaitable<std::optional<std::vector<protocol::TextEdit>>> Backend::formatting(
    protocol::DocumentFormattingParams params) {
    const std::string& uri = params.text_document.uri;
    auto snapshot = open_snapshot(uri);
    if (!snapshot) co_return std::vector<protocol::TextEdit>{};
    if (is_stale(uri)) {
        // An edit computed on our text would garble the editor's newer one.
        auto logging = client->log_message(protocol::MessageType::Error, std::string(STALE_DOCUMENT));
        co_await std::move(logging);
        co_return std::nullopt;
    }
    std::vector<std::filesystem::path> roots;
    std::optional<std::string> config_path;
    {
        auto s = state->lock();
        roots = s->roots;
        config_path = s->config_path;
    }
    // On the pool, so that the loop reads on: the search for the configuration walks the
    // document's directories, and formatting a large script takes long. A newer version of the
    // document or a cancelled request stops it. In one piece: the pool's threads are shared by
    // all documents.
    Scheduler::Ticket ticket = scheduler.format(uri);
    auto formatting = scheduler.run(ticket, [snapshot, uri, roots = std::move(roots),
                                             config_path = std::move(config_path)](const std::atomic<bool>* stop) {
        return format_document(*snapshot, uri, roots, config_path, stop);
    });
    auto outcome = co_await std::move(formatting);
    // Superseded: the edits would fit no text the editor holds now.
    if (ticket.stopped()) co_return std::nullopt;
    auto formatted = outcome ? std::move(*outcome)
                             : Result<std::string>(std::move(outcome).error().context("formatting failed"));
    if (!formatted) {
        auto logging = client->log_message(protocol::MessageType::Error, formatted.error().to_string());
        co_await std::move(logging);
        co_return std::nullopt;
    }
    const std::string& text = *snapshot->text;
    if (*formatted == text) co_return std::vector<protocol::TextEdit>{};
    protocol::Range whole = snapshot->range_of(0, text.size());
    co_return std::vector<protocol::TextEdit>{{whole, std::move(*formatted)}};
}

asio::awaitable<std::optional<protocol::Hover>> Backend::hover(protocol::HoverParams params) {
    auto snapshot = open_snapshot(params.text_document.uri);
    if (!snapshot) co_return std::nullopt;
    co_return hover_at(*snapshot, params.position);
}

asio::awaitable<std::vector<protocol::DocumentSymbol>> Backend::document_symbol(protocol::DocumentSymbolParams params) {
    auto snapshot = open_snapshot(params.text_document.uri);
    if (!snapshot) co_return std::vector<protocol::DocumentSymbol>{};
    co_return document_symbols(*snapshot);
}

}  // namespace olvex::lsp
