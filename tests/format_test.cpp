// Layout rules of the formatter, as input and expected output pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_test_support.hpp"

namespace olvex::format {
namespace {

using config::BraceStyle;
using config::Config;
using testing::formatted;
using testing::refusal;

const char* const SCRIPT =
    "#!/usr/bin/env bpftrace\n"
    "kprobe:vfs_read /pid == 1234/ { @reads[comm] = count(); $x = (1 + 2) * 3; }\n"
    "// next probe\n"
    "tracepoint:syscalls:sys_enter_openat { print(args.filename); if ($x > 1) { print(@reads); } "
    "else { clear(@reads); } }\n";

TEST(FormatLayout, DefaultOptions) {
    EXPECT_EQ(formatted(SCRIPT),
              "#!/usr/bin/env bpftrace\n"
              "\n"
              "kprobe:vfs_read\n"
              "/pid == 1234/\n"
              "{\n"
              "    @reads[comm] = count();\n"
              "    $x =(1 + 2) * 3;\n"
              "}\n"
              "\n"
              "// next probe\n"
              "tracepoint:syscalls:sys_enter_openat\n"
              "{\n"
              "    print(args.filename);\n"
              "    if ($x > 1)\n"
              "    {\n"
              "        print(@reads);\n"
              "    }\n"
              "    else\n"
              "    {\n"
              "        clear(@reads);\n"
              "    }\n"
              "}\n");
}

TEST(FormatLayout, SameLineBraces) {
    Config config;
    config.blocks.brace_style = BraceStyle::same_line;
    EXPECT_EQ(formatted(SCRIPT, config),
              "#!/usr/bin/env bpftrace\n"
              "\n"
              "kprobe:vfs_read\n"
              "/pid == 1234/ {\n"
              "    @reads[comm] = count();\n"
              "    $x =(1 + 2) * 3;\n"
              "}\n"
              "\n"
              "// next probe\n"
              "tracepoint:syscalls:sys_enter_openat {\n"
              "    print(args.filename);\n"
              "    if ($x > 1) {\n"
              "        print(@reads);\n"
              "    }\n"
              "    else {\n"
              "        clear(@reads);\n"
              "    }\n"
              "}\n");
}

TEST(FormatLayout, GnuBracesIndentOpeningBraceOneLevelDeeper) {
    Config config;
    config.blocks.brace_style = BraceStyle::gnu;
    EXPECT_EQ(formatted("kprobe:vfs_read /pid == 1234/ { @reads[comm] = count(); "
                        "if ($x > 1) { print(@reads); } }",
                        config),
              "kprobe:vfs_read\n"
              "/pid == 1234/\n"
              "    {\n"
              "        @reads[comm] = count();\n"
              "        if ($x > 1)\n"
              "            {\n"
              "                print(@reads);\n"
              "        }\n"
              "}\n");
}

// Blank lines after a top-level block come only where its "}" closes from level 1.
TEST(FormatLayout, BlankLinesAfterTopLevelBlocksByBraceStyle) {
    struct Case {
        BraceStyle style;
        bool indent_statements;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {BraceStyle::next_line, true, "BEGIN\n{\n    a();\n}\n\nEND\n{\n    b();\n}\n"},
        {BraceStyle::same_line, true, "BEGIN {\n    a();\n}\n\nEND {\n    b();\n}\n"},
        {BraceStyle::next_line, false, "BEGIN\n{\na();\n}\nEND\n{\nb();\n}\n"},
        {BraceStyle::same_line, false, "BEGIN {\na();\n}\nEND {\nb();\n}\n"},
        {BraceStyle::gnu, true, "BEGIN\n    {\n        a();\n}\nEND\n    {\n        b();\n}\n"},
        {BraceStyle::gnu, false, "BEGIN\n    {\n    a();\n}\n\nEND\n    {\n    b();\n}\n"},
    };
    for (const Case& c : cases) {
        Config config;
        config.blocks.brace_style = c.style;
        config.blocks.indent_statements = c.indent_statements;
        EXPECT_EQ(formatted("BEGIN { a(); } END { b(); }", config), c.expected)
            << "style " << static_cast<int>(c.style) << " indent " << c.indent_statements;
    }
}

struct Fragment {
    const char* source;
    const char* expected;
    void (*option)(Config&);
};

// Statements and fragments inside a probe body: the writer's spacing rules.
TEST(FormatLayout, Fragments) {
    const std::vector<Fragment> fragments = {
        {"$x = (a)", "$x =(a)", nullptr},
        {"a && (b)", "a &&(b)", nullptr},
        {"count ( )", "count()", nullptr},
        {"if(x) { }", "if (x)\n    {\n    }", nullptr},
        {"unroll(3) { }", "unroll (3)\n    {\n    }", nullptr},
        {"$v = (uint64)$p", "$v =(uint64) $p", nullptr},
        {"$v = a ? b : c", "$v = a ? b:c", nullptr},
        {"for ($kv : @m) { }", "for ($kv:@m)\n    {\n    }", nullptr},
        {"$v = -1", "$v = - 1", nullptr},
        {"$v = !$x", "$v = ! $x", nullptr},
        {"$i++", "$i ++", nullptr},
        {"$v = *$p", "$v = * $p", nullptr},
        {"$a / $b", "$a/$b", nullptr},
        {"$a->b", "$a->b", nullptr},
        {"$x = 1 + 2", "$x=1+2", [](Config& c) { c.spacing.around_operators = false; }},
        {"f(a, b)", "f(a,b)", [](Config& c) { c.spacing.around_commas = false; }},
        {"f(a, b)", "f( a, b )", [](Config& c) { c.spacing.around_parentheses = true; }},
        {"count()", "count( )", [](Config& c) { c.spacing.around_parentheses = true; }},
        {"@m[1]", "@m[ 1 ]", [](Config& c) { c.spacing.around_brackets = true; }},
        {"$v = $t.1 + $a.b->c", "$v = $t.1 + $a.b->c", nullptr},
        {"$t = (struct task_struct *)curtask", "$t =(struct task_struct *) curtask", nullptr},
    };
    for (const Fragment& f : fragments) {
        Config config;
        if (f.option) f.option(config);
        std::string source = std::string("BEGIN { ") + f.source + " }";
        std::string expected = std::string("BEGIN\n{\n    ") + f.expected + "\n}\n";
        EXPECT_EQ(formatted(source, config), expected) << "fragment: " << f.source;
    }
}

TEST(FormatLayout, Comments) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A comment on the line after ";" is pulled up behind it.
        {"BEGIN {\n$a = 1;\n// b\n$c = 2;\n}", "BEGIN\n{\n    $a = 1; // b\n    $c = 2;\n}\n"},
        // A block comment inside a line ends that line.
        {"BEGIN { a /* c */ + b; }", "BEGIN\n{\n    a /* c */\n    + b;\n}\n"},
        // A comment after "{" moves to the next line, one level deeper.
        {"kprobe:f { // entry\n}", "kprobe:f\n{\n    // entry\n}\n"},
        // A comment after a top-level "}" moves below the blank lines.
        {"BEGIN { } // x\nEND { }", "BEGIN\n{\n}\n\n// x\nEND\n{\n}\n"},
        // Several comments between blocks stay together above the next block.
        {"BEGIN { }\n// a\n\n\n// b\nEND { }", "BEGIN\n{\n}\n\n// a\n// b\nEND\n{\n}\n"},
        // After the last block a comment follows its "}" directly.
        {"BEGIN { }\n\n// tail\n", "BEGIN\n{\n}\n// tail\n"},
        // A comment right after the shebang line follows its blank lines.
        {"#!/bin/bpftrace\n// doc\nBEGIN { }", "#!/bin/bpftrace\n\n// doc\nBEGIN\n{\n}\n"},
        // A protected multi-line comment keeps its inner lines; only its first is indented.
        {"BEGIN {\n/* a\n     b */\nx();\n}", "BEGIN\n{\n    /* a\n     b */\n    x();\n}\n"},
        // A preprocessor line ending in a block comment is two spans.
        {"#define A 1   /* doc */\nBEGIN { }", "#define A 1\n/* doc */\nBEGIN\n{\n}\n"},
        // Trailing white space of a line comment goes, carriage return included.
        {"BEGIN { x(); // c  \r\n}", "BEGIN\n{\n    x(); // c\n}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.source;
}

TEST(FormatLayout, CommentsWithoutPreserveInline) {
    Config config;
    config.comments.preserve_inline = false;
    EXPECT_EQ(formatted("BEGIN {\n$a = 1;\n// b\n$c = 2; // d\n}", config),
              "BEGIN\n{\n    $a = 1;\n    // b\n    $c = 2;\n    // d\n}\n");
}

TEST(FormatLayout, StructDefinitionAndConfigBlock) {
    EXPECT_EQ(formatted("struct Foo { int a; }\nBEGIN { }"), "struct Foo\n{\n    int a;\n}\n\nBEGIN\n{\n}\n");
    EXPECT_EQ(formatted("config = { max_map_keys = 1 }\nBEGIN { }"),
              "config =\n{\n    max_map_keys = 1\n}\n\nBEGIN\n{\n}\n");
}

TEST(FormatLayout, LineStructure) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"", "\n"},
        {"\n\n  \n\t\n", "\n"},
        // Two statements on one line are split; one over several lines is joined; blank
        // lines inside a block go.
        {"BEGIN { $a = 1; $b = 2;\n\n\n $c =\n 3 +\n 4; }", "BEGIN\n{\n    $a = 1;\n    $b = 2;\n    $c = 3 + 4;\n}\n"},
        // Blank lines between preprocessor lines and the first probe go.
        {"#include <a.h>\n\n\n#define X 1\n\n\nBEGIN { }", "#include <a.h>\n#define X 1\nBEGIN\n{\n}\n"},
        // CRLF line ends become LF.
        {"BEGIN {\r\n  x();\r\n}\r\n", "BEGIN\n{\n    x();\n}\n"},
        // The predicate always starts a line; a probe list stays on one line.
        {"kprobe:a,kprobe:b/pid/{ }", "kprobe:a, kprobe:b\n/pid/\n{\n}\n"},
        // Block and if expressions, a macro.
        {"macro add($a, $b) { $a + $b } BEGIN { $x = if $y { 1 } else { 2 }; }",
         "macro add($a, $b)\n{\n    $a + $b\n}\n\nBEGIN\n{\n    $x = if $y\n    {\n        1\n    }\n"
         "    else\n    {\n        2\n    }\n    ;\n}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.source;
}

TEST(FormatLayout, IndentationAndBlankLineOptions) {
    const char* source = "#!/bin/bpftrace\nBEGIN { if (1) { x(); } }\nEND { }";
    Config tabs;
    tabs.indent.use_spaces = false;
    EXPECT_EQ(formatted(source, tabs), "#!/bin/bpftrace\n\nBEGIN\n{\n\tif (1)\n\t{\n\t\tx();\n\t}\n}\n\nEND\n{\n}\n");
    Config narrow;
    narrow.indent.size = 2;
    narrow.line_breaks.empty_lines_between_probes = 0;
    narrow.line_breaks.empty_lines_after_shebang = 0;
    EXPECT_EQ(formatted(source, narrow), "#!/bin/bpftrace\nBEGIN\n{\n  if (1)\n  {\n    x();\n  }\n}\nEND\n{\n}\n");
    Config wide;
    wide.line_breaks.empty_lines_between_probes = 5;
    wide.line_breaks.empty_lines_after_shebang = 2;
    EXPECT_EQ(formatted(source, wide),
              "#!/bin/bpftrace\n\n\nBEGIN\n{\n    if (1)\n    {\n        x();\n    }\n}\n\n\n\n\n\nEND\n{\n}\n");
}

TEST(FormatLayout, SameLineWithoutSpaceBeforeBlock) {
    Config config;
    config.blocks.brace_style = BraceStyle::same_line;
    config.spacing.before_block_start = false;
    EXPECT_EQ(formatted("BEGIN { if (1) { x(); } else { y(); } }", config),
              "BEGIN{\n    if (1){\n        x();\n    }\n    else{\n        y();\n    }\n}\n");
}

TEST(FormatErrors, SyntaxErrorIsRefusedWithTheParseError) {
    std::string message = refusal("BEGIN { $x = ; }");
    EXPECT_EQ(message.rfind("parse failed: ", 0), 0u) << message;
    EXPECT_EQ(message.find("formatter produced"), std::string::npos) << message;
}

TEST(FormatErrors, ErrorKeepsNoContextBeyondTheParser) {
    auto result = format_source("kprobes:x { }", Config{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().messages().size(), 1u);
}

std::string nested_ifs(size_t depth) {
    std::string source = "BEGIN { ";
    for (size_t i = 0; i < depth; ++i) source += "if (1) { ";
    source += "@x = 1;";
    for (size_t i = 0; i < depth; ++i) source += " }";
    return source + " }\n";
}

// Indentation makes the output of nesting quadratic; past 16 times the input plus 1 MiB the
// formatter refuses instead of building it.
TEST(FormatErrors, OutputPastItsBoundIsRefused) {
    // About 6 bytes times the square of the depth: 2.2 MB from 6.6 KB here.
    auto refused = format_source(nested_ifs(600), Config{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "formatted output would be more than 16 times the input plus 1 MiB (nesting too deep to indent)");
    // Half as deep gives a quarter of that, within the bound.
    auto kept = format_source(nested_ifs(300), Config{});
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_GT(kept->size(), size_t{500} << 10);
}

// Formatting a formatted text changes nothing, whatever the options.
TEST(FormatStability, FormattingTwiceGivesTheSameText) {
    std::vector<Config> configs(4);
    configs[1].blocks.brace_style = BraceStyle::same_line;
    configs[1].spacing.around_operators = false;
    configs[2].blocks.brace_style = BraceStyle::gnu;
    configs[2].spacing.around_parentheses = true;
    configs[2].spacing.around_brackets = true;
    configs[3].comments.preserve_inline = false;
    configs[3].blocks.indent_statements = false;
    configs[3].spacing.around_commas = false;
    const std::string source = std::string(SCRIPT) +
                               "interval:s:1 { $a = -1; $b = $a - -1; @m[1, 2] = (uint8)$a; "
                               "for ($i : 0 .. 3) { @x += $i; } /* tail */ }\n";
    for (const Config& config : configs) {
        std::string once = formatted(source, config);
        EXPECT_EQ(formatted(once, config), once);
    }
}

TEST(FormatStability, DeeplyNestedParenthesesNeedNoDeepStack) {
    const size_t depth = 100000;
    std::string source = "BEGIN { $x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "; }";
    std::string expected = "BEGIN\n{\n    $x =" + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\n}\n";
    EXPECT_EQ(formatted(source), expected);
}

}  // namespace
}  // namespace olvex::format
