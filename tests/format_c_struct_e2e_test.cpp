// C struct definitions through the built olvex, judged the way gcc reads them: the output's
// struct must compile to the same layout as the source's, or the output must be refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace {

using olvex::testing::ScratchDir;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome olvex(const ScratchDir& dir, const std::string& script, const std::string& config = "{}") {
    std::string cfg = dir.write("olvex.json", config).string();
    std::string in = dir.write("in.bt", script).string();
    std::string out = (dir / "out").string(), err = (dir / "err").string();
    int raw = std::system((std::string(OLVEX_BINARY) + " -c " + cfg + " " + in + " > " + out + " 2> " + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// The figures gcc computes for `figures` (comma-separated size_t expressions) after the
// struct text, or why there are none.
std::string gcc_figures(const ScratchDir& dir, const std::string& struct_text, const std::string& figures) {
    std::string program = "#include <stddef.h>\n#include <stdio.h>\n" + struct_text +
                          ";\nint main(void) {\n  size_t v[] = {" + figures +
                          "};\n  for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i) printf(\"%zu \", v[i]);\n"
                          "  return 0;\n}\n";
    std::string c = dir.write("layout.c", program).string();
    std::string exe = (dir / "layout").string(), out = (dir / "figures").string();
    if (std::system(("cc -w -o " + exe + " " + c + " 2> /dev/null").c_str()) != 0) return "does not compile";
    if (std::system((exe + " > " + out).c_str()) != 0) return "does not run";
    return slurp(out);
}

constexpr const char* SAME_LINE_TIGHT =
    R"({"blocks": {"brace_style": "same_line"}, "spacing": {"before_block_start": false}})";

struct StructCase {
    const char* name;
    const char* source;    // a struct definition; the script goes on with "\nBEGIN { }\n"
    const char* figures;   // what gcc must compute alike for both texts
    const char* expected;  // the struct as laid out
    const char* config = "{}";
};

// Words, splices, directives that continue through a comment, and the space after "struct":
// laid out so that gcc sees the same struct.
TEST(FormatCStructThroughGcc, LaidOutToTheSameLayout) {
    const std::vector<StructCase> cases = {
        {"directive continued through a block comment", "struct A {\n#define X 1 /* multi\n   line */\n  int a;\n}",
         "sizeof(struct A), X", "struct A\n{\n    #define X 1 /* multi\n   line */\n    int a;\n}"},
        {"non-ASCII letters inside words", "struct A { int größe; char b; }", "sizeof(struct A), offsetof(struct A, b)",
         "struct A\n{\n    int größe;\n    char b;\n}"},
        {"a non-ASCII word of its own", "struct A { int ä; char éö; }", "offsetof(struct A, éö)",
         "struct A\n{\n    int ä;\n    char éö;\n}"},
        {"splice between words", "struct A { unsigned \\\n long a; char b; }",
         "sizeof(struct A), offsetof(struct A, b)", "struct A\n{\n    unsigned long a;\n    char b;\n}"},
        {"splice after blanks", "struct A { unsigned \\  \n long a; char b; }",
         "sizeof(struct A), offsetof(struct A, b)", "struct A\n{\n    unsigned long a;\n    char b;\n}"},
        {"splice inside a word", "struct A { char c; unsig\\\nned long a; }", "offsetof(struct A, a)",
         "struct A\n{\n    char c;\n    unsig\\\nned long a;\n}"},
        {"same_line braces without a space before blocks", "struct A { struct { int x; } in; char b; }",
         "sizeof(struct A), offsetof(struct A, b)",
         "struct A{\n    struct{\n        int x;\n    }\n    in;\n    char b;\n}", SAME_LINE_TIGHT},
    };
    for (const StructCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Outcome run = olvex(dir, std::string(c.source) + "\nBEGIN { }\n", c.config);
        ASSERT_EQ(run.status, 0) << run.err;
        size_t cut = run.out.find("\n\nBEGIN");
        ASSERT_NE(cut, std::string::npos) << run.out;
        std::string laid_out = run.out.substr(0, cut);
        EXPECT_EQ(laid_out, c.expected);
        std::string before = gcc_figures(dir, c.source, c.figures);
        EXPECT_EQ(gcc_figures(dir, laid_out, c.figures), before);
        EXPECT_NE(before, "does not compile");
    }
}

// "struct{" is no struct definition to the grammar: the anonymous struct keeps its space.
TEST(FormatCStructThroughGcc, AnonymousStructKeepsTheSpaceTheGrammarNeeds) {
    ScratchDir dir;
    Outcome run = olvex(dir, "struct { int a; }\nBEGIN { }\n", SAME_LINE_TIGHT);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "struct {\n    int a;\n}\n\nBEGIN{\n}\n");
}

// What the layout cannot keep is refused, never written.
TEST(FormatCStructThroughGcc, WhatWouldChangeIsRefused) {
    struct Refused {
        const char* source;
        const char* message;
    };
    const std::vector<Refused> cases = {
        {"struct A { int a[1 <\\\n< 2]; }\nBEGIN { }\n", "line 1 column 20: `<<` would become `<`"},
        // The grammar reads a comment from "//" to the line end, so the next line's white space
        // is inside the string.
        {"BEGIN { printf(\"//x\");\n\tcol1\t\tcol2 \"); }\n",
         "line 2 column 1: `\\tcol1\\t\\tcol2 \\\"` would become `    col1 col2 \\\"`"},
    };
    for (const Refused& c : cases) {
        ScratchDir dir;
        Outcome run = olvex(dir, c.source);
        EXPECT_EQ(run.status, 1) << c.source;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("formatter produced invalid bpftrace output: the output would change "
                               "the script at " +
                               std::string(c.message)),
                  std::string::npos)
            << run.err;
    }
}

// A leading byte-order mark stays, and the script after it is laid out as at the start.
TEST(FormatByteOrderMark, KeptAndPassedOver) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xEF\xBB\xBF#!/usr/bin/env bpftrace\nBEGIN { }\n", "\xEF\xBB\xBF#!/usr/bin/env bpftrace\n\nBEGIN\n{\n}\n"},
        {"\xEF\xBB\xBF#include <x.h>\nBEGIN{}", "\xEF\xBB\xBF#include <x.h>\nBEGIN\n{\n}\n"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF\n"},
    };
    for (const auto& [source, expected] : cases) {
        ScratchDir dir;
        Outcome run = olvex(dir, source);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
}

}  // namespace
