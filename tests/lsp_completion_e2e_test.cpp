// Completion as an editor sees it: the built `olvex lsp` over pipes, in a trusted and an
// untrusted workspace. What the machine's own kernel offers differs between machines, so
// these cases look only at what does not depend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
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
        EXPECT_EQ(
            hardware["items"][1],
            (Json{{"label", "cache-misses"},
                  {"kind", 23},
                  {"detail", "hardware event"},
                  {"sortText", "000001"},
                  {"filterText", "cache-misses"},
                  {"textEdit",
                   {{"range", {{"start", {{"line", 2}, {"character", 9}}}, {"end", {{"line", 2}, {"character", 15}}}}},
                    {"newText", "cache-misses"}}}}));

        // A document that is not open.
        EXPECT_EQ(completion_at(client, root + "/lib.bt", 0, 0),
                  (Json{{"isIncomplete", false}, {"items", Json::array()}}));
    }
}

// A server whose kernel readers look at a fake tree instead of the machine's.
class FakeSystemServer {
public:
    explicit FakeSystemServer(const std::filesystem::path& root) {
        ::setenv("OLVEX_SYSTEM_ROOT", root.c_str(), 1);
        client.emplace();
        ::unsetenv("OLVEX_SYSTEM_ROOT");
    }
    std::optional<LspClient> client;
};

TEST(LspCompletion, FifosInTheTracingTreeDoNotStopTheServer) {
    // Opening a FIFO waits for a writer: a reader that did would hold every later completion.
    testing::TempTree system;
    system.write("sys/kernel/tracing/events/sched/sched_switch/format", "\tfield:pid_t prev_pid;\toffset:8;\n");
    system.fifo("sys/kernel/tracing/events/sched/sched_fifo/format");
    system.fifo("sys/kernel/tracing/available_filter_functions");
    system.write("sys/kernel/debug/tracing/available_filter_functions", "vfs_read\n");
    FakeSystemServer server(system.root());
    LspClient& client = *server.client;
    client.initialize();
    const std::string uri = "file:///tmp/olvex-e2e/fifo.bt";
    client.open(uri,
                "kprobe:vfs_r\ntracepoint:sched:sched_s\ntracepoint:sched:sched_fifo { $y = args.p; }\n"
                "tracepoint:sched:sched_switch { $x = args.p; }\n");
    EXPECT_EQ(labels(completion_at(client, uri, 0, 12)), (std::vector<std::string>{"vfs_r", "vfs_read"}));
    std::vector<std::string> sched = labels(completion_at(client, uri, 1, 24));
    EXPECT_NE(std::find(sched.begin(), sched.end(), "sched:sched_switch"), sched.end());
    // Field items: the one the scripts show, and the kernel's where its format could be read.
    auto fields = [&](int line, int character) {
        std::vector<std::string> out;
        const Json list = completion_at(client, uri, line, character);
        for (const auto& item : list["items"])
            if (item.value("kind", 0) == 5) out.push_back(item["label"]);
        return out;
    };
    EXPECT_EQ(fields(2, 41), std::vector<std::string>{"p"});
    EXPECT_EQ(fields(3, 43), (std::vector<std::string>{"p", "prev_pid"}));
    EXPECT_EQ(client.result("shutdown"), nullptr);
    client.notify("exit");
    EXPECT_EQ(client.wait_exit(), 0);
}

}  // namespace
}  // namespace olvex::testing
