/*
 * Exercises DocumentSnapshot::analyze, which turns a text and an optional version into a snapshot
 * (text, line index, tree, strict and lenient symbol indexes) plus protocol diagnostics. The tests
 * compare those diagnostics with parse::parse and to_protocol run directly. They also inject a
 * failing parser through analyze_with and push the text past size, count and cancellation limits
 * to see what each leaves in the snapshot.
 */
#include "lsp/snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "lsp/symbols.hpp"

namespace olvex::lsp {
namespace {

TEST(Snapshot, EmptyText) {
    // Empty text still parses into a tree and has one line. With no errors, a single index serves
    // as both strict and lenient, and a missing version stays empty.
    auto [snap, diagnostics] = DocumentSnapshot::analyze("", std::nullopt);
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_EQ(snap->line_index.line_count(), 1u);
    EXPECT_EQ(*snap->text, "");
    ASSERT_TRUE(snap->tree);
    ASSERT_TRUE(snap->symbols);
    EXPECT_EQ(snap->symbols, snap->lenient_symbols);  // one index, shared
    EXPECT_FALSE(snap->version);
}

TEST(Snapshot, CleanTextSharesOneIndex) {
    std::string text = "BEGIN { @m = 1; $x = @m; }\n";
    auto [snap, diagnostics] = DocumentSnapshot::analyze(text, 7);
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_EQ(snap->version, 7);
    EXPECT_EQ(*snap->text, text);
    ASSERT_TRUE(snap->symbols);
    EXPECT_EQ(snap->symbols.get(), snap->lenient_symbols.get());
    // The two bindings are @m and $x; the trailing newline makes a second, empty line.
    EXPECT_EQ(snap->symbols->bindings.size(), 2u);
    EXPECT_EQ(snap->line_index.line_count(), 2u);
}

TEST(Snapshot, SyntaxErrorKeepsOnlyTheLenientIndex) {
    std::string text = "BEGIN { $x = 1 $y = 2 }";
    // The parser itself succeeds on this text and reports the fault as a diagnostic, which analyze
    // must publish unchanged; with errors present, only the lenient index is built.
    auto parsed = parse::parse(text);
    ASSERT_TRUE(parsed.ok());
    auto [snap, diagnostics] = DocumentSnapshot::analyze(text, -3);
    EXPECT_EQ(snap->version, -3);
    EXPECT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics, to_protocol(text, olvex::text::LineIndex(text), parsed->diagnostics));  // the parser's own
    ASSERT_TRUE(snap->tree);
    EXPECT_FALSE(snap->symbols);
    ASSERT_TRUE(snap->lenient_symbols);
    EXPECT_FALSE(snap->lenient_symbols->bindings.empty());
}

// The parser's byte ranges reach the editor in lines and UTF-16 columns.
TEST(Snapshot, DiagnosticsInLinesAndUtf16Columns) {
    struct Case {
        const char* text;
        protocol::Range first;
    };
    // The fault in the last two cases starts at the parenthesis, column 9, and ends after a
    // multi-byte sequence. The three-byte one ends at column 12 and the four-byte one at 13, one
    // UTF-16 unit more.
    const Case cases[] = {
        {"BEGIN { @x = 1", {{0, 14}, {0, 14}}},  // a missing token at the end stays at the end
        {"BEGIN { @x = 1 \n", {{0, 14}, {0, 15}}},        {"BEGIN {\n  $x = 1 $y = 2 }", {{1, 9}, {1, 15}}},
        {"BEGIN { f(1\xe2\x82\xac }", {{0, 9}, {0, 12}}}, {"BEGIN { f(1\xf0\x9f\x98\x80 }", {{0, 9}, {0, 13}}},
    };
    for (const Case& c : cases) {
        auto [snap, diagnostics] = DocumentSnapshot::analyze(c.text, 1);
        ASSERT_FALSE(diagnostics.empty()) << c.text;
        EXPECT_EQ(diagnostics[0].range, c.first) << c.text;
        EXPECT_EQ(diagnostics[0].severity, protocol::DiagnosticSeverity::Error);
        EXPECT_EQ(diagnostics[0].source, "olvex");
        EXPECT_EQ(diagnostics[0].message.rfind("tree-sitter parse ", 0), 0u) << diagnostics[0].message;
    }
}

TEST(Snapshot, NestedErrorsOverTheSameTextGiveOneDiagnostic) {
    std::string text = "BEGIN { printf(\"a\"\xF0\x9F\x98\x80) }";
    auto [snap, diagnostics] = DocumentSnapshot::analyze(text, 1);
    ASSERT_FALSE(diagnostics.empty());
    // Checks pairwise that no two published diagnostics are equal, since nested error nodes here
    // cover the same text.
    for (size_t i = 0; i < diagnostics.size(); ++i)
        for (size_t j = i + 1; j < diagnostics.size(); ++j) EXPECT_NE(diagnostics[i], diagnostics[j]) << i << " " << j;
    // Distinct faults are all kept, in order.
    std::string two_faults = "BEGIN { $x = 1 $y = 2 }\nEND { $a = 1 $b = 2 }";
    auto [two, distinct] = DocumentSnapshot::analyze(two_faults, 1);
    EXPECT_EQ(distinct,
              to_protocol(two_faults, olvex::text::LineIndex(two_faults), parse::parse(two_faults)->diagnostics));
    EXPECT_GE(distinct.size(), 2u);
}

TEST(Snapshot, FailedParseCoversTheWholeText) {
    // analyze_with takes the parse function; this one always fails, so the snapshot keeps text,
    // line index and version but no tree or indexes.
    auto failing = [](std::string_view, const std::atomic<bool>*) -> Result<parse::ParseResult> {
        return Error("Incompatible language version 99").context("loading tree-sitter-bpftrace grammar");
    };
    std::string text = "BEGIN {\n  \xc3\xa9 }\nx";
    auto [snap, diagnostics] = DocumentSnapshot::analyze_with(text, 2, failing);
    ASSERT_EQ(diagnostics.size(), 1u);
    const protocol::Diagnostic& d = diagnostics[0];
    // The one diagnostic spans the whole text, from 0:0 to column 1 of the third line "x". Its
    // message puts "parse failed: " before the error's context chain.
    EXPECT_EQ(d.range, (protocol::Range{{0, 0}, {2, 1}}));
    EXPECT_EQ(d.severity, protocol::DiagnosticSeverity::Error);
    EXPECT_EQ(d.source, "olvex");
    EXPECT_EQ(d.message, "parse failed: loading tree-sitter-bpftrace grammar: Incompatible language version 99");
    EXPECT_FALSE(snap->tree);
    EXPECT_FALSE(snap->symbols);
    EXPECT_FALSE(snap->lenient_symbols);
    EXPECT_EQ(*snap->text, text);
    EXPECT_EQ(snap->line_index.line_count(), 3u);
    EXPECT_EQ(snap->version, 2);
}

TEST(Snapshot, TextTooComplexToParseHasOneDiagnosticAtItsStartAndNoTree) {
    std::string text;
    while (text.size() < 16000) text += "int\n";
    auto [snap, diagnostics] = DocumentSnapshot::analyze(text, 4);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].range, (protocol::Range{{0, 0}, {0, 0}}));
    EXPECT_EQ(diagnostics[0].severity, protocol::DiagnosticSeverity::Error);
    EXPECT_EQ(diagnostics[0].message, "parse failed: input too complex to parse");
    ASSERT_TRUE(snap);
    EXPECT_FALSE(snap->tree);
    EXPECT_FALSE(snap->lenient_symbols);
    EXPECT_EQ(snap->text->size(), text.size());
    EXPECT_EQ(snap->version, 4);
}

TEST(Snapshot, PublishesTheFirstThousandDiagnostics) {
    std::string text;
    // 1500 faulty lines give more parser diagnostics than MAX_DIAGNOSTICS. The published list is
    // cut to that many, keeping the parser's first ones in order.
    for (int i = 0; i < 1500; ++i) text += "BEGIN { @x = ; }\n";
    auto parsed = parse::parse(text);
    ASSERT_TRUE(parsed.ok());
    ASSERT_GT(parsed->diagnostics.size(), MAX_DIAGNOSTICS);
    auto [snap, diagnostics] = DocumentSnapshot::analyze(text, 1);
    ASSERT_EQ(diagnostics.size(), MAX_DIAGNOSTICS);
    auto all = to_protocol(text, olvex::text::LineIndex(text), parsed->diagnostics);
    EXPECT_EQ(diagnostics.front(), all.front());
    EXPECT_EQ(diagnostics.back(), all[MAX_DIAGNOSTICS - 1]);
}

TEST(Snapshot, CancelledAnalysisGivesNothing) {
    std::string text;
    while (text.size() < (64 << 10)) text += "BEGIN { @x = count(); }\n";
    // With the flag already set before the call, analyze returns a null snapshot and no
    // diagnostics for the 64 KiB text.
    std::atomic<bool> cancelled{true};
    auto [snap, diagnostics] = DocumentSnapshot::analyze(text, 1, &cancelled);
    EXPECT_FALSE(snap);
    EXPECT_TRUE(diagnostics.empty());
}

TEST(Snapshot, TextIsMovedNotCopied) {
    // 4096 bytes keep the string out of small-string storage, so equal data pointers show the
    // snapshot took the buffer by move.
    std::string text(4096, ' ');
    text.replace(0, 9, "BEGIN { }");
    const char* data = text.data();
    auto [snap, diagnostics] = DocumentSnapshot::analyze(std::move(text), std::nullopt);
    EXPECT_EQ(snap->text->data(), data);
}

TEST(Snapshot, IndexesSurviveTheSnapshot) {
    std::shared_ptr<const symbols::SymbolIndex> kept;
    {
        auto [snap, diagnostics] = DocumentSnapshot::analyze("BEGIN { $x = 1; print($x); }", 1);
        kept = snap->symbols;
    }
    ASSERT_TRUE(kept);
    // Offset 9 is the x of the first $x; both its occurrences are still found through the index
    // held after the snapshot is gone.
    EXPECT_EQ(kept->references_at(9, true).size(), 2u);
}

}  // namespace
}  // namespace olvex::lsp
