// A rename keeps the script's meaning. Every binding of a script is renamed at each of its
// uses, the edits are applied, and the result is parsed and indexed again: it must parse to a
// tree of the same shape, and its uses must fall into the same bindings as before, only the
// renamed one under its new name. A rename may instead be refused, but never to a fresh name.
// Maps and macros of the root scope go through the program-wide rename, as the server does.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "corpus.hpp"
#include "lsp/program.hpp"
#include "lsp/snapshot.hpp"
#include "lsp/symbols.hpp"
#include "lsp/workspace.hpp"
#include "syntax/syntax.hpp"

namespace olvex::lsp {
namespace {

using symbols::AccessKind;
using symbols::ByteRange;
using symbols::RenameEdits;
using symbols::SymbolIndex;

constexpr const char* URI = "file:///w/script.bt";

// The answer the server gives for a rename at `offset` of a script that is its own program.
symbols::RenameOutcome rename_at(const SnapshotPtr& snapshot, uint64_t offset, const std::string& requested) {
    const SymbolIndex& index = *snapshot->symbols;
    auto target = index.global_target_at(offset);
    if (!target) return index.rename_at(offset, requested);
    auto name = index.normalize_global_rename(*target, requested);
    if (!name) return std::move(name).error();
    auto rename = rename_in_program({{URI, snapshot}}, *target, *name, requested);
    if (!rename) return std::move(rename).error();
    if (!*rename) return std::optional<RenameEdits>();
    RenameEdits edits{(*rename)->new_text, {}};
    for (const auto& script : (*rename)->scripts) {
        EXPECT_EQ(script.uri, URI);
        edits.ranges.insert(edits.ranges.end(), script.ranges.begin(), script.ranges.end());
    }
    return std::optional<RenameEdits>(std::move(edits));
}

// One binding as the uses that belong to it.
struct Group {
    int sort = 0;  // scratch variable, map, macro, parameter
    std::string name;
    std::vector<std::tuple<uint64_t, uint64_t, AccessKind>> uses;  // sorted
    bool operator<(const Group& o) const { return std::tie(uses, sort, name) < std::tie(o.uses, o.sort, o.name); }
    bool operator==(const Group& o) const = default;
};

// Where an offset of the old text lies in the new one; `edits` sorted and disjoint.
uint64_t moved(uint64_t offset, const std::vector<ByteRange>& edits, size_t new_length) {
    int64_t shift = 0;
    for (const ByteRange& e : edits) {
        if (e.start >= offset) break;
        shift += static_cast<int64_t>(new_length) - static_cast<int64_t>(e.end - e.start);
    }
    return static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
}

std::vector<Group> partition(const SymbolIndex& index, const std::vector<ByteRange>& edits = {},
                             size_t new_length = 0) {
    std::vector<Group> groups;
    auto use = [&](const symbols::Occurrence& o) {
        const uint64_t start = moved(o.range.start, edits, new_length);
        const bool edited = std::find(edits.begin(), edits.end(), o.range) != edits.end();
        const uint64_t end = edited ? start + new_length : moved(o.range.end, edits, new_length);
        return std::tuple(start, end, o.access);
    };
    for (const auto& b : index.bindings) {
        Group g{b.kind == symbols::SymbolKind::Scratch ? 0 : 1, b.name, {}};
        for (size_t o : b.occurrences) g.uses.push_back(use(index.occurrences[o]));
        groups.push_back(std::move(g));
    }
    for (const auto& b : index.named_bindings) {
        Group g{b.kind == symbols::NamedKind::Macro ? 2 : 3, b.name, {}};
        for (size_t o : b.occurrences) g.uses.push_back(use(index.named_occurrences[o]));
        groups.push_back(std::move(g));
    }
    for (auto& g : groups) std::sort(g.uses.begin(), g.uses.end());
    std::sort(groups.begin(), groups.end());
    return groups;
}

// The named nodes in pre-order, by kind.
std::vector<TSSymbol> shape(const DocumentSnapshot& snapshot) {
    std::vector<TSSymbol> out;
    syntax::walk(syntax::root(*snapshot.tree), [&](TSNode n) {
        if (ts_node_is_named(n)) out.push_back(ts_node_symbol(n));
        return true;
    });
    return out;
}

// What the tree says regardless of the index: where the variables stand, each of which must be
// a use of some binding; where the calls of the script's macros stand (in actions, macros and
// predicates alike) and the type words and first offsetof member words inside a macro that name
// one of its parameters (an argument put in their place), each of which must be a use of a
// macro or parameter; and where the words of fields, structs and other types stand, which no
// rename touches.
struct Words {
    std::vector<uint32_t> variables;
    std::vector<uint32_t> named;
    std::set<uint32_t> fixed;
};

Words words_of(const DocumentSnapshot& snapshot) {
    using syntax::Kind;
    const std::string_view text = *snapshot.text;
    struct Macro {
        uint32_t start, end;
        std::set<std::string_view> parameters;
    };
    std::vector<Macro> macros;
    std::vector<TSNode> type_words, callees;
    Words out;
    syntax::walk(syntax::root(*snapshot.tree), [&](TSNode n) {
        auto identifiers = [&](auto&& each) {
            for (TSNode c : syntax::named_children(n))
                if (syntax::kind(c) == Kind::Identifier) each(c);
        };
        switch (syntax::kind(n)) {
        case Kind::MapVariable:
        case Kind::ScratchVariable: out.variables.push_back(syntax::start(n)); break;
        case Kind::MacroDefinition: {
            Macro& m = macros.emplace_back(Macro{syntax::start(n), syntax::end(n), {}});
            TSNode params = syntax::field(n, syntax::Field::Parameters);
            if (!ts_node_is_null(params))
                for (TSNode p : syntax::named_children(params))
                    if (syntax::kind(p) == Kind::Identifier) m.parameters.insert(syntax::text(p, text));
            break;
        }
        case Kind::TypeSpecifier:
        case Kind::PointerType: identifiers([&](TSNode c) { type_words.push_back(c); }); break;
        case Kind::StructType: identifiers([&](TSNode c) { out.fixed.insert(syntax::start(c)); }); break;
        case Kind::OffsetofExpression: {
            // The first word of the member path takes a macro's argument as a type word does;
            // the later words are fields.
            bool first = true;
            identifiers([&](TSNode c) {
                if (first)
                    type_words.push_back(c);
                else
                    out.fixed.insert(syntax::start(c));
                first = false;
            });
            break;
        }
        case Kind::FieldExpression: out.fixed.insert(syntax::start(syntax::field(n, syntax::Field::Field))); break;
        case Kind::CallExpression: callees.push_back(syntax::field(n, syntax::Field::Function)); break;
        default: break;
        }
        return true;
    });
    std::set<std::string_view> macro_names;
    for (TSNode m : syntax::named_children(syntax::root(*snapshot.tree)))
        if (syntax::kind(m) == Kind::MacroDefinition)
            macro_names.insert(syntax::text(syntax::field(m, syntax::Field::Name), text));
    for (TSNode callee : callees)
        if (macro_names.count(syntax::text(callee, text))) out.named.push_back(syntax::start(callee));
    for (TSNode word : type_words) {
        const bool parameter = std::any_of(macros.begin(), macros.end(), [&](const Macro& m) {
            return m.start <= syntax::start(word) && syntax::end(word) <= m.end &&
                   m.parameters.count(syntax::text(word, text));
        });
        if (parameter)
            out.named.push_back(syntax::start(word));
        else
            out.fixed.insert(syntax::start(word));
    }
    return out;
}

struct Use {
    bool named;
    size_t binding;
    ByteRange range;
};

// Every use of every binding of the script.
std::vector<Use> uses_of(const SymbolIndex& index) {
    std::vector<Use> out;
    for (const auto& o : index.occurrences) out.push_back({false, o.binding, o.range});
    for (const auto& o : index.named_occurrences) out.push_back({true, o.binding, o.range});
    return out;
}

// Renames the binding of `use` at its start to `requested` and checks what comes of it.
// Returns whether the rename was refused.
bool check_rename(const std::string& label, const SnapshotPtr& before, const Words& words, const Use& use,
                  const std::string& requested) {
    const SymbolIndex& index = *before->symbols;
    const std::string context = label + ": rename at " + std::to_string(use.range.start) + " to \"" + requested + "\"";
    auto outcome = rename_at(before, use.range.start, requested);
    if (!outcome) return true;
    if (!*outcome) {
        // Only a macro that is called and defined nowhere has nothing to rename.
        EXPECT_TRUE(use.named && index.named_bindings[use.binding].definitions.empty()) << context;
        return false;
    }
    RenameEdits edits = std::move(**outcome);
    std::sort(edits.ranges.begin(), edits.ranges.end(), [](auto& a, auto& b) { return a.start < b.start; });

    // The edits replace exactly the uses of the binding.
    std::vector<ByteRange> own;
    if (use.named) {
        for (size_t o : index.named_bindings[use.binding].occurrences) own.push_back(index.named_occurrences[o].range);
    } else {
        for (size_t o : index.bindings[use.binding].occurrences) own.push_back(index.occurrences[o].range);
    }
    std::sort(own.begin(), own.end(), [](auto& a, auto& b) { return a.start < b.start; });
    EXPECT_EQ(edits.ranges, own) << context;
    if (edits.ranges != own) return false;
    for (const ByteRange& r : edits.ranges)
        EXPECT_EQ(words.fixed.count(r.start), 0u) << context << " edits a field or type at " << r.start;

    std::string text;
    uint64_t at = 0;
    for (const ByteRange& r : edits.ranges) {
        text.append(*before->text, at, r.start - at);
        text += edits.new_text;
        at = r.end;
    }
    text.append(*before->text, at);
    SnapshotPtr after = DocumentSnapshot::analyze(text, std::nullopt).first;
    EXPECT_TRUE(after->symbols) << context << ": the result does not parse:\n" << text;
    if (!after->symbols) return false;
    EXPECT_EQ(shape(*after), shape(*before)) << context << ": the result parses otherwise:\n" << text;

    std::vector<Group> expected = partition(index, edits.ranges, edits.new_text.size());
    const std::string bare = use.named ? edits.new_text : edits.new_text.substr(1);
    const uint64_t start = moved(use.range.start, edits.ranges, edits.new_text.size());
    for (Group& g : expected) {
        if (std::any_of(g.uses.begin(), g.uses.end(), [&](const auto& u) { return std::get<0>(u) == start; }) &&
            (g.sort >= 2) == use.named)
            g.name = bare;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(partition(*after->symbols), expected) << context << ": the uses bind otherwise:\n" << text;
    return false;
}

// Every binding renamed at each of its uses to a fresh name, which is never refused, and at
// its first use to every name the script already holds.
void check_script(const std::string& label, const std::string& text) {
    SnapshotPtr snapshot = DocumentSnapshot::analyze(text, std::nullopt).first;
    ASSERT_TRUE(snapshot->symbols) << label << " has syntax errors";
    const SymbolIndex& index = *snapshot->symbols;
    const Words words = words_of(*snapshot);
    std::set<uint64_t> recorded;
    for (const auto& o : index.occurrences) recorded.insert(o.range.start);
    for (uint32_t v : words.variables)
        EXPECT_EQ(recorded.count(v), 1u) << label << ": the variable at " << v << " is no use";
    std::set<uint64_t> recorded_named;
    for (const auto& o : index.named_occurrences) recorded_named.insert(o.range.start);
    for (uint32_t n : words.named)
        EXPECT_EQ(recorded_named.count(n), 1u) << label << ": the name at " << n << " is no use";
    std::set<std::string> names;
    for (const auto& b : index.bindings) names.insert(b.name);
    for (const auto& b : index.named_bindings) names.insert(b.name);
    for (const auto& f : index.free_names) names.insert(f.name);
    names.erase("");

    std::set<std::pair<bool, size_t>> seen;
    for (const Use& use : uses_of(index)) {
        EXPECT_FALSE(check_rename(label, snapshot, words, use, "renamed_fresh"))
            << label << ": rename at " << use.range.start << " to a fresh name refused";
        if (!seen.emplace(use.named, use.binding).second) continue;
        for (const std::string& name : names) check_rename(label, snapshot, words, use, name);
    }
}

// Scripts holding the constructs where a rename could change what a name refers to.
const char* const SCRIPTS[] = {
    // Fields after "." and "->" are no uses of a parameter or macro.
    "macro m(comm) { $t.comm + $p->comm + comm } macro comm2() { 1 } BEGIN { $t = 1; $t.comm2; m(1); }",
    // Type words are no uses of a macro; struct names and later offsetof member words none of a
    // parameter, the first member word is one.
    "macro f() { 1 } kprobe:a { $y = offsetof(struct f, f); $x = (f)1; $z = sizeof(f); let $q : f; "
    "$p = (struct f *)0; f(); }",
    "macro m(f) { offsetof(struct f, f.f) + sizeof(f) + (f)1 + f } BEGIN { m(1); }",
    "macro off(f, a) { offsetof(struct task_struct, f) + offsetof(struct s, a.pid) + offsetof(struct s, pid) } "
    "BEGIN { off(1, 2); $o = offsetof(struct s, f); }",
    // Types passed to macros: a type word naming a parameter is a use of it.
    "macro cst(a) { (a*)-1 } begin { print(cst(typeof(uint8))); }",
    "macro f(T, n) { let $x : T; $y = (T *)n; sizeof(T) + (struct T *)0 + offsetof(struct T, T) + (task *)n } "
    "BEGIN { f(typeof(int32), 1); $t = (T *)0; }",
    // Macro calls in predicates; the probe's own words stay.
    "macro f(x) { x } kprobe:f /f(1)/ { print(f(2)); } kprobe:g /g(3) > h/ { @n = f(4); }",
    // A map's subscript after a blank or a comment.
    "BEGIN { @m[1,2] = 1; @m [3] = 2; @m/*c*/[4] = 3; @m\n[5] = 4; @n = @m [6]; }",
    // A macro, its callers' parameters, and words that name nothing yet.
    "macro g(x) { x } macro f(n) { g(n) + nsecs } BEGIN { $v = f(1) + h; printf(\"%d\", $v); }",
    "macro f(n) { f(n) + other(n) } BEGIN { f(1); later(2); } macro later(k) { k }",
    // Scopes of scratch variables: blocks, declarations, loops, predicates.
    "kprobe:f { $x = 1; if ($x) { $x = 2; let $y; } $y = 3; } kprobe:g /$z > 0/ { $z = 1; $w = { $u = 1; $u }; }",
    "BEGIN { for $kv : @m { $s = $kv; } $s = 1; for ($i : 0 .. 3) { $i } } END { $i = 2; }",
    // Maps of macros and of the root, the anonymous map, mutating calls.
    "macro inc(@m, $v, n) { @m[$v] = n + 1; @other = 1; $t = n; } BEGIN { @m = 1; @other = 2; @ = 3; "
    "delete(@m, @k); @[1] = 4; inc(@m, 1, 2); }",
    "let @h = hist(0); BEGIN { @h = hist(1); $x++; @n++; --@n; zero((@h)); }",
};

TEST(RenameKeepsMeaning, SmallScripts) {
    for (const char* script : SCRIPTS) check_script(script, script);
}

TEST(RenameKeepsMeaning, CorpusScripts) {
    for (const auto& script : testing::corpus_scripts()) {
        if (!DocumentSnapshot::analyze(script.text, std::nullopt).first->symbols) continue;  // a syntax error
        check_script(script.name, script.text);
    }
}

// A program of several scripts joined by imports, as the workspace index keeps it.
struct Program {
    std::map<std::string, SnapshotPtr> scripts;  // by URI
    WorkspaceIndex graph;

    Program(const std::vector<std::pair<std::string, std::string>>& texts,
            const std::vector<std::pair<std::string, std::string>>& imports) {
        for (const auto& [uri, text] : texts) {
            scripts[uri] = DocumentSnapshot::analyze(text, std::nullopt).first;
            graph.imports[uri];
        }
        for (const auto& [from, to] : imports) {
            graph.imports[from].push_back(to);
            graph.importers[to].insert(from);
        }
        graph.scanned = true;
    }
};

// The global names of every program that any of the scripts could run as: each a group of its
// uses over the program's scripts, with the offsets they have after `edits`.
using ScriptEdits = std::map<std::string, std::vector<ByteRange>>;
std::vector<std::pair<std::string, std::set<std::tuple<std::string, uint64_t, uint64_t>>>> program_names(
    const Program& program, const std::map<std::string, SnapshotPtr>& scripts, const ScriptEdits& edits,
    size_t new_length, const symbols::GlobalTarget* renamed, const std::string& new_name) {
    std::vector<std::pair<std::string, std::set<std::tuple<std::string, uint64_t, uint64_t>>>> out;
    for (const auto& [root, unused] : scripts) {
        WorkspaceIndex::UriSet files;
        program.graph.collect_forward(root, files);
        std::map<std::pair<int, std::string>, std::set<std::tuple<std::string, uint64_t, uint64_t>>> names;
        for (const auto& uri : files) {
            const SymbolIndex& index = *scripts.at(uri)->symbols;
            auto it = edits.find(uri);
            const std::vector<ByteRange> none;
            const auto& script_edits = it == edits.end() ? none : it->second;
            for (const auto& b : index.bindings)
                for (size_t o : b.occurrences)
                    if (b.scope == 0 && b.kind == symbols::SymbolKind::Map)
                        names[{0, b.name}].emplace(uri,
                                                   moved(index.occurrences[o].range.start, script_edits, new_length),
                                                   0);
            for (const auto& b : index.named_bindings)
                for (size_t o : b.occurrences)
                    if (b.scope == 0)
                        names[{1, b.name}].emplace(
                            uri, moved(index.named_occurrences[o].range.start, script_edits, new_length), 0);
        }
        for (auto& [key, uses] : names) {
            std::string name = key.second;
            // A group that the rename touched takes the new name, all of it.
            if (renamed && static_cast<int>(renamed->kind) == key.first && renamed->name == name &&
                std::any_of(uses.begin(), uses.end(), [&](const auto& u) { return edits.count(std::get<0>(u)); }))
                name = new_name;
            out.emplace_back(std::to_string(key.first) + name, std::move(uses));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Renames a global map or macro at one use in one script, as the server does, and checks the
// edits: they replace exactly the uses of the name in the scripts they touch, each script parses
// again to the same shape with its uses bound as before, and every program that holds an edited
// script reads its global names as before with the renamed one under its new name. Returns the
// edits, or nothing when the rename was refused or renamed nothing.
std::optional<ScriptEdits> check_program_rename(const Program& program, const std::string& uri, uint64_t offset,
                                                const std::string& requested) {
    const std::string context = uri + ": rename at " + std::to_string(offset) + " to \"" + requested + "\"";
    const SymbolIndex& index = *program.scripts.at(uri)->symbols;
    auto target = index.global_target_at(offset);
    if (!target) return std::nullopt;
    auto name = index.normalize_global_rename(*target, requested);
    if (!name) return std::nullopt;
    WorkspaceIndex::ProgramsWalk walk;
    auto scripts = scripts_sharing(
        uri, *target, [&](const std::string& f) { return program.graph.programs_holding(f, uri, walk); },
        [&](const std::string& f) { return program.scripts.at(f); });
    auto rename = rename_in_program(scripts, *target, *name, requested);
    if (!rename || !*rename) return std::nullopt;

    ScriptEdits edits;
    std::map<std::string, SnapshotPtr> after = program.scripts;
    const std::string& new_text = (*rename)->new_text;
    for (const auto& script : (*rename)->scripts) {
        std::vector<ByteRange> ranges = script.ranges;
        std::sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.start < b.start; });
        std::vector<ByteRange> own;
        for (const auto& o : script.snapshot->symbols->global_occurrences(*target)) own.push_back(o.range);
        std::sort(own.begin(), own.end(), [](auto& a, auto& b) { return a.start < b.start; });
        EXPECT_EQ(ranges, own) << context << " in " << script.uri;
        std::string text;
        uint64_t at = 0;
        for (const ByteRange& r : ranges) {
            text.append(*script.snapshot->text, at, r.start - at);
            text += new_text;
            at = r.end;
        }
        text.append(*script.snapshot->text, at);
        SnapshotPtr edited = DocumentSnapshot::analyze(text, std::nullopt).first;
        EXPECT_TRUE(edited->symbols) << context << ": " << script.uri << " does not parse:\n" << text;
        if (!edited->symbols) return std::nullopt;
        EXPECT_EQ(shape(*edited), shape(*script.snapshot)) << context << " in " << script.uri;
        // The script's own bindings: the renamed one under its new name, the others as before.
        const std::string bare = target->kind == symbols::GlobalTargetKind::Map ? new_text.substr(1) : new_text;
        std::vector<Group> expected = partition(*script.snapshot->symbols, ranges, new_text.size());
        for (Group& g : expected) {
            const bool renamed_kind = g.sort == (target->kind == symbols::GlobalTargetKind::Map ? 1 : 2);
            if (renamed_kind && std::any_of(g.uses.begin(), g.uses.end(), [&](const auto& u) {
                    return std::any_of(ranges.begin(), ranges.end(), [&](const ByteRange& r) {
                        return std::get<0>(u) == moved(r.start, ranges, new_text.size());
                    });
                }))
                g.name = bare;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(partition(*edited->symbols), expected) << context << ": " << script.uri << " binds otherwise";
        edits[script.uri] = std::move(ranges);
        after[script.uri] = edited;
    }
    const std::string bare = target->kind == symbols::GlobalTargetKind::Map ? new_text.substr(1) : new_text;
    EXPECT_EQ(program_names(program, after, {}, 0, nullptr, ""),
              program_names(program, program.scripts, edits, new_text.size(), &*target, bare))
        << context << ": a program reads its names otherwise";
    return edits;
}

TEST(RenameKeepsMeaning, ProgramsSharingAnImportedFile) {
    // main.bt and other.bt both import util.bt; solo.bt shares only helper.bt with main.bt.
    const Program program(
        {
            {"file:///w/helper.bt", "BEGIN { @unrelated = 1; }"},
            {"file:///w/main.bt",
             "import \"util.bt\"; import \"helper.bt\";\n"
             "kprobe:a /bump(@count, 1)/ { @count = bump(@count, 2); @seen = 1; }"},
            {"file:///w/other.bt", "import \"util.bt\";\nkprobe:b { @count = 0; @other = 1; $x = bump(@shared, 3); }"},
            {"file:///w/solo.bt", "import \"helper.bt\";\nEND { @count = 2; @fresh = 3; $y = bump(1); }"},
            {"file:///w/util.bt",
             "macro bump(@m, n) { @m[n] = @m[n] + 1; n } interval:s:1 { @count++; print(@shared); }"},
        },
        {{"file:///w/main.bt", "file:///w/util.bt"},
         {"file:///w/main.bt", "file:///w/helper.bt"},
         {"file:///w/other.bt", "file:///w/util.bt"},
         {"file:///w/solo.bt", "file:///w/helper.bt"}});
    std::set<std::string> names;
    for (const auto& [uri, snapshot] : program.scripts) {
        ASSERT_TRUE(snapshot->symbols) << uri;
        for (const auto& b : snapshot->symbols->bindings) names.insert(b.name);
        for (const auto& b : snapshot->symbols->named_bindings) names.insert(b.name);
    }
    names.erase("");
    // From every use of a global name: to a fresh name, which is never refused and gives the
    // same edits from every script it touches, and to every name the program holds.
    std::map<std::tuple<std::string, uint64_t, uint64_t>, ScriptEdits> fresh;
    for (const auto& [uri, snapshot] : program.scripts) {
        const SymbolIndex& index = *snapshot->symbols;
        std::vector<ByteRange> uses;
        for (const auto& o : index.occurrences) uses.push_back(o.range);
        for (const auto& o : index.named_occurrences) uses.push_back(o.range);
        for (const ByteRange& use : uses) {
            if (!index.global_target_at(use.start)) continue;
            auto edits = check_program_rename(program, uri, use.start, "renamed_fresh");
            const auto target = index.global_target_at(use.start);
            const bool only_called = target->kind == symbols::GlobalTargetKind::Macro && !edits;
            if (!only_called) {
                EXPECT_TRUE(edits) << uri << ": rename at " << use.start << " to a fresh name refused";
                if (!edits) continue;
                for (const auto& [other, ranges] : *edits) {
                    for (const ByteRange& r : ranges) {
                        auto [it, first] = fresh.try_emplace({other, r.start, r.end}, *edits);
                        EXPECT_EQ(it->second, *edits) << uri << ": rename at " << use.start
                                                      << " edits otherwise than from " << other << " at " << r.start;
                    }
                }
            }
            for (const std::string& name : names) check_program_rename(program, uri, use.start, name);
        }
    }
}

}  // namespace
}  // namespace olvex::lsp
