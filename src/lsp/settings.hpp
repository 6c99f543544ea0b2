#pragma once
// What the server takes from its client: workspace roots, the trust flag and the path of the
// formatting configuration, and how a formatting request finds its configuration.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/error.hpp"
#include "protocol/messages.hpp"

namespace olvex::lsp {

struct ConfigPathSetting {
    enum class Kind { Set, Clear, None };
    Kind kind = Kind::None;
    std::string path;  // Set only, exactly as sent
};

// "configPath": an empty string clears, any other string sets, anything else is no setting.
ConfigPathSetting config_path_setting_from_value(const protocol::ClientSettings& settings);

// "trusted": a boolean decides; missing, of another type, or no options at all means true.
bool trusted_setting(const protocol::ClientSettings& initialization_options);

// The workspace folders that are file URIs, else the root URI when it is one, else none.
std::vector<std::filesystem::path> workspace_roots(const protocol::InitializeParams& params);

// The root that contains `path` component by component and has the most components; the later
// root wins a tie. Paths are compared as given, without resolving links.
std::optional<std::filesystem::path> workspace_root_for_document(const std::filesystem::path& path,
                                                                 const std::vector<std::filesystem::path>& roots);

// The configuration for formatting the document at `uri`. Without a configured path: the upward
// search from the document's directory, or the defaults when the URI is no file path. With one:
// that path taken relative to the innermost root holding the document, else the document's
// directory, else ".".
Result<config::Config> formatting_config(std::string_view uri, const std::vector<std::filesystem::path>& roots,
                                         const std::optional<std::string>& config_path);

}  // namespace olvex::lsp
