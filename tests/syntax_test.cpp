// The syntax vocabulary: kinds and fields against the compiled grammar, the cursor and the
// leaf iterator.

#include "syntax/syntax.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corpus.hpp"
#include "tree_util.hpp"

namespace olvex::syntax {
namespace {

using testing::parse_text;
using testing::Parsed;

// What a large text's work leaves is freed on another thread, without the caller waiting for
// it; a small text's at once, in the caller.
TEST(Release, FreesWhatALargeTextLeavesOnAnotherThread) {
    // The destructor fulfils the promise with the id of whichever thread destroys the object, so
    // the future tells the test where release freed it.
    struct Recorder {
        std::promise<std::thread::id> freed_by;
        ~Recorder() { freed_by.set_value(std::this_thread::get_id()); }
    };
    // Two sizes on either side of the 1000000 checked below: 1 << 20 is 1048576 bytes and takes
    // the other-thread path, while 1000 takes the in-caller path.
    for (size_t bytes : {size_t{1} << 20, size_t{1000}}) {
        auto owned = std::make_unique<Recorder>();
        auto freed = owned->freed_by.get_future();
        // The byte count passed here, not the object's real size, is what decides the path; the
        // Recorder itself is tiny in both rounds.
        release(std::move(owned), bytes);
        if (bytes < 1000000) {
            // A zero wait that already finds the future ready means the destructor ran before
            // release returned, that is, in the caller and at once.
            ASSERT_EQ(freed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            EXPECT_EQ(freed.get(), std::this_thread::get_id());
        } else {
            // get() blocks until the other thread has destroyed the object; the test requires only
            // that the id differs from the caller's.
            EXPECT_NE(freed.get(), std::this_thread::get_id());
        }
    }
    // An empty Tree with a large byte count still has to pass through release and return normally.
    release(Tree{}, size_t{1} << 20);  // nothing to free
}

// The generated numbers are those the linked grammar gives the names (a header left behind by a
// regenerated grammar fails here).
TEST(Vocabulary, EveryKindAndFieldNamesTheGrammarsOwn) {
    const TSLanguage* language = tree_sitter_bpftrace();
    // Index 0 is left out; every other kind must map to a nonzero symbol that the grammar gives
    // the same name.
    for (size_t k = 1; k < KIND_COUNT; ++k) {
        Kind kind = static_cast<Kind>(k);
        TSSymbol symbol = vocabulary().symbol(kind);
        ASSERT_NE(symbol, 0) << name(kind);
        // The lookup passes the kind's named flag, so a named rule and an anonymous token spelled
        // alike resolve to different symbols and the right one is expected.
        EXPECT_EQ(symbol, ts_language_symbol_for_name(language, name(kind).data(),
                                                      static_cast<uint32_t>(name(kind).size()), KIND_NAMES[k].named))
            << name(kind);
        EXPECT_EQ(ts_language_symbol_name(language, symbol), name(kind));
        EXPECT_EQ(ts_language_symbol_type(language, symbol) == TSSymbolTypeRegular, KIND_NAMES[k].named) << name(kind);
        // Symbol to kind must invert kind to symbol.
        EXPECT_EQ(vocabulary().kind(symbol), kind) << name(kind);
    }
    // Field ids in a tree-sitter grammar count from 1, with 0 meaning no field, so the check
    // starts at 1.
    for (size_t f = 1; f < FIELD_COUNT; ++f) {
        Field field = static_cast<Field>(f);
        TSFieldId id = vocabulary().field_id(field);
        ASSERT_NE(id, 0) << name(field);
        EXPECT_EQ(id, ts_language_field_id_for_name(language, name(field).data(),
                                                    static_cast<uint32_t>(name(field).size())));
        EXPECT_EQ(ts_language_field_name_for_id(language, id), name(field));
        EXPECT_EQ(vocabulary().field(id), field);
    }
}

// A grammar regenerated without rerunning tools/gen_syntax_names.py fails here.
TEST(Vocabulary, EveryNamedKindAndFieldOfTheGrammarHasItsName) {
    const TSLanguage* language = tree_sitter_bpftrace();
    // This is the reverse direction: every regular symbol of the grammar must have a Kind, so a
    // newly added rule without a name shows up here.
    for (TSSymbol s = 1; s < ts_language_symbol_count(language); ++s) {
        if (ts_language_symbol_type(language, s) != TSSymbolTypeRegular) continue;
        const char* symbol_name = ts_language_symbol_name(language, s);
        // Nodes carry the public symbol of their name; the others never reach a tree.
        if (ts_language_symbol_for_name(language, symbol_name, static_cast<uint32_t>(strlen(symbol_name)), true) != s)
            continue;
        EXPECT_NE(vocabulary().kind(s), Kind::Other) << symbol_name;
    }
    // The bound is inclusive because field ids run from 1 to the field count.
    for (TSFieldId f = 1; f <= ts_language_field_count(language); ++f)
        EXPECT_NE(vocabulary().field(f), Field::None) << ts_language_field_name_for_id(language, f);
}

// Aliased rules (statements, the division's binary expression, block expressions) report the
// alias's kind; the error node and unlisted tokens are Other.
TEST(Vocabulary, NodesAndCursorAgreeWithTheRuntimesNames) {
    // The script mixes a macro, a predicate holding a division, let, a map assignment, an if, a
    // block expression and "a:b". Its last line has a stray ")" so that an error node is produced.
    Parsed p = parse_text(
        "macro m($a) { $a }\n"
        "kprobe:f /4 / 2/ { $x = 1; let $y = 2; @m[1] = $x / 3; if (1) { } $z = { 1 }; $q = a:b; }\n"
        "BEGIN { $x = ) }\n");
    size_t nodes = 0, aliased = 0;
    // The walk callback returns true to go on into each node's children, so every node of the tree
    // is visited.
    walk(p.root(), [&](TSNode n) -> bool {
        ++nodes;
        Kind k = kind(n);
        // Only the error node and anonymous tokens may map to Other; ":" is an anonymous token
        // that must have its own kind.
        if (k == Kind::Other)
            EXPECT_TRUE(ts_node_is_error(n) || (!ts_node_is_named(n) && type_name(n) != ":")) << type_name(n);
        else
            EXPECT_EQ(name(k), type_name(n));
        // A node is aliased when its public symbol differs from the grammar's own symbol; at least
        // one must occur (checked below).
        if (ts_node_symbol(n) != ts_node_grammar_symbol(n)) ++aliased;
        Cursor c(n);
        bool more = c.goto_first_child();
        // The cursor steps along in lockstep with child indexing. It must succeed once for each of
        // the child_count children and fail right after the last one. For a childless node,
        // goto_first_child must already fail.
        for (uint32_t i = 0; i < ts_node_child_count(n); ++i, more = c.goto_next_sibling()) {
            EXPECT_TRUE(more);
            const char* expected = ts_node_field_name_for_child(n, i);
            // A child without a field must give the empty name, which is what the expected value
            // becomes when the runtime returns null.
            EXPECT_EQ(name(c.field()), expected ? expected : "") << type_name(n) << " child " << i;
            EXPECT_EQ(c.kind(), kind(ts_node_child(n, i)));
        }
        EXPECT_FALSE(more);
        return true;
    });
    // The lower bounds make sure the walk really covered the script rather than passing vacuously.
    EXPECT_GT(nodes, 50u);
    EXPECT_GT(aliased, 0u);
    // A null node is not reported as Other, so is() answers false on it.
    EXPECT_FALSE(is(TSNode{}, Kind::Other));
}

// Missing tokens the parser inserts have empty text, so they are shown as "MISSING " plus their
// type to stay visible in the comparison.
std::vector<std::string> leaf_texts(TSNode top, const std::string& source) {
    std::vector<std::string> out;
    Leaves leaves(top);
    // next fills `leaf` and returns false once the leaves under `top` are used up.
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
        // A leaf here is any node with no children; the iterator must list exactly these, in
        // pre-order.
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
    // first_of finds the call inside BEGIN; the iterator started on it must not run on into END's
    // "b".
    TSNode call = testing::first_of(p, "call_expression");
    EXPECT_EQ(leaf_texts(call, p.source), (std::vector<std::string>{"a", "(", "1", ",", "2", ")"}));
    // The first integer literal is itself a leaf, so the iterator yields only that node.
    TSNode leaf = testing::first_of(p, "integer_literal");
    EXPECT_EQ(leaf_texts(leaf, p.source), std::vector<std::string>{"1"});
}

// Each of the 100000 parenthesis levels nests the tree one level deeper, so the iterator must
// reach the innermost leaf without one call frame per level.
TEST(Leaves, DeepNestingUsesNoStack) {
    const int depth = 100000;
    std::string source = "BEGIN { $x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "; }";
    Parsed p = parse_text(source);
    Leaves leaves(p.root());
    size_t count = 0;
    for (TSNode leaf; leaves.next(leaf);) ++count;
    // The parentheses give 2 * depth leaves. BEGIN, "{", "$x", "=", "1", ";" and "}" add the 7.
    EXPECT_EQ(count, 2u * depth + 7);
}

// What a walk says of one node.
struct Met {
    // Public symbol of the node, compared raw.
    TSSymbol symbol;
    bool named;
    bool has_children;
    // Distance from the node the walk started on, which is 0.
    uint32_t depth;
    // start and end are the node's half-open byte range in the source.
    uint32_t start;
    uint32_t end;
    // Raw field id under which the parent holds the node, 0 for none.
    TSFieldId field;
    // The defaulted comparison checks every member, so two vectors of Met compare node by node.
    bool operator==(const Met&) const = default;
};

// Gives gtest a readable form of a Met, naming the symbol, when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Met& m) {
    return out << ts_language_symbol_name(tree_sitter_bpftrace(), m.symbol) << (m.named ? " named" : "")
               << (m.has_children ? " parent" : "") << " depth " << m.depth << " [" << m.start << ", " << m.end
               << ") field " << m.field;
}

// Every node the runtime's cursor moves to from `top`, descending wherever it can.
std::vector<Met> met_by_cursor(TSNode top) {
    std::vector<Met> out;
    // The cursor is rooted at `top`, and the loop below never climbs above depth 0, so it stays
    // inside `top`.
    TSTreeCursor c = ts_tree_cursor_new(top);
    uint32_t depth = 0;
    for (;;) {
        TSNode n = ts_tree_cursor_current_node(&c);
        Met m{ts_node_symbol(n),
              ts_node_is_named(n),
              false,
              depth,
              ts_node_start_byte(n),
              ts_node_end_byte(n),
              depth == 0 ? TSFieldId{0} : ts_tree_cursor_current_field_id(&c)};
        // goto_first_child both tests for children and moves onto the first one, so after this the
        // cursor already sits on the next node to record.
        m.has_children = ts_tree_cursor_goto_first_child(&c);
        out.push_back(m);
        if (m.has_children) {
            ++depth;
            continue;
        }
        // Climb until a next sibling exists. Each failed sibling step goes up one parent and
        // lowers the depth.
        while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&c)) {
            ts_tree_cursor_goto_parent(&c);
            --depth;
        }
        // Reaching depth 0 here means the cursor is back on `top` with nothing left to visit.
        if (depth == 0) break;
    }
    // The cursor owns its own stack, which must be freed.
    ts_tree_cursor_delete(&c);
    return out;
}

std::vector<Met> met_by_walk(TSNode top) {
    std::vector<Met> out;
    // Descend on every node makes the walk visit all of them, for comparison with the cursor.
    walk_visible(top, [&](const VisibleNode& n, const VisibleWalk& walk) {
        out.push_back({n.symbol, n.named, n.has_children, n.depth, n.start_byte, n.end_byte,
                       vocabulary().field_id(walk.field())});
        return Step::Descend;
    });
    return out;
}

// The fields the walk names are the grammar's, so the raw ids compare through them.
std::vector<Met> fields_named(std::vector<Met> met) {
    // Each raw id goes through Field and back. The vocabulary tests show this round trip is the
    // identity for every grammar field.
    for (Met& m : met) m.field = vocabulary().field_id(vocabulary().field(m.field));
    return met;
}

// The walk over the tree's own nodes meets what the cursor meets: the same nodes in the same
// order, aliases, extras, error recovery and fields through hidden nodes included, on real
// scripts whole and cut short.
TEST(VisibleWalk, MeetsWhatTheCursorMeets) {
    // Hand-written scripts cover preprocessor lines, comments, structs, config, several probe
    // forms and loops. Four of them are broken on purpose to bring in error recovery and missing
    // tokens.
    std::vector<std::string> sources = {
        "",
        "BEGIN { @x = -1; } // c\n",
        "#!/bin/bpftrace\n#include <a.h>\n#define M(x) (x) \\\n  + 1\nBEGIN /* b */ { \"a\\n\" }",
        "macro m($a) { $a }\nkprobe:f /4 / 2/ { $x = 1; let $y = 2; @m[1] = $x / 3; if (1) { } $z = { 1 }; }\n",
        "struct S { int x; /* c */ char y[4]; }\nconfig = { k = -1 }\n"
        "watchpoint:f+arg1:8:w, interval:s:1 /$1/ { unroll(-2) { @m[\"s\"] = -3; } }",
        "k:f { if (-1) { } else if ($x) { $y = (int8)-2 } for ($i : 0 .. 4) { $a[0].b->c++; } }",
        "BEGIN { $x = (1 }",
        "BEGIN { $x = ) }\nEND { print(@a, 1 2) ",
        "struct { int x; \nBEGIN { }",
        "k:f { @a = 1 /* c */ + /* d */ 2; } /* e */",
    };
    for (const auto& script : testing::corpus_scripts()) sources.push_back(script.text);
    // Every file of the fuzz corpus under OLVEX_SOURCE_DIR is added as well, read in binary so its
    // bytes reach the parser unchanged.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(OLVEX_SOURCE_DIR) / "fuzz" / "corpus" / "scripts")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back(text.str());
    }
    // `whole` fixes the count before truncation, so prefixes are cut only from whole sources,
    // never from earlier cuts.
    size_t whole = sources.size();
    // The cuts fall at a third, half plus one and four fifths: a 10-byte source gives 3, 6 and 8.
    // A cut equal to the size adds nothing, so an empty source adds no prefixes.
    for (size_t i = 0; i < whole; ++i)
        for (size_t cut : {sources[i].size() / 3, sources[i].size() / 2 + 1, sources[i].size() * 4 / 5})
            if (cut < sources[i].size()) sources.push_back(sources[i].substr(0, cut));

    size_t nodes = 0, with_field = 0;
    for (const std::string& source : sources) {
        Parsed p = parse_text(source);
        if (!p.result.tree) continue;  // over the parse's budget
        std::vector<Met> by_cursor = met_by_cursor(p.root());
        // ASSERT stops at the first script that differs and prints it, rather than flooding with
        // later failures.
        ASSERT_EQ(met_by_walk(p.root()), fields_named(by_cursor)) << source;
        nodes += by_cursor.size();
        // Counting nodes with a field, along with the total, shows the corpus exercised fields.
        for (const Met& m : by_cursor) with_field += m.field != 0;
    }
    EXPECT_GT(nodes, 10000u);
    EXPECT_GT(with_field, 1000u);

    // From a node inside the tree, the walk stays inside it.
    Parsed p = parse_text("BEGIN { a(1, -2) } END { b }");
    // The three starts are an inner expression, a single leaf and a whole probe.
    for (const char* kind : {"call_expression", "integer_literal", "probe"}) {
        TSNode top = testing::first_of(p, kind);
        // first_of gives a null node when the kind is absent; the check keeps the walk from
        // starting on one.
        ASSERT_FALSE(ts_node_is_null(top)) << kind;
        EXPECT_EQ(met_by_walk(top), fields_named(met_by_cursor(top))) << kind;
    }
}

TEST(VisibleWalk, SkipsAndStopsWhereTheVisitSays) {
    Parsed p = parse_text("BEGIN { a(1, 2); b(3); } END { c }");
    std::vector<std::string> texts;
    walk_visible(p.root(), [&](const VisibleNode& n, const VisibleWalk&) {
        // Each node's text is cut from the source by its byte range, which is how the expected
        // list identifies nodes.
        std::string_view text = std::string_view(p.source).substr(n.start_byte, n.end_byte - n.start_byte);
        texts.emplace_back(text);
        // Skip still records the node itself but none of its children: the list goes straight from
        // "a(1, 2)" to ";".
        if (text == "a(1, 2)") return Step::Skip;
        // Stop ends the whole walk after "c" is recorded, so END's closing "}" never appears.
        if (text == "c") return Step::Stop;
        return Step::Descend;
    });
    // The statement and its expression cover the same text, and so do the nodes of "BEGIN".
    std::vector<std::string> expected = {p.source,
                                         "BEGIN { a(1, 2); b(3); }",
                                         "BEGIN",
                                         "BEGIN",
                                         "BEGIN",
                                         "BEGIN",
                                         "{ a(1, 2); b(3); }",
                                         "{",
                                         "a(1, 2)",
                                         ";",
                                         "b(3)",
                                         "b(3)",
                                         "b",
                                         "(3)",
                                         "(",
                                         "3",
                                         ")",
                                         ";",
                                         "}",
                                         "END { c }",
                                         "END",
                                         "END",
                                         "END",
                                         "END",
                                         "{ c }",
                                         "{",
                                         "c"};
    EXPECT_EQ(texts, expected);

    // What the visit throws comes out of the walk, which goes no further.
    size_t visits = 0;
    // The third visit throws; the walk must let the exception out rather than swallow it.
    EXPECT_THROW(walk_visible(p.root(),
                              [&](const VisibleNode&, const VisibleWalk&) -> Step {
                                  if (++visits == 3) throw std::runtime_error("third");
                                  return Step::Descend;
                              }),
                 std::runtime_error);
    // Exactly three visits means the walk made no further call after the throw.
    EXPECT_EQ(visits, 3u);
}

TEST(VisibleWalk, DeepNestingUsesNoStack) {
    const int depth = 100000;
    std::string source = "BEGIN { $x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "; }";
    Parsed p = parse_text(source);
    size_t leaves = 0;
    uint32_t deepest = 0;
    // The walk is driven over the same 100000-deep nesting as the leaf iterator above.
    walk_visible(p.root(), [&](const VisibleNode& n, const VisibleWalk&) {
        leaves += !n.has_children;
        deepest = std::max(deepest, n.depth);
        return Step::Descend;
    });
    // The leaf count matches the leaf iterator's: 2 * depth parentheses plus 7 other tokens.
    EXPECT_EQ(leaves, 2u * depth + 7);
    // Each parenthesis level adds at least one node level, so the deepest node lies below depth
    // 100000.
    EXPECT_GT(deepest, uint32_t{depth});
}

}  // namespace
}  // namespace olvex::syntax
