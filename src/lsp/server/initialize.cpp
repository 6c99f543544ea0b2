/*
 * Answers the client's initialize request and later configuration changes by keeping the workspace
 * roots, configuration path, trust and document-change support in the shared state. Initialize
 * records all of them under one lock, then copies the roots and trust back out. It awaits the
 * workspace scan before it returns the capabilities. A configuration change only touches the
 * configuration path.
 */
#include "lsp/server/backend.hpp"
#include "lsp/settings.hpp"
#include "version.hpp"

namespace olvex::lsp {

namespace {

// What the server offers: fixed, but for rename, which needs versioned document changes.
protocol::InitializeResult initialize_result(bool document_changes) {
    protocol::InitializeResult r;
    protocol::ServerCapabilities& c = r.capabilities;
    c.text_document_sync = {true, 1, true};
    c.hover_provider = true;
    c.completion_provider.trigger_characters = {"$", "@", ":", "."};
    c.definition_provider = true;
    c.references_provider = true;
    c.document_highlight_provider = true;
    c.document_symbol_provider = true;
    c.document_formatting_provider = true;
    if (document_changes) c.rename_provider = protocol::RenameOptions{true};
    c.workspace_folders = {true, true};
    r.server_info = {"olvex", std::string(VERSION)};
    return r;
}

}  // namespace

asio::awaitable<protocol::InitializeResult> Backend::initialize(protocol::InitializeParams params) {
    // A client that does not say whether it accepts versioned document changes is treated as not
    // accepting them, so rename is not offered.
    const bool document_changes = params.document_changes.value_or(false);
    {
        auto s = state->lock();
        s->roots = workspace_roots(params);
        // Cleared first, so an initialization without a set path keeps no path from before.
        s->config_path.reset();
        auto setting = config_path_setting_from_value(params.initialization_options);
        if (setting.kind == ConfigPathSetting::Kind::Set) s->config_path = std::move(setting.path);
        s->supports_document_changes = document_changes;
        s->trusted = trusted_setting(params.initialization_options);
    }
    std::vector<std::filesystem::path> roots;
    bool trusted = true;
    {
        auto s = state->lock();
        roots = s->roots;
        trusted = s->trusted;
    }
    // The scan finishes before the answer; an untrusted workspace is scanned with no roots.
    if (!trusted) roots.clear();
    auto scanning = update_workspace({std::move(roots), {}});
    co_await std::move(scanning);
    co_return initialize_result(document_changes);
}

asio::awaitable<void> Backend::initialized(protocol::InitializedParams) {
    auto logging = client->log_message(protocol::MessageType::Info, "olvex server initialized");
    co_await std::move(logging);
}

asio::awaitable<void> Backend::did_change_configuration(protocol::DidChangeConfigurationParams params) {
    auto setting = config_path_setting_from_value(params.settings);
    // A message with no setting keeps the current path; any other kind than Set clears it.
    if (setting.kind == ConfigPathSetting::Kind::None) co_return;
    auto s = state->lock();
    if (setting.kind == ConfigPathSetting::Kind::Set) {
        s->config_path = std::move(setting.path);
    } else {
        s->config_path.reset();
    }
}

}  // namespace olvex::lsp
