// The syntax vocabulary: kinds and fields against the compiled grammar, the cursor and the
// leaf iterator.

#include "syntax/syntax.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tree_util.hpp"

namespace olvex::syntax {
namespace {

using testing::parse_text;
using testing::Parsed;

TEST(Vocabulary, EveryKindAndFieldNamesTheGrammarsOwn) {
    const TSLanguage* language = tree_sitter_bpftrace();
    for (size_t k = 1; k < KIND_COUNT; ++k) {
        Kind kind = static_cast<Kind>(k);
        TSSymbol symbol = vocabulary().symbol(kind);
        ASSERT_NE(symbol, 0) << name(kind);
        EXPECT_EQ(ts_language_symbol_name(language, symbol), name(kind));
        EXPECT_EQ(ts_language_symbol_type(language, symbol) == TSSymbolTypeRegular, KIND_NAMES[k].named) << name(kind);
        EXPECT_EQ(vocabulary().kind(symbol), kind) << name(kind);
    }
    for (size_t f = 1; f < FIELD_COUNT; ++f) {
        Field field = static_cast<Field>(f);
        TSFieldId id = vocabulary().field_id(field);
        ASSERT_NE(id, 0) << name(field);
        EXPECT_EQ(ts_language_field_name_for_id(language, id), name(field));
        EXPECT_EQ(vocabulary().field(id), field);
    }
}

// A grammar regenerated without rerunning tools/gen_syntax_names.py fails here.
TEST(Vocabulary, EveryNamedKindAndFieldOfTheGrammarHasItsName) {
    const TSLanguage* language = tree_sitter_bpftrace();
    for (TSSymbol s = 1; s < ts_language_symbol_count(language); ++s) {
        if (ts_language_symbol_type(language, s) != TSSymbolTypeRegular) continue;
        const char* symbol_name = ts_language_symbol_name(language, s);
        // Nodes carry the public symbol of their name; the others never reach a tree.
        if (ts_language_symbol_for_name(language, symbol_name, static_cast<uint32_t>(strlen(symbol_name)), true) != s)
            continue;
        EXPECT_NE(vocabulary().kind(s), Kind::Other) << symbol_name;
    }
    for (TSFieldId f = 1; f <= ts_language_field_count(language); ++f)
        EXPECT_NE(vocabulary().field(f), Field::None) << ts_language_field_name_for_id(language, f);
}

// Aliased rules (statements, the division's binary expression, block expressions) report the
// alias's kind; the error node and unlisted tokens are Other.
TEST(Vocabulary, NodesAndCursorAgreeWithTheRuntimesNames) {
    Parsed p = parse_text(
        "macro m($a) { $a }\n"
        "kprobe:f /4 / 2/ { $x = 1; let $y = 2; @m[1] = $x / 3; if (1) { } $z = { 1 }; $q = a:b; }\n"
        "BEGIN { $x = ) }\n");
    size_t nodes = 0, aliased = 0;
    walk(p.root(), [&](TSNode n) -> bool {
        ++nodes;
        Kind k = kind(n);
        if (k == Kind::Other)
            EXPECT_TRUE(ts_node_is_error(n) || (!ts_node_is_named(n) && type_name(n) != ":")) << type_name(n);
        else
            EXPECT_EQ(name(k), type_name(n));
        if (ts_node_symbol(n) != ts_node_grammar_symbol(n)) ++aliased;
        Cursor c(n);
        bool more = c.goto_first_child();
        for (uint32_t i = 0; i < ts_node_child_count(n); ++i, more = c.goto_next_sibling()) {
            EXPECT_TRUE(more);
            const char* expected = ts_node_field_name_for_child(n, i);
            EXPECT_EQ(name(c.field()), expected ? expected : "") << type_name(n) << " child " << i;
            EXPECT_EQ(c.kind(), kind(ts_node_child(n, i)));
        }
        EXPECT_FALSE(more);
        return true;
    });
    EXPECT_GT(nodes, 50u);
    EXPECT_GT(aliased, 0u);
    EXPECT_FALSE(is(TSNode{}, Kind::Other));
}

std::vector<std::string> leaf_texts(TSNode top, const std::string& source) {
    std::vector<std::string> out;
    Leaves leaves(top);
    for (TSNode leaf; leaves.next(leaf);)
        out.push_back(ts_node_is_missing(leaf) ? "MISSING " + std::string(type_name(leaf))
                                               : std::string(text(leaf, source)));
    return out;
}

TEST(Leaves, GivesEveryLeafInSourceOrder) {
    struct Case {
        const char* source;
        std::vector<std::string> leaves;
    };
    const Case cases[] = {
        {"", {""}},  // a root without children is its own leaf
        {"BEGIN { @x = -1; } // c\n", {"BEGIN", "{", "@x", "=", "-1", ";", "}", "// c"}},
        {"#!/bin/bpftrace\nBEGIN /* b */ { \"a\\n\" }",
         {"#!/bin/bpftrace", "BEGIN", "/* b */", "{", "\"", "a", "\\n", "\"", "}"}},
        {"BEGIN { $x = (1 }", {"BEGIN", "{", "$x", "=", "(", "1", "MISSING )", "}"}},
    };
    for (const Case& c : cases) {
        Parsed p = parse_text(c.source);
        EXPECT_EQ(leaf_texts(p.root(), p.source), c.leaves) << c.source;
        // The same leaves a walk over every node finds.
        std::vector<std::string> walked;
        walk(p.root(), [&](TSNode n) {
            if (ts_node_child_count(n) == 0)
                walked.push_back(ts_node_is_missing(n) ? "MISSING " + std::string(type_name(n))
                                                       : std::string(text(n, p.source)));
            return true;
        });
        EXPECT_EQ(leaf_texts(p.root(), p.source), walked) << c.source;
    }
}

TEST(Leaves, StayInsideTheNodeTheyStartOn) {
    Parsed p = parse_text("BEGIN { a(1, 2) } END { b }");
    TSNode call = testing::first_of(p, "call_expression");
    EXPECT_EQ(leaf_texts(call, p.source), (std::vector<std::string>{"a", "(", "1", ",", "2", ")"}));
    TSNode leaf = testing::first_of(p, "integer_literal");
    EXPECT_EQ(leaf_texts(leaf, p.source), std::vector<std::string>{"1"});
}

TEST(Leaves, DeepNestingUsesNoStack) {
    const int depth = 100000;
    std::string source = "BEGIN { $x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "; }";
    Parsed p = parse_text(source);
    Leaves leaves(p.root());
    size_t count = 0;
    for (TSNode leaf; leaves.next(leaf);) ++count;
    EXPECT_EQ(count, 2u * depth + 7);
}

}  // namespace
}  // namespace olvex::syntax
