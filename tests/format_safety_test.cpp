// Scripts whose plain layout would break or change them: the formatter keeps what must stay
// whole, and refuses any output that would mean something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/check.hpp"
#include "format_test_support.hpp"
#include "syntax/parse.hpp"

namespace olvex::format {
namespace {

using config::Config;
using testing::formatted;

struct Case {
    const char* source;
    const char* expected;
};

// Probe arguments are written exactly as they stand: dashes, inner wildcards and "//" in a
// path would otherwise be split into operators or read as a comment.
TEST(FormatProbeArguments, KeptWhole) {
    const std::vector<Case> cases = {
        {"hardware:cache-misses:1000000 { }", "hardware:cache-misses:1000000"},
        {"hardware:cache-misses { }", "hardware:cache-misses"},
        {"kprobe:tcp*sendmsg { }", "kprobe:tcp*sendmsg"},
        {"iter:task:/sys/fs//bpf/p { }", "iter:task:/sys/fs//bpf/p"},
        {"kprobe:vfs_* { }", "kprobe:vfs_*"},
        {"kprobe:* , kprobe:mod:f* { }", "kprobe:*, kprobe:mod:f*"},
        {"uprobe:/lib/libc.so.6:malloc { }", "uprobe:/lib/libc.so.6:malloc"},
        {"fentry:bpf:123:prog* { }", "fentry:bpf:123:prog*"},
        {"usdt:/bin/app:ns:probe { }", "usdt:/bin/app:ns:probe"},
        {"watchpoint:func+arg1:8:w { }", "watchpoint:func+arg1:8:w"},
        {"watchpoint:0x1000:8:x { }", "watchpoint:0x1000:8:x"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.source), std::string(c.expected) + "\n{\n}\n") << c.source;
    EXPECT_EQ(formatted("profile:hz:99, interval:s:1, software:cpu-clock:-1 /$1 > 0/ { }"),
              "profile:hz:99, interval:s:1, software:cpu-clock:-1\n/$1 > 0/\n{\n}\n");
}

// Comments inside a C struct definition are copied as they stand; an apostrophe in one must
// not open a string that swallows the rest of the script.
TEST(FormatStructComments, CopiedVerbatim) {
    EXPECT_EQ(formatted("struct A { int a; /* don't */ int b; }\nBEGIN { printf(\"x\"); }"),
              "struct A\n{\n    int a; /* don't */\n    int b;\n}\n\nBEGIN\n{\n    printf(\"x\");\n}\n");
    EXPECT_EQ(formatted("struct A {\n  // it's { here\n  int a; /* multi\n     line's */\n};\nBEGIN { }"),
              "struct A\n{\n    // it's { here\n    int a; /* multi\n     line's */\n};\n\nBEGIN\n{\n}\n");
}

// A directive that ends in a line continuation keeps the empty line after it, or the next
// line would join it.
TEST(FormatContinuedDirective, KeepsTheEmptyLineAfterIt) {
    const std::vector<Case> cases = {
        {"#define A 1 \\\n\n#define B 2\nBEGIN { }", "#define A 1 \\\n\n#define B 2\nBEGIN\n{\n}\n"},
        {"#define A 1 \\   \n#define B 2\nBEGIN { }", "#define A 1 \\\n\n#define B 2\nBEGIN\n{\n}\n"},
        {"#define A(x) \\\n  (x)\n#define B 2\nBEGIN { }", "#define A(x) \\\n  (x)\n#define B 2\nBEGIN\n{\n}\n"},
        {"#define A 1 \\\n", "#define A 1 \\\n"},
        // A slash before the line feed continues a preprocessor line as well.
        {"#define Y 2 /y */ \nBEGIN { }", "#define Y 2 /y */\n\nBEGIN\n{\n}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.source;

    // Also where a struct definition owes blank lines and none are asked for.
    Config tight;
    tight.line_breaks.empty_lines_between_probes = 0;
    EXPECT_EQ(formatted("struct S { int a; }\n#define A 1 \\\n\nBEGIN { }", tight),
              "struct S\n{\n    int a;\n}\n#define A 1 \\\n\nBEGIN\n{\n}\n");
}

// Inside C struct text, a preprocessor line keeps its continuation lines, which are not
// joined to the code after them.
TEST(FormatContinuedDirective, InsideAStructDefinition) {
    EXPECT_EQ(formatted("struct S {\n#ifdef X\n  int a;\n#endif\n#define M(x) \\\n   (x)\n  int b; };\nBEGIN { }"),
              "struct S\n{\n    #ifdef X\n    int a;\n    #endif\n    #define M(x) \\\n   (x)\n    int b;\n};\n\n"
              "BEGIN\n{\n}\n");
}

// Without spaces around operators, two operators never fuse into another token or a comment.
TEST(FormatOperatorsWithoutSpaces, NeverFuse) {
    Config config;
    config.spacing.around_operators = false;
    const std::vector<Case> cases = {
        {"$r = $a & &$b", "$r=$a& &$b"}, {"$r = $a + ++$b", "$r=$a+ ++$b"}, {"$r = $a / *$p", "$r=$a/ *$p"},
        {"$r = $a - -1", "$r=$a- -1"},   {"$r = $a - --$b", "$r=$a- --$b"}, {"$r = $a-- - 1", "$r=$a---1"},
        {"$r = $a < -1", "$r=$a<-1"},    {"$r = !!$a", "$r=!!$a"},          {"$r = $a * *$p", "$r=$a**$p"},
    };
    for (const Case& c : cases) {
        std::string source = std::string("BEGIN { ") + c.source + " }";
        EXPECT_EQ(formatted(source, config), std::string("BEGIN\n{\n    ") + c.expected + "\n}\n") << c.source;
    }
}

// A negative literal where only a literal may stand stays whole; in expressions it is spaced
// like a unary minus.
TEST(FormatNegativeLiterals, WholeWhereOnlyALiteralMayStand) {
    EXPECT_EQ(formatted("config = { max_map_keys = -1; x = -0x10 }\nBEGIN { }"),
              "config =\n{\n    max_map_keys = -1;\n    x = -0x10\n}\n\nBEGIN\n{\n}\n");
    const std::vector<Case> cases = {
        {"unroll(-1) { }", "unroll (-1)\n    {\n    }"},
        {"if -1 { x(); }", "if -1\n    {\n        x();\n    }"},
        {"$v = if -1 { 1 } else { 2 }", "$v = if -1\n    {\n        1\n    }\n    else\n    {\n        2\n    }"},
        {"let $s: string[-1]", "let $s: string[-1]"},
        {"if (-1) { }", "if (- 1)\n    {\n    }"},
        {"$v = -1", "$v = - 1"},
        {"@m[-1] = -2", "@m[- 1] = - 2"},
    };
    for (const Case& c : cases) {
        std::string source = std::string("BEGIN { ") + c.source + " }";
        EXPECT_EQ(formatted(source), std::string("BEGIN\n{\n    ") + c.expected + "\n}\n") << c.source;
    }
}

// The check that compares the tokens of the source and of the output.
Status compare(std::string_view before, std::string_view after) {
    auto a = parse::ensure_valid(before);
    auto b = parse::ensure_valid(after);
    EXPECT_TRUE(a && b) << before << "\n--\n" << after;
    if (!a || !b) return Error("does not parse");
    return compare_leaves(before, testing::leaves_of(syntax::root(*a)), after, syntax::root(*b));
}

TEST(FormatOutputCheck, AcceptsWhatTheLayoutChangesOnly) {
    const std::vector<Case> same = {
        {"BEGIN { $v = -1; }", "BEGIN { $v = - 1; }"},
        {"BEGIN { $v = $a - -1; }", "BEGIN { $v = $a - - 1; }"},
        {"struct A {int a;/* c  d */}", "struct A\n{\n    int a; /* c d */\n}"},
        {"BEGIN { x(); // c \r\n}", "BEGIN { x(); // c\n}"},
        {"#define A 1   \nBEGIN { }", "#define A 1\nBEGIN { }"},
    };
    for (const Case& c : same) {
        Status status = compare(c.source, c.expected);
        EXPECT_TRUE(status) << c.source << ": " << (status ? "" : status.error().to_string());
    }
}

TEST(FormatOutputCheck, NamesTheFirstDifference) {
    struct Difference {
        const char* before;
        const char* after;
        const char* message;
    };
    const std::vector<Difference> cases = {
        {"BEGIN {\n  $x = 1;\n}", "BEGIN {\n  $x = 2;\n}",
         "the output would change the script at line 2 column 8: `1` would become `2`"},
        {"#define A 1 \\\n\n#define B 2\nBEGIN { }", "#define A 1 \\\n#define B 2\nBEGIN { }",
         "the output would change the script at line 1 column 1: `#define A 1 \\` would become "
         "`#define A 1 \\ #define B 2`"},
        {"struct A { int a; /* x */ }", "struct A { int a; /* y */ }",
         "the output would change the script at line 1 column 19: `/* x */` would become `/* y */`"},
        {"struct A { int a, b; }", "struct A { int a; }",
         "the output would change the script at line 1 column 17: `,` would become `;`"},
        {"BEGIN { }", "BEGIN { } END { }",
         "the output would change the script at line 1 column 10: the end of the script would "
         "become `END`"},
    };
    for (const Difference& c : cases) {
        Status status = compare(c.before, c.after);
        ASSERT_FALSE(status) << c.before;
        EXPECT_EQ(status.error().to_string(), c.message);
    }
}

// C struct text compares as C reads it, string literals byte for byte: each pair below means
// something else to gcc or to bpftrace, although its formatter tokens or collapsed texts agree.
TEST(FormatOutputCheck, SeesWhatTheCompilerAndTheGrammarSee) {
    struct Difference {
        const char* before;
        const char* after;
        const char* message;
    };
    const std::vector<Difference> cases = {
        {"struct A {\n#define X 1 /* m\n l */\n int a;\n}", "struct A {\n#define X 1 /* m\n l */ int a;\n}",
         "line 3 column 6: the end of the line would become white space and `int`"},
        {"struct A { int gr\xC3\xB6\xC3\x9F"
         "e; }",
         "struct A { int gr \xC3\xB6 \xC3\x9F e; }",
         "line 1 column 16: `gr\xC3\xB6\xC3\x9F"
         "e` would become `gr`"},
        {"struct A { unsigned \\\n long a; }", "struct A { unsigned \\ long a; }",
         "line 2 column 2: `long` would become `\\`"},
        {"struct A { unsig\\\nned a; }", "struct A { unsig ned a; }",
         "line 1 column 12: `unsigned` would become `unsig`"},
        {"struct A {\n#define F(x) x\n}", "struct A {\n#define F (x) x\n}",
         "line 2 column 10: `(` would become white space and `(`"},
        {"struct A {\n#define X 1\n int a; }", "struct A {\n#define X 1 int a; }",
         "line 2 column 12: the end of the line would become white space and `int`"},
        {"BEGIN { printf(\"a\tb\"); }", "BEGIN { printf(\"a    b\"); }",
         "line 1 column 18: `\\tb\\\"` would become `    b\\\"`"},
        {"BEGIN { printf(\"a\n\tb\"); }", "BEGIN { printf(\"a\n    b\"); }",
         "line 2 column 1: `\\tb\\\"` would become `    b\\\"`"},
    };
    for (const Difference& c : cases) {
        Status status = compare(c.before, c.after);
        ASSERT_FALSE(status) << c.before;
        EXPECT_EQ(status.error().to_string(), std::string("the output would change the script at ") + c.message);
    }
    // What C and bpftrace read alike is accepted.
    const std::vector<Case> same = {
        {"struct A { unsigned \\\n long a; }", "struct A {\n    unsigned long a;\n}"},
        {"struct A { unsigned \\  \n long a; }", "struct A { unsigned long a; }"},
        {"struct A {\n#define X 1 /* m\n l */\n int a;\n}", "struct A {\n    #define X 1 /* m\n l */\n    int a;\n}"},
        {"struct A {\n#define X(a) \\\n  (a)\n}", "struct A\n{\n    #define X(a) \\\n  (a)\n}"},
        {"struct A { char s[sizeof \"a  b\"]; }", "struct A\n{\n    char s[sizeof \"a  b\"];\n}"},
        {"BEGIN { printf(\"a\\n\"); }", "BEGIN\n{\n    printf(\"a\\n\");\n}"},
    };
    for (const Case& c : same) {
        Status status = compare(c.source, c.expected);
        EXPECT_TRUE(status) << c.source << ": " << (status ? "" : status.error().to_string());
    }
}

TEST(FormatOutputCheck, RefusesAnOutputThatDoesNotParse) {
    std::string source = "hardware:cache-misses { }";
    auto tree = parse::ensure_valid(source);
    ASSERT_TRUE(tree);
    Status status = check_output(source, testing::leaves_of(syntax::root(*tree)), "hardware:cache - misses\n{\n}\n");
    ASSERT_FALSE(status);
    std::vector<std::string> chain = status.error().messages();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "formatter produced invalid bpftrace output");
    EXPECT_EQ(chain[1].rfind("parse failed: ", 0), 0u) << chain[1];
}

// An output that parses but holds other tokens is refused all the same.
TEST(FormatOutputCheck, RefusesAnOutputThatParsesButMeansSomethingElse) {
    std::string source = "BEGIN {\n  $a = \"x\";\n}";
    auto tree = parse::ensure_valid(source);
    ASSERT_TRUE(tree);
    Status status = check_output(source, testing::leaves_of(syntax::root(*tree)), "BEGIN\n{\n    $a = \"y\";\n}\n");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(),
              "formatter produced invalid bpftrace output: the output would change the script at line 2 column 9: "
              "`x\\\"` would become `y\\\"`");
}

// Comment marks inside strings are string content to the formatter as to bpftrace: such
// strings are laid out like any other, whatever stands in later actions.
TEST(FormatStrings, CommentMarksInsideStringsAreContent) {
    const std::vector<Case> cases = {
        {"BEGIN { printf(\"// hello\\n\"); $s = \"//x\"; printf(\"\\t// x\"); }",
         "BEGIN\n{\n    printf(\"// hello\\n\");\n    $s = \"//x\";\n    printf(\"\\t// x\");\n}\n"},
        {"BEGIN { printf(\"/*\"); }\nEND { printf(\"*/\"); }",
         "BEGIN\n{\n    printf(\"/*\");\n}\n\nEND\n{\n    printf(\"*/\");\n}\n"},
        {"BEGIN { printf(\" /* c */\"); }\n// after\n", "BEGIN\n{\n    printf(\" /* c */\");\n}\n// after\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace olvex::format
