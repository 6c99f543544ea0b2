#include "lsp/outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotated.hpp"
#include "syntax.hpp"

namespace olvex::lsp {
namespace {

TEST(Outline, TextForNodeCollapsesUnicodeWhiteSpace) {
    const std::string text = "//\ta\xc2\xa0\xe3\x80\x80 b\xe2\x80\x83" "c\n";
    auto snapshot = DocumentSnapshot::analyze(text, 1).first;
    ASSERT_TRUE(snapshot->tree);
    TSNode comment = syntax::named_children(syntax::root(*snapshot->tree)).at(0);
    EXPECT_EQ(syntax::kind(comment), "line_comment");
    EXPECT_EQ(text_for_node(*snapshot->text, comment), "// a b c");
}

TEST(Outline, SymbolsSkipWhatHasNoNameAndKeepSourceOrder) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"macro and probes", "#include <x.h>\nmacro m($a) { $a }\nBEGIN { }\nkprobe:f,\n\t  kprobe:g /pid/ { }\n",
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

TEST(Outline, HoverCoversTheWordUnderTheCursor) {
    struct Case {
        const char* marked;
        std::string value;  // empty: no hover
    };
    const std::vector<Case> cases = {
        {"BEGIN { [[pr^intf]](\"x\"); }", "**bpftrace** `printf`\n\nPrint formatted output.\n\n_tree-sitter-bpftrace 0.3.2_"},
        {"BEGIN { [[printf]]^(\"x\"); }", "**bpftrace** `printf`\n\nPrint formatted output.\n\n_tree-sitter-bpftrace 0.3.2_"},
        {"BEGIN { [[$x^]] = 1; }", "`$x`"},
        {"BEGIN { [[@co^unt]] = count(); }", "`@count`"},
        {"BEGIN { [[my^stery]](); }", "`mystery`"},
        {"BEGIN { $x = 1 + ^ 2; }", ""},
    };
    for (const auto& c : cases) {
        auto source = olvex::testing::annotate(c.marked);
        auto hover = hover_at(*source.snapshot(), source.cursor_position());
        if (c.value.empty()) {
            EXPECT_FALSE(hover.has_value()) << c.marked;
            continue;
        }
        ASSERT_TRUE(hover.has_value()) << c.marked;
        EXPECT_EQ(hover->contents, (protocol::MarkupContent{"markdown", c.value})) << c.marked;
        EXPECT_EQ(hover->range, source.range()) << c.marked;
    }
}

}  // namespace
}  // namespace olvex::lsp
