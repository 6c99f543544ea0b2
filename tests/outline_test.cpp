/*
 * Checks the outline features on analyzed scripts: text_for_node flattens a node's source text,
 * document_symbols lists top-level entries with UTF-16 ranges, and hover_at answers for the word
 * under a cursor. Each test builds a DocumentSnapshot, either with DocumentSnapshot::analyze
 * (taking the first element of its result) or from marked text, and then calls the function under
 * test on it.
 */
#include "lsp/outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotated.hpp"
#include "syntax/syntax.hpp"

namespace olvex::lsp {
namespace {

TEST(Outline, TextForNodeCollapsesUnicodeWhiteSpace) {
    const std::string text =
        "//\ta\xc2\xa0\xe3\x80\x80 b\xe2\x80\x83"
        "c\n";
    auto snapshot = DocumentSnapshot::analyze(text, 1).first;
    ASSERT_TRUE(snapshot->tree);
    TSNode comment = syntax::named_children(syntax::root(*snapshot->tree)).at(0);
    EXPECT_EQ(syntax::type_name(comment), "line_comment");
    // The expected text shows the tab and each run of the escaped multibyte white space becoming
    // one space, with the trailing newline dropped.
    EXPECT_EQ(text_for_node(*snapshot->text, comment), "// a b c");
}

TEST(Outline, SymbolsSkipWhatHasNoNameAndKeepSourceOrder) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> names;
    };
    // The expected names show what is skipped: includes, comments and the config preamble give no
    // entry. A probe list split across lines keeps its comma, with the line break and indent
    // reduced to one space. A syntax error inside one block still leaves the later block listed.
    const std::vector<Case> cases = {
        {"macro and probes",
         "#include <x.h>\nmacro m($a) { $a }\nBEGIN { }\nkprobe:f,\n\t  kprobe:g /pid/ { }\n",
         {"macro m", "BEGIN", "kprobe:f, kprobe:g"}},
        {"comments and preamble give nothing", "// c\nconfig = { a = 1 }\nEND { }", {"END"}},
        {"a syntax error keeps the rest", "BEGIN { @x = ; }\nEND { }", {"BEGIN", "END"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        auto snapshot = DocumentSnapshot::analyze(c.script, 1).first;
        std::vector<std::string> names;
        for (const auto& s : document_symbols(*snapshot)) names.push_back(s.name);
        EXPECT_EQ(names, c.names) << c.name;
    }
}

TEST(Outline, SymbolRangesAreUtf16Positions) {
    // Block comments put entries after wide characters on their own line; ranges span lines.
    const std::string script =
        "/* \xc3\xa9\xf0\x9f\x98\x80 */ BEGIN { }\n"
        "/* \xf0\x9f\x98\x80 */ macro m($a)\n{ $a }\n"
        "kprobe:a,\n  /* \xc3\xa9 */ kprobe:b { }\n";
    auto snapshot = DocumentSnapshot::analyze(script, 1).first;
    using protocol::Range;
    auto symbols = document_symbols(*snapshot);
    ASSERT_EQ(symbols.size(), 3u);
    // Columns count UTF-16 units, so BEGIN starts at 10 after the leading comment. Its selection
    // covers the five letters (10 to 15), and the whole entry covers the nine characters of BEGIN
    // { } (to 19).
    EXPECT_EQ(symbols[0].range, (Range{{0, 10}, {0, 19}}));
    EXPECT_EQ(symbols[0].selection_range, (Range{{0, 10}, {0, 15}}));
    // The macro's range runs from the word macro at column 9 to the end of { $a } on the next line
    // (column 6). Its selection is only the one-letter name m, at 15.
    EXPECT_EQ(symbols[1].range, (Range{{1, 9}, {2, 6}}));
    EXPECT_EQ(symbols[1].selection_range, (Range{{1, 15}, {1, 16}}));
    // The name keeps the inner block comment and joins the two probes with one space. The
    // selection ends at 18, four columns before the range does, that is before the trailing { }.
    EXPECT_EQ(symbols[2].name, "kprobe:a, /* \xc3\xa9 */ kprobe:b");
    EXPECT_EQ(symbols[2].range, (Range{{3, 0}, {4, 22}}));
    EXPECT_EQ(symbols[2].selection_range, (Range{{3, 0}, {4, 18}}));
}

TEST(Outline, HoverCoversTheWordUnderTheCursor) {
    struct Case {
        const char* marked;
        std::string value;  // empty: no hover
    };
    // A cursor just after the last letter still finds the word. A known built-in gets a
    // documentation block, other names get only their quoted text, and a cursor on white space
    // gives no hover.
    const std::vector<Case> cases = {
        {"BEGIN { [[pr^intf]](\"x\"); }",
         "**bpftrace** `printf`\n\nPrint formatted output.\n\n_tree-sitter-bpftrace 0.3.2_"},
        {"BEGIN { [[printf]]^(\"x\"); }",
         "**bpftrace** `printf`\n\nPrint formatted output.\n\n_tree-sitter-bpftrace 0.3.2_"},
        {"BEGIN { [[$x^]] = 1; }", "`$x`"},
        {"BEGIN { [[@co^unt]] = count(); }", "`@count`"},
        {"BEGIN { [[my^stery]](); }", "`mystery`"},
        {"BEGIN { $x = 1 + ^ 2; }", ""},
    };
    for (const auto& c : cases) {
        // The marks in the text give both the cursor (cursor_of) and the span that the hover range
        // must match (range_of).
        olvex::testing::Annotated source(c.marked);
        auto hover = hover_at(*snapshot_of(source), cursor_of(source));
        if (c.value.empty()) {
            EXPECT_FALSE(hover.has_value()) << c.marked;
            continue;
        }
        ASSERT_TRUE(hover.has_value()) << c.marked;
        EXPECT_EQ(hover->contents, (protocol::MarkupContent{"markdown", c.value})) << c.marked;
        EXPECT_EQ(hover->range, range_of(source)) << c.marked;
    }
}

}  // namespace
}  // namespace olvex::lsp
