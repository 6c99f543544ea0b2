// Completion as an editor sees it: the built `olvex lsp` over pipes, in a trusted and an
// untrusted workspace. What the machine's own kernel offers differs between machines, so
// these cases look only at what does not depend on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp_client.hpp"
#include "temp_tree.hpp"

namespace olvex::testing {
namespace {

Json completion_at(LspClient& client, const std::string& uri, int line, int character) {
    return client.result("textDocument/completion",
                         {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}});
}

std::vector<std::string> labels(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list["items"]) out.push_back(item["label"]);
    return out;
}

TEST(LspCompletion, TrustedAndUntrustedWorkspaces) {
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        testing::TempTree tree;
        tree.write("lib.bt", "macro helper(x) { x }\nBEGIN { @shared = 1; }\n");
        tree.write("a.bt", "import \"lib.bt\";\nBEGIN { @own = 1; }\n");
        const std::string root = "file://" + tree.root().native();
        const std::string a = root + "/a.bt";

        LspClient client;
        client.initialize({{"capabilities", Json::object()},
                           {"rootUri", root},
                           {"initializationOptions", {{"olvex", {{"trusted", trusted}}}}}});
        client.open(a, "import \"lib.bt\";\nBEGIN { @own = 1; print(@) }\nhardware:cache-\n");

        // Maps of the whole program; an untrusted workspace is not scanned, so only the
        // document's own.
        Json maps = completion_at(client, a, 1, 25);
        EXPECT_EQ(maps["isIncomplete"], false);
        std::vector<std::string> expected_maps{"@own"};
        if (trusted) expected_maps.push_back("@shared");
        EXPECT_EQ(labels(maps), expected_maps);

        // Hardware targets come from the built-in rows whatever the kernel has; the probe being
        // typed is one of the document's probes and comes first.
        Json hardware = completion_at(client, a, 2, 15);
        EXPECT_EQ(hardware["isIncomplete"], false);
        EXPECT_EQ(labels(hardware), (std::vector<std::string>{"cache-", "cache-misses", "cache-references"}));
        EXPECT_EQ(hardware["items"][1],
                  (Json{{"label", "cache-misses"},
                        {"kind", 23},
                        {"detail", "hardware event"},
                        {"sortText", "000001"},
                        {"filterText", "cache-misses"},
                        {"textEdit",
                         {{"range", {{"start", {{"line", 2}, {"character", 9}}}, {"end", {{"line", 2}, {"character", 15}}}}},
                          {"newText", "cache-misses"}}}}));

        // A document that is not open.
        EXPECT_EQ(completion_at(client, root + "/lib.bt", 0, 0), (Json{{"isIncomplete", false}, {"items", Json::array()}}));
    }
}

}  // namespace
}  // namespace olvex::testing
