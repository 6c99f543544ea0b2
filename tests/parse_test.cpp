// Parsing and syntax diagnostics.

#include "syntax/parse.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tree_util.hpp"

namespace parse = olvex::parse;
using olvex::ErrorKind;
using olvex::parse::Diagnostic;

namespace {

// Returns the diagnostics of a parse that is expected to succeed. A failed parse records a test
// failure and yields an empty list, so a caller's ASSERT_FALSE(d.empty()) then stops that case.
std::vector<Diagnostic> diagnostics_of(const std::string& text) {
    auto r = parse::parse(text);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->diagnostics : std::vector<Diagnostic>{};
}

TEST(Parse, ValidTextsHaveNoDiagnostics) {
    for (const char* text : {"", "BEGIN { }", "// c\nkprobe:f { @x = count(); }\n"}) {
        auto r = parse::parse(text);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->diagnostics.empty()) << text;
        // Even empty text yields a tree whose root is a source_file node.
        EXPECT_EQ(olvex::syntax::type_name(olvex::syntax::root(r->tree)), "source_file");
    }
}

TEST(Parse, MessagesAndRanges) {
    struct Case {
        const char* text;
        std::vector<std::string> messages;
        size_t start, end;  // bytes of the first diagnostic
    };
    // Offsets are bytes into the text. In the ERROR case the node spans 15 to 21, exactly $y = 2
    // after the 15 bytes of BEGIN { $x = 1 and a space. A trailing space and newline do not move a
    // missing brace: it stays at 14, right after the last token. In the multibyte cases the ERROR
    // starts at the opening parenthesis (byte 9) and its end moves with the byte length of the
    // escaped sequence.
    const Case cases[] = {
        // A missing token is zero-width; its range covers the one byte after it, even past the
        // end of the text.
        {"BEGIN { @x = 1", {"tree-sitter parse missing at }"}, 14, 15},
        {"BEGIN { @x = 1 \n", {"tree-sitter parse missing at }"}, 14, 15},
        {"BEGIN { f(1 }", {"tree-sitter parse missing at )"}, 11, 12},
        {"macro m($a { }", {"tree-sitter parse missing at )"}, 10, 11},
        {"BEGIN { $x = 1 $y = 2 }", {"tree-sitter parse error at ERROR"}, 15, 21},
        // An ERROR node before the erroneous nodes inside it.
        {"BEGIN { f(1\xe2\x82\xac }", {"tree-sitter parse error at ERROR", "tree-sitter parse error at ERROR"}, 9, 14},
        {"BEGIN { f(1\xf0\x9f\x98\x80 }",
         {"tree-sitter parse error at ERROR", "tree-sitter parse error at ERROR"},
         9,
         15},
    };
    for (const Case& c : cases) {
        auto d = diagnostics_of(c.text);
        ASSERT_FALSE(d.empty()) << c.text;
        std::vector<std::string> messages;
        for (auto& x : d) messages.push_back(x.message);
        EXPECT_EQ(messages, c.messages) << c.text;
        // Only the first diagnostic's range is checked; the others are compared by message alone.
        EXPECT_EQ(d[0].start, c.start) << c.text;
        EXPECT_EQ(d[0].end, c.end) << c.text;
    }
}

TEST(Parse, PreOrderErrorBeforeItsMissingDescendants) {
    // The ERROR node comes first, the MISSING leaves inside it after.
    auto d = diagnostics_of("BEGIN { if (1 { @x = 1 }");
    ASSERT_GE(d.size(), 1u);
    EXPECT_EQ(d[0].message.substr(0, 18), "tree-sitter parse ");
    // Diagnostics come in non-decreasing order of start byte.
    for (size_t i = 1; i < d.size(); ++i) EXPECT_LE(d[i - 1].start, d[i].start);
}

TEST(Parse, SameTextSameDiagnostics) {
    const std::string text = "BEGIN { $x = 1 $y = 2 } kprobe: { } /* x";
    // Two parses of the same broken text must give equal diagnostic lists, messages and ranges
    // alike.
    EXPECT_EQ(diagnostics_of(text), diagnostics_of(text));
}

TEST(EnsureValid, RefusesWithTheFirstDiagnostic) {
    const std::string text = "BEGIN { $x = 1 $y = 2 }";
    auto d = diagnostics_of(text);
    ASSERT_FALSE(d.empty());
    auto r = parse::ensure_valid(text);
    ASSERT_FALSE(r.ok());
    // ensure_valid reports only the first diagnostic, prefixed with parse failed:, and accepts
    // empty text as valid.
    EXPECT_EQ(r.error().to_string(), "parse failed: " + d[0].message);
    EXPECT_TRUE(parse::ensure_valid("BEGIN { }").ok());
    EXPECT_TRUE(parse::ensure_valid("").ok());
}

TEST(Parse, DeepNestingDoesNotOverflow) {
    // Both the balanced and the unclosed text nest 100000 parentheses. sexp over the balanced tree
    // is also run, but only its prefix is checked.
    const int depth = 100000;
    std::string closed = "BEGIN { $x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + " }";
    auto ok = parse::parse(closed);
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->diagnostics.empty());
    // Unclosed: the walk over a deep erroneous tree must not recurse either.
    std::string open = "BEGIN { $x = " + std::string(depth, '(') + "1 }";
    auto bad = parse::parse(open);
    ASSERT_TRUE(bad.ok());
    EXPECT_FALSE(bad->diagnostics.empty());
    EXPECT_EQ(olvex::syntax::sexp(olvex::syntax::root(ok->tree), closed).substr(0, 13), "(source_file ");
}

// Appends whole copies of unit until the size reaches bytes, so the result can exceed bytes by
// less than one unit. For example, a 4-byte unit and 16000 bytes give exactly 4000 copies.
std::string repeated(std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// Garbage on which the runtime's error recovery is quadratic: each is refused long before the
// seconds a full parse of it would take.
TEST(ParseBudget, QuadraticRecoveriesAreRefusedAsTooComplex) {
    // Each text is about 16000 bytes. parse must refuse all three with TooComplex instead of
    // returning a tree with diagnostics.
    const std::string cases[] = {
        repeated("int\n", 16000),                                 // C declarations, one a line
        "struct S {\n" + repeated("int a; char b[4];\n", 16000),  // an unclosed struct
        repeated("struct ", 16000),                               // each looked for to the end
    };
    for (const std::string& text : cases) {
        auto r = parse::parse(text);
        ASSERT_FALSE(r.ok()) << text.substr(0, 20);
        EXPECT_TRUE(r.error().kind() == ErrorKind::TooComplex) << r.error().to_string();
    }
    auto v = parse::ensure_valid(cases[0]);
    ASSERT_FALSE(v.ok());
    // ensure_valid turns the budget refusal into its own parse failed message rather than one
    // built from a diagnostic.
    EXPECT_EQ(v.error().to_string(), "parse failed: input too complex to parse");
}

TEST(ParseBudget, LargeAndBrokenScriptsStayWithinIt) {
    std::string unit = "kprobe:f /pid == 1/ { @a[comm, tid] = hist(nsecs - @s[tid]); printf(\"%d\\n\", pid); }\n";
    // 256 << 10 bytes, a quarter megabyte of valid probes. The second case inserts one unmatched
    // quote at its middle, and the third opens a struct before 64 KiB of it.
    std::string valid = repeated(unit, 256 << 10);
    const std::string cases[] = {
        valid, valid.substr(0, valid.size() / 2) + "\"" + valid.substr(valid.size() / 2),  // being typed
        "struct S {\n" + valid.substr(0, 64 << 10), repeated("\"a\"a", 4000),  // one line of strings and stray words
    };
    for (const std::string& text : cases) {
        auto r = parse::parse(text);
        EXPECT_TRUE(r.ok()) << text.substr(0, 20) << ": " << r.error().to_string();
    }
}

TEST(Parse, SetCancellationFlagStopsTheParse) {
    std::string text = repeated("BEGIN { @x = count(); }\n", 64 << 10);
    std::atomic<bool> cancelled{true};
    // The flag is already set when parsing starts, so the result is a Cancelled error. The same
    // text parses once the flag is cleared.
    auto r = parse::parse(text, &cancelled);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().kind() == ErrorKind::Cancelled);
    cancelled = false;
    EXPECT_TRUE(parse::parse(text, &cancelled).ok());
}

TEST(ErrorChain, PrintsOutermostFirst) {
    olvex::Error e("parse failed: x");
    // context adds an outer message. to_string joins the messages outermost first with a colon,
    // and messages lists them in the same order.
    e.context("formatting a.bt");
    EXPECT_EQ(e.to_string(), "formatting a.bt: parse failed: x");
    EXPECT_EQ(e.messages(), (std::vector<std::string>{"formatting a.bt", "parse failed: x"}));
    EXPECT_TRUE(e.kind() == ErrorKind::Other);
    olvex::Error stopped("budget", ErrorKind::TooComplex);
    // Adding context keeps the error's kind; a plain Error defaults to Other.
    EXPECT_TRUE(std::move(stopped).context("parse failed").kind() == ErrorKind::TooComplex);
}

}  // namespace

#include "corpus.hpp"

namespace {

TEST(Corpus, EveryScriptParsesWithoutDiagnostics) {
    auto scripts = olvex::testing::corpus_scripts();
    // Without corpus scripts the test is skipped rather than passed.
    if (scripts.empty()) GTEST_SKIP() << "no corpus folder";
    for (const auto& s : scripts) {
        auto r = parse::parse(s.text);
        ASSERT_TRUE(r.ok()) << s.name;
        EXPECT_TRUE(r->diagnostics.empty()) << s.name << ": " << r->diagnostics.front().message;
    }
}

}  // namespace
