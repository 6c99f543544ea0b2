// The build of the symbol index: scopes, bindings, accesses and definitions, shown per binding
// as "<name> s<scope>: <accesses>", an access written R, W or D and followed by "*" when that
// occurrence is the binding's definition.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "annotated.hpp"
#include "lsp/symbols.hpp"

namespace olvex::lsp::symbols {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::index_of;

// Read prints as 'R', Write as 'W' and every other kind as 'D', the letter the expectations use
// for a declaration.
char letter(AccessKind a) { return a == AccessKind::Read ? 'R' : a == AccessKind::Write ? 'W' : 'D'; }

// Variable bindings come first, in the order of ix.bindings, and named bindings (macros and
// parameters) follow. So expected lists put named lines last wherever they appear in the script.
// For example, a scratch x in scope 1 with a defining write, a read and a write renders as "$x s1:
// W* R W". An anonymous map, whose name is empty, renders as "@ s0:".
std::vector<std::string> describe(const SymbolIndex& ix) {
    std::vector<std::string> out;
    for (const Binding& b : ix.bindings) {
        // Names are stored without their sigil, so the kind supplies it: "@" for a Map binding and
        // "$" for any other.
        std::string s = (b.kind == SymbolKind::Map ? "@" : "$") + b.name + " s" + std::to_string(b.scope) + ":";
        // A binding holds indices into ix.occurrences rather than the occurrences themselves, so
        // each index is looked up there for its access kind.
        for (size_t o : b.occurrences) {
            s += ' ';
            s += letter(ix.occurrences[o].access);
            // The star goes on the occurrence whose index equals the definition. A binding without
            // a definition, such as one only written by "+=", matches none and shows no star.
            if (b.definition == o) s += '*';
        }
        out.push_back(s);
    }
    // Named bindings index the separate list ix.named_occurrences, and their lines never carry a
    // star.
    for (const NamedBinding& b : ix.named_bindings) {
        // Any kind other than Macro is printed as "param".
        std::string s = b.name + (b.kind == NamedKind::Macro ? " macro" : " param") + " s" + std::to_string(b.scope) +
                        ":";
        for (size_t o : b.occurrences) {
            s += ' ';
            s += letter(ix.named_occurrences[o].access);
        }
        out.push_back(s);
    }
    return out;
}

// One table row: the name becomes the test's suffix, the script is indexed, and expected is
// compared line by line in order.
struct BuildCase {
    const char* name;
    const char* script;
    std::vector<std::string> expected;
};

// Lets gtest show the script when a case fails, instead of the struct's raw bytes.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.script; }

class Build : public ::testing::TestWithParam<BuildCase> {};

// ElementsAreArray needs the same count and the same order, so a binding recorded out of order
// fails as surely as a wrong access.
TEST_P(Build, Bindings) {
    const BuildCase& c = GetParam();
    EXPECT_THAT(describe(index_of(c.script)), ElementsAreArray(c.expected)) << c.script;
}

// Scopes are numbered by where they start: root 0, then each macro, action or block in text order.
// In the first case the if block is s2, so its "let $y" and the later "$y = 3" in s1 are two
// bindings. A compound write or a scratch "++" writes without defining, while "@n++" does define.
// A predicate's scratch lives in the root, so writes in both probes join that one binding.
const BuildCase BUILD_CASES[] = {
    {"BlockScopesAndShadowing",
     "kprobe:f { $x = 1; if ($x) { $x = 2; let $y; } $y = 3; }",
     {"$x s1: W* R W", "$y s2: D*", "$y s1: W*"}},
    {"CompoundWriteDoesNotDefine", "BEGIN { $x += 1; $x = 2; }", {"$x s1: W W*"}},
    {"DeclarationReplacesWrite", "BEGIN { $x = 1; let $x = 2; let $x; }", {"$x s1: W D* D"}},
    {"MapsAreGlobalScratchAreLocal",
     "kprobe:a { @m[$k] = count(); } kprobe:b { @m[$k] = count(); }",
     {"@m s0: W* W", "$k s1: R", "$k s2: R"}},
    {"MutatingCallsAndUpdates",
     "BEGIN { print(@m); delete(@m[1]); zero((@m)); clear(@m); delete(@m, @k); $x++; @n++; --@n; }",
     {"@m s0: R W* W W W", "@k s0: W*", "$x s1: W", "@n s0: W* W"}},
    {"OtherCallsRead", "BEGIN { count(@m); print((@m)); f(@m); }", {"@m s0: R R R", "f macro s0: R"}},
    {"PreambleMapDeclaration", "let @h = hist(0); BEGIN { @h = hist(1); }", {"@h s0: D* W"}},
    {"MacroParametersAndLocalMaps",
     "macro inc(@m, $v, n) { @m[$v] = n + 1; @other = 1; $t = n; } BEGIN { @m = 1; @other = 2; }",
     {"@m s1: D* W", "$v s1: D* R", "@other s1: W*", "$t s1: W*", "@m s0: W*", "@other s0: W*", "inc macro s0: D",
      "n param s1: D R R"}},
    {"MapInBlockOfMacroBelongsToMacro",
     "macro f() { if (1) { @a = 1; } @a } BEGIN { @a = 2; }",
     {"@a s1: W* R", "@a s0: W*", "f macro s0: D"}},
    {"CalledMacrosUnknownCallsAndBuiltins",
     "macro f() { 1 } kprobe:a { f(); g(); print(1); f; }",
     {"f macro s0: D R R", "g macro s0: R"}},
    {"HoistedDefinitionComesFirst", "kprobe:a { f(); } macro f() { 1 }", {"f macro s0: D R"}},
    {"MacroDefinedTwice", "macro f() { 1 } macro f() { 2 } BEGIN { f(); }", {"f macro s0: D D R"}},
    {"CallsInPredicatesAreUses",
     "let @h = g(); macro f() { 1 } kprobe:f /f(1) + h(2)/ { print(f(2)); }",
     {"@h s0: D*", "f macro s0: D R R", "h macro s0: R"}},
    {"FieldNamesAreNoMacroReferences",
     "macro comm() { 1 } BEGIN { $t.comm; comm; }",
     {"$t s2: R", "comm macro s0: D R"}},
    {"ParameterReferenceComesFirst",
     "macro f(comm) { comm.x; comm(); } BEGIN { $t.comm; }",
     {"$t s2: R", "f macro s0: D", "comm param s1: D R R"}},
    {"FieldNamesAreNoParameterReferences",
     "macro f(comm) { $t.comm + $p->comm + comm }",
     {"$t s1: R", "$p s1: R", "f macro s0: D", "comm param s1: D R"}},
    {"TypeWordsAreNoMacroReferences",
     "macro f() { 1 } kprobe:a { $y = offsetof(struct f, f); $x = (f)1; $z = sizeof(f); let $q : f; "
     "$p = (f *)0; f(); }",
     {"$y s2: W*", "$x s2: W*", "$z s2: W*", "$q s2: D*", "$p s2: W*", "f macro s0: D R"}},
    {"TypesNamingParametersAreUses",
     "macro m(f, T) { let $v : T; $p = (T *)0; offsetof(struct f, f.f) + sizeof(T) + (f)1 + (struct T *)0 + f }",
     {"$v s1: D*", "$p s1: W*", "m macro s0: D", "f param s1: D R R R", "T param s1: D R R R"}},
    // bpftrace puts the argument in place of offsetof's first member word only: not of a
    // struct's name, not of a later word of the member path.
    {"OffsetofFirstMemberNamingParameterIsUse",
     "macro off(f, a) { offsetof(struct task_struct, f) + offsetof(struct f, f.a.f) + offsetof(struct s, a.f) } "
     "BEGIN { $o = offsetof(struct s, f); }",
     {"$o s2: W*", "off macro s0: D", "f param s1: D R R", "a param s1: D R"}},
    {"ForLoopVariable",
     "kprobe:a { for $kv : @m { $s = $kv; } $s = 1; }",
     {"$kv s2: D* R", "@m s0: R", "$s s2: W*", "$s s1: W*"}},
    {"ForRangeWalkedOutside", "BEGIN { $n = 3; for ($i : 0 .. $n) { $i } }", {"$n s1: W* R", "$i s2: D* R"}},
    {"PredicateVariableIsRoot", "kprobe:a /$x > 0/ { $x = 1; } kprobe:b { $x = 2; }", {"$x s0: R W* W"}},
    {"AnonymousMap", "BEGIN { @ = 1; @[1] = 2; print(@); }", {"@ s0: W* W R"}},
    {"BlockExpressionScope", "BEGIN { $x = { $y = 1; $y }; $y }", {"$x s1: W*", "$y s2: W* R", "$y s1: R"}},
    {"BlankOrCommentBeforeSubscript",
     "BEGIN { @m[1,2] = 1; @m [3] = 2; @m/*c*/[4] = 3; @m\n[5]; @n[1] = 1; }",
     {"@m s0: W* W W R", "@n s0: W*"}},
    {"StructTypesAndProbesAreNoNames",
     "uprobe:/bin/sh:readline { $x = (struct task)0; readline(); }",
     {"$x s1: W*", "readline macro s0: R"}},
};

// Each instance is named after its case, e.g. Build.Bindings/BlockScopesAndShadowing. The names
// must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Symbols, Build, ::testing::ValuesIn(BUILD_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// Five scopes in start order: root 0 spanning the whole text, the macro 1, the action 2, the if
// block 3 and the loop body 4.
TEST(BuildScopes, KindsParentsAndRanges) {
    std::string code = "macro m() { 1 } BEGIN { if (1) { } for $i : @x { } }";
    SymbolIndex ix = index_of(code);
    ASSERT_EQ(ix.scopes.size(), 5u);
    // Returns the [start, end) byte pair of the first match of piece at or after from.
    auto range_of = [&](std::string_view piece, size_t from = 0) {
        uint64_t s = code.find(piece, from);
        return std::pair<uint64_t, uint64_t>{s, s + piece.size()};
    };
    EXPECT_EQ(ix.scopes[0].kind, ScopeKind::Root);
    // The root is the only scope without a parent.
    EXPECT_FALSE(ix.scopes[0].parent);
    EXPECT_EQ(ix.scopes[0].end, code.size());
    EXPECT_EQ(ix.scopes[1].kind, ScopeKind::Macro);
    EXPECT_EQ(std::pair(ix.scopes[1].start, ix.scopes[1].end), range_of("macro m() { 1 }"));
    EXPECT_EQ(ix.scopes[2].kind, ScopeKind::Block);  // the action
    EXPECT_EQ(ix.scopes[2].parent, 0u);
    EXPECT_EQ(ix.scopes[3].parent, 2u);  // the if block
    // The if block's "{ }" precedes the loop's, so a search from the text's start finds it.
    EXPECT_EQ(std::pair(ix.scopes[3].start, ix.scopes[3].end), range_of("{ }"));
    EXPECT_EQ(ix.scopes[4].parent, 2u);  // the loop body, not the whole loop
    // Searching from "for" skips the if block and lands on the loop body's braces. This shows the
    // loop's scope begins at its body, not at the keyword.
    EXPECT_EQ(std::pair(ix.scopes[4].start, ix.scopes[4].end), range_of("{ }", code.find("for")));
}

// Each "[[ ]]" marks an expected occurrence range. A map's range stops at its name, before any
// blank, comment or subscript. The "$k" inside the subscript is an occurrence of its own, which
// makes five in all.
TEST(BuildOccurrences, MapRangeStopsBeforeSubscript) {
    testing::Annotated a("BEGIN { [[@m]][[[$k]]] = 1; [[@]][1] = 2; [[@m]] /* c */ [1] = 3; [[@]] [2] = 4; }");
    SymbolIndex ix = index_of(a.code());
    // Occurrences are listed in text order, so the i-th one must equal the i-th marker.
    ASSERT_EQ(ix.occurrences.size(), a.ranges().size());
    for (size_t i = 0; i < a.ranges().size(); ++i) EXPECT_EQ(ix.occurrences[i].range, a.ranges()[i]) << i;
}

TEST(BuildOccurrences, ListsFollowRecordingOrder) {
    // Many names force the lookups to rehash; the lists keep the document's order regardless.
    std::string code = "BEGIN {";
    // The names run from m199 down to m0, so sorting by name or iterating a hash table would
    // visibly change the order.
    for (int i = 0; i < 200; ++i) code += " @m" + std::to_string(199 - i) + " = 1;";
    code += " }";
    SymbolIndex ix = index_of(code);
    ASSERT_EQ(ix.bindings.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(ix.bindings[i].name, "m" + std::to_string(199 - i));
        // Binding i has the single occurrence i, so occurrences are also recorded in text order.
        EXPECT_EQ(ix.bindings[i].occurrences, std::vector<size_t>{static_cast<size_t>(i)});
    }
}

// The build never fails and never overflows, whatever the tree.
TEST(BuildRobustness, TreesWithErrors) {
    // The scripts cover parse errors, stray sigils and braces, invalid UTF-8 bytes and an empty
    // text.
    const char* scripts[] = {
        "BEGIN { $x = ; @m[ = 1; f( }",
        "macro (",
        "macro m($a, { $a",
        "kprobe:f { for $i : { $i } }",
        "BEGIN { $x = 1 $y = 2 }",
        "@@@ $$ ;;; }}} {{{",
        "BEGIN { \xc3\xa9 $x = \"\xff\xfe\"; }",
        "",
    };
    for (const char* s : scripts) {
        SymbolIndex ix = index_of(s);
        // Even the empty text yields a root scope, so scopes[0] can always be indexed.
        ASSERT_FALSE(ix.scopes.empty()) << s;
        EXPECT_EQ(ix.scopes[0].kind, ScopeKind::Root);
        // Each recorded occurrence covers at least one byte.
        for (const Occurrence& o : ix.occurrences) EXPECT_LT(o.range.start, o.range.end) << s;
        for (const Occurrence& o : ix.named_occurrences) EXPECT_LT(o.range.start, o.range.end) << s;
    }
}

// The tree belongs to the original text while the build reads another text, so node ranges must be
// clamped to the text actually given.
TEST(BuildRobustness, TreeOfAnotherText) {
    // Node ranges past the text's end or inside its multi-byte characters.
    std::string original = "BEGIN { $abc = 1; @map[1] = f($abc); }";
    auto parsed = parse::parse(original);
    ASSERT_TRUE(parsed.ok());
    const std::string others[] = {
        "",
        "BEGIN { $",
        "BEGIN { \xe2\x82\xac\xe2\x82\xac = 1; @\xc3\xa9"
        "ap[1] = \xe2\x82\xac($abc); }",
    };
    for (const std::string& other : others) {
        SymbolIndex ix = SymbolIndex::build(other, parsed->tree);
        // For the empty text no occurrence may end past offset 0.
        for (const Occurrence& o : ix.occurrences) EXPECT_LE(o.range.end, other.size());
        // A name cut through a multi-byte character would fail valid_identifier. Only the
        // anonymous map may leave a variable name empty.
        for (const Binding& b : ix.bindings) EXPECT_TRUE(b.name.empty() || valid_identifier(b.name));
        for (const NamedBinding& b : ix.named_bindings) EXPECT_TRUE(valid_identifier(b.name));
    }
}

// 100000 nested parentheses, then 100000 nested if blocks, both of which the build and the query
// must walk.
TEST(BuildRobustness, DeepNesting) {
    constexpr int DEPTH = 100000;
    // Parentheses open no scope, so $y lands in the action's scope s1 like $x.
    std::string parens = "BEGIN { $x = " + std::string(DEPTH, '(') + "$y" + std::string(DEPTH, ')') + "; }";
    SymbolIndex a = index_of(parens);
    EXPECT_THAT(describe(a), ElementsAre("$x s1: W*", "$y s1: R"));

    std::string blocks = "BEGIN { ";
    for (int i = 0; i < DEPTH; ++i) blocks += "if (1) { ";
    blocks += "$z = 1; ";
    for (int i = 0; i < DEPTH; ++i) blocks += "} ";
    blocks += "}";
    SymbolIndex b = index_of(blocks);
    // The root, the action and 100000 if blocks make DEPTH + 2 scopes.
    EXPECT_EQ(b.scopes.size(), DEPTH + 2u);
    ASSERT_EQ(b.bindings.size(), 1u);
    // The innermost block starts last, so it is numbered DEPTH + 1.
    EXPECT_EQ(b.bindings[0].scope, DEPTH + 1u);
    // The query walks the same chain without recursion.
    auto visible = b.visible_symbols_at(blocks.find("$z"));
    ASSERT_EQ(visible.size(), 1u);
    // Depth 0 means the binding lives in the innermost scope enclosing the offset.
    EXPECT_EQ(visible[0].depth, 0u);
}

// A superseded analysis stops its build early; one that is not stopped is the plain build.
TEST(BuildCancellation, StopsWhenTheFlagIsSet) {
    // 20000 statements over 50 scratch names and 20000 map subscripts, enough items to check the
    // flag many times.
    std::string code = "BEGIN {";
    for (int i = 0; i < 20000; ++i) code += " $x" + std::to_string(i % 50) + " = @m[" + std::to_string(i) + "];";
    code += " }";
    auto parsed = parse::parse(code);
    ASSERT_TRUE(parsed.ok());
    // The flag is already set, so the build must return an empty result rather than a partial
    // index.
    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(SymbolIndex::build(code, parsed->tree, &cancelled));
    cancelled = false;
    auto built = SymbolIndex::build(code, parsed->tree, &cancelled);
    ASSERT_TRUE(built);
    // Without the flag argument build returns the index itself. The uncancelled build must
    // describe identically to it.
    EXPECT_EQ(describe(*built), describe(SymbolIndex::build(code, parsed->tree)));
}

// The flag is read every thousand or so items of the walk, and of the children of a wide node
// while they are listed (the top level of a large script takes milliseconds to list), so a
// build over fewer items than that stops too.
TEST(BuildCancellation, StopsWithinAThousandItems) {
    // A wide top level of 1,500 leaves; 300 probes of a few items each.
    for (auto [unit, count] : {std::pair{"// c\n", 1500}, std::pair{"BEGIN { $x = 1; }\n", 300}}) {
        // Either 1500 top-level comments, all children of one wide node, or 300 small probes. With
        // the flag set before the start, both must stop.
        std::string code;
        for (int i = 0; i < count; ++i) code += unit;
        auto parsed = parse::parse(code);
        ASSERT_TRUE(parsed.ok());
        std::atomic<bool> cancelled{true};
        EXPECT_FALSE(SymbolIndex::build(code, parsed->tree, &cancelled)) << unit;
    }
}

// Valid: an ASCII letter or underscore, then letters, digits or underscores. Empty, digit-first,
// sigiled, spaced and non-ASCII names fail.
TEST(Identifiers, Validity) {
    for (const char* ok : {"a", "_", "A_1", "_x9", "zz"}) EXPECT_TRUE(valid_identifier(ok)) << ok;
    for (const char* bad : {"", "1a", "a-b", "$a", "a b", "\xc3\xa9", "a\xc3\xa9"})
        EXPECT_FALSE(valid_identifier(bad)) << bad;
}

}  // namespace
}  // namespace olvex::lsp::symbols
