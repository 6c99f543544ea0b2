#pragma once
// A small command-line parser driven by declarations: options before the first positional
// value, short clusters, value options, conflicts and requirements, subcommands without
// arguments and a built-in `help` subcommand. Parsing is pure; `exit_with` does the printing.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace olvex::args {

struct OptionSpec {
    std::string id;
    std::string long_name;                    // without the leading "--"
    char short_name = 0;                      // 0: no short form
    std::string value_name;                   // empty: a flag
    std::string default_value;                // shown in help and filled in when absent; empty: none
    std::vector<std::string> conflicts_with;  // ids; conflicts hold in both directions
    std::vector<std::string> requires_;       // ids that must be present too

    bool takes_value() const { return !value_name.empty(); }
};

// Any number of values; hyphen-led words that are no known option are values too, and every
// argument from the first value on is a value.
struct PositionalSpec {
    std::string id;
    std::string value_name;
};

// A subcommand that takes no arguments besides its help flag.
struct SubcommandSpec {
    std::string name;
    std::string about;  // empty: no description
};

struct CommandSpec {
    std::string name;  // used in the version line
    std::string version;
    std::string about;
    std::vector<OptionSpec> options;  // the help and version flags are added by the parser
    std::optional<PositionalSpec> positional;
    std::vector<SubcommandSpec> subcommands;  // `help` is added when there is any
};

struct Matches {
    std::optional<std::string> subcommand;
    // One entry per option given, in the order seen, then one per declared default not
    // overridden; flags have no value.
    struct Entry {
        std::string id;
        std::optional<std::string> value;
    };
    std::vector<Entry> entries;
    std::vector<std::string> positionals;

    bool has(const std::string& id) const;
    std::optional<std::string> value(const std::string& id) const;
};

// The parser's own final word: help or version (status 0, for standard output) or a usage
// error (status 2, for standard error).
struct Exit {
    int status = 0;
    std::string text;
};

using Outcome = std::variant<Matches, Exit>;

// `argv` starts with the program name, whose last path component names the program in usage
// lines and help.
Outcome parse(const CommandSpec& spec, const std::vector<std::string>& argv);

// Writes the text to its stream, flushes, and ends the process with its status.
[[noreturn]] void exit_with(const Exit& exit);

}  // namespace olvex::args
