// Layout rules of the formatter, as input and expected output pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_json.hpp"
#include "format/check.hpp"
#include "format/hints.hpp"
#include "format/layout.hpp"
#include "format_test_support.hpp"
#include "syntax/parse.hpp"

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

// GNU braces stand one level in from the line that opens the block, each "}" in the column
// of its "{"; the statements one level further in with indent_statements.
TEST(FormatLayout, GnuBracesLineUp) {
    const char* source =
        "kprobe:vfs_read /pid == 1234/ { @reads[comm] = count(); "
        "if ($x > 1) { print(@reads); } else { if (1) { $y = { 1 }; } } }";
    Config config;
    config.blocks.brace_style = BraceStyle::gnu;
    EXPECT_EQ(formatted(source, config),
              "kprobe:vfs_read\n"
              "/pid == 1234/\n"
              "    {\n"
              "        @reads[comm] = count();\n"
              "        if ($x > 1)\n"
              "            {\n"
              "                print(@reads);\n"
              "            }\n"
              "        else\n"
              "            {\n"
              "                if (1)\n"
              "                    {\n"
              "                        $y =\n"
              "                            {\n"
              "                                1\n"
              "                            }\n"
              "                        ;\n"
              "                    }\n"
              "            }\n"
              "    }\n");
    config.blocks.indent_statements = false;
    EXPECT_EQ(formatted(source, config),
              "kprobe:vfs_read\n"
              "/pid == 1234/\n"
              "    {\n"
              "    @reads[comm] = count();\n"
              "    if ($x > 1)\n"
              "        {\n"
              "        print(@reads);\n"
              "        }\n"
              "    else\n"
              "        {\n"
              "        if (1)\n"
              "            {\n"
              "            $y =\n"
              "                {\n"
              "                1\n"
              "                }\n"
              "            ;\n"
              "            }\n"
              "        }\n"
              "    }\n");
}

// Blank lines follow every block whose "}" closes the outermost brace, and no inner one,
// whatever the brace style and indentation.
TEST(FormatLayout, BlankLinesAfterTopLevelBlocksByBraceStyle) {
    struct Case {
        BraceStyle style;
        bool indent_statements;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {BraceStyle::next_line, true, "BEGIN\n{\n    if (1)\n    {\n    }\n    a();\n}\n\nEND\n{\n    b();\n}\n"},
        {BraceStyle::same_line, true, "BEGIN {\n    if (1) {\n    }\n    a();\n}\n\nEND {\n    b();\n}\n"},
        {BraceStyle::next_line, false, "BEGIN\n{\nif (1)\n{\n}\na();\n}\n\nEND\n{\nb();\n}\n"},
        {BraceStyle::same_line, false, "BEGIN {\nif (1) {\n}\na();\n}\n\nEND {\nb();\n}\n"},
        {BraceStyle::gnu, true,
         "BEGIN\n    {\n        if (1)\n            {\n            }\n        a();\n    }\n\nEND\n    {\n        "
         "b();\n    }\n"},
        {BraceStyle::gnu, false,
         "BEGIN\n    {\n    if (1)\n        {\n        }\n    a();\n    }\n\nEND\n    {\n    b();\n    }\n"},
    };
    for (const Case& c : cases) {
        Config config;
        config.blocks.brace_style = c.style;
        config.blocks.indent_statements = c.indent_statements;
        EXPECT_EQ(formatted("BEGIN { if (1) { } a(); } END { b(); }", config), c.expected)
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
        {"$v = a ? b : c", "$v = a ? b : c", nullptr},
        {"for ($kv : @m) { }", "for ($kv : @m)\n    {\n    }", nullptr},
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

// bpftrace's lexer reads a ":" followed by a word as part of a probe path, so outside probe
// headers no ":" touches what follows it: conditionals and for loops space it like an
// operator (a space after it even without around_operators), a type annotation takes one
// space after it.
TEST(FormatLayout, ColonsOutsideProbeHeaders) {
    struct Case {
        const char* source;
        const char* spaced;  // the defaults
        const char* tight;   // around_operators false
    };
    const std::vector<Case> cases = {
        {"$a = $x ? 1:0;", "$a = $x ? 1 : 0;", "$a=$x?1: 0;"},
        {"$n = $a ? $b ? 1 : 2 : $c ? 3 : 4;", "$n = $a ? $b ? 1 : 2 : $c ? 3 : 4;", "$n=$a?$b?1: 2: $c?3: 4;"},
        {"$s = $x < 1 ? -1:+1;", "$s = $x < 1 ? - 1 : + 1;", "$s=$x<1?-1: +1;"},
        {"$u = $x ? @a[1]:$b;", "$u = $x ? @a[1] : $b;", "$u=$x?@a[1]: $b;"},
        {"$c = $x ? (uint8)1:(int8)$y;", "$c = $x ?(uint8) 1 :(int8) $y;", "$c=$x?(uint8) 1:(int8) $y;"},
        {"$p = $x ? *$q:!$r;", "$p = $x ? * $q : ! $r;", "$p=$x?*$q: !$r;"},
        {"$t = ($x ? \"a\":\"b\");", "$t =($x ? \"a\" : \"b\");", "$t=($x?\"a\": \"b\");"},
        {"for ($i:0..4) { }", "for ($i : 0..4)\n    {\n    }", "for ($i: 0..4)\n    {\n    }"},
        {"for ($kv:@m) { }", "for ($kv : @m)\n    {\n    }", "for ($kv: @m)\n    {\n    }"},
        {"for ($j:$a..$b + 1) { }", "for ($j : $a..$b + 1)\n    {\n    }", "for ($j: $a..$b+1)\n    {\n    }"},
        {"let $y:int32 = 1;", "let $y: int32 = 1;", "let $y: int32=1;"},
        {"let $w : string[16];", "let $w: string[16];", "let $w: string[16];"},
        {"let $z:struct task_struct *;", "let $z: struct task_struct *;", "let $z: struct task_struct*;"},
    };
    Config tight;
    tight.spacing.around_operators = false;
    for (const Case& c : cases) {
        std::string source = std::string("BEGIN { ") + c.source + " }";
        EXPECT_EQ(formatted(source), std::string("BEGIN\n{\n    ") + c.spaced + "\n}\n") << c.source;
        EXPECT_EQ(formatted(source, tight), std::string("BEGIN\n{\n    ") + c.tight + "\n}\n") << c.source;
    }
    EXPECT_EQ(formatted("kprobe:f /$x ? 1:0/ { }", tight), "kprobe:f\n/$x?1: 0/\n{\n}\n");
}

// The colons of probe headers stay where they are, under every option.
TEST(FormatLayout, ProbeHeadersKeepTheirColons) {
    const std::vector<std::string> headers = {
        "kprobe:vfs_read",        "kretprobe:ext4:ext4_*",         "interval:s:1",
        "profile:hz:99",          "uprobe:/bin/sh:readline",       "tracepoint:syscalls:sys_enter_*",
        "usdt:/bin/app:ns:probe", "hardware:cache-misses:1000000", "iter:task:/sys/fs/bpf/p",
        "fentry:bpf:123:prog",
    };
    std::vector<Config> configs(3);
    configs[1].spacing.around_operators = false;
    configs[2].blocks.brace_style = BraceStyle::gnu;
    configs[2].spacing.around_parentheses = true;
    for (const std::string& header : headers) {
        for (const Config& config : configs) {
            std::string out = formatted(header + " { $a = $b ? 1 : 0; }", config);
            EXPECT_EQ(out.substr(0, out.find('\n')), header) << out;
        }
    }
}

TEST(FormatLayout, Comments) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A comment after "{" moves to the next line, one level deeper.
        {"kprobe:f { // entry\n}", "kprobe:f\n{\n    // entry\n}\n"},
        // Several comments between blocks stay together above the next block.
        {"BEGIN { }\n// a\n\n\n// b\nEND { }", "BEGIN\n{\n}\n\n// a\n// b\nEND\n{\n}\n"},
        // After the last block a comment follows its "}" directly.
        {"BEGIN { }\n\n// tail\n", "BEGIN\n{\n}\n// tail\n"},
        // A comment right after the shebang line follows its blank lines.
        {"#!/bin/bpftrace\n// doc\nBEGIN { }", "#!/bin/bpftrace\n\n// doc\nBEGIN\n{\n}\n"},
        // A protected multi-line comment keeps its inner lines; only its first is indented.
        {"BEGIN {\n/* a\n     b */\nx();\n}", "BEGIN\n{\n    /* a\n     b */\n    x();\n}\n"},
        // A preprocessor line ending in a block comment is two spans; the comment stays on it.
        {"#define A 1   /* doc */\nBEGIN { }", "#define A 1 /* doc */\nBEGIN\n{\n}\n"},
        // Trailing white space of a line comment goes, carriage return included.
        {"BEGIN { x(); // c  \r\n}", "BEGIN\n{\n    x(); // c\n}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.source;
}

// A comment stays on the line it was written on: alone there it stays alone, before what
// followed it; after text it stays behind that text (with preserve_inline; without, it goes to
// a line of its own below); text after a block comment stays after it.
TEST(FormatLayout, CommentsKeepTheirLines) {
    struct Case {
        const char* source;
        BraceStyle style;
        bool preserve_inline;
        const char* expected;
    };
    constexpr BraceStyle next = BraceStyle::next_line, same = BraceStyle::same_line, gnu = BraceStyle::gnu;
    const char* after_semicolon = "BEGIN {\n  $a = 1;\n\n  // one\n  // two\n  $b = 2;\n}";
    const char* line_end = "BEGIN { $a = 1; // a\n$b = 2; }";
    const char* after_brace = "BEGIN { // entry\n$a = 1; }";
    const char* after_top_block = "BEGIN { } // begin\nEND { }";
    const char* after_inner_block = "BEGIN { if (1) { } // if\n}";
    const char* mid_line = "BEGIN { printf(\"%s\\n\", \"a\" /* why */); }";
    const char* around_text = "BEGIN {\n/* c */ x(); /* d */ // e\n}";
    const char* after_statement = "BEGIN { $a = 1; /* x */ $b = 2; }";
    const char* below_struct = "struct S { int a; };\n// s\nBEGIN { }";
    const char* after_directive = "#define A 1 /* a */\n#define B 2\n#if X\n#endif // x\nBEGIN { }";
    const std::vector<Case> cases = {
        // Alone on the line after ";", with the one after it.
        {after_semicolon, next, true, "BEGIN\n{\n    $a = 1;\n    // one\n    // two\n    $b = 2;\n}\n"},
        {after_semicolon, next, false, "BEGIN\n{\n    $a = 1;\n    // one\n    // two\n    $b = 2;\n}\n"},
        {after_semicolon, same, true, "BEGIN {\n    $a = 1;\n    // one\n    // two\n    $b = 2;\n}\n"},
        {after_semicolon, gnu, true,
         "BEGIN\n    {\n        $a = 1;\n        // one\n        // two\n        $b = 2;\n    }\n"},
        // Alone on a line inside a statement.
        {"BEGIN { $a = 1 +\n// c\n2; }", next, true, "BEGIN\n{\n    $a = 1 +\n    // c\n    2;\n}\n"},
        // At the end of a line.
        {line_end, next, true, "BEGIN\n{\n    $a = 1; // a\n    $b = 2;\n}\n"},
        {line_end, next, false, "BEGIN\n{\n    $a = 1;\n    // a\n    $b = 2;\n}\n"},
        {line_end, gnu, true, "BEGIN\n    {\n        $a = 1; // a\n        $b = 2;\n    }\n"},
        // After "{" on its line: on the next line, whatever the options.
        {after_brace, next, true, "BEGIN\n{\n    // entry\n    $a = 1;\n}\n"},
        {after_brace, next, false, "BEGIN\n{\n    // entry\n    $a = 1;\n}\n"},
        {after_brace, same, true, "BEGIN {\n    // entry\n    $a = 1;\n}\n"},
        {after_brace, gnu, true, "BEGIN\n    {\n        // entry\n        $a = 1;\n    }\n"},
        // After a top-level "}": before the blank lines, or without preserve_inline below them,
        // above the next probe.
        {after_top_block, next, true, "BEGIN\n{\n} // begin\n\nEND\n{\n}\n"},
        {after_top_block, next, false, "BEGIN\n{\n}\n\n// begin\nEND\n{\n}\n"},
        {after_top_block, same, true, "BEGIN {\n} // begin\n\nEND {\n}\n"},
        {after_top_block, gnu, true, "BEGIN\n    {\n    } // begin\n\nEND\n    {\n    }\n"},
        // After an inner "}".
        {after_inner_block, next, true, "BEGIN\n{\n    if (1)\n    {\n    } // if\n}\n"},
        {after_inner_block, next, false, "BEGIN\n{\n    if (1)\n    {\n    }\n    // if\n}\n"},
        {after_inner_block, same, true, "BEGIN {\n    if (1) {\n    } // if\n}\n"},
        {after_inner_block, gnu, true, "BEGIN\n    {\n        if (1)\n            {\n            } // if\n    }\n"},
        // A block comment inside a line keeps the rest of the line after it.
        {mid_line, next, true, "BEGIN\n{\n    printf(\"%s\\n\", \"a\" /* why */);\n}\n"},
        {mid_line, next, false, "BEGIN\n{\n    printf(\"%s\\n\", \"a\"\n    /* why */);\n}\n"},
        {"BEGIN { a /* c */ + b; }", same, true, "BEGIN {\n    a /* c */ + b;\n}\n"},
        {around_text, next, true, "BEGIN\n{\n    /* c */ x(); /* d */ // e\n}\n"},
        {around_text, next, false, "BEGIN\n{\n    /* c */ x();\n    /* d */\n    // e\n}\n"},
        // After a ";" a comment ends its statement's line: the next statement starts its own.
        {after_statement, next, true, "BEGIN\n{\n    $a = 1; /* x */\n    $b = 2;\n}\n"},
        {after_statement, next, false, "BEGIN\n{\n    $a = 1;\n    /* x */\n    $b = 2;\n}\n"},
        {after_statement, same, true, "BEGIN {\n    $a = 1; /* x */\n    $b = 2;\n}\n"},
        {"BEGIN { $a = 1; /* x */ /* y */ $b = 2; }", next, true,
         "BEGIN\n{\n    $a = 1; /* x */ /* y */\n    $b = 2;\n}\n"},
        // What follows a top-level block still comes after its blank lines.
        {"BEGIN { } /* c */ END { }", next, true, "BEGIN\n{\n} /* c */\n\nEND\n{\n}\n"},
        // Below a "};", without preserve_inline above the blank lines, where such scripts have
        // always had it.
        {below_struct, next, true, "struct S\n{\n    int a;\n};\n\n// s\nBEGIN\n{\n}\n"},
        {below_struct, next, false, "struct S\n{\n    int a;\n};\n// s\n\nBEGIN\n{\n}\n"},
        // After a preprocessor line, where it would read as the next line's comment below it.
        {after_directive, next, true, "#define A 1 /* a */\n#define B 2\n#if X\n#endif // x\nBEGIN\n{\n}\n"},
        {after_directive, same, true, "#define A 1 /* a */\n#define B 2\n#if X\n#endif // x\nBEGIN {\n}\n"},
        {after_directive, next, false, "#define A 1\n/* a */\n#define B 2\n#if X\n#endif\n// x\nBEGIN\n{\n}\n"},
        // Below a preprocessor line that took in its line feed (after a "/"), on a line of its own.
        {"#define X a/\n/* c */\nBEGIN { }", next, true, "#define X a/\n\n/* c */\nBEGIN\n{\n}\n"},
    };
    for (const Case& c : cases) {
        Config config;
        config.blocks.brace_style = c.style;
        config.comments.preserve_inline = c.preserve_inline;
        EXPECT_EQ(formatted(c.source, config), c.expected)
            << c.source << "\nstyle " << static_cast<int>(c.style) << " preserve_inline " << c.preserve_inline;
    }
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

// bpftrace takes the ";" after a struct definition only right after its "}", so the two stay
// together in every brace style; the C text inside is laid out as before.
TEST(FormatLayout, StructDefinitionKeepsItsSemicolon) {
    const char* source =
        "struct A { int a; union { int b; long c; } u; enum { X, Y } e; struct { int d; }; };\n"
        "struct B { int f; }\n\n;  // b\nBEGIN { }";
    struct Case {
        BraceStyle style;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {BraceStyle::next_line,
         "struct A\n{\n    int a;\n    union\n    {\n        int b;\n        long c;\n    }\n    u;\n"
         "    enum\n    {\n        X, Y\n    }\n    e;\n    struct\n    {\n        int d;\n    }\n    ;\n};\n\n"
         "struct B\n{\n    int f;\n}; // b\n\nBEGIN\n{\n}\n"},
        {BraceStyle::same_line,
         "struct A {\n    int a;\n    union {\n        int b;\n        long c;\n    }\n    u;\n"
         "    enum {\n        X, Y\n    }\n    e;\n    struct {\n        int d;\n    }\n    ;\n};\n\n"
         "struct B {\n    int f;\n}; // b\n\nBEGIN {\n}\n"},
        {BraceStyle::gnu,
         "struct A\n    {\n        int a;\n        union\n            {\n                int b;\n                long "
         "c;\n"
         "            }\n        u;\n        enum\n            {\n                X, Y\n            }\n        e;\n"
         "        struct\n            {\n                int d;\n            }\n        ;\n    };\n\n"
         "struct B\n    {\n        int f;\n    }; // b\n\nBEGIN\n    {\n    }\n"},
    };
    for (const Case& c : cases) {
        Config config;
        config.blocks.brace_style = c.style;
        EXPECT_EQ(formatted(source, config), c.expected) << "style " << static_cast<int>(c.style);
    }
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

// Set before the work starts, the flag stops formatting with the parse's "parse cancelled".
TEST(FormatErrors, CancelledFormattingStops) {
    std::string big;
    while (big.size() < (256 << 10))
        big += "kprobe:f { @x[comm] = count(); if (pid > 1) { printf(\"%d\\n\", pid); } }\n";
    std::atomic<bool> cancelled{true};
    auto stopped = format_source(big, Config{}, &cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(), "parse cancelled");
    std::atomic<bool> kept{false};
    EXPECT_TRUE(format_source(big, Config{}, &kept));
}

// Between the parses, the walk over the tree, the layout and the comparison of the output each
// stop once the flag is set (they take tens of milliseconds on a large script); with the flag
// clear they give what they give without one.
TEST(FormatErrors, EveryStepStopsOnceCancelled) {
    std::string big;
    while (big.size() < (64 << 10)) big += "kprobe:f { @x[comm] = count(); /* c */ $y = -1; }\n";
    auto tree = parse::ensure_valid(big);
    ASSERT_TRUE(tree);
    FormatHints hints;
    LeafLog leaves;
    ASSERT_TRUE(collect_hints(syntax::root(*tree), big, hints, &leaves));
    auto output = write_tokens(big, hints, Config{});
    ASSERT_TRUE(output);
    auto output_tree = parse::ensure_valid(*output);
    ASSERT_TRUE(output_tree);

    std::atomic<bool> cancelled{true};
    FormatHints partial_hints;
    LeafLog partial_leaves;
    EXPECT_FALSE(collect_hints(syntax::root(*tree), big, partial_hints, &partial_leaves, &cancelled));
    EXPECT_LT(partial_hints.protected_spans.size(), hints.protected_spans.size());
    // The message names the step that stopped.
    auto is_cancelled = [](const Error& e, std::string_view step) {
        return e.kind() == ErrorKind::Cancelled && e.to_string() == std::string(step) + " cancelled";
    };
    auto written = write_tokens(big, hints, Config{}, &cancelled);
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_cancelled(written.error(), "layout")) << written.error().to_string();
    Status compared = compare_leaves(big, leaves, *output, syntax::root(*output_tree), &cancelled);
    ASSERT_FALSE(compared);
    EXPECT_TRUE(is_cancelled(compared.error(), "check")) << compared.error().to_string();

    cancelled = false;
    FormatHints again;
    EXPECT_TRUE(collect_hints(syntax::root(*tree), big, again, nullptr, &cancelled));
    EXPECT_EQ(again.protected_spans.size(), hints.protected_spans.size());
    EXPECT_EQ(again.predicate_starts, hints.predicate_starts);
    auto rewritten = write_tokens(big, hints, Config{}, &cancelled);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, *output);
    EXPECT_TRUE(compare_leaves(big, leaves, *output, syntax::root(*output_tree), &cancelled));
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

// Scripts as they were laid out before comments kept their lines are left as they are, so
// that files formatted then still pass --check.
TEST(FormatStability, EarlierLayoutsStayAsTheyAre) {
    std::ifstream in(std::filesystem::path(OLVEX_SOURCE_DIR) / "tests" / "data" / "laid_out.txt", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream contents;
    contents << in.rdbuf();
    const std::string all = contents.str();
    const std::string marker = "=== options ";
    size_t at = all.find(marker);
    ASSERT_NE(at, std::string::npos);
    while (at != std::string::npos) {
        size_t text_start = all.find('\n', at) + 1;
        auto config = config::parse_json(all.substr(at + marker.size(), text_start - at - marker.size()));
        ASSERT_TRUE(config) << config.error().to_string();
        size_t next = all.find("\n" + marker, text_start);
        std::string text = all.substr(text_start,
                                      next == std::string::npos ? std::string::npos : next + 1 - text_start);
        EXPECT_EQ(formatted(text, *config), text) << all.substr(at, text_start - at);
        at = next == std::string::npos ? next : next + 1;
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
