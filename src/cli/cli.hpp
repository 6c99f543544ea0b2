#pragma once
// The command line: its declarations, the parsed record and the driver that takes one of three
// roads (language server, default configuration, formatting).

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/runtime.hpp"
#include "platform/args.hpp"
#include "platform/error.hpp"

namespace olvex::cli {

enum class Command { lsp };

struct Cli {
    std::optional<Command> command;
    std::optional<std::filesystem::path> config;
    bool write = false;
    bool in_place = false;
    bool verbose = false;
    bool check = false;
    bool generate_config = false;
    bool force = false;
    std::filesystem::path config_output = ".olvex.json";
    std::vector<std::filesystem::path> files;

    bool operator==(const Cli&) const = default;
};

// The declarations the argument parser works from.
const args::CommandSpec& command_spec();

// The process arguments, the program name first, with the single-dash spellings of seven
// long options ("-help", "-config", ...) rewritten to their double-dash forms.
std::vector<std::string> normalized_args(int argc, const char* const* argv);

// Parses normalised arguments into a `Cli`, or the parser's help, version or usage error.
std::variant<Cli, args::Exit> parse_cli(const std::vector<std::string>& args);

// True when a FILE argument names standard input: "-" compared component by component, so
// "-/" counts while "./-" is a file named "-".
bool is_stdin(const std::filesystem::path& path);

// "<stdin>" for standard input, otherwise the path escaped as messages show outside text
// (invalid UTF-8 as U+FFFD, control characters as escapes).
std::string input_label(const std::filesystem::path& path);

// One whole input as UTF-8 text. With `regular_only` (for --write) a FILE that is not a
// regular file is refused before it is opened: a device or FIFO would block or be replaced.
Result<std::string> read_input(const std::filesystem::path& path, bool regular_only = false);

// The language server's entry as the driver calls it for `olvex lsp` (`lsp::run_server`). The
// entry passes it in, so this layer links without the server's asynchronous code.
using ServeFn = Status (*)(Runtime&);

// The driver. Help, version and usage errors end the process inside; every other failure is
// returned for the entry to print.
Status run(Runtime& runtime, int argc, const char* const* argv, ServeFn serve);

}  // namespace olvex::cli
