// Queries of the symbol index on annotated scripts: "^" is the offset asked about, "[[ ]]" the
// ranges expected back, in order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotated.hpp"
#include "lsp/symbols.hpp"

namespace olvex::lsp::symbols {
namespace {

using testing::Annotated;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::index_of;
using ::testing::IsEmpty;

// The four "^" fall before "$", between "$" and "x", right after "x", and after the following
// blank. Both ends of the name count, the blank does not, and offsets past the text yield empty
// results rather than failures.
TEST(OccurrenceAt, BothEndsOfANameCount) {
    testing::Annotated a("BEGIN { ^$^x^ ^= 1; }");
    SymbolIndex ix = index_of(a.code());
    const auto& p = a.points();
    // p[2] sits at the name's exclusive end and still finds the occurrence.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ix.highlights_at(p[i]).size(), 1u) << "point " << i;
    EXPECT_THAT(ix.highlights_at(p[3]), IsEmpty());
    EXPECT_THAT(ix.definitions_at(a.code().size() + 100), IsEmpty());
    EXPECT_THAT(ix.references_at(UINT64_MAX, true), IsEmpty());
    EXPECT_FALSE(ix.prepare_range(UINT64_MAX));
}

struct RangesCase {
    const char* name;
    const char* script;  // annotated
};

void PrintTo(const RangesCase& c, std::ostream* os) { *os << c.script; }

class Definitions : public ::testing::TestWithParam<RangesCase> {};

// Every marker is expected in order, so a case without markers expects no definition at all.
TEST_P(Definitions, Ranges) {
    Annotated a(GetParam().script);
    EXPECT_THAT(index_of(a.code()).definitions_at(a.point()), ElementsAreArray(a.ranges()));
}

// A let after a write becomes the definition. A read or compound write alone gives none. A map is
// found across probes. A macro defined twice yields both definitions, and a macro never defined
// yields none.
const RangesCase DEFINITION_CASES[] = {
    {"ScratchWrite", "BEGIN { [[$x]] = 1; $x = 2; print($^x); }"},
    {"DeclarationWinsOverEarlierWrite", "BEGIN { $x = 1; let [[$x]] = 2; print($^x); }"},
    {"OnlyRead", "BEGIN { print($^x); }"},
    {"CompoundWriteOnly", "BEGIN { $x += 1; print($^x); }"},
    {"MapInOtherProbe", "kprobe:a { [[@m]][1] = 1; } kprobe:b { print(@^m); }"},
    {"MacroDefinedTwice", "macro [[f]]() { 1 } macro [[f]]() { 2 } BEGIN { ^f(); }"},
    {"MacroWithoutDefinition", "BEGIN { ^g(); }"},
    {"Parameter", "macro f([[n]]) { ^n + 1 }"},
    {"LoopVariable", "BEGIN { for [[$k]] : @m { print($^k); } }"},
};

INSTANTIATE_TEST_SUITE_P(Symbols, Definitions, ::testing::ValuesIn(DEFINITION_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// With the flag true the defining write is listed; with it false only that occurrence is dropped
// and later writes stay.
TEST(References, IncludeDeclaration) {
    Annotated with("BEGIN { [[$x]] = 1; [[$x]] = 2; print([[$^x]]); }");
    Annotated without("BEGIN { $x = 1; [[$x]] = 2; print([[$^x]]); }");
    EXPECT_THAT(index_of(with.code()).references_at(with.point(), true), ElementsAreArray(with.ranges()));
    EXPECT_THAT(index_of(without.code()).references_at(without.point(), false), ElementsAreArray(without.ranges()));

    // A macro called before its definitions lists the hoisted definitions first.
    Annotated macro_all("kprobe:a { [[^f]](); } macro [[f]]() { 1 } macro [[f]]() { 2 } kprobe:b { [[f]](); }");
    auto all = index_of(macro_all.code()).references_at(macro_all.point(), true);
    const auto& r = macro_all.ranges();
    // The definitions r[1] and r[2] come first even though the call r[0] precedes them in the
    // text; the uses follow in text order.
    EXPECT_THAT(all, ElementsAre(r[1], r[2], r[0], r[3]));
    Annotated macro_uses("kprobe:a { [[^f]](); } macro f() { 1 } macro f() { 2 } kprobe:b { [[f]](); }");
    EXPECT_THAT(index_of(macro_uses.code()).references_at(macro_uses.point(), false),
                ElementsAreArray(macro_uses.ranges()));

    // Nothing is left out of a variable without definition.
    Annotated reads("BEGIN { print([[$^y]]); print([[$y]]); }");
    // A binding without a definition has nothing to drop, so both reads are listed.
    EXPECT_THAT(index_of(reads.code()).references_at(reads.point(), false), ElementsAreArray(reads.ranges()));
}

// In the highlights, the let is a Declaration. The subscripted assignment, "+=", delete and "++"
// are Writes, and print is a Read.
TEST(Highlights, AccessKinds) {
    Annotated a(
        "let [[@h]] = hist(0); kprobe:a { [[@h]][1] = 1; [[@h]] += 2; delete([[@h]][1]); "
        "print([[@^h]]); [[@h]]++; }");
    auto got = index_of(a.code()).highlights_at(a.point());
    const auto& r = a.ranges();
    using A = AccessKind;
    EXPECT_THAT(got, ElementsAre(std::pair(r[0], A::Declaration), std::pair(r[1], A::Write), std::pair(r[2], A::Write),
                                 std::pair(r[3], A::Write), std::pair(r[4], A::Read), std::pair(r[5], A::Write)));

    Annotated named("macro [[m]](n) { n } BEGIN { [[^m]](1); }");
    auto got_named = index_of(named.code()).highlights_at(named.point());
    // The macro's name in its definition is a Declaration and the call a Read.
    EXPECT_THAT(got_named,
                ElementsAre(std::pair(named.ranges()[0], A::Declaration), std::pair(named.ranges()[1], A::Read)));
}

// The inner let opens a new binding in the if block, so its two occurrences stay out of the outer
// $x's highlights.
TEST(Highlights, ShadowedNamesStayApart) {
    Annotated outer("BEGIN { [[$^x]] = 1; if (1) { let $x = 2; $x; } [[$x]]; }");
    auto got = index_of(outer.code()).highlights_at(outer.point());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, outer.ranges()[0]);
    EXPECT_EQ(got[1].first, outer.ranges()[1]);
}

// The symbol must have a definition, and the range returned is the occurrence under the cursor.
// Read-only or compound-only scratch, undefined macros and literals give none.
TEST(PrepareRange, NeedsADefinition) {
    struct Case {
        const char* script;
        bool renamable;
    } cases[] = {
        {"BEGIN { $x = 1; print([[$^x]]); }", true},  // the occurrence's range, not the definition's
        {"BEGIN { print([[$^x]]); }", false},
        {"BEGIN { $x += 1; [[$^x]]; }", false},
        {"macro f() { 1 } BEGIN { [[^f]](); }", true},
        {"BEGIN { [[^g]](); }", false},
        {"macro f([[^n]]) { n }", true},
        {"BEGIN { [[@^m]] = 1; }", true},
        {"BEGIN { print(^1); }", false},
    };
    for (const Case& c : cases) {
        Annotated a(c.script);
        auto got = index_of(a.code()).prepare_range(a.point());
        if (c.renamable) {
            ASSERT_TRUE(got) << c.script;
            EXPECT_EQ(*got, a.ranges()[0]) << c.script;
        } else {
            EXPECT_FALSE(got) << c.script;
        }
    }
}

// Only root maps, the anonymous one named "", and macros, defined or not, yield a target. Scratch,
// parameters, a macro's own maps and builtins such as printf yield none.
TEST(GlobalTargets, OnlyRootMapsAndMacros) {
    struct Case {
        const char* script;
        std::optional<GlobalTarget> expected;
    } cases[] = {
        {"BEGIN { @^m = 1; }", GlobalTarget{"m", GlobalTargetKind::Map}},
        {"kprobe:a /@^m/ { }", GlobalTarget{"m", GlobalTargetKind::Map}},
        {"BEGIN { @^ = 1; }", GlobalTarget{"", GlobalTargetKind::Map}},
        {"macro f() { 1 } BEGIN { ^f(); }", GlobalTarget{"f", GlobalTargetKind::Macro}},
        {"BEGIN { ^g(); }", GlobalTarget{"g", GlobalTargetKind::Macro}},
        {"BEGIN { $^x = 1; }", std::nullopt},
        {"macro f(^n) { n }", std::nullopt},
        {"macro f(@m) { @^m }", std::nullopt},
        {"macro f() { @^local = 1; 1 }", std::nullopt},
        {"BEGIN { ^printf(\"x\"); }", std::nullopt},
    };
    for (const Case& c : cases) {
        Annotated a(c.script);
        EXPECT_EQ(index_of(a.code()).global_target_at(a.point()), c.expected) << c.script;
    }
}

// The "@m = 2" inside macro f belongs to the macro's scope and is left out. The flag marks r[1],
// the first write, not the earlier read.
TEST(GlobalOccurrences, DefinitionsFlaggedInRecordingOrder) {
    Annotated maps("kprobe:a { print([[@m]]); [[@m]] = 1; } macro f() { @m = 2; 1 } kprobe:b { [[@m]]++; }");
    SymbolIndex ix = index_of(maps.code());
    const auto& r = maps.ranges();
    EXPECT_THAT(ix.global_occurrences({"m", GlobalTargetKind::Map}),
                ElementsAre(GlobalSymbolOccurrence{r[0], AccessKind::Read, false},
                            GlobalSymbolOccurrence{r[1], AccessKind::Write, true},
                            GlobalSymbolOccurrence{r[2], AccessKind::Write, false}));
    // An unknown name or a name under the wrong kind gives no occurrences.
    EXPECT_THAT(ix.global_occurrences({"nothing", GlobalTargetKind::Map}), IsEmpty());
    EXPECT_THAT(ix.global_occurrences({"m", GlobalTargetKind::Macro}), IsEmpty());

    Annotated macros("kprobe:a { [[f]](); [[g]](); } macro [[f]]() { 1 } kprobe:b { [[g]](); }");
    SymbolIndex mx = index_of(macros.code());
    const auto& m = macros.ranges();
    // The definition is listed first though the call comes earlier in the text.
    EXPECT_THAT(mx.global_occurrences({"f", GlobalTargetKind::Macro}),
                ElementsAre(GlobalSymbolOccurrence{m[2], AccessKind::Declaration, true},
                            GlobalSymbolOccurrence{m[0], AccessKind::Read, false}));
    // g is never defined, so every occurrence is a Read and none is flagged.
    EXPECT_THAT(mx.global_occurrences({"g", GlobalTargetKind::Macro}),
                ElementsAre(GlobalSymbolOccurrence{m[1], AccessKind::Read, false},
                            GlobalSymbolOccurrence{m[3], AccessKind::Read, false}));
}

// Visible symbols written "label:depth", kinds by their labels' form and by a suffix for named
// ones ("n:0:param", "f:2:macro").
std::vector<std::string> visible(const SymbolIndex& ix, uint64_t offset) {
    std::vector<std::string> out;
    for (const CompletionSymbol& s : ix.visible_symbols_at(offset)) {
        std::string text = s.label + ":" + std::to_string(s.depth);
        if (s.kind == CompletionSymbolKind::Parameter) text += ":param";
        if (s.kind == CompletionSymbolKind::Macro) text += ":macro";
        // Labels carry the variable kinds; check they agree.
        if (s.kind == CompletionSymbolKind::Scratch) {
            EXPECT_EQ(s.label[0], '$');
        } else if (s.kind == CompletionSymbolKind::Map) {
            EXPECT_EQ(s.label[0], '@');
        }
        out.push_back(text);
    }
    return out;
}

struct VisibleCase {
    const char* name;
    const char* script;  // annotated with one "^"
    std::vector<std::string> expected;
};

void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.script; }

class Visible : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, Symbols) {
    Annotated a(GetParam().script);
    EXPECT_THAT(visible(index_of(a.code()), a.point()), ElementsAreArray(GetParam().expected));
}

// Depth counts scopes outward from the innermost one at the offset: in the nested block $b is 0,
// $a 1, and @g and m 2. A definition is visible from its first byte. Maps need a write somewhere,
// even later or in another probe, and the anonymous map is never offered. A macro's locals appear
// only inside it, and a block still counts at its closing brace and just after it.
const VisibleCase VISIBLE_CASES[] = {
    {"AtTheDefinitionsFirstByte", "BEGIN { ^$x = 1; }", {"$x:0"}},
    {"BeforeTheDefinition", "BEGIN {^ $x = 1; }", {}},
    {"ReadOnlyMapNeverOffered", "BEGIN { print(@r); ^ }", {}},
    {"MapWrittenLaterOffered", "BEGIN { ^ } END { @late = 1; }", {"@late:1"}},
    {"AnonymousMapNeverOffered", "BEGIN { @ = 1; ^ }", {}},
    {"DepthsInNestedBlock",
     "macro m() { 1 } BEGIN { @g = 1; $a = 1; if (1) { $b = 2; ^ } }",
     {"@g:2", "$a:1", "$b:0", "m:2:macro"}},
    {"OtherActionsScratchHidden", "BEGIN { $a = 1; } END { $b = 1; ^ }", {"$b:0"}},
    {"InsideMacroBody",
     "BEGIN { @root = 1; $other = 1; } macro m(n, $v) { @own = 1; if (1) { $t = 1; ^ } $late = 1; }",
     {"@root:2", "$v:1", "@own:1", "$t:0", "m:2:macro", "n:1:param"}},
    {"ProbeSeesNoMacroLocals", "macro m(n) { @own = 1; 1 } BEGIN { ^ }", {"m:1:macro"}},
    {"UndefinedMacrosOffered", "BEGIN { g(); ^ }", {"g:1:macro"}},
    {"ShadowedDeclaration", "BEGIN { $x = 1; if (1) { let $x = 2; ^ } }", {"$x:1", "$x:0"}},
    {"AtClosingBrace", "BEGIN { if (1) { $b = 1; ^} }", {"$b:0"}},
    {"JustAfterClosingBrace", "BEGIN { if (1) { $b = 1; }^ }", {"$b:0"}},
    {"OutsideEveryScopeButRoot", "BEGIN { $b = 1; } ^", {}},
};

INSTANTIATE_TEST_SUITE_P(Symbols, Visible, ::testing::ValuesIn(VISIBLE_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// An offset past the text falls in the root alone, so the root map and macro have depth 0 and the
// action's $a is hidden.
TEST(VisibleSymbols, OffsetBeyondTextIsTheRoot) {
    std::string code = "macro m() { 1 } BEGIN { @g = 1; $a = 1; }";
    EXPECT_THAT(visible(index_of(code), code.size() + 10), ElementsAre("@g:0", "m:0:macro"));
}

// Root maps come first, then macros. Scratch, parameters, the macro's own @own and @p, and the
// read-only @r are all left out.
TEST(GlobalCompletionSymbols, MapsAndMacrosAtDepthZero) {
    std::string code = "BEGIN { @a = 1; $s = 1; g(); } macro m(n, @p) { @own = 1; 1 } END { @b[1] = 2; print(@r); }";
    SymbolIndex ix = index_of(code);
    std::vector<CompletionSymbol> expected = {
        {"@a", 0, CompletionSymbolKind::Map},
        {"@b", 0, CompletionSymbolKind::Map},
        {"m", 0, CompletionSymbolKind::Macro},
        {"g", 0, CompletionSymbolKind::Macro},
    };
    EXPECT_EQ(ix.global_completion_symbols(), expected);
}

// A macro at offset 0, or just after a newline, still keeps @inm in its own scope and out of the
// root.
TEST(GlobalCompletionSymbols, MacroAtTheStartKeepsItsMapsToItself) {
    for (std::string code :
         {"macro mm() { @inm = 1; } BEGIN { @top = 1; }", "\nmacro mm() { @inm = 1; } BEGIN { @top = 1; }"}) {
        std::vector<CompletionSymbol> expected = {{"@top", 0, CompletionSymbolKind::Map},
                                                  {"mm", 0, CompletionSymbolKind::Macro}};
        EXPECT_EQ(index_of(code).global_completion_symbols(), expected) << code;
    }
}

}  // namespace
}  // namespace olvex::lsp::symbols
