/*
 * Checks the static CATALOG table and its find lookup. The rows must fall into four kind groups in
 * a fixed order, each sorted by name, with unique names and documentation ending in a period.
 * Looked-up entries must carry exactly the expected context bits, find must match only whole exact
 * names, and an entry must map to a completion item of the right kind. The tests index CATALOG
 * directly, so adding or moving a row means updating the index ranges and boundary names here.
 */
#include "lsp/catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace olvex::lsp::catalog {
namespace {

TEST(Catalog, GroupsInTableOrder) {
    // Rows 1-19 providers, 20-49 functions, 50-60 values, 61-70 keywords, each group sorted.
    struct Group {
        // first and last are zero-based and both inclusive, so the rows numbered 1-19 above are
        // indices 0 to 18.
        size_t first, last;
        CatalogKind kind;
        std::string_view detail;
    } groups[] = {
        {0, 18, CatalogKind::ProbeProvider, "probe provider"},
        {19, 48, CatalogKind::BuiltinFunction, "builtin function"},
        {49, 59, CatalogKind::BuiltinValue, "builtin value"},
        {60, 69, CatalogKind::Keyword, "keyword"},
    };
    for (const Group& g : groups) {
        for (size_t i = g.first; i <= g.last; ++i) {
            const CatalogEntry& e = CATALOG[i];
            EXPECT_EQ(e.kind, g.kind) << e.name;
            EXPECT_EQ(e.detail, g.detail) << e.name;
            EXPECT_FALSE(e.deprecated) << e.name;
            EXPECT_FALSE(e.documentation.empty()) << e.name;
            EXPECT_EQ(e.documentation.back(), '.') << e.name;
            // Order is compared only inside a group; between groups the order is set by kind, not
            // by name.
            if (i > g.first) {
                EXPECT_LT(CATALOG[i - 1].name, e.name);
            }
        }
    }
    EXPECT_EQ(CATALOG.front().name, "BEGIN");
    EXPECT_EQ(CATALOG[19].name, "avg");
    EXPECT_EQ(CATALOG[48].name, "zero");
    EXPECT_EQ(CATALOG[49].name, "args");
    EXPECT_EQ(CATALOG.back().name, "while");
    std::set<std::string_view> names;
    // insert reports false for a name already in the set, so a repeat is caught anywhere in the
    // table, across groups too.
    for (const CatalogEntry& e : CATALOG) EXPECT_TRUE(names.insert(e.name).second) << e.name;
}

TEST(Catalog, Contexts) {
    struct Case {
        std::string_view name;
        uint8_t contexts;
    } cases[] = {
        {"kprobe", CONTEXT_TOP_LEVEL | CONTEXT_PROBE_PROVIDER},
        {"printf", CONTEXT_EXPRESSION | CONTEXT_STATEMENT},
        {"pid", CONTEXT_EXPRESSION | CONTEXT_STATEMENT},
        {"break", CONTEXT_STATEMENT},
        {"config", CONTEXT_TOP_LEVEL},
        {"continue", CONTEXT_STATEMENT},
        {"for", CONTEXT_STATEMENT},
        {"if", CONTEXT_EXPRESSION | CONTEXT_STATEMENT},
        {"import", CONTEXT_TOP_LEVEL},
        {"let", CONTEXT_TOP_LEVEL | CONTEXT_STATEMENT},
        {"macro", CONTEXT_TOP_LEVEL},
        {"return", CONTEXT_STATEMENT},
        {"while", CONTEXT_STATEMENT},
    };
    for (const Case& c : cases) {
        const CatalogEntry* e = find(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        // The whole bit set is compared, so an extra context bit fails as surely as a missing one.
        EXPECT_EQ(e->contexts, c.contexts) << c.name;
    }
}

TEST(Catalog, FindIsExact) {
    const CatalogEntry* printf_row = find("printf");
    ASSERT_NE(printf_row, nullptr);
    EXPECT_EQ(printf_row->documentation, "Print formatted output.");
    EXPECT_EQ(find("args")->kind, CatalogKind::BuiltinValue);
    EXPECT_EQ(find("stats")->documentation, "Calculate count, average, and total statistics.");
    // Each miss differs from a real name only by case, surrounding space, a prefix or a sigil, or
    // is empty.
    for (std::string_view miss : {"Printf", "printf ", " printf", "print_", "", "$pid", "@count", "prin"})
        EXPECT_EQ(find(miss), nullptr) << miss;
    // This view holds four bytes with a trailing NUL, so it only misses if find compares lengths
    // as well as characters.
    EXPECT_EQ(find(std::string_view("pid\0", 4)), nullptr);
}

TEST(Catalog, CompletionItems) {
    protocol::CompletionItem kprobe = find("kprobe")->completion_item();
    EXPECT_EQ(kprobe.label, "kprobe");
    EXPECT_EQ(kprobe.kind, protocol::CompletionItemKind::Event);
    EXPECT_EQ(kprobe.detail, "probe provider");
    ASSERT_TRUE(kprobe.documentation);
    EXPECT_EQ(kprobe.documentation->kind, protocol::Documentation::Kind::Markdown);
    EXPECT_EQ(kprobe.documentation->value, "Kernel function entry probe.");
    EXPECT_FALSE(kprobe.deprecated);
    // completion_item leaves these optional fields unset for every kind checked here.
    EXPECT_FALSE(kprobe.sort_text);
    EXPECT_FALSE(kprobe.filter_text);
    EXPECT_FALSE(kprobe.text_edit);

    EXPECT_EQ(find("let")->completion_item().kind, protocol::CompletionItemKind::Keyword);
    EXPECT_EQ(find("let")->completion_item().detail, "keyword");
    EXPECT_EQ(find("count")->completion_item().kind, protocol::CompletionItemKind::Function);
    EXPECT_EQ(find("comm")->completion_item().kind, protocol::CompletionItemKind::Variable);
    for (const CatalogEntry& e : CATALOG) EXPECT_FALSE(e.completion_item().deprecated) << e.name;

    // A copy of the row, so flipping deprecated leaves CATALOG as it is and shows the flag is
    // carried into the item.
    CatalogEntry flagged = *find("exit");
    flagged.deprecated = true;
    EXPECT_EQ(flagged.completion_item().deprecated, true);
}

}  // namespace
}  // namespace olvex::lsp::catalog
