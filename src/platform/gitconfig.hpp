#pragma once
// The one setting of the user's git configuration that the walker needs, core.excludesFile,
// read from the files themselves without running git.

#include <filesystem>
#include <optional>

namespace olvex::gitconfig {

// Where the user's git configuration is looked for.
struct Environment {
    std::optional<std::filesystem::path> home;             // $HOME
    std::optional<std::filesystem::path> xdg_config_home;  // $XDG_CONFIG_HOME

    static Environment from_process();
};

// The value of core.excludesFile in ~/.gitconfig (which wins) or in the XDG git config file
// ($XDG_CONFIG_HOME/git/config, else ~/.config/git/config); else the XDG git ignore file. A
// leading "~" stands for $HOME; a relative result is relative to the repository's root.
std::optional<std::filesystem::path> global_excludes_file(const Environment& env);

}  // namespace olvex::gitconfig
