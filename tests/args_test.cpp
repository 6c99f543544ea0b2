// The command line's declarations under the argument parser: normalisation, parsed records,
// usage errors (whole text), help and version.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "version.hpp"

namespace {

using olvex::args::Exit;
using olvex::cli::Cli;
using olvex::cli::Command;

using Args = std::vector<std::string>;

// Expected output of -V and --version: the declared name and version, whatever argv[0] says.
const std::string VERSION_LINE = "olvex " + std::string(olvex::VERSION) + "\n";

// Runs the real pipeline: prepends the program as argv[0], points a char* array into the strings
// of `all`, which outlive the call, then normalises and parses. The result is either the parsed
// record or an Exit with text and status.
std::variant<Cli, Exit> parse(const Args& rest, const std::string& program = "olvex") {
    Args all{program};
    all.insert(all.end(), rest.begin(), rest.end());
    std::vector<const char*> raw;
    for (const auto& a : all) raw.push_back(a.c_str());
    return olvex::cli::parse_cli(olvex::cli::normalized_args(static_cast<int>(raw.size()), raw.data()));
}

// Brackets each argument so that empty or space-padded words show in failure messages: {"a.bt",
// ""} prints as [a.bt][].
std::string show(const Args& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

// The usage line a usage error repeats for the main command; the lsp cases below expect "olvex
// lsp" instead.
const std::string MAIN_USAGE = "olvex [OPTIONS] [FILE]... [COMMAND]";

// Compared as the whole text of an Exit, so any change to an option's spelling, order or column
// alignment must be made here as well.
const std::string MAIN_HELP =
    "Format bpftrace scripts\n"
    "\n"
    "Usage: olvex [OPTIONS] [FILE]... [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  lsp\n"
    "  help  Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Arguments:\n"
    "  [FILE]...\n"
    "\n"
    "Options:\n"
    "  -c, --config <CONFIG>\n"
    "  -w, --write\n"
    "  -i, --in-place\n"
    "  -v, --verbose\n"
    "      --check\n"
    "      --generate-config\n"
    "      --force\n"
    "      --config-output <CONFIG_OUTPUT>  [default: .olvex.json]\n"
    "  -h, --help                           Print help\n"
    "  -V, --version                        Print version\n";

const std::string LSP_HELP =
    "Usage: olvex lsp\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// Only the seven exact single-dash long words listed first gain a second dash. Other single-dash
// words, forms with "=", a trailing space and non-ASCII bytes pass through unchanged.
TEST(NormalizedArgs, RewritesOnlyTheSevenWholeForms) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases{
        {"-help", "--help"},
        {"-force", "--force"},
        {"-config", "--config"},
        {"-verbose", "--verbose"},
        {"-version", "--version"},
        {"-config-output", "--config-output"},
        {"-generate-config", "--generate-config"},
        {"-write", "-write"},
        {"-check", "-check"},
        {"-in-place", "-in-place"},
        {"-config=x.json", "-config=x.json"},
        {"-verbose ", "-verbose "},
        {"--help", "--help"},
        {"\xff-help", "\xff-help"},  // raw bytes pass through untouched
    };
    for (const auto& c : cases) {
        // Every position is rewritten, the program name included.
        const char* argv[] = {c.in.c_str(), "a.bt", c.in.c_str()};
        auto got = olvex::cli::normalized_args(3, argv);
        // EXPECT rather than ASSERT, so every failing case is reported with its input.
        EXPECT_EQ(got, (Args{c.out, "a.bt", c.out})) << c.in;
    }
}

// Each case edits a default Cli into the record it expects; the empty argument list expects every
// field at its default.
TEST(ParseCli, FillsTheRecord) {
    struct Case {
        Args args;
        std::function<void(Cli&)> expect;
    };
    using P = std::filesystem::path;
    using Files = std::vector<P>;
    const std::vector<Case> cases{
        {{}, [](Cli&) {}},
        {{"a.bt", "b.bt"},
         [](Cli& c) {
             c.files = {"a.bt", "b.bt"};
         }},
        {{"-v", "-w", "a.bt"},
         [](Cli& c) {
             c.verbose = c.write = true;
             c.files = {"a.bt"};
         }},
        {{"-vw", "a.bt"},
         [](Cli& c) {
             c.verbose = c.write = true;
             c.files = {"a.bt"};
         }},
        {{"-i", "a.bt"},
         [](Cli& c) {
             c.in_place = true;
             c.files = {"a.bt"};
         }},
        {{"--check", "a.bt"},
         [](Cli& c) {
             c.check = true;
             c.files = {"a.bt"};
         }},
        {{"-c", "x.json", "a.bt"},
         [](Cli& c) {
             c.config = P("x.json");
             c.files = {"a.bt"};
         }},
        {{"-vc", "x.json"},
         [](Cli& c) {
             c.verbose = true;
             c.config = P("x.json");
         }},
        {{"--config=x.json"}, [](Cli& c) { c.config = P("x.json"); }},
        {{"-config", "x.json"}, [](Cli& c) { c.config = P("x.json"); }},
        // A value option takes the rest of a cluster of known letters...
        {{"-cwv"}, [](Cli& c) { c.config = P("wv"); }},
        // ...but any other letter makes the whole word a FILE.
        {{"-cfoo.json", "a.bt"},
         [](Cli& c) {
             c.files = {"-cfoo.json", "a.bt"};
         }},
        // The next argument is a value unless it is a known option.
        {{"--config", "-x"}, [](Cli& c) { c.config = P("-x"); }},
        {{"--config", "--bogus"}, [](Cli& c) { c.config = P("--bogus"); }},
        {{"--config", "-"}, [](Cli& c) { c.config = P("-"); }},
        // Words that only look like options are FILE values.
        {{"--bogus", "a.bt"},
         [](Cli& c) {
             c.files = {"--bogus", "a.bt"};
         }},
        {{"-write", "a.bt"},
         [](Cli& c) {
             c.files = {"-write", "a.bt"};
         }},
        {{"-x", "-1", "-"},
         [](Cli& c) {
             c.files = {"-x", "-1", "-"};
         }},
        // From the first FILE on, everything is a FILE.
        {{"a.bt", "--write", "-v", "--", "lsp", "help", "-verbose"},
         [](Cli& c) { c.files = Files{"a.bt", "--write", "-v", "--", "lsp", "help", "--verbose"}; }},
        {{"-verbose", "a.bt"},
         [](Cli& c) {
             // The single-dash form is rewritten to --verbose before parsing. The same rewrite is
             // why the preceding case's last FILE comes out as "--verbose" while "-v" stays as
             // typed.
             c.verbose = true;
             c.files = {"a.bt"};
         }},
        {{"--", "-v"}, [](Cli& c) { c.files = {"-v"}; }},
        {{"--", "lsp"}, [](Cli& c) { c.files = {"lsp"}; }},
        {{"lsp"}, [](Cli& c) { c.command = Command::lsp; }},
        {{"--verbose", "--write", "lsp"},
         [](Cli& c) {
             c.command = Command::lsp;
             c.verbose = c.write = true;
         }},
        {{"--generate-config", "--config-output", "out/cfg.json"},
         [](Cli& c) {
             c.generate_config = true;
             c.config_output = "out/cfg.json";
         }},
        {{"-generate-config", "-force", "-config-output=o.json"},
         [](Cli& c) {
             c.generate_config = c.force = true;
             // The "=" form of -config-output is not one of the rewritten words, so it keeps its
             // single dash and becomes a FILE.
             c.files = {"-config-output=o.json"};
         }},
        {{"--config-output", "o.json", "a.bt"},
         [](Cli& c) {
             c.config_output = "o.json";
             c.files = {"a.bt"};
         }},
    };
    for (const auto& c : cases) {
        Cli expected;
        // Fields the case does not touch stay at their defaults, and EXPECT_EQ compares the whole
        // record.
        c.expect(expected);
        auto got = parse(c.args);
        // gtest evaluates the streamed message only when the assertion fails, so std::get<Exit>
        // runs only when the variant holds an Exit, and the parser's own error text is shown.
        ASSERT_TRUE(std::holds_alternative<Cli>(got)) << show(c.args) << "\n" << std::get<Exit>(got).text;
        EXPECT_EQ(std::get<Cli>(got), expected) << show(c.args);
    }
}

// Every usage error gives status 2 and one text: "error: ", the message, a blank line, the usage
// line, a blank line and the --help hint.
TEST(ParseCli, UsageErrorsAreWholeAndEndWithStatusTwo) {
    struct Case {
        Args args;
        std::string message;
        // Defaults to the main usage; cases inside the lsp subcommand name "olvex lsp".
        std::string usage = MAIN_USAGE;
    };
    // One message covers each way -c gets no usable value: nothing after it, an empty word after
    // "=" or on its own, or a next word that is a known option, "--" or a subcommand. Unknown dash
    // words such as "-x" are taken as values instead, as FillsTheRecord shows.
    const std::string missing_config = "a value is required for '--config <CONFIG>' but none was supplied";
    // The conflict message names whichever flag came first. When two later flags conflict with it,
    // both are listed, one per indented line.
    const std::vector<Case> cases{
        {{"-vv"}, "the argument '--verbose' cannot be used multiple times"},
        {{"--verbose", "-v"}, "the argument '--verbose' cannot be used multiple times"},
        {{"-c", "a", "-c", "b"}, "the argument '--config <CONFIG>' cannot be used multiple times"},
        {{"--check", "--write"}, "the argument '--check' cannot be used with '--write'"},
        {{"--write", "--check"}, "the argument '--write' cannot be used with '--check'"},
        {{"--check", "-i", "a.bt"}, "the argument '--check' cannot be used with '--in-place'"},
        {{"--check", "--generate-config"}, "the argument '--check' cannot be used with '--generate-config'"},
        {{"--check", "-w", "-i"}, "the argument '--check' cannot be used with:\n  --write\n  --in-place"},
        {{"--force"}, "the following required arguments were not provided:\n  --generate-config"},
        {{"-force", "a.bt"}, "the following required arguments were not provided:\n  --generate-config"},
        {{"--config"}, missing_config},
        {{"--config="}, missing_config},
        {{"-c", ""}, missing_config},
        {{"-c", "-v"}, missing_config},
        {{"-c", "--write"}, missing_config},
        {{"-c", "--", "a.bt"}, missing_config},
        {{"-c", "lsp"}, missing_config},
        {{"--config-output="}, "a value is required for '--config-output <CONFIG_OUTPUT>' but none was supplied"},
        {{""}, "a value is required for '[FILE]...' but none was supplied"},
        {{"a.bt", ""}, "a value is required for '[FILE]...' but none was supplied"},
        {{"--write=yes"}, "unexpected value 'yes' for '--write' found; no more were expected"},
        {{"--help="}, "unexpected value '' for '--help' found; no more were expected"},
        {{"lsp", "foo"}, "unexpected argument 'foo' found", "olvex lsp"},
        {{"lsp", "-V"}, "unexpected argument '-V' found", "olvex lsp"},
        {{"lsp", "--verbose"}, "unexpected argument '--verbose' found", "olvex lsp"},
        {{"lsp", "--", "--help"}, "unexpected argument '--help' found", "olvex lsp"},
        {{"help", "foo"}, "unrecognized subcommand 'foo'"},
        {{"help", "lsp", "x"}, "unrecognized subcommand 'x'"},
    };
    for (const auto& c : cases) {
        auto got = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Exit>(got)) << show(c.args);
        const auto& exit = std::get<Exit>(got);
        EXPECT_EQ(exit.status, 2) << show(c.args);
        // The whole text is compared, so the blank lines and the final newline are checked too.
        EXPECT_EQ(exit.text,
                  "error: " + c.message + "\n\nUsage: " + c.usage + "\n\nFor more information, try '--help'.\n")
            << show(c.args);
    }
}

// Help and version give an Exit with status 0 and the exact text; inside the clusters "-vh" and
// "-vV", the second letter is still acted on.
TEST(ParseCli, HelpAndVersionEndWithStatusZero) {
    struct Case {
        Args args;
        std::string text;
    };
    // Help is acted on as soon as it is read, even where a value was pending: "-c help" prints the
    // main help, whereas "-c lsp" is a usage error.
    const std::vector<Case> cases{
        {{"--help"}, MAIN_HELP},
        {{"-h"}, MAIN_HELP},
        {{"-help"}, MAIN_HELP},
        {{"help"}, MAIN_HELP},
        {{"-vh"}, MAIN_HELP},
        {{"--help", "-vv"}, MAIN_HELP},             // acted on as soon as it is read
        {{"--check", "--write", "-h"}, MAIN_HELP},  // before the conflict is looked at
        {{"-c", "help"}, MAIN_HELP},
        {{"help", "lsp"}, LSP_HELP},
        {{"lsp", "--help"}, LSP_HELP},
        {{"lsp", "-h"}, LSP_HELP},
        {{"help", "help"},
         "Print this message or the help of the given subcommand(s)\n\n"
         "Usage: olvex help [COMMAND]...\n\n"
         "Arguments:\n"
         "  [COMMAND]...  Print help for the subcommand(s)\n"},
        {{"-V"}, VERSION_LINE},
        {{"--version"}, VERSION_LINE},
        {{"-version"}, VERSION_LINE},
        {{"-vV"}, VERSION_LINE},
    };
    for (const auto& c : cases) {
        auto got = parse(c.args);
        // ASSERT first, because std::get<Exit> below would throw on a parsed record.
        ASSERT_TRUE(std::holds_alternative<Exit>(got)) << show(c.args);
        EXPECT_EQ(std::get<Exit>(got).status, 0) << show(c.args);
        EXPECT_EQ(std::get<Exit>(got).text, c.text) << show(c.args);
    }
    // A later error never wins over help that came first; an earlier one does.
    auto dup = parse({"-vv", "--help"});
    // The duplicate -v is met before --help is read, so the result carries the usage error's
    // status 2, not help's 0.
    ASSERT_TRUE(std::holds_alternative<Exit>(dup));
    EXPECT_EQ(std::get<Exit>(dup).status, 2);
}

// Usage lines name the program by the file name of argv[0], with any directory dropped.
TEST(ParseCli, ProgramFileNameNamesTheProgram) {
    for (const std::string program : {"/usr/local/bin/olvex-dev", "./olvex-dev", "olvex-dev"}) {
        // "-vv" reaches a usage error, whose text contains the usage line.
        auto got = parse({"-vv"}, program);
        ASSERT_TRUE(std::holds_alternative<Exit>(got));
        EXPECT_NE(std::get<Exit>(got).text.find("\n\nUsage: olvex-dev [OPTIONS] [FILE]... [COMMAND]\n\n"),
                  std::string::npos)
            << program;
    }
    auto help = parse({"help", "lsp"}, "/opt/x/olvex-dev");
    // rfind from position 0 matches only at the start, so this checks that the lsp help text
    // begins with the renamed usage line.
    EXPECT_EQ(std::get<Exit>(help).text.rfind("Usage: olvex-dev lsp\n", 0), 0u);
    // The version line always uses the declared name.
    EXPECT_EQ(std::get<Exit>(parse({"-V"}, "/opt/x/olvex-dev")).text, VERSION_LINE);
}

}  // namespace
