#pragma once
// The language server's settings and workspace roots, behind their own lock (lsp/server/store.hpp)
// in the Backend.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace olvex::lsp {

struct ServerState {
    std::vector<std::filesystem::path> roots;  // workspace roots in the client's order
    std::optional<std::string> config_path;    // the "configPath" setting
    bool supports_document_changes = false;
    bool trusted = true;
};

}  // namespace olvex::lsp
