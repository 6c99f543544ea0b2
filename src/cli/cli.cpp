#include "cli/cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "format/format.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/parallel.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"
#include "version.hpp"

namespace olvex::cli {

namespace fs = std::filesystem;

// --- declarations and parsing --------------------------------------------------------------

const args::CommandSpec& command_spec() {
    static const args::CommandSpec spec = [] {
        args::CommandSpec s;
        s.name = "olvex";
        s.version = VERSION;
        s.about = "Format bpftrace scripts";
        s.options = {
            {"config", "config", 'c', "CONFIG", "", {}, {}},
            {"write", "write", 'w', "", "", {}, {}},
            {"in_place", "in-place", 'i', "", "", {}, {}},
            {"verbose", "verbose", 'v', "", "", {}, {}},
            {"check", "check", 0, "", "", {"write", "in_place", "generate_config"}, {}},
            {"generate_config", "generate-config", 0, "", "", {}, {}},
            {"force", "force", 0, "", "", {}, {"generate_config"}},
            {"config_output", "config-output", 0, "CONFIG_OUTPUT", config::CONFIG_FILE_NAME, {}, {}},
        };
        s.positional = args::PositionalSpec{"files", "FILE"};
        s.subcommands = {{"lsp", ""}};
        return s;
    }();
    return spec;
}

std::vector<std::string> normalized_args(int argc, const char* const* argv) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> REWRITES{{
        {"-help", "--help"},
        {"-force", "--force"},
        {"-config", "--config"},
        {"-verbose", "--verbose"},
        {"-version", "--version"},
        {"-config-output", "--config-output"},
        {"-generate-config", "--generate-config"},
    }};
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string raw = argv[i];
        std::string text = utf8::lossy_utf8(raw);
        for (const auto& [from, to] : REWRITES) {
            if (text == from) {
                raw = to;
                break;
            }
        }
        out.push_back(std::move(raw));
    }
    return out;
}

std::variant<Cli, args::Exit> parse_cli(const std::vector<std::string>& args) {
    auto outcome = args::parse(command_spec(), args);
    if (auto* exit = std::get_if<args::Exit>(&outcome)) return std::move(*exit);
    const auto& m = std::get<args::Matches>(outcome);
    Cli cli;
    if (m.subcommand == "lsp") cli.command = Command::lsp;
    if (auto v = m.value("config")) cli.config = fs::path(*v);
    cli.write = m.has("write");
    cli.in_place = m.has("in_place");
    cli.verbose = m.has("verbose");
    cli.check = m.has("check");
    cli.generate_config = m.has("generate_config");
    cli.force = m.has("force");
    if (auto v = m.value("config_output")) cli.config_output = fs::path(*v);
    for (const auto& f : m.positionals) cli.files.emplace_back(f);
    return cli;
}

// --- inputs ----------------------------------------------------------------------------------

namespace {

// What was read, as UTF-8 text.
Result<std::string> text_of(Result<files::BoundedRead> read) {
    if (!read) return std::move(read).error();
    if (!utf8::is_valid_utf8(read->bytes)) return Error("stream did not contain valid UTF-8");
    return std::move(read->bytes);
}

// One whole text on standard output, under its lock so nothing interleaves.
Status print(std::string_view text) {
    flockfile(stdout);
    Status status = std::fflush(stdout) == 0 ? os::write_all(STDOUT_FILENO, text) : os::os_error(errno);
    funlockfile(stdout);
    return status;
}

// Progress lines; a failure to write them does not change the outcome of the run.
void note(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

bool is_stdin(const fs::path& path) {
    const auto parts = paths::components(path.native());
    return parts.size() == 1 && parts.front() == "-";
}

std::string input_label(const fs::path& path) { return is_stdin(path) ? "<stdin>" : paths::shown(path); }

Result<std::string> read_input(const fs::path& path, bool regular_only) {
    if (is_stdin(path)) {
        flockfile(stdin);
        auto text = text_of(files::read_to_end(STDIN_FILENO));
        funlockfile(stdin);
        return std::move(text).context("reading stdin");
    }
    std::string context = "reading " + paths::shown(path);
    if (regular_only) return text_of(files::read_regular_file(path)).context(context);
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return os::os_error(errno).context(context);
    return text_of(files::read_to_end(fd.get())).context(context);
}

// --- the three roads -------------------------------------------------------------------------

namespace {

struct FormattedInput {
    fs::path path;
    std::string label;
    std::string source;
    std::string formatted;
    // In write mode: the file as it was before reading, so a file changed since is left alone.
    std::optional<file_io::FileIdentity> identity;
};

Status generate_config(const Cli& cli) {
    config::Config defaults;
    const fs::path& path = cli.config_output;
    Status saved = ok_status();
    if (cli.force) {
        saved = defaults.save(path);
    } else {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            return Error("configuration already exists at " + paths::shown(path) + "; use --force to overwrite it");
        saved = defaults.save_new(path);
    }
    if (!saved) return saved;
    return print("Generated default configuration at: " + paths::shown(path) + "\n");
}

// One input read and formatted; `identity` is the file's as taken before reading it, when it
// is to be written.
Result<FormattedInput> read_and_format(const fs::path& path, const config::Config& config,
                                       std::optional<file_io::FileIdentity> identity) {
    std::string label = input_label(path);
    auto source = read_input(path, identity.has_value());
    if (!source) return std::move(source).error();
    auto formatted = format::format_source(*source, config);
    if (!formatted) return std::move(formatted).error().context("formatting " + label);
    return FormattedInput{path, std::move(label), std::move(*source), std::move(*formatted), std::move(identity)};
}

// Whether the input may be read before the inputs ahead of it have succeeded: reading it cannot
// block or take what another program would read (a FIFO nobody writes to blocks; standard input
// may be a terminal). True for a regular file, and for a path that cannot be looked at, whose
// opening fails at once.
bool may_read_ahead(const fs::path& path) {
    struct stat st;
    return !is_stdin(path) && (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode));
}

// An input to write: its identity as taken before reading it, or why it could not be taken, in
// which case the input fails in its place, as its reading would.
struct Identified {
    file_io::FileIdentity identity;
    std::optional<Error> failure;
};

// Every input read and formatted, on as many threads as the process has CPUs, with what one
// input after another gives: inputs are taken in argument order and none after one that
// failed, the "Processing" lines come in that order up to the first failure, and that failure
// is the one returned. An input that is not a regular file is opened only once every input
// before it has succeeded, as one input after another would. Held at once: the inputs done
// and one input per thread. In write mode `identities` has an entry for each input.
Result<std::vector<FormattedInput>> read_and_format_all(const Cli& cli, const std::vector<fs::path>& names,
                                                        const std::vector<Identified>& identities,
                                                        const config::Config& config) {
    const size_t n = names.size();
    std::vector<std::optional<Result<FormattedInput>>> done(n);
    std::vector<std::exception_ptr> thrown(n);
    std::mutex mutex;
    std::condition_variable ended;  // an input has been formatted or has failed
    size_t next = 0;                // the next input to take
    size_t failed = n;              // the first input known to have failed
    size_t succeeded = 0;           // inputs from the first on that have succeeded
    size_t announced = 0;           // "Processing" lines written
    // Under the lock: the lines one input after another would have written by now.
    auto announce = [&] {
        while (succeeded < n && done[succeeded] && *done[succeeded]) ++succeeded;
        for (; cli.verbose && announced <= std::min(succeeded, n - 1); ++announced)
            note("Processing: " + input_label(names[announced]));
    };
    auto work = [&](unsigned) {
        for (;;) {
            size_t i;
            {
                std::lock_guard lock(mutex);
                if (next >= std::min(n, failed)) return;
                i = next++;
            }
            if (!may_read_ahead(names[i])) {
                std::unique_lock lock(mutex);
                ended.wait(lock, [&] { return succeeded >= i || failed < i; });
                if (failed < i) return;
            }
            std::optional<Result<FormattedInput>> result;
            std::exception_ptr exception;
            try {
                if (identities.empty())
                    result.emplace(read_and_format(names[i], config, std::nullopt));
                else if (identities[i].failure)
                    result.emplace(*identities[i].failure);
                else
                    result.emplace(read_and_format(names[i], config, identities[i].identity));
            } catch (...) {
                exception = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (exception || !*result) failed = std::min(failed, i);
            thrown[i] = exception;
            done[i] = std::move(result);
            announce();
            ended.notify_all();
        }
    };
    announce();
    parallel::run(static_cast<unsigned>(std::min<size_t>(parallel::usable_cpus(), n)), work);

    std::vector<FormattedInput> inputs;
    inputs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (thrown[i]) std::rethrow_exception(thrown[i]);
        if (!*done[i]) return std::move(*done[i]).error();
        inputs.push_back(std::move(**done[i]));
    }
    return inputs;
}

Status format_inputs(const Cli& cli) {
    auto loaded = config::load_for_cwd(cli.config);
    if (!loaded) return std::move(loaded).error();
    const config::Config& config = *loaded;
    bool write_mode = cli.write || cli.in_place;

    size_t stdin_count = 0;
    for (const auto& f : cli.files) stdin_count += is_stdin(f) ? 1 : 0;
    if (stdin_count >= 2) return Error("stdin may only be specified once");
    if (stdin_count == 1 && write_mode) return Error("cannot write stdin in place");

    // To write: each directory entry once, however many names it was given by (the same name
    // twice, a symbolic link to it), since a second write would find the file changed by the
    // first. Hard links are entries of their own: replacing one leaves the others with the old
    // text, so each is written. Identities are taken before reading, so that any change made
    // after shows when writing. A path that cannot be looked at fails in its place among the
    // inputs, so that the run reports what one input after another would.
    std::vector<fs::path> to_write;
    std::vector<Identified> identities;
    if (write_mode) {
        std::set<file_io::EntryId> seen;
        for (const auto& path : cli.files) {
            auto identified = file_io::identify(path);
            auto entry = identified ? file_io::entry_replaced(path) : std::move(identified).error();
            if (!entry) {
                to_write.push_back(path);
                identities.push_back({{}, std::move(entry).error().context("reading " + input_label(path))});
                continue;
            }
            if (!seen.insert(std::move(*entry)).second) continue;
            to_write.push_back(path);
            identities.push_back({std::move(*identified), std::nullopt});
        }
    }
    const std::vector<fs::path>& names = write_mode ? to_write : cli.files;

    // Phase 1: read and format everything, so that a failure anywhere changes nothing.
    auto read = read_and_format_all(cli, names, identities, config);
    if (!read) return std::move(read).error();
    std::vector<FormattedInput>& inputs = *read;

    // Phase 2: act on the results in input order.
    if (cli.check) {
        std::string failed;
        for (const auto& in : inputs) {
            bool changed = in.formatted != in.source;
            if (changed) failed += (failed.empty() ? "" : ", ") + in.label;
            if (cli.verbose) note((changed ? "Would reformat: " : "Unchanged: ") + in.label);
        }
        if (!failed.empty()) return Error("format check failed for: " + failed);
        return ok_status();
    }
    if (write_mode) {
        // Files the caller may not write, and files edited or replaced since they were read,
        // keep what they hold now; the others are written as usual.
        std::string problems;  // a line for each refused file, then the changed ones
        std::string moved;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const FormattedInput& in = inputs[i];
            bool changed = in.formatted != in.source;
            if (changed) {
                if (auto allowed = file_io::may_write(in.path); !allowed) {
                    problems += std::move(allowed).error().context("writing " + in.label).to_string() + "\n";
                    continue;
                }
                auto written = file_io::write_atomic_if_unchanged(in.path, in.formatted, *in.identity);
                if (!written) {
                    // It stops the writing; what was refused before it is said all the same.
                    if (!moved.empty()) problems += moved + " changed while formatting\n";
                    if (problems.empty()) return std::move(written).error();
                    return Error(problems + written.error().to_string());
                }
                if (!*written) {
                    moved += (moved.empty() ? "" : ", ") + in.label;
                    continue;
                }
                // The replaced file lost a link, which moved its status-change time: for the
                // later names of it (hard links) that change is ours, not someone else's.
                for (size_t j = i + 1; j < inputs.size(); ++j) {
                    file_io::FileIdentity& later = *inputs[j].identity;
                    if (later.device == in.identity->device && later.inode == in.identity->inode)
                        file_io::take_own_link_change(inputs[j].path, later);
                }
            }
            if (cli.verbose) note((changed ? "Formatted: " : "Unchanged: ") + in.label);
        }
        if (!moved.empty()) problems += moved + " changed while formatting\n";
        if (!problems.empty()) return Error(problems.substr(0, problems.size() - 1));
        return ok_status();
    }
    for (const auto& in : inputs) {
        Status printed = print(in.formatted);
        if (!printed) return printed;
    }
    return ok_status();
}

}  // namespace

Status run(Runtime& runtime, int argc, const char* const* argv, ServeFn serve) {
    auto parsed = parse_cli(normalized_args(argc, argv));
    if (auto* exit = std::get_if<args::Exit>(&parsed)) args::exit_with(*exit);
    const Cli& cli = std::get<Cli>(parsed);
    if (cli.command == Command::lsp) return serve(runtime);
    if (cli.generate_config) return generate_config(cli);
    if (cli.files.empty()) return Error("no input files specified");
    return format_inputs(cli);
}

}  // namespace olvex::cli
