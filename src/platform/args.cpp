/*
 * Parses a command line against a CommandSpec. The parser lists the declared options and then adds
 * built-in help and version options. It walks the top-level arguments into Matches (flags, values,
 * positionals, at most one subcommand), checks conflicts and requirements, and fills in defaults
 * last. Every early stop, whether help text, version or usage error, comes back as an Exit holding
 * a status and a text. exit_with prints that text and ends the process.
 */
#include "platform/args.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/utf8.hpp"

namespace olvex::args {

// A linear scan; an id counts as given whether it was stored as a flag without a value or with
// one.
bool Matches::has(const std::string& id) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
}

// The first entry's value; a flag gives nullopt here just as an absent id does, so only has()
// tells them apart.
std::optional<std::string> Matches::value(const std::string& id) const {
    for (const auto& e : entries)
        if (e.id == id) return e.value;
    return std::nullopt;
}

namespace {

// Taken as a subcommand only when the spec declares subcommands of its own.
constexpr std::string_view HELP_SUBCOMMAND = "help";
constexpr const char* HELP_SUBCOMMAND_ABOUT = "Print this message or the help of the given subcommand(s)";

// Marks the options the parser adds itself; set_flag turns them into an immediate Exit instead of
// a match.
enum class Builtin { none, help, version };

struct Declared {
    const OptionSpec* spec;
    Builtin builtin;
    std::string help;  // the description column of the help text
};

// These come after the declared options, and lookups take the first match, so a declared option
// with the same long or short name wins.
const OptionSpec HELP_OPTION{"help", "help", 'h', "", "", {}, {}};
const OptionSpec VERSION_OPTION{"version", "version", 'V', "", "", {}, {}};

// The program's file name: the last component of the program name argument.
std::string bin_name_of(const std::vector<std::string>& argv, const std::string& fallback) {
    // With no program name argument the spec's name is used.
    if (argv.empty()) return fallback;
    std::string_view p = argv.front();
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // Trailing slashes were trimmed first, so "/usr/bin/tool/" gives "tool"; a lone "/" leaves an
    // empty last part and falls back, as "." and ".." do.
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || last == "/") return fallback;
    return utf8::lossy_utf8(last);
}

struct Section {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;  // left column, description
};

// The left column is padded to the widest left entry plus two spaces: with lefts of 10 and 13
// bytes, the shorter one gets 5 spaces before its description. A row without a description gets no
// padding, and an empty section prints nothing, title included.
void render_section(std::string& out, const Section& s) {
    if (s.rows.empty()) return;
    size_t width = 0;
    for (const auto& row : s.rows) width = std::max(width, row.first.size());
    out += "\n" + s.title + ":\n";
    for (const auto& [left, desc] : s.rows) {
        out += "  " + left;
        if (!desc.empty()) out += std::string(width - left.size() + 2, ' ') + desc;
        out += "\n";
    }
}

std::string quoted(std::string_view raw) { return "'" + utf8::lossy_utf8(raw) + "'"; }

// A cluster after a single "-": true when the argument has that shape at all.
bool is_short_cluster(std::string_view a) { return a.size() > 1 && a[0] == '-' && a[1] != '-'; }
// At least one character must follow "--", so "--" alone is not a long option, and "-" alone is
// neither kind and is read as a value.
bool is_long(std::string_view a) { return a.size() > 2 && a[0] == '-' && a[1] == '-'; }

// Holds references to the spec and argv, which must outlive it; parse keeps both alive for the
// whole run.
class Parser {
public:
    Parser(const CommandSpec& spec, const std::vector<std::string>& argv)
        : spec_(spec), argv_(argv), bin_(bin_name_of(argv, spec.name)) {
        for (const auto& o : spec.options) {
            std::string help;
            // A declared default shows as the option's help column, e.g. "[default: 4]".
            if (!o.default_value.empty()) help = "[default: " + o.default_value + "]";
            options_.push_back({&o, Builtin::none, help});
        }
        // Appended last, so they are listed last in the help text.
        options_.push_back({&HELP_OPTION, Builtin::help, "Print help"});
        options_.push_back({&VERSION_OPTION, Builtin::version, "Print version"});
    }

    // Defaults are added only after validation, so a default never causes a conflict or meets a
    // requirement.
    Outcome run() {
        if (auto exit = parse_top()) return *exit;
        if (auto exit = validate()) return *exit;
        for (const auto& d : options_) {
            if (!d.spec->default_value.empty() && !matches_.has(d.spec->id))
                matches_.entries.push_back({d.spec->id, d.spec->default_value});
        }
        return std::move(matches_);
    }

private:
    // --- the top-level command -------------------------------------------------------------

    std::optional<Exit> parse_top() {
        bool values_only = false;           // after "--" or the first positional value
        const Declared* pending = nullptr;  // a value option waiting for the next argument
        // Starts at one to skip the program name.
        for (size_t i = 1; i < argv_.size(); ++i) {
            const std::string& a = argv_[i];
            if (!values_only) {
                if (a == HELP_SUBCOMMAND && !spec_.subcommands.empty()) return help_subcommand(i + 1);
                // A subcommand name ends the top-level walk, and everything after it belongs to
                // the subcommand; a value option still waiting before it, as in "--out check", is
                // reported as missing its value.
                if (const SubcommandSpec* sub = find_subcommand(a)) {
                    if (pending) return missing_value(*pending);
                    matches_.subcommand = sub->name;
                    return parse_subcommand(*sub, i + 1);
                }
                if (a == "--") {
                    if (pending) return missing_value(*pending);
                    values_only = true;
                    continue;
                }
                // "--name=value" splits at the first '='; giving "--flag=x" to an option without a
                // value is refused before any check of a waiting option.
                if (is_long(a)) {
                    std::string_view body = std::string_view(a).substr(2);
                    size_t eq = body.find('=');
                    std::string_view name = body.substr(0, eq);
                    if (const Declared* d = find_long(name)) {
                        std::optional<std::string> attached;
                        if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
                        if (!d->spec->takes_value() && attached)
                            return usage_error("unexpected value " + quoted(*attached) + " for '" + display(*d) +
                                               "' found; no more were expected");
                        if (pending) return missing_value(*pending);
                        if (!d->spec->takes_value()) {
                            if (auto exit = set_flag(*d)) return exit;
                        } else if (attached) {
                            if (auto exit = set_value(*d, *attached)) return exit;
                        } else {
                            pending = d;
                        }
                        continue;
                    }
                    // An unknown double-dash word falls through to be a value.
                } else if (is_short_cluster(a) && all_known_shorts(std::string_view(a).substr(1))) {
                    // A cluster made only of known letters never becomes a waiting option's value:
                    // "-o -v" reports -o as missing a value, whereas with an unknown letter "-o
                    // -x" gives -o the value "-x".
                    if (pending) return missing_value(*pending);
                    // Letters are applied left to right. The first letter that takes a value gets
                    // the rest of the cluster ("-ofile" gives "file"), or the next argument when
                    // it is last. Every letter had to be a known short option for this branch,
                    // those after it included.
                    for (size_t k = 1; k < a.size(); ++k) {
                        // Never null: all_known_shorts checked every letter.
                        const Declared& d = *find_short(a[k]);
                        if (!d.spec->takes_value()) {
                            if (auto exit = set_flag(d)) return exit;
                            continue;
                        }
                        if (k + 1 < a.size()) {
                            if (auto exit = set_value(d, a.substr(k + 1))) return exit;
                        } else {
                            pending = &d;
                        }
                        break;
                    }
                    continue;
                }
                // Any other word, even an unknown "--x", is the waiting option's value.
                if (pending) {
                    if (auto exit = set_value(*pending, a)) return exit;
                    pending = nullptr;
                    continue;
                }
            }
            // Without a declared positional, any word that is not an option, subcommand or waiting
            // value is refused.
            if (!spec_.positional) return usage_error("unexpected argument " + quoted(a) + " found");
            // An empty argument is reported as the positional missing its value.
            if (a.empty()) return missing_value_named(positional_display());
            matches_.positionals.push_back(a);
            // After the first positional every later word is a value: "tool a --verbose" gives the
            // positionals a and --verbose, and subcommands and help are no longer recognised.
            values_only = true;
        }
        // A value option at the very end has nothing to take.
        if (pending) return missing_value(*pending);
        return std::nullopt;
    }

    std::optional<Exit> set_flag(const Declared& d) {
        // Help and version stop the walk at once with status 0 and are never recorded, so later
        // arguments are not looked at.
        if (d.builtin == Builtin::help) return Exit{0, help_text()};
        if (d.builtin == Builtin::version) return Exit{0, spec_.name + " " + spec_.version + "\n"};
        if (matches_.has(d.spec->id)) return used_twice(d);
        matches_.entries.push_back({d.spec->id, std::nullopt});
        return std::nullopt;
    }

    std::optional<Exit> set_value(const Declared& d, std::string value) {
        // A repeat is checked before emptiness, and "--out=" counts as a missing value.
        if (matches_.has(d.spec->id)) return used_twice(d);
        if (value.empty()) return missing_value(d);
        matches_.entries.push_back({d.spec->id, std::move(value)});
        return std::nullopt;
    }

    // Conflicts first (the earliest option that has one names it), then requirements.
    std::optional<Exit> validate() {
        auto given = [&](const std::string& id) { return matches_.has(id); };
        // Entries are checked in the order given; the first entry that conflicts with anything
        // names every option it conflicts with. With a in conflict with b and c, the message lists
        // --b and --c on their own lines.
        for (const auto& e : matches_.entries) {
            std::vector<std::string> against;
            for (const auto& other : matches_.entries) {
                if (other.id != e.id && in_conflict(e.id, other.id)) against.push_back(other.id);
            }
            if (against.empty()) continue;
            std::string message = "the argument '" + display(*find_id(e.id)) + "' cannot be used with";
            if (against.size() == 1) {
                message += " '" + display(*find_id(against.front())) + "'";
            } else {
                message += ":";
                for (const auto& id : against) message += "\n  " + display(*find_id(id));
            }
            return usage_error(message);
        }
        std::vector<std::string> missing;
        for (const auto& e : matches_.entries) {
            // Only options actually given contribute requirements; each missing id is listed once,
            // in first-seen order.
            for (const auto& id : find_id(e.id)->spec->requires_) {
                if (!given(id) && std::find(missing.begin(), missing.end(), id) == missing.end()) missing.push_back(id);
            }
        }
        if (!missing.empty()) {
            std::string message = "the following required arguments were not provided:";
            for (const auto& id : missing) message += "\n  " + display(*find_id(id));
            return usage_error(message);
        }
        return std::nullopt;
    }

    // Declared on either side is enough, so a conflict need only be written once.
    bool in_conflict(const std::string& a, const std::string& b) const {
        auto declares = [&](const std::string& x, const std::string& y) {
            const auto& list = find_id(x)->spec->conflicts_with;
            return std::find(list.begin(), list.end(), y) != list.end();
        };
        return declares(a, b) || declares(b, a);
    }

    // --- subcommands -----------------------------------------------------------------------

    std::optional<Exit> parse_subcommand(const SubcommandSpec& sub, size_t from) {
        // Subcommands take no arguments except help, and their errors show this shorter usage
        // line.
        std::string usage = bin_ + " " + sub.name;
        bool values_only = false;
        for (size_t i = from; i < argv_.size(); ++i) {
            const std::string& a = argv_[i];
            if (!values_only) {
                // After "--" every further argument is refused at the end of the loop.
                if (a == "--") {
                    values_only = true;
                    continue;
                }
                if (is_long(a)) {
                    std::string_view body = std::string_view(a).substr(2);
                    size_t eq = body.find('=');
                    // Any other long option falls through to the refusal below; "--help=x" is
                    // refused with its value named.
                    if (body.substr(0, eq) == HELP_OPTION.long_name) {
                        if (eq != std::string_view::npos)
                            return usage_error("unexpected value " + quoted(body.substr(eq + 1)) +
                                                   " for '--help' found; no more were expected",
                                               usage);
                        return Exit{0, subcommand_help(sub)};
                    }
                } else if (is_short_cluster(a)) {
                    // The cluster is read letter by letter: the help flag acts as soon as it is
                    // reached, any other letter is refused there.
                    if (a[1] == HELP_OPTION.short_name) return Exit{0, subcommand_help(sub)};
                    // Only the first letter is reported: "-vh" gives '-v'.
                    return usage_error("unexpected argument " + quoted(std::string{'-', a[1]}) + " found", usage);
                }
            }
            return usage_error("unexpected argument " + quoted(a) + " found", usage);
        }
        // No arguments after the subcommand means success, with the subcommand recorded.
        return std::nullopt;
    }

    // `help` followed by a path of subcommand names.
    Exit help_subcommand(size_t from) {
        // Accepts "help", "help help" and "help <sub>"; any further word, as in "help sub extra",
        // is refused.
        enum class Target { top, help, sub } target = Target::top;
        const SubcommandSpec* sub = nullptr;
        for (size_t i = from; i < argv_.size(); ++i) {
            const std::string& name = argv_[i];
            if (target == Target::top && name == HELP_SUBCOMMAND) {
                target = Target::help;
            } else if (target == Target::top && (sub = find_subcommand(name))) {
                target = Target::sub;
            } else {
                return usage_error("unrecognized subcommand " + quoted(name));
            }
        }
        switch (target) {
        case Target::help: return Exit{0, help_subcommand_help()};
        case Target::sub: return Exit{0, subcommand_help(*sub)};
        case Target::top: break;
        }
        // A bare "help" prints the top-level help.
        return Exit{0, help_text()};
    }

    // --- lookups ---------------------------------------------------------------------------

    const SubcommandSpec* find_subcommand(std::string_view name) const {
        for (const auto& s : spec_.subcommands)
            if (s.name == name) return &s;
        return nullptr;
    }

    // Options without a long or short name never match here or in find_short, where 0 means none.
    const Declared* find_long(std::string_view name) const {
        for (const auto& d : options_)
            if (!d.spec->long_name.empty() && d.spec->long_name == name) return &d;
        return nullptr;
    }

    const Declared* find_short(char c) const {
        for (const auto& d : options_)
            if (d.spec->short_name != 0 && d.spec->short_name == c) return &d;
        return nullptr;
    }

    const Declared* find_id(const std::string& id) const {
        for (const auto& d : options_)
            if (d.spec->id == id) return &d;
        return nullptr;
    }

    // Every letter names a short option; otherwise the whole word is a positional value.
    bool all_known_shorts(std::string_view letters) const {
        // An empty letter set counts as all known, but a bare "-" never reaches here.
        return std::all_of(letters.begin(), letters.end(), [&](char c) { return find_short(c) != nullptr; });
    }

    // --- texts -----------------------------------------------------------------------------

    static std::string display(const Declared& d) {
        // Prefers the long form: "--out <FILE>", or "-o" when only a short name exists.
        std::string s = d.spec->long_name.empty() ? std::string{'-', d.spec->short_name} : "--" + d.spec->long_name;
        if (d.spec->takes_value()) s += " <" + d.spec->value_name + ">";
        return s;
    }

    std::string positional_display() const { return "[" + spec_.positional->value_name + "]..."; }

    // Parts appear only when the spec has options, a positional or subcommands respectively.
    std::string usage_line() const {
        std::string u = bin_;
        if (!spec_.options.empty()) u += " [OPTIONS]";
        if (spec_.positional) u += " " + positional_display();
        if (!spec_.subcommands.empty()) u += " [COMMAND]";
        return u;
    }

    Exit usage_error(const std::string& message) const { return usage_error(message, usage_line()); }

    // Usage errors carry status 2, which exit_with sends to stderr.
    static Exit usage_error(const std::string& message, const std::string& usage) {
        return Exit{2, "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n"};
    }

    Exit used_twice(const Declared& d) const {
        return usage_error("the argument '" + display(d) + "' cannot be used multiple times");
    }

    Exit missing_value(const Declared& d) const { return missing_value_named(display(d)); }

    Exit missing_value_named(const std::string& name) const {
        return usage_error("a value is required for '" + name + "' but none was supplied");
    }

    // The built-in help row is listed after the declared subcommands, and only when there are any.
    std::string help_text() const {
        std::string out;
        if (!spec_.about.empty()) out += spec_.about + "\n\n";
        out += "Usage: " + usage_line() + "\n";
        if (!spec_.subcommands.empty()) {
            Section commands{"Commands", {}};
            for (const auto& s : spec_.subcommands) commands.rows.emplace_back(s.name, s.about);
            commands.rows.emplace_back(std::string(HELP_SUBCOMMAND), HELP_SUBCOMMAND_ABOUT);
            render_section(out, commands);
        }
        if (spec_.positional) render_section(out, {"Arguments", {{positional_display(), ""}}});
        Section options{"Options", {}};
        for (const auto& d : options_) {
            // Options without a short name are indented four spaces to line up with "-x, ".
            std::string left = d.spec->short_name ? std::string{'-', d.spec->short_name} + ", " : "    ";
            left += "--" + d.spec->long_name;
            if (d.spec->takes_value()) left += " <" + d.spec->value_name + ">";
            options.rows.emplace_back(left, d.help);
        }
        render_section(out, options);
        return out;
    }

    // A subcommand's help shows only the help option, matching what parse_subcommand accepts.
    std::string subcommand_help(const SubcommandSpec& sub) const {
        std::string out;
        if (!sub.about.empty()) out += sub.about + "\n\n";
        out += "Usage: " + bin_ + " " + sub.name + "\n";
        render_section(out, {"Options", {{"-h, --help", "Print help"}}});
        return out;
    }

    std::string help_subcommand_help() const {
        std::string out = std::string(HELP_SUBCOMMAND_ABOUT) + "\n\n";
        out += "Usage: " + bin_ + " help [COMMAND]...\n";
        render_section(out, {"Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}}});
        return out;
    }

    const CommandSpec& spec_;
    const std::vector<std::string>& argv_;
    std::string bin_;
    std::vector<Declared> options_;
    // Moved out by run, which is called once per Parser.
    Matches matches_;
};

}  // namespace

// The temporary parser lives for the whole call, so its references stay valid.
Outcome parse(const CommandSpec& spec, const std::vector<std::string>& argv) { return Parser(spec, argv).run(); }

void exit_with(const Exit& exit) {
    // Status 0 (help or version) prints to stdout; anything else, such as a usage error, prints to
    // stderr. Both streams are flushed before the process exits.
    std::FILE* stream = exit.status == 0 ? stdout : stderr;
    std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exit.status);
}

}  // namespace olvex::args
