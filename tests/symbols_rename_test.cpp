// Renames within a document: the outcome for the symbol at "^", with "[[ ]]" marking the
// ranges expected to be replaced, and the exact messages of refused names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotated.hpp"
#include "lsp/symbols.hpp"

namespace olvex::lsp::symbols {
namespace {

using testing::Annotated;
using testing::index_of;

struct RenameCase {
    const char* name;
    const char* script;     // annotated: "^" the offset, "[[ ]]" the expected ranges
    const char* requested;  // the new name as the client sends it
    // The new text on success; "error: ..." for a refusal; "nothing" when nothing is renamed.
    const char* expected;
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.script << " -> " << c.requested; }

class Rename : public ::testing::TestWithParam<RenameCase> {};

// Matching "error: " at position 0 tests for that prefix, and substr(7) removes its seven
// characters before comparing the message. "nothing" expects success with an empty result.
// Anything else expects the new text and the exact ranges in order.
TEST_P(Rename, Outcome) {
    const RenameCase& c = GetParam();
    Annotated a(c.script);
    RenameOutcome got = index_of(a.code()).rename_at(a.point(), c.requested);
    std::string expected = c.expected;
    if (expected.rfind("error: ", 0) == 0) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().to_string(), expected.substr(7));
    } else if (expected == "nothing") {
        ASSERT_TRUE(got.ok()) << got.error().to_string();
        EXPECT_FALSE(got.value());
    } else {
        ASSERT_TRUE(got.ok()) << got.error().to_string();
        ASSERT_TRUE(got.value());
        EXPECT_EQ(got.value()->new_text, expected);
        EXPECT_EQ(got.value()->ranges, a.ranges());
    }
}

// Requested names are trimmed of blanks, including the ones named in ScratchUnicodeBlanks. A
// scratch takes a bare or "$" name and gets its sigil back, and "@" alone turns a map anonymous.
// Scratch clashes reach enclosing and enclosed scopes but not sibling blocks or other probes. Maps
// and scratch never clash. A parameter may take a builtin or field name unless its body already
// uses that word, which would come to refer to it.
const RenameCase RENAME_CASES[] = {
    // Sigils and name forms.
    {"ScratchBareName", "BEGIN { [[$x]] = 1; print([[$^x]]); }", "y", "$y"},
    {"ScratchWithSigilAndBlanks", "BEGIN { [[$^x]] = 1; }", " \t$count\n", "$count"},
    {"ScratchUnicodeBlanks", "BEGIN { [[$^x]] = 1; }",
     "\xe3\x80\x80"
     "count\xc2\xa0",
     "$count"},
    {"ScratchWrongSigil", "BEGIN { $^x = 1; }", "@y", "error: rename target must use the $ sigil"},
    {"MapWrongSigil", "BEGIN { @^m = 1; }", "$y", "error: rename target must use the @ sigil"},
    {"MapToAnonymous", "BEGIN { [[@^m]][1] = 1; print([[@m]]); }", "@", "@"},
    {"AnonymousToNamed", "BEGIN { [[@]] = 1; print([[@^]]); }", "@n", "@n"},
    {"ScratchSigilAlone", "BEGIN { $^x = 1; }", "$", "error: invalid rename target \"$\""},
    {"NotAnIdentifier", "BEGIN { $^x = 1; }", " 1x ", "error: invalid rename target \" 1x \""},
    {"Empty", "BEGIN { $^x = 1; }", "", "error: invalid rename target \"\""},
    {"OnlyBlanks", "BEGIN { @^m = 1; }", "  ", "error: invalid rename target \"  \""},
    {"ReadOnlyScratchRenamedEverywhere", "BEGIN { print([[$^x]]); print([[$x]]); }", "z", "$z"},
    {"NoSymbolAtOffset", "BEGIN { print(^1); }", "z", "nothing"},

    // Conflicts between variables.
    {"ScratchInEnclosingScope", "BEGIN { $y = 1; if (1) { $^x = 2; } }", "y",
     "error: rename target $y already exists in this scope"},
    {"ScratchInEnclosedScope", "BEGIN { $^x = 1; if (1) { let $y = 2; } }", "$y",
     "error: rename target $y already exists in this scope"},
    {"ScratchInSiblingBlock", "BEGIN { if (1) { [[$^x]] = 1; } if (2) { $y = 2; } }", "y", "$y"},
    {"ScratchInOtherProbe", "BEGIN { [[$^x]] = 1; } END { $y = 2; }", "y", "$y"},
    {"ScratchToItsOwnName", "BEGIN { [[$^x]] = 1; }", "x", "$x"},
    {"MacroMapToRootMapName", "macro f() { [[@^m]] = 1; 1 } BEGIN { @n = 1; }", "n", "@n"},
    {"RootMapsClash", "BEGIN { @^m = 1; @n = 2; }", "n", "error: rename target @n already exists in this scope"},
    {"MapAndScratchDoNotClash", "BEGIN { [[@^m]] = 1; $n = 2; }", "n", "@n"},

    // Macros and parameters.
    {"Parameter", "macro f([[^n]]) { [[n]] + 1 }", "count", "count"},
    {"ParameterTrimmed", "macro f([[^n]]) { [[n]] }", " k ", "k"},
    {"ParameterClash", "macro f(^n, m) { n + m }", "m", "error: rename target m already exists in this scope"},
    {"ParameterToMacroName", "macro f([[^n]]) { [[n]] } macro g() { 1 }", "g", "g"},
    {"ParameterToBuiltinName", "macro f([[^n]]) { [[n]] }", "pid", "pid"},
    {"ParameterToKeyword", "macro f(^n) { n }", "if", "error: invalid rename target \"if\""},
    {"ParameterToTypeName", "macro f(^n) { (n) + 1 }", "int8", "error: invalid rename target \"int8\""},
    {"ParameterWithSigil", "macro f(^n) { n }", "$n", "error: invalid rename target \"$n\""},
    {"Macro", "macro [[f]]() { 1 } BEGIN { [[^f]](); [[f]]; }", "g", "g"},
    {"MacroCalledInAPredicate", "macro [[f]](x) { x } kprobe:f /[[f]](1)/ { print([[^f]](2)); }", "g", "g"},
    {"MacroClash", "macro ^f() { 1 } macro g() { 2 }", "g", "error: rename target g already exists in this scope"},
    {"MacroToBuiltin", "macro ^f() { 1 }", "printf", "error: invalid rename target \"printf\""},
    {"MacroToProvider", "macro ^f() { 1 }", "kprobe", "error: invalid rename target \"kprobe\""},
    {"MacroToKeyword", "macro ^f() { 1 }", " sizeof", "error: invalid rename target \" sizeof\""},
    {"MacroOnlyCalled", "BEGIN { ^g(); }", "h", "nothing"},
    {"MacroDefinedTwice", "macro [[f]]() { 1 } macro [[^f]]() { 2 }", "h", "h"},

    // A rename keeps what every other name refers to: fields, struct names and type words that
    // name no parameter are left alone, and a name that another use would come to refer to is
    // refused.
    {"ParameterSpelledLikeAField", "macro m([[^comm]]) { $t.comm + $p->comm + [[comm]] }", "x", "x"},
    {"ParameterToAFieldName", "macro m([[^n]]) { $t.comm + [[n]] }", "comm", "comm"},
    {"ParameterToTheMacroItDefines", "macro f([[^n]]) { [[n]] }", "f", "f"},
    {"ParameterToACalledMacro", "macro g() { 1 } macro f(^n) { g() + n }", "g",
     "error: rename target g already exists in this scope"},
    {"ParameterToABuiltinOfItsBody", "macro f(^n) { printf(\"%d\", n) }", "printf",
     "error: rename target printf already exists in this scope"},
    {"ParameterToAFreeWordOfItsBody", "macro f(^n) { n + nsecs }", "nsecs",
     "error: rename target nsecs already exists in this scope"},
    {"ParameterToItsOwnMacroCalled", "macro f(^n) { f(n) }", "f",
     "error: rename target f already exists in this scope"},
    {"MacroToAParameterOfACaller", "macro ^g(x) { x } macro f(n) { g(n) }", "n",
     "error: rename target n already exists in this scope"},
    {"MacroToAParameterOfAnotherMacro", "macro [[^g]](x) { x } macro f(n) { n } BEGIN { [[g]](1); }", "n", "n"},
    {"MacroToItsOwnParameter", "macro [[^g]](x) { x } BEGIN { [[g]](1); }", "x", "x"},
    {"MacroToAFreeWord", "macro ^g() { 1 } BEGIN { $x = h; g(); }", "h",
     "error: rename target h already exists in this scope"},
    {"MacroToAFieldName", "macro [[^g]]() { 1 } BEGIN { $x = $t.h; [[g]](); }", "h", "h"},
    {"MacroBesideTypeWords",
     "macro [[^f]]() { 1 } kprobe:a { $y = offsetof(struct f, f); $x = (f)1; $z = sizeof(f); [[f]](); }", "g", "g"},
    {"ParameterAsOffsetofMember",
     "macro off([[^f]]) { offsetof(struct task_struct, [[f]]) + offsetof(struct f, [[f]].a.f) }", "m", "m"},
    {"ParameterToAnOffsetofMemberOfItsBody", "macro off(^f) { offsetof(struct task_struct, pid) + f }", "pid",
     "error: rename target pid already exists in this scope"},
    {"ParameterToALaterMemberWord", "macro off([[^f]]) { offsetof(struct s, a.pid) + [[f]] }", "pid", "pid"},
    {"MacroToAnOffsetofMember", "macro [[^g]]() { 1 } BEGIN { $o = offsetof(struct s, h); [[g]](); }", "h", "h"},
    {"ParameterPassedAsType", "macro cst([[^a]]) { ([[a]]*)-1 + sizeof([[a]]) + (struct a *)0 }", "T", "T"},
    {"ParameterToATypeOfItsBody", "macro f(^n) { (task *)n }", "task",
     "error: rename target task already exists in this scope"},
    {"MapBeforeSpacedSubscripts", "BEGIN { [[@^m]][1,2] = 1; [[@m]] [3] = 2; [[@m]]/*c*/[4] = 3; }", "n", "@n"},
};

// Tests are named after their cases, which must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Symbols, Rename, ::testing::ValuesIn(RENAME_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// A variable and a macro parameter side by side: each rename takes its own occurrences only.
TEST(RenameAt, VariableAndParameterInOneBody) {
    // points()[0] sits on "$x" and points()[1] at the end of the body's "n". The ranges are the
    // header's n, $x and the body's n.
    Annotated a("macro f([[n]]) { [[$^x]] = [[n^]]; }");
    SymbolIndex ix = index_of(a.code());
    auto on_variable = ix.rename_at(a.points()[0], "y");
    ASSERT_TRUE(on_variable.ok() && on_variable.value());
    // The variable rename touches only $x, never the parameter it is assigned from.
    EXPECT_EQ(on_variable.value()->ranges, (std::vector<ByteRange>{a.ranges()[1]}));
    auto on_parameter = ix.rename_at(a.points()[1], "y");
    ASSERT_TRUE(on_parameter.ok() && on_parameter.value());
    // The parameter rename replaces its header and its body use, but not $x.
    EXPECT_EQ(on_parameter.value()->ranges, (std::vector<ByteRange>{a.ranges()[0], a.ranges()[2]}));
}

// One sigil and surrounding blanks are stripped, and the bare name is returned; "@" for a map
// gives "", the anonymous map. "@" on a scratch is a sigil error, while "$" alone, a doubled
// sigil, a subscript, a space or non-ASCII letters are invalid, quoted as sent.
TEST(NormalizeName, BareNames) {
    struct Case {
        const char* requested;
        bool is_map;
        const char* expected;  // "error: ..." for a refusal
    } cases[] = {
        {"$count", false, "count"},
        {"count", false, "count"},
        {" count ", false, "count"},
        {"@", true, ""},
        {" @m ", true, "m"},
        {"$", false, "error: invalid rename target \"$\""},
        {"@", false, "error: rename target must use the $ sigil"},
        {"$$x", false, "error: invalid rename target \"$$x\""},
        {"@m[1]", true, "error: invalid rename target \"@m[1]\""},
        {"x y", false, "error: invalid rename target \"x y\""},
        {"\xc3\xa9t\xc3\xa9", false, "error: invalid rename target \"\xc3\xa9t\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        auto got = normalize_name(c.requested, c.is_map);
        std::string text = got.ok() ? got.value() : "error: " + got.error().to_string();
        EXPECT_EQ(text, c.expected) << c.requested;
    }
}

// A map target takes a bare or "@" name and refuses "$". A macro target refuses any sigil, the
// builtin count, keywords and the empty name.
TEST(NormalizeGlobalRename, MapsAndMacros) {
    SymbolIndex ix = index_of("BEGIN { @m = 1; f(); }");
    GlobalTarget map{"m", GlobalTargetKind::Map};
    GlobalTarget macro{"f", GlobalTargetKind::Macro};
    struct Case {
        const GlobalTarget& target;
        const char* requested;
        const char* expected;
    } cases[] = {
        {map, " @n ", "n"},
        {map, "n", "n"},
        {map, "$n", "error: rename target must use the @ sigil"},
        {macro, " g\t", "g"},
        {macro, "@g", "error: invalid rename target \"@g\""},
        {macro, "count", "error: invalid rename target \"count\""},
        {macro, "while", "error: invalid rename target \"while\""},
        {macro, "", "error: invalid rename target \"\""},
    };
    for (const Case& c : cases) {
        auto got = ix.normalize_global_rename(c.target, c.requested);
        std::string text = got.ok() ? got.value() : "error: " + got.error().to_string();
        EXPECT_EQ(text, c.expected) << c.requested;
    }
}

// Words the lexer reads as keywords where macro calls and parameter uses stand: a rename to
// one would break the script ('(int8) + 1' becomes a cast, 'true' a boolean) and is refused.
TEST(RenameKeywords, RefusedForMacrosAndParameters) {
    // Each word is refused both for the macro name and for the parameter, and the message quotes
    // the word.
    const char* refused[] = {"if",    "else",     "while",  "for",      "unroll", "return", "break",  "continue",
                             "let",   "comptime", "sizeof", "offsetof", "typeof", "true",   "false",  "retval",
                             "args",  "config",   "import", "macro",    "string", "bool",   "struct", "int8",
                             "int16", "int32",    "int64",  "uint8",    "uint16", "uint32", "uint64"};
    Annotated a("macro ^m(^n) { n } BEGIN { m(1); }");
    SymbolIndex ix = index_of(a.code());
    for (const char* word : refused) {
        // One point is on the macro's name and one on its parameter, so both rename paths are
        // covered.
        for (uint64_t offset : a.points()) {
            auto got = ix.rename_at(offset, word);
            ASSERT_FALSE(got.ok()) << word;
            EXPECT_EQ(got.error().to_string(), "invalid rename target \"" + std::string(word) + "\"");
        }
        // The global macro rename must refuse the same words.
        EXPECT_FALSE(ix.normalize_global_rename({"m", GlobalTargetKind::Macro}, word).ok()) << word;
    }
    // Longer words are plain identifiers to the lexer.
    for (const char* word : {"iff", "int", "returns", "sizeof_x"}) {
        // Each of these contains a keyword but is longer than it, and is accepted at both points.
        for (uint64_t offset : a.points()) EXPECT_TRUE(ix.rename_at(offset, word).ok()) << word;
    }
}

}  // namespace
}  // namespace olvex::lsp::symbols
