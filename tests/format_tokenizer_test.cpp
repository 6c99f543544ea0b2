// The formatter's tokenizer and the hints it takes from the syntax tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/hints.hpp"
#include "format/tokenizer.hpp"
#include "format_test_support.hpp"
#include "syntax/parse.hpp"

namespace olvex::format {
namespace {

// Gives the name each kind has in the expected token strings; the "?" after the switch is returned
// only for a value that matches no enumerator.
const char* kind_name(TokenKind kind) {
    switch (kind) {
    case TokenKind::Word: return "Word";
    case TokenKind::String: return "String";
    case TokenKind::Comment: return "Comment";
    case TokenKind::Shebang: return "Shebang";
    case TokenKind::Directive: return "Directive";
    case TokenKind::Newline: return "Newline";
    case TokenKind::Punct: return "Punct";
    case TokenKind::Operator: return "Operator";
    }
    return "?";
}

// "Kind:text" per token, line feeds shown as "Newline".
std::vector<std::string> shown(std::string_view source, const FormatHints& hints = {}) {
    std::vector<std::string> out;
    for (const Token& t : tokenize(source, hints)) {
        // Each token's text must be the slice of the source at its own start, so tokens stay tied
        // to source offsets.
        EXPECT_EQ(source.substr(t.start, t.text.size()), t.text);
        // Newline tokens are shown without their text, so "\n" and "\r\n" compare equal here.
        out.push_back(t.kind == TokenKind::Newline ? "Newline"
                                                   : std::string(kind_name(t.kind)) + ":" + std::string(t.text));
    }
    return out;
}

using Tokens = std::vector<std::string>;

// Among the cases: a "#" after leading blanks still opens a directive, but one later in a line is
// punctuation; "\v" is punctuation, not blank space; the two bytes of a UTF-8 letter make one
// token; "-1" is an operator and a word; an unclosed string runs across the line feed to the end
// of the text.
TEST(FormatTokenizer, RulesWithoutHints) {
    struct Case {
        std::string source;
        Tokens tokens;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\f\r\n\n", {"Newline", "Newline"}},
        {"#!/bin/x\n#define A\n  # y\na # b",
         {"Shebang:#!/bin/x", "Newline", "Directive:#define A", "Newline", "Directive:# y", "Newline", "Word:a",
          "Punct:#", "Word:b"}},
        {"a//b c\nd", {"Word:a", "Comment://b c", "Newline", "Word:d"}},
        // A "#" line that ends in a backslash goes on to the next line, as in C.
        {"#define M(x) \\\n (x)\r\n#x \\\r\ny\nz",
         {"Directive:#define M(x) \\\n (x)\r", "Newline", "Directive:#x \\\r\ny", "Newline", "Word:z"}},
        {"<<= << = ..->!==",
         {"Operator:<<=", "Operator:<<", "Operator:=", "Operator:..", "Operator:->", "Operator:!=", "Operator:="}},
        {"'a\\'b' c \"x\ny", {"String:'a\\'b'", "Word:c", "String:\"x\ny"}},
        {"kprobe:vfs_*", {"Word:kprobe", "Punct::", "Word:vfs_", "Operator:*"}},
        {"-1 cache-misses 0..10",
         {"Operator:-", "Word:1", "Word:cache", "Operator:-", "Word:misses", "Word:0", "Operator:..", "Word:10"}},
        {"$x @m[$1]", {"Word:$x", "Word:@m", "Punct:[", "Word:$1", "Punct:]"}},
        {"a\vb", {"Word:a", "Punct:\v", "Word:b"}},
        {"x \xC3\xA9 y", {"Word:x", "Punct:\xC3\xA9", "Word:y"}},
        {"x\r\ny", {"Word:x", "Newline", "Word:y"}},
        {"(a,b);{}.\\`~?",
         {"Punct:(", "Word:a", "Punct:,", "Word:b", "Punct:)", "Punct:;", "Punct:{", "Punct:}", "Punct:.", "Punct:\\",
          "Punct:`", "Operator:~", "Operator:?"}},
    };
    // Streaming the source names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(shown(c.source), c.tokens) << c.source;
}

// The operators are a fixed list, and the longest of them that a text starts with is its
// operator: checked on every text of up to three characters made of operator characters.
TEST(FormatTokenizer, OperatorIsTheLongestOfTheListThatStarts) {
    // This copy of the operator list is the reference against which operator_at is checked.
    const std::vector<std::string_view> operators = {"<<=", ">>=", "==", "!=", "<=", ">=", "&&", "||", "<<",
                                                     ">>",  "->",  "+=", "-=", "*=", "/=", "%=", "&=", "|=",
                                                     "^=",  "++",  "--", "..", "!",  "%",  "&",  "*",  "+",
                                                     "-",   "/",   "<",  "=",  ">",  "?",  "^",  "|",  "~"};
    // The 17 characters give 1 + 17 + 289 + 4913 = 5220 texts; "a" and the space show that a
    // non-operator character ends a match.
    const std::string alphabet = "<>=!&|-+*/%^.?~a ";
    size_t found = 0;
    auto check = [&](const std::string& text) {
        std::string_view longest;
        for (std::string_view op : operators)
            if (text.compare(0, op.size(), op) == 0 && op.size() > longest.size()) longest = op;
        EXPECT_EQ(operator_at(text), longest) << "'" << text << "'";
        // Counts the texts that begin with some operator.
        found += !longest.empty();
    };
    check("");
    for (char a : alphabet) {
        check(std::string(1, a));
        for (char b : alphabet) {
            check(std::string{a, b});
            for (char c : alphabet) check(std::string{a, b, c});
        }
    }
    // Most of the 5220 texts begin with an operator, so a low count means the check was mostly
    // comparing empty results.
    EXPECT_GT(found, 3000u);
}

TEST(FormatTokenizer, ProtectedSpansAreSingleTokens) {
    FormatHints hints;
    std::string source = "a /* x ' */ b";
    hints.protected_spans.push_back({2, ProtectedSpan{11, TokenKind::Comment}});
    EXPECT_EQ(shown(source, hints), (Tokens{"Word:a", "Comment:/* x ' */", "Word:b"}));
    // Without the hint, the quote inside the comment opens a string that runs to the end of the
    // text.
    EXPECT_EQ(shown(source), (Tokens{"Word:a", "Operator:/", "Operator:*", "Word:x", "String:' */ b"}));

    // A span that ends with its line feed leaves the tokenizer at a line start.
    FormatHints continued;
    // Offsets 0 to 12 include the line feed after the backslash, so no Newline token follows and
    // "#b" counts as being at a line start.
    continued.protected_spans.push_back({0, ProtectedSpan{12, TokenKind::Directive}});
    EXPECT_EQ(shown("#define A \\\n#b", continued), (Tokens{"Directive:#define A \\\n", "Directive:#b"}));
}

// Pairs a span's source text with its kind so that expectations read as text; the operator<< below
// lets gtest print a mismatch.
struct Hint {
    std::string text;
    TokenKind kind;
    bool operator==(const Hint&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hint& h) { return os << kind_name(h.kind) << ":" << h.text; }

FormatHints hints_of(std::string_view source) {
    // A text that does not parse adds a test failure and yields empty hints.
    auto tree = parse::ensure_valid(source);
    EXPECT_TRUE(tree) << source;
    FormatHints hints;
    if (tree) format::collect_hints(syntax::root(*tree), source, hints);
    return hints;
}

std::vector<Hint> spans_of(std::string_view source) {
    std::vector<Hint> out;
    // Each span's end is an absolute offset, so its length is end minus start.
    for (const auto& [start, span] : hints_of(source).protected_spans)
        out.push_back({std::string(source.substr(start, span.end - start)), span.kind});
    return out;
}

// Comments inside a #define split it into spans, while an #if block with its body is one directive
// span; probe parts such as "f*" and "cache-misses" become word spans so the tokenizer keeps them
// whole, but the spaced "func + arg1" gives three. Among the negative numbers, -4, -5 and -7 stand
// where an expression may go, so they are left to the tokenizer.
TEST(FormatHintsFromTree, ProtectedSpans) {
    using K = TokenKind;
    struct Case {
        std::string source;
        std::vector<Hint> spans;
    };
    const std::vector<Case> cases = {
        {"// a\n#include <x.h>\n#define B 1 /* b */\n#if X\nkprobe:f { }\n#endif\nBEGIN { /* c */ }",
         {{"// a", K::Comment},
          {"#include <x.h>", K::Directive},
          {"#define B 1 ", K::Directive},
          {"/* b */", K::Comment},
          {"#if X\nkprobe:f { }\n#endif", K::Directive},
          {"/* c */", K::Comment}}},
        {"struct A { int a; /* c } */ // d\n int b; }", {{"/* c } */", K::Comment}, {"// d", K::Comment}}},
        {"kprobe:mod:f*, hardware:cache-misses:10 { }",
         {{"mod", K::Word}, {"f*", K::Word}, {"cache-misses", K::Word}, {"10", K::Word}}},
        {"watchpoint:func+arg1:8:w, profile:hz:99, interval:s:1 { }",
         {{"func+arg1", K::Word},
          {"8", K::Word},
          {"w", K::Word},
          {"hz", K::Word},
          {"99", K::Word},
          {"s", K::Word},
          {"1", K::Word}}},
        {"watchpoint:func + arg1:8:w { }",
         {{"func", K::Word}, {"+", K::Word}, {"arg1", K::Word}, {"8", K::Word}, {"w", K::Word}}},
        {"kprobe:/* c */f { }", {{"/* c */", K::Comment}, {"f", K::Word}}},
        // Negative literals only where no expression may stand.
        {"config = { a = -1; b = 1 }\nBEGIN { unroll(-2) { } if -3 { } if (-4) { } $x = -5; "
         "let $s: string[-6]; @m[-7] = $t.-8; }",
         {{"-1", K::Word}, {"-2", K::Word}, {"-3", K::Word}, {"-6", K::Word}, {"-8", K::Word}}},
    };
    for (const Case& c : cases) EXPECT_EQ(spans_of(c.source), c.spans) << c.source;
}

TEST(FormatHintsFromTree, PredicateStarts) {
    std::string source = "kprobe:a /pid/ { } kprobe:b { } kprobe:c / $x > 1 / { }";
    // Offsets are those of each predicate's opening slash; kprobe:b has no predicate and adds
    // nothing.
    EXPECT_EQ(hints_of(source).predicate_starts, (std::vector<size_t>{source.find("/pid"), source.find("/ $x")}));
}

// The hint walk records the leaves that the output check compares: every one, in order, even
// inside the nodes whose text it protects.
TEST(FormatHintsFromTree, RecordsEveryLeafForTheCheck) {
    // The text mixes directives, comments, a struct, config, probe parts and negative literals, so
    // spans of each kind are crossed.
    std::string source =
        "#define A 1 /* a */\nstruct S { int x; }\nconfig = { k = -1 }\n"
        "watchpoint:f+arg1:8:w, interval:s:1 /$1/ { unroll(-2) { @m[\"s\"] = -3; } }";
    auto tree = parse::ensure_valid(source);
    ASSERT_TRUE(tree);
    FormatHints hints;
    LeafLog recorded;
    // Passing the log makes the hint walk record its leaves alongside the hints.
    format::collect_hints(syntax::root(*tree), source, hints, &recorded);
    LeafLog walked = testing::leaves_of(syntax::root(*tree));
    LeafLog::Reader a(recorded), b(walked);
    LeafLog::Entry x, y;
    size_t count = 0;
    // Both logs are read in step; a length difference stops the test at the first leaf that lacks
    // a partner.
    for (;;) {
        bool has_x = a.next(x), has_y = b.next(y);
        ASSERT_EQ(has_x, has_y) << "after " << count << " leaves";
        if (!has_x) break;
        EXPECT_EQ(x.symbol, y.symbol);
        // Leaves are compared by their source text and symbol.
        EXPECT_EQ(source.substr(x.start, x.end - x.start), source.substr(y.start, y.end - y.start));
        ++count;
    }
    // Stops two empty or near-empty logs from passing trivially.
    EXPECT_GT(count, 40u);
}

}  // namespace
}  // namespace olvex::format
