/*
 * Turns client settings and initialize parameters into server values: the configPath setting, the
 * trust flag, the workspace roots and a document's formatting configuration. formatting_config
 * uses the roots to choose the base that a configured path is loaded from, preferring the deepest
 * root containing the document over the document's own directory.
 */
#include "lsp/settings.hpp"

#include "platform/paths.hpp"
#include "platform/uri.hpp"

namespace olvex::lsp {

namespace fs = std::filesystem;

ConfigPathSetting config_path_setting_from_value(const protocol::ClientSettings& settings) {
    const protocol::SettingValue& v = settings.config_path;
    // A value of any other kind gives a default-built setting; only an empty string gives Clear.
    if (v.kind != protocol::SettingValue::Kind::String) return {};
    if (v.text.empty()) return {ConfigPathSetting::Kind::Clear, {}};
    return {ConfigPathSetting::Kind::Set, v.text};
}

bool trusted_setting(const protocol::ClientSettings& initialization_options) {
    const protocol::SettingValue& v = initialization_options.trusted;
    // Trust stays on unless the client sends an actual boolean.
    return v.kind == protocol::SettingValue::Kind::Boolean ? v.boolean : true;
}

std::vector<fs::path> workspace_roots(const protocol::InitializeParams& params) {
    std::vector<fs::path> roots;
    if (params.workspace_folders) {
        for (const auto& folder : *params.workspace_folders) {
            if (auto path = uri::to_file_path(folder.uri)) roots.push_back(std::move(*path));
        }
    }
    // The root URI counts only when no workspace folder yielded a file path.
    if (roots.empty() && params.root_uri) {
        if (auto path = uri::to_file_path(*params.root_uri)) roots.push_back(std::move(*path));
    }
    return roots;
}

std::optional<fs::path> workspace_root_for_document(const fs::path& path, const std::vector<fs::path>& roots) {
    std::optional<fs::path> best;
    size_t best_size = 0;
    for (const auto& root : roots) {
        if (!paths::is_inside(path.native(), root.native())) continue;
        const size_t size = paths::components(root.native()).size();
        // The root with the most components wins, e.g. /a/b over /a for /a/b/c; with `>=`, a later
        // root of equal depth replaces an earlier one.
        if (!best || size >= best_size) {
            best = root;
            best_size = size;
        }
    }
    return best;
}

Result<config::Config> formatting_config(std::string_view uri, const std::vector<fs::path>& roots,
                                         const std::optional<std::string>& config_path) {
    std::optional<fs::path> doc_path = uri::to_file_path(uri);
    std::optional<fs::path> doc_dir;
    if (doc_path && doc_path->has_parent_path()) doc_dir = doc_path->parent_path();
    if (!config_path) {
        if (doc_dir) return config::load_from_base(*doc_dir, std::nullopt);
        return config::Config{};
    }
    // With a configured path but no containing root and no document directory, the path resolves
    // against ".".
    fs::path base = ".";
    if (auto root = doc_path ? workspace_root_for_document(*doc_path, roots) : std::nullopt) {
        base = *root;
    } else if (doc_dir) {
        base = *doc_dir;
    }
    return config::load_from_base(base, fs::path(*config_path));
}

}  // namespace olvex::lsp
