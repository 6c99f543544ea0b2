/*
 * Tests the completion entry point on marked source text, where ^ marks the cursor and [[ ]] marks
 * a replaced range. Each test builds a snapshot from that text, runs complete, and checks the
 * labels, sort texts, edits and incomplete flag of the result. The labels and sort_texts helpers
 * flatten a result into plain string vectors so that ordered matchers check both content and
 * order. PROVIDERS, VALUES and FUNCTIONS hold the alphabetical word groups that several places
 * offer, and concat joins them in the order the completer emits them. Cases cover top level,
 * statement starts, expressions, silent places, extra symbols, scope depth, a snapshot without a
 * tree and a cursor past the text.
 */
#include "lsp/completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotated.hpp"

namespace olvex::lsp::completion {
namespace {

using symbols::CompletionSymbol;
using symbols::CompletionSymbolKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs completion on marked text in one call: extra symbols are moved in, and incomplete is
// forwarded unchanged so a test can check that it comes back in is_incomplete.
protocol::CompletionList complete_at(std::string_view marked, std::vector<CompletionSymbol> extra = {},
                                     bool incomplete = false) {
    testing::Annotated a(marked);
    return complete(*snapshot_of(a), cursor_of(a), std::move(extra), incomplete);
}

// Keeps item order, so ElementsAre and ElementsAreArray checks on the result also check ranking.
std::vector<std::string> labels(const protocol::CompletionList& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.label);
    return out;
}

std::vector<std::string> sort_texts(const protocol::CompletionList& list) {
    std::vector<std::string> out;
    // An item without a sort text shows up as "?", so a missing value fails the comparison instead
    // of dropping out of the list.
    for (const auto& item : list.items) out.push_back(item.sort_text.value_or("?"));
    return out;
}

// Sorted by byte order, so the upper-case BEGIN and END come before every lower-case provider.
const std::vector<std::string> PROVIDERS{"BEGIN",    "END",           "bench",    "fentry",    "fexit",
                                         "hardware", "interval",      "iter",     "kprobe",    "kretprobe",
                                         "profile",  "rawtracepoint", "software", "test",      "tracepoint",
                                         "uprobe",   "uretprobe",     "usdt",     "watchpoint"};
const std::vector<std::string> VALUES{"args",  "comm", "cpu",    "curtask", "elapsed", "gid",
                                      "nsecs", "pid",  "retval", "tid",     "uid"};
const std::vector<std::string> FUNCTIONS{"avg",    "cat",     "clear", "count",  "delete", "exit",   "hist",  "join",
                                         "kaddr",  "kstack",  "ksym",  "lhist",  "max",    "min",    "print", "printf",
                                         "reg",    "sprintf", "stats", "str",    "strcmp", "strlen", "sum",   "sym",
                                         "system", "time",    "uaddr", "ustack", "usym",   "zero"};

// Flattens the groups in argument order, so an expected list reads as the groups the completer
// emits one after another.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Complete, EmptyDocumentIsTopLevel) {
    auto list = complete_at("^");
    // 19 providers plus the four top-level keywords make 23 items, so the zero-padded six-digit
    // sort texts run from 000000 to 000022.
    EXPECT_THAT(labels(list), ElementsAreArray(concat({PROVIDERS, {"config", "import", "let", "macro"}})));
    EXPECT_EQ(list.items.front().sort_text, "000000");
    EXPECT_EQ(list.items.back().sort_text, "000022");
    EXPECT_FALSE(list.is_incomplete);
}

TEST(Complete, StatementStartOffersNamedSymbolsAndStatementWords) {
    // The macro name comes first, then values, functions and statement words; $count and @total
    // are absent because no sigil has been typed.
    auto list = complete_at(
        "macro twice(x) { x * 2 }\n"
        "kprobe:a { $count = 1; @total = 2; ^ }");
    EXPECT_THAT(labels(list),
                ElementsAreArray(concat(
                    {{"twice"}, VALUES, FUNCTIONS, {"break", "continue", "for", "if", "let", "return", "while"}})));
    // Inside a macro body after a ';' the parameter comes first (rank 1 before macros' 3).
    EXPECT_THAT(labels(complete_at("macro twice(x) { $y = x; ^ }")).front(), "x");
}

TEST(Complete, NoGeneralWordsOnceTheLineHoldsProviderColon) {
    // The probe has no block yet, so it is still an error under the root.
    for (const char* source : {"BEGIN { }\nhardware:^", "BEGIN { }\nkprobe:vfs_^", "hardware:^"})
        EXPECT_THAT(labels(complete_at(source)), IsEmpty()) << source;
    // Without the colon the providers are offered.
    EXPECT_THAT(labels(complete_at("BEGIN { }\nhard^")), ElementsAre("hardware"));
}

TEST(Complete, ContextsAndPrefixes) {
    struct Case {
        const char* source;
        std::vector<std::string> labels;
    };
    // Each case pairs a source with its exact ordered labels, and an empty list means nothing is
    // offered.
    for (const Case& c : std::initializer_list<Case>{
             // A begun word makes the place an expression: 'while' carries only the statement bit.
             {"kprobe:a { wh^ }", {}},
             {"kprobe:a { $count = 1; $cat = 2; $dog = 3; print($c^) }", {"$cat", "$count"}},
             // The anonymous map is never offered; a map is offered wherever it is defined.
             {"kprobe:a { @ = count(); @m = 1; print(@^); } kprobe:b { @n[1] = 2; }", {"@m", "@n"}},
             // Scratch variables and maps need their sigil.
             {"kprobe:a { $qq = 1; @qq = 2; qq^ }", {}},
             {"kprobe:a /pi^/ { }", {"pid"}},
             {"macro f(a, b) { a^ }", {"a", "args", "avg"}},
             {"kpro^be:a { }", {"kprobe"}},
             {"kprobe:a,\n  t^ { }", {"test", "tracepoint"}},
             // Once the probe's line holds a ':' the target is for probe completion.
             {"kprobe:vf^s_read { }", {}},
             {"co^", {"config"}},
         }) {
        // Streaming the source names the failing case in the loop.
        EXPECT_THAT(labels(complete_at(c.source)), ElementsAreArray(c.labels)) << c.source;
    }
}

TEST(Complete, SilentPlacesAndMemberAccess) {
    for (const char* source : {
             "kprobe:a { @m.^ }",
             "kprobe:a { $p->^ }",
             "kprobe:a { printf(\"he^llo\") }",
             "// co^mment\n",
             "/* co^mment */",
             "#include <li^nux/sched.h>\n",
             "#if X^\n#endif\n",
         }) {
        // Passing true for incomplete checks that a silent place returns no items yet keeps the
        // caller's flag rather than resetting it.
        auto list = complete_at(source, {}, true);
        EXPECT_THAT(list.items, IsEmpty()) << source;
        EXPECT_TRUE(list.is_incomplete) << source;
    }
}

TEST(Complete, ItemsReplaceTheWholeWord) {
    // The [[ ]] range spans the whole word around the cursor, so accepting an item replaces
    // "print" rather than inserting after "pri".
    testing::Annotated a("kprobe:a { $count = 1; [[pri^nt]] }");
    auto list = complete(*snapshot_of(a), cursor_of(a), {}, false);
    ASSERT_THAT(labels(list), ElementsAre("print", "printf"));
    protocol::CompletionItem print;
    print.label = "print";
    print.kind = protocol::CompletionItemKind::Function;
    print.detail = "builtin function";
    print.documentation = protocol::Documentation{protocol::Documentation::Kind::Markdown, "Print a value or map."};
    print.sort_text = "000000";
    print.text_edit = protocol::TextEdit{range_of(a), "print"};
    // Comparing whole items means any field set beyond those built here makes the test fail.
    EXPECT_EQ(list.items[0], print);

    // Here the range includes the $ sigil, and the edit text carries it too.
    testing::Annotated b("kprobe:a { $count = 1; print([[$co^]]) }");
    auto vars = complete(*snapshot_of(b), cursor_of(b), {}, false);
    protocol::CompletionItem count;
    count.label = "$count";
    count.kind = protocol::CompletionItemKind::Variable;
    count.detail = "scratch variable";
    count.sort_text = "000000";
    count.text_edit = protocol::TextEdit{range_of(b), "$count"};
    EXPECT_THAT(vars.items, ElementsAre(count));
}

TEST(Complete, ExtraSymbolsDeduplicatedWithGapsInSortTexts) {
    // The second field is the depth. @z at depth 0 sorts first, the script's @a and @m follow at
    // depth 1, the extra @m is dropped as a duplicate, and @x comes last. The sort texts skip
    // 000003, leaving a gap, while $ignored is not offered in this map position.
    std::vector<CompletionSymbol> extra{
        {"@m", 1, CompletionSymbolKind::Map},
        {"@z", 0, CompletionSymbolKind::Map},
        {"@x", 1, CompletionSymbolKind::Map},
        {"$ignored", 0, CompletionSymbolKind::Scratch},
    };
    // The script's own maps have the root's depth 1 inside the action.
    auto list = complete_at("kprobe:a { @a = 1; @m = 2; print(@^) }", extra);
    EXPECT_THAT(labels(list), ElementsAre("@z", "@a", "@m", "@x"));
    EXPECT_THAT(sort_texts(list), ElementsAre("000000", "000001", "000002", "000004"));

    // Places without symbols drop them unread.
    EXPECT_THAT(labels(complete_at("kprobe:vfs^", {{"vfs_macro", 0, CompletionSymbolKind::Macro}})), IsEmpty());
}

TEST(Complete, DepthOrdersVisibleSymbols) {
    // The inner block's variable ranks before the outer one.
    auto list = complete_at("kprobe:a { $outer = 1; if (1) { $inner = 2; print($^) } }");
    EXPECT_THAT(labels(list), ElementsAre("$inner", "$outer"));
}

TEST(Complete, TextFallbackWithoutTree) {
    // Builds a snapshot from text alone, with its remaining members left empty or null, so
    // completion must classify the place from the text.
    auto tree_less = [](std::string text) {
        text::LineIndex index(text);
        return DocumentSnapshot{std::move(index), 1, std::make_shared<const std::string>(text), std::nullopt, nullptr,
                                nullptr,          {}};
    };
    struct Case {
        const char* text;
        std::vector<std::string> labels;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"kprobe:a { pr", {"print", "printf"}},           // unclosed '{': statement start
             {"kprobe:a { } kprobe:b co", {"comm", "count"}},  // ':' on the line: expressions
             {"kprobe:a { }\nco", {"config"}},                 // top level
             {"kprobe:a { wh", {"wh_macro", "while"}},
         }) {
        DocumentSnapshot s = tree_less(c.text);
        // Puts the cursor at the end of the text, converted through the line index.
        protocol::Position end = s.line_index.position_for_offset(*s.text, s.text->size());
        // wh_macro is passed in every case but only appears where a statement start meets the
        // prefix "wh".
        EXPECT_THAT(labels(complete(s, end, {{"wh_macro", 0, CompletionSymbolKind::Macro}}, false)),
                    ElementsAreArray(c.labels))
            << c.text;
    }
}

TEST(Complete, PositionBeyondTheText) {
    testing::Annotated a("BEGIN { pi^");
    auto list = complete(*snapshot_of(a), {40, 3}, {}, false);
    EXPECT_THAT(labels(list), ElementsAre("pid"));
}

}  // namespace
}  // namespace olvex::lsp::completion
