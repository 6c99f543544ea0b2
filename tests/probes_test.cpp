/*
 * Tests the completion support for probe texts. It covers finding a completion request at a
 * cursor, collecting probe and field names from analyzed documents, and building capped, ranked
 * completion lists. It also checks the compiled-in tracepoint list and reads kernel targets and
 * tracepoint fields from a fake tracing tree built under a temporary directory. In annotated
 * sources, '^' marks the cursor and '[[...]]' the expected range. Candidate lists, made by hand or
 * by the loaders, feed target_completions and field_completions, whose order, deduplication,
 * prefix filtering and two-hundred-item cap are checked.
 */
#include "lsp/probes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "annotated.hpp"
#include "lsp/tracepoint_catalog.hpp"

namespace olvex::lsp::probes {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;

// Builds a snapshot from the annotated source and asks for the request at its '^' cursor. The
// result is empty when the cursor sits in no probe target and no field.
std::optional<CompletionRequest> request_at(const testing::Annotated& a) {
    return completion_request(*snapshot_of(a), cursor_of(a));
}

// --- request recognition ---------------------------------------------------------------

struct TargetCase {
    const char* source;  // "[[...]]" is the expected range
    const char* provider;
    const char* prefix;
};

// Runs once per TargetCase; each source holds both a cursor and a bracketed range.
class TargetRequest : public ::testing::TestWithParam<TargetCase> {};

// The prefix runs from the range start to the cursor, while the range may run on to the end of the
// word. For 'kprobe:vfs_^r', the prefix is 'vfs_' and the range covers 'vfs_r'.
TEST_P(TargetRequest, GivesProviderPrefixAndRange) {
    testing::Annotated a(GetParam().source);
    auto r = request_at(a);
    // ASSERT ends the case before target() is dereferenced when no target request was found.
    ASSERT_TRUE(r && r->target()) << a.code();
    EXPECT_EQ(r->target()->provider, GetParam().provider);
    EXPECT_EQ(r->target()->prefix, GetParam().prefix);
    EXPECT_EQ(r->target()->range, range_of(a));
}

// The cases cover a plain prefix, a path holding '/' and ':', and a probe list split by ',' where
// only the text after the last comma counts. They also cover a probe on a later indented line, an
// empty prefix, and the usdt characters '*', '?' and '+'.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetRequest,
    ::testing::Values(TargetCase{"kprobe:[[vfs_r^]]", "kprobe", "vfs_r"},
                      // The range runs on over the rest of the word, the prefix stops at the cursor.
                      TargetCase{"kprobe:[[vfs_^r]] { }", "kprobe", "vfs_"},
                      TargetCase{"tracepoint:[[syscalls:sys_enter_op^]]", "tracepoint", "syscalls:sys_enter_op"},
                      TargetCase{"uprobe:[[/bin/sh:read^]]", "uprobe", "/bin/sh:read"},
                      TargetCase{"kprobe:a,kprobe:[[b^]]", "kprobe", "b"},
                      TargetCase{"BEGIN { }\n  hardware:[[cache-m^]]", "hardware", "cache-m"},
                      TargetCase{"kprobe:[[^]]", "kprobe", ""},
                      TargetCase{"usdt:[[/usr/lib/libc.so:*:probe?^+1]]", "usdt", "/usr/lib/libc.so:*:probe?"},
                      // No tree test: text inside a comment counts as well.
                      TargetCase{"/* a comment\nkprobe:[[vf^]] */", "kprobe", "vf"},
                      // 'args.' outside an action block fails the field test and falls through.
                      TargetCase{"kprobe:[[args.x^]]", "kprobe", "args.x"}));

// Each source must give no request: white space after the colon, a word not taken as a provider
// ('kprobes', 'k', 'BEGIN'), a word with no colon, a cursor in a block with no field, 'args' glued
// to a longer word, split from '.' or written with '->', and an empty text.
TEST(CompletionRequest, NoRequest) {
    for (const char* source : {
             "kprobe: vfs^",
             "kprobe:\xC2\xA0vfs^",  // no-break space counts as white space
             "kprobes:x^",
             "k:vfs_read^",
             "BEGIN^",
             "BEGIN:x^",
             "kprobe:a { ^ }",
             "kprobe:a { xargs.f^ }",
             "kprobe:a { args .f^ }",
             "kprobe:a { args->f^ }",
             "^",
         }) {
        testing::Annotated a(source);
        EXPECT_EQ(request_at(a), std::nullopt) << source;
    }
}

// Inside an action block, 'args.' starts a field request. Its probes text is the probe list before
// the block, line breaks and indent kept, with any predicate such as '/pid/' left out.
TEST(CompletionRequest, FieldInsideActionBlock) {
    struct Case {
        const char* source;
        const char* probes;
        const char* prefix;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"tracepoint:sched:sched_switch { args.[[^]] }", "tracepoint:sched:sched_switch", ""},
             {"tracepoint:sched:sched_switch { print(args.[[co^mm]]); }", "tracepoint:sched:sched_switch", "co"},
             {"kprobe:a,\n  kprobe:b /pid/ {\n  if (1) { $x = args.[[f^]] }\n}", "kprobe:a,\n  kprobe:b", "f"},
             // The field test comes first, also where the line holds a provider and a colon.
             {"kprobe:a { args.[[x^]] } kprobe:b", "kprobe:a", "x"},
         }) {
        testing::Annotated a(c.source);
        auto r = request_at(a);
        // The range starts right after 'args.' and covers the whole field word: for 'co^mm' the
        // prefix is 'co' while the range spans 'comm'.
        ASSERT_TRUE(r && r->field()) << c.source;
        EXPECT_EQ(r->field()->probes, c.probes);
        EXPECT_EQ(r->field()->prefix, c.prefix);
        EXPECT_EQ(r->field()->range, range_of(a)) << c.source;
    }
}

// The position {7, 40} lies beyond the one-line text, yet the request acts as if the cursor stood
// at the text's end, after 'vfs'.
TEST(CompletionRequest, PositionBeyondTheTextIsClampedToItsEnd) {
    testing::Annotated a("kprobe:vfs^");
    auto r = completion_request(*snapshot_of(a), {7, 40});
    ASSERT_TRUE(r && r->target());
    EXPECT_EQ(r->target()->prefix, "vfs");
}

// The snapshot is built by hand with no syntax tree. Field requests need the tree, so none is
// found, while target text is still found from the raw line.
TEST(CompletionRequest, WithoutTreeOnlyTargets) {
    auto tree_less = [](std::string text) {
        text::LineIndex index(text);
        // Only the line index, the number 1 and the shared text are given; the other members stay
        // empty or null.
        return DocumentSnapshot{std::move(index), 1, std::make_shared<const std::string>(text), std::nullopt, nullptr,
                                nullptr,          {}};
    };
    DocumentSnapshot field = tree_less("kprobe:a { args.x");
    // {0, 17} is the end of the 17-character line 'kprobe:a { args.x'.
    EXPECT_EQ(completion_request(field, {0, 17}), std::nullopt);
    DocumentSnapshot target = tree_less("kprobe:a { kprobe:vf");
    // {0, 20} is the end of 'kprobe:a { kprobe:vf'. With no tree no block is known, so the text
    // inside the braces still reads as a target.
    auto r = completion_request(target, {0, 20});
    ASSERT_TRUE(r && r->target());
    EXPECT_EQ(r->target()->prefix, "vf");

    // Metadata taken from the tree-less snapshot stays empty on both its target and field sides.
    WorkspaceMetadata metadata;
    metadata.add_snapshot(field);
    EXPECT_THAT(metadata.targets, IsEmpty());
    EXPECT_THAT(metadata.fields, IsEmpty());
}

// --- workspace metadata ------------------------------------------------------------------

TEST(WorkspaceMetadata, CollectsProbesAndObservedFields) {
    // Only the snapshot, the first member of the returned pair, is used.
    auto snapshot = DocumentSnapshot::analyze(
                        "BEGIN { @n = args.ignored; }\n"
                        "kprobe:a, kprobe:b { @x = args.x; }\n"
                        "tracepoint:sched:sched_switch /args.prev_pid/ {\n"
                        "  print(args->prev_comm);\n"
                        "  if (1) { $y = args.next_pid; }\n"
                        "}\n"
                        "END { }\n",
                        1)
                        .first;
    WorkspaceMetadata m;
    // Each probe text holding a ':' becomes a target; a comma list gives one target per probe, in
    // source order.
    m.add_snapshot(*snapshot);
    std::vector<std::string> labels;
    for (const auto& t : m.targets) {
        EXPECT_EQ(t.detail, "workspace probe");
        EXPECT_EQ(t.source, TargetSource::Local);
        labels.push_back(t.label);
    }
    EXPECT_THAT(labels, ElementsAre("kprobe:a", "kprobe:b", "tracepoint:sched:sched_switch"));

    // Collects the field names recorded for one probe. It checks that each entry names that probe
    // and carries the 'observed in workspace' detail. at() throws if the probe has no entry.
    auto names = [&](const std::string& probe) {
        std::vector<std::string> out;
        for (const auto& f : m.fields.at(probe)) {
            EXPECT_EQ(f.probe, probe);
            EXPECT_EQ(f.detail, f.name + " (observed in workspace)");
            out.push_back(f.name);
        }
        return out;
    };
    // Both probes of the shared block 'kprobe:a, kprobe:b' get their own copy of the block's
    // field.
    EXPECT_THAT(names("kprobe:a"), ElementsAre("x"));
    EXPECT_THAT(names("kprobe:b"), ElementsAre("x"));
    // The predicate lies in the action block too, so its field counts.
    EXPECT_THAT(names("tracepoint:sched:sched_switch"), ElementsAre("prev_pid", "prev_comm", "next_pid"));
    // BEGIN gives no target (no ':'), yet its block's fields are recorded under it.
    EXPECT_THAT(names("BEGIN"), ElementsAre("ignored"));
    // Four keys: the two kprobes, the tracepoint and BEGIN. END's empty block adds no key.
    EXPECT_EQ(m.fields.size(), 4u);
}

// Half-typed sources must leave no empty field name and no label holding a space, line break or
// brace. IsSubsetOf lets entries be dropped, so the listed labels are allowed, not required.
TEST(WorkspaceMetadata, RecordsNoBlankOrMultiWordTexts) {
    struct Case {
        const char* source;
        std::vector<std::string> targets;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"tracepoint:sched:sched_switch { args. }", {"tracepoint:sched:sched_switch"}},
             {"kprobe: { }", {}},
             {"uprobe:zzz_target { }\nuprobe:zz", {"uprobe:zzz_target"}},
         }) {
        WorkspaceMetadata m;
        m.add_snapshot(*DocumentSnapshot::analyze(c.source, 1).first);
        std::vector<std::string> labels;
        for (const auto& t : m.targets) labels.push_back(t.label);
        EXPECT_THAT(labels, IsSubsetOf(c.targets)) << c.source;
        for (const auto& [probe, fields] : m.fields)
            for (const auto& f : fields) EXPECT_FALSE(f.name.empty()) << c.source;
        for (const auto& label : labels) EXPECT_EQ(label.find_first_of(" \n{"), std::string::npos) << c.source;
    }
}

// --- item building -------------------------------------------------------------------------

const protocol::Range RANGE{{2, 7}, {2, 12}};

// Keeps list order, so ElementsAre on the result checks the item order too.
std::vector<std::string> labels_of(const protocol::CompletionList& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.label);
    return out;
}

// With provider 'interval' and prefix 's', only 's:1' matches. An empty prefix lists all three
// interval rows sorted by label. 'hardware' has ten static rows.
TEST(TargetCompletions, StaticIntervalRows) {
    EXPECT_THAT(labels_of(target_completions("interval", "s", RANGE, static_candidates())), ElementsAre("s:1"));
    EXPECT_THAT(labels_of(target_completions("interval", "", RANGE, static_candidates())),
                ElementsAre("ms:100", "s:1", "us:100"));
    EXPECT_EQ(target_completions("hardware", "", RANGE, static_candidates()).items.size(), 10u);
}

// Candidates of other providers are dropped, and a repeated target keeps the first entry seen,
// here the Local one with its detail. The rest are ordered by source first, then by target text.
TEST(TargetCompletions, FirstCandidateWinsThenSortedBySourceAndTarget) {
    std::vector<TargetCandidate> candidates{
        {"tracepoint:sched:sched_switch", "workspace probe", TargetSource::Local},
        {"tracepoint:a:early", "kernel tracepoint", TargetSource::Kernel},
        {"kprobe:sched:x", "kernel function", TargetSource::Kernel},  // other provider
        {"tracepoint:sched:sched_switch", "kernel tracepoint", TargetSource::Kernel},
    };
    // Whatever the catalog returns for this prefix must duplicate sched_switch, since the list
    // still ends with two items.
    for (auto& c : portable_candidates("sched:sched_swi")) candidates.push_back(c);
    auto list = target_completions("tracepoint", "", RANGE, candidates);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_FALSE(list.is_incomplete);

    // Label, filter text and inserted text drop the 'tracepoint:' provider part. The sort text is
    // the zero-padded six-digit position in the final order.
    protocol::CompletionItem first;
    first.label = "sched:sched_switch";
    first.kind = protocol::CompletionItemKind::Event;
    first.detail = "workspace probe";
    first.sort_text = "000000";
    first.filter_text = "sched:sched_switch";
    first.text_edit = protocol::TextEdit{RANGE, "sched:sched_switch"};
    EXPECT_EQ(list.items[0], first);
    EXPECT_EQ(list.items[1].label, "a:early");  // source 1 after source 0, though 'a' < 's'
    EXPECT_EQ(list.items[1].sort_text, "000001");
}

// Candidates are pushed in descending order (f1199 or f1200 down to f1000), so a cut taken before
// sorting would keep the wrong end.
TEST(TargetCompletions, CapsAtTwoHundred) {
    for (size_t count : {200u, 201u}) {
        std::vector<TargetCandidate> candidates;
        for (size_t i = count; i-- > 0;)
            candidates.push_back({"kprobe:f" + std::to_string(1000 + i), "kernel function", TargetSource::Kernel});
        auto list = target_completions("kprobe", "f", RANGE, candidates);
        // Both counts give 200 items; is_incomplete is set only when a candidate was actually cut.
        EXPECT_EQ(list.items.size(), MAX_PROBE_ITEMS);
        EXPECT_EQ(list.is_incomplete, count > MAX_PROBE_ITEMS);
        EXPECT_EQ(list.items.front().label, "f1000");  // sorted before the cut
        // The last kept item has position 199, written '000199'.
        EXPECT_EQ(list.items.back().sort_text, "000199");
    }
    // No candidates give an empty list marked complete.
    auto empty = target_completions("kprobe", "", RANGE, {});
    EXPECT_THAT(empty.items, IsEmpty());
    EXPECT_FALSE(empty.is_incomplete);
}

// Splitting the candidates into a before list, a pre-sorted middle and an after list must give the
// same items and completeness as one list in that order. This must hold for duplicates across
// parts, other providers, prefixes matching nothing, and the cap, which the 250 extra functions
// pass for 'kprobe' with an empty prefix.
TEST(TargetCompletions, ASortedMiddleListGivesWhatTheWholeListGives) {
    const std::vector<TargetCandidate> before{
        {"kprobe:a", "workspace probe", TargetSource::Local},
        {"kprobe:vfs_read", "workspace probe", TargetSource::Local},
        {"kprobe:a", "workspace probe", TargetSource::Local},
    };
    std::vector<TargetCandidate> middle{
        {"kprobe:vfs_write", "kernel function", TargetSource::Kernel},
        {"kprobe:vfs_read", "kernel function", TargetSource::Kernel},
        {"tracepoint:sched:sched_switch", "kernel tracepoint", TargetSource::Kernel},
        {"kprobe:b", "kernel function", TargetSource::Kernel},
        {"kprobe:b", "kernel function", TargetSource::Kernel},
    };
    // Adds f_999 down to f_750. The prefix 'f_8' matches a hundred of them.
    for (int i = 0; i < 250; ++i)
        middle.push_back({"kprobe:f_" + std::to_string(999 - i), "kernel function", TargetSource::Kernel});
    const std::vector<TargetCandidate> after{
        {"kprobe:vfs_write", "portable", TargetSource::Portable},
        {"tracepoint:sched:sched_switch", "portable", TargetSource::Portable},
        {"tracepoint:sched:sched_wakeup", "portable", TargetSource::Portable},
        {"kprobe:zz", "static", TargetSource::Local},
        {"kprobe:a", "static", TargetSource::Local},
    };
    std::vector<TargetCandidate> whole = before;
    whole.insert(whole.end(), middle.begin(), middle.end());
    whole.insert(whole.end(), after.begin(), after.end());
    // Only the middle list is pre-sorted; before and after stay plain vectors.
    const SortedTargets sorted(middle);
    for (auto [provider, prefix] :
         std::initializer_list<std::pair<const char*, const char*>>{{"kprobe", ""},
                                                                    {"kprobe", "vfs"},
                                                                    {"kprobe", "f_8"},
                                                                    {"kprobe", "zz"},
                                                                    {"tracepoint", ""},
                                                                    {"tracepoint", "sched:sched_s"},
                                                                    {"hardware", ""},
                                                                    {"kprobe", "nothing"}}) {
        // Reference result from the whole list in one piece.
        auto expected = target_completions(provider, prefix, RANGE, whole);
        auto list = target_completions(provider, prefix, RANGE, before, sorted, after);
        EXPECT_EQ(list.is_incomplete, expected.is_incomplete) << provider << ":" << prefix;
        EXPECT_EQ(list.items, expected.items) << provider << ":" << prefix;
    }
}

// Field candidates are deduplicated by name alone, whatever the probe. 'pid' keeps its first
// entry, from kprobe:a, and items are filtered by prefix and sorted by name.
TEST(FieldCompletions, FirstNameWinsSortedByName) {
    std::vector<FieldCandidate> candidates{
        {"kprobe:a", "pid (observed in workspace)", "pid"},
        {"tracepoint:sched:sched_switch", "pid_t prev_pid", "prev_pid"},
        {"tracepoint:sched:sched_switch", "pid_t pid", "pid"},
        {"tracepoint:sched:sched_switch", "char comm[16]", "comm"},
    };
    auto list = field_completions("p", RANGE, candidates);
    ASSERT_THAT(labels_of(list), ElementsAre("pid", "prev_pid"));
    protocol::CompletionItem pid;
    pid.label = "pid";
    pid.kind = protocol::CompletionItemKind::Field;
    pid.detail = "pid (observed in workspace)";
    // The documentation names the probe of the entry that was kept.
    pid.documentation = protocol::Documentation{protocol::Documentation::Kind::PlainString, "Probe: `kprobe:a`"};
    pid.sort_text = "000000";
    pid.text_edit = protocol::TextEdit{RANGE, "pid"};
    EXPECT_EQ(list.items[0], pid);
    EXPECT_THAT(labels_of(field_completions("", RANGE, candidates)), ElementsAre("comm", "pid", "prev_pid"));

    // 201 distinct fields exceed the cap and set is_incomplete; after pop_back, 200 fit exactly.
    std::vector<FieldCandidate> many;
    for (int i = 0; i < 201; ++i) many.push_back({"p", "d", "f" + std::to_string(i)});
    EXPECT_TRUE(field_completions("", RANGE, many).is_incomplete);
    many.pop_back();
    EXPECT_FALSE(field_completions("", RANGE, many).is_incomplete);
}

// --- compiled-in tracepoint list ---------------------------------------------------------

TEST(TracepointCatalog, ListFormat) {
    // The catalog text must end in '\n', hold no '\r' and open with three '#' header lines. The
    // remaining lines must equal targets(), in order.
    std::string_view text = tracepoint_catalog::TRACEPOINT_CATALOG;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    std::vector<std::string_view> lines;
    // Each pass takes the text up to the next '\n'. Since the text ends in '\n', the last find
    // lands on it and 'at' reaches the text size.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_GT(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].substr(0, 1), "#");
    std::vector<std::string_view> entries(lines.begin() + 3, lines.end());
    EXPECT_EQ(entries, tracepoint_catalog::targets());

    // An entry is 'category:event' made of letters, digits and '_'; the category may also hold
    // '-'.
    const std::regex entry("[A-Za-z0-9_-]+:[A-Za-z0-9_]+");
    for (std::string_view e : entries) EXPECT_TRUE(std::regex_match(e.begin(), e.end(), entry)) << e;
    // adjacent_find with '>=' finds the first pair that is not strictly ascending; finding none
    // means sorted with no duplicates.
    EXPECT_TRUE(std::adjacent_find(entries.begin(), entries.end(),
                                   [](std::string_view a, std::string_view b) { return a >= b; }) == entries.end())
        << "entries must be unique and ascending";

    std::set<std::string_view> all(entries.begin(), entries.end());
    for (const char* real :
         {"sched:sched_switch", "sched:sched_process_exec", "syscalls:sys_enter_openat", "syscalls:sys_exit_openat",
          "raw_syscalls:sys_enter", "block:block_rq_issue", "sunrpc:rpc_task_begin" /* a name built with ## */})
        EXPECT_TRUE(all.count(real)) << real;
    // The stub behind unimplemented system-call numbers has no tracepoint.
    EXPECT_FALSE(all.count("syscalls:sys_enter_ni_syscall"));
    // Every syscall entry event needs its exit twin. substr(19) drops the 19-character
    // 'syscalls:sys_enter_', so 'syscalls:sys_enter_openat' checks 'syscalls:sys_exit_openat'.
    for (std::string_view e : entries)
        if (e.starts_with("syscalls:sys_enter_")) {
            EXPECT_TRUE(all.count("syscalls:sys_exit_" + std::string(e.substr(19)))) << e;
        }
}

// Portable candidates carry the 'tracepoint:' provider in their label and the catalog detail, and
// all match the given prefix. An empty prefix returns one candidate per catalog entry.
TEST(TracepointCatalog, PortableCandidates) {
    auto found = portable_candidates("sched:sched_swi");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], (TargetCandidate{"tracepoint:sched:sched_switch", "portable tracepoint catalog",
                                         TargetSource::Portable}));
    for (const auto& c : found) EXPECT_TRUE(c.label.starts_with("tracepoint:sched:sched_swi"));
    EXPECT_EQ(portable_candidates("").size(), tracepoint_catalog::targets().size());
    // The 27 static rows include the three interval and ten hardware rows checked above.
    EXPECT_EQ(static_candidates().size(), 27u);
}

// --- kernel tracing readers over a fake tree ---------------------------------------------

constexpr const char* SCHED_SWITCH_FORMAT =
    "name: sched_switch\n"
    "ID: 316\n"
    "format:\n"
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n"
    "\n"
    "\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
    "\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"
    "\n"
    "print fmt: \"prev_comm=%s prev_pid=%d\", REC->prev_comm, REC->prev_pid\n";

// Each test gets its own empty root under the temp directory, named by process id and test name so
// runs and tests don't share files. TearDown deletes it.
class FakeTracing : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("olvex_probes_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run of the same name before the root is created.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes a file below the root, creating its parent directories first. Binary mode keeps '\r'
    // and odd bytes exactly as given.
    void write(const fs::path& rel, std::string_view contents) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << contents;
    }
    std::vector<std::string> labels(const std::vector<TargetCandidate>& targets) {
        std::vector<std::string> out;
        for (const auto& t : targets) out.push_back(t.label);
        std::sort(out.begin(), out.end());  // listing order is the file system's
        return out;
    }

    fs::path root_;
};

// With no tracing tree under the root, no event root is found and both loaders return nothing.
TEST_F(FakeTracing, NoTracingFileSystem) {
    EXPECT_EQ(event_root(root_), std::nullopt);
    EXPECT_THAT(load_kernel_targets(root_), IsEmpty());
    EXPECT_THAT(load_kernel_fields({"tracepoint:sched:sched_switch"}, root_), IsEmpty());
}

// Once both exist, sys/kernel/tracing/events wins over the debug path. A regular file is never
// chosen, since it cannot be listed.
TEST_F(FakeTracing, EventRootIsTheFirstListableCandidate) {
    fs::create_directories(root_ / "sys/kernel/debug/tracing/events");
    EXPECT_EQ(event_root(root_), root_ / "sys/kernel/debug/tracing/events");
    fs::create_directories(root_ / "sys/kernel/tracing/events");
    EXPECT_EQ(event_root(root_), root_ / "sys/kernel/tracing/events");
    write("sys/kernel/events", "a regular file cannot be listed");
    EXPECT_EQ(event_root(root_), root_ / "sys/kernel/tracing/events");
}

// The tree holds files beside categories and events, an event with no format file, a format path
// that is a directory, a category name with an invalid byte, and symlinked category and event
// directories.
TEST_F(FakeTracing, KernelTargets) {
    const std::string ev = "sys/kernel/tracing/events/";
    write(ev + "sched/sched_switch/format", SCHED_SWITCH_FORMAT);
    write(ev + "sched/sched_wakeup/format", "");
    write(ev + "sched/enable", "0\n");                         // a file beside the events
    fs::create_directories(root_ / (ev + "sched/no_format"));  // an event without a format file
    fs::create_directories(root_ / (ev + "sched/format_is_dir/format"));
    write(ev + "enable", "0\n");  // a file beside the categories
    write(ev + "bad\xFFname/ev/format", "");
    fs::create_directory_symlink(root_ / (ev + "sched"), root_ / (ev + "linked_category"));
    fs::create_directory_symlink(root_ / (ev + "sched/sched_switch"), root_ / (ev + "sched/linked_event"));
    // The function list mixes blank lines, a bracketed module suffix, a '\r', a white-space-only
    // line and a last line with no newline.
    write("sys/kernel/tracing/available_filter_functions",
          "vfs_read\n\n  vfs_write [ext4]\r\n\t \nlast_without_newline");

    // Only events with a regular format file become targets: sched_wakeup counts with an empty
    // file, while no_format and format_is_dir do not. A symlinked event is listed, but the
    // symlinked category is not. Function lines are trimmed and lose their module suffix.
    auto targets = load_kernel_targets(root_);
    // The category with an invalid byte still gives a target, but the label holds other bytes in
    // place of that byte.
    EXPECT_THAT(labels(targets), ElementsAre("kprobe:last_without_newline", "kprobe:vfs_read", "kprobe:vfs_write",
                                             "tracepoint:bad\xEF\xBF\xBDname:ev", "tracepoint:sched:linked_event",
                                             "tracepoint:sched:sched_switch", "tracepoint:sched:sched_wakeup"));
    // Tracepoints first, then functions in line order.
    EXPECT_TRUE(targets[0].label.starts_with("tracepoint:"));
    // The four tracepoints come first, so the first function sits at index 4 and the last at 6.
    EXPECT_EQ(targets[4].label, "kprobe:vfs_read");
    EXPECT_EQ(targets[6].label, "kprobe:last_without_newline");
    for (const auto& t : targets) {
        EXPECT_EQ(t.source, TargetSource::Kernel);
        EXPECT_EQ(t.detail, t.label.starts_with("kprobe:") ? "kernel function" : "kernel tracepoint");
    }
}

// The list at sys/kernel/tracing comes first. The debug path is used when that file is missing,
// not valid UTF-8, or a directory. With neither, no kprobe targets remain.
TEST_F(FakeTracing, FunctionListFallsBackToTheDebugPath) {
    write("sys/kernel/debug/tracing/available_filter_functions", "from_debug\n");
    EXPECT_THAT(labels(load_kprobe_targets(root_)), ElementsAre("kprobe:from_debug"));
    write("sys/kernel/tracing/available_filter_functions", "not utf-8 \xC3\n");
    EXPECT_THAT(labels(load_kprobe_targets(root_)), ElementsAre("kprobe:from_debug"));
    fs::remove(root_ / "sys/kernel/tracing/available_filter_functions");
    fs::create_directories(root_ / "sys/kernel/tracing/available_filter_functions");  // unreadable
    EXPECT_THAT(labels(load_kprobe_targets(root_)), ElementsAre("kprobe:from_debug"));
    fs::remove(root_ / "sys/kernel/debug/tracing/available_filter_functions");
    EXPECT_THAT(load_kprobe_targets(root_), IsEmpty());
    // Tracepoints are still read without any function list.
    write("sys/kernel/tracing/events/sched/sched_switch/format", "");
    // Tracepoints are listed even when no function list exists at all.
    EXPECT_THAT(labels(load_kernel_targets(root_)), ElementsAre("tracepoint:sched:sched_switch"));
}

// A FIFO has no writer here: a blocking open would wait forever and wedge every later load.
TEST_F(FakeTracing, FifosAreSkippedWithoutBlocking) {
    const std::string ev = "sys/kernel/tracing/events/";
    write("sys/kernel/debug/tracing/available_filter_functions", "from_debug\n");
    fs::create_directories(root_ / "sys/kernel/tracing");
    // A FIFO stands where the primary function list should be; the loader must skip it and use the
    // debug file.
    ASSERT_EQ(::mkfifo((root_ / "sys/kernel/tracing/available_filter_functions").c_str(), 0600), 0);
    fs::create_directories(root_ / (ev + "sched/fifo_event"));
    // A FIFO as an event's format file keeps that event out of both targets and fields.
    ASSERT_EQ(::mkfifo((root_ / (ev + "sched/fifo_event/format")).c_str(), 0600), 0);
    write(ev + "sched/sched_switch/format", SCHED_SWITCH_FORMAT);

    EXPECT_THAT(labels(load_kernel_targets(root_)), ElementsAre("kprobe:from_debug", "tracepoint:sched:sched_switch"));
    auto fields = load_kernel_fields({"tracepoint:sched:fifo_event", "tracepoint:sched:sched_switch"}, root_);
    EXPECT_EQ(fields.count("tracepoint:sched:fifo_event"), 0u);
    EXPECT_EQ(fields.count("tracepoint:sched:sched_switch"), 1u);
}

TEST_F(FakeTracing, FifosAreSkippedAndTheRestIsRead) {
    // Opening a FIFO for reading waits for a writer: a loader that did would never return.
    const std::string ev = "sys/kernel/tracing/events/";
    // Same shape as the test above with FIFOs open to all readers. Here the sched_switch fields
    // must also be read in full.
    write(ev + "sched/sched_switch/format", SCHED_SWITCH_FORMAT);
    fs::create_directories(root_ / (ev + "sched/sched_fifo"));
    ASSERT_EQ(::mkfifo((root_ / (ev + "sched/sched_fifo/format")).c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((root_ / "sys/kernel/tracing/available_filter_functions").c_str(), 0644), 0);
    write("sys/kernel/debug/tracing/available_filter_functions", "vfs_read\n");

    EXPECT_THAT(labels(load_kernel_targets(root_)), ElementsAre("kprobe:vfs_read", "tracepoint:sched:sched_switch"));
    auto fields = load_kernel_fields({"tracepoint:sched:sched_fifo", "tracepoint:sched:sched_switch"}, root_);
    EXPECT_EQ(fields.count("tracepoint:sched:sched_fifo"), 0u);
    EXPECT_FALSE(fields.at("tracepoint:sched:sched_switch").empty());
}

// Fields are read only for texts naming 'tracepoint:' after a provider name, with exactly one
// plain category and one plain event. Wildcards, '.', '..', '/', spaces, empty or extra parts and
// other providers are dropped. A repeated probe gives one key; an invalid-UTF-8 file and a
// directory format give none.
TEST_F(FakeTracing, KernelFields) {
    const std::string ev = "sys/kernel/tracing/events/";
    write(ev + "sched/sched_switch/format", SCHED_SWITCH_FORMAT);
    write(ev + "syscalls/sys_enter_openat/format",
          "\tfield:int __syscall_nr;\toffset:8;\tsize:4;\tsigned:1;\n"
          "\tfield:const char * filename;\toffset:24;\tsize:8;\tsigned:0;\n");
    write(ev + "syscalls/only_common/format", "\tfield:unsigned short common_type;\toffset:0;\n");
    write(ev + "syscalls/not_utf8/format", "\tfield:int x\xFF;\n");
    fs::create_directories(root_ / (ev + "syscalls/dir_format/format"));
    // Files a probe text must never reach.
    write("sys/kernel/tracing/secret/format", "\tfield:int leaked;\n");
    write("sys/kernel/tracing/events/format", "\tfield:int leaked;\n");

    std::vector<std::string> probes{
        "tracepoint:syscalls:sys_enter_openat",
        "rawtracepoint:sched:sched_switch",  // "tracepoint:" after other characters
        "tracepoint:syscalls:only_common",
        "tracepoint:syscalls:sys_enter_openat",  // twice: one entry
        "tracepoint:syscalls:sys_enter_*",
        "tracepoint:syscalls",
        "t:syscalls:sys_enter_openat",
        "kprobe:vfs_read",
        "tracepoint:syscalls:not_utf8",
        "tracepoint:syscalls:dir_format",
        "tracepoint:..:secret",
        "tracepoint:.:format",
        "tracepoint:..:..",
        "tracepoint:sched:../../secret",
        "tracepoint:sched:sched_switch:extra",
        "tracepoint:sched: sched_switch",
        "tracepoint:/sys:x",
        "tracepoint::sched_switch",
        "tracepoint:sched:",
    };
    // The test expects keys in ascending order, so the result is walked in key order.
    auto fields = load_kernel_fields(probes, root_);
    std::vector<std::string> keys;
    for (const auto& [k, v] : fields) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("rawtracepoint:sched:sched_switch", "tracepoint:syscalls:only_common",
                                  "tracepoint:syscalls:sys_enter_openat"));
    // A format holding only common_ fields still gives a key, with an empty field list.
    EXPECT_THAT(fields.at("tracepoint:syscalls:only_common"), IsEmpty());
    // The detail is the declaration without 'field:' and ';', and the name is its last word.
    // Fields keep file order and skip __syscall_nr nowhere: only common_ names are dropped.
    EXPECT_THAT(fields.at("tracepoint:syscalls:sys_enter_openat"),
                ElementsAre(FieldCandidate{"tracepoint:syscalls:sys_enter_openat", "int __syscall_nr", "__syscall_nr"},
                            FieldCandidate{"tracepoint:syscalls:sys_enter_openat", "const char * filename",
                                           "filename"}));
    // The raw form reads sched_switch's format file, giving its two non-common fields under the
    // raw probe text.
    ASSERT_EQ(fields.at("rawtracepoint:sched:sched_switch").size(), 2u);
    EXPECT_EQ(fields.at("rawtracepoint:sched:sched_switch")[0].probe, "rawtracepoint:sched:sched_switch");
}

// Each case line gets '\r\n' appended, so lines ending in a carriage return must parse like plain
// ones.
TEST(ParseTracepointFields, Declarations) {
    struct Case {
        const char* line;
        const char* name;  // nullptr: no field
        const char* detail;
    };
    // The name is the identifier before any trailing '[...]' suffixes; with type brackets like
    // 'char[]', it is the word after them. A '*' after the name is trimmed from the name but kept
    // in the detail. No field comes from lines not starting with 'field:' after white space, lines
    // with no ';', common_ names, or declarations lacking a name.
    for (const Case& c : std::initializer_list<Case>{
             {"\tfield:char comm[16];\toffset:8;\tsize:16;\tsigned:0;", "comm", "char comm[16]"},
             {"field:const char * filename;", "filename", "const char * filename"},
             {"  field:  struct x *ptr  ;  ", "ptr", "struct x *ptr"},
             {"field:u8 buf[2][4];", "buf", "u8 buf[2][4]"},
             // A dynamic array: the brackets belong to the type, the name follows them.
             {"\tfield:__data_loc char[] filename;\toffset:8;\tsize:4;\tsigned:0;", "filename",
              "__data_loc char[] filename"},
             {"field:char *name*;", "name", "char *name*"},
             {"field:unsigned short common_type;", nullptr, nullptr},
             {"field:int no_semicolon", nullptr, nullptr},
             {"field:[16];", nullptr, nullptr},
             {"name: sched_switch", nullptr, nullptr},
             {"print fmt: \"field:int x;\"", nullptr, nullptr},
             {"", nullptr, nullptr},
         }) {
        auto fields = parse_tracepoint_fields("tracepoint:a:b", std::string(c.line) + "\r\n");
        if (!c.name) {
            EXPECT_THAT(fields, IsEmpty()) << c.line;
            continue;
        }
        ASSERT_EQ(fields.size(), 1u) << c.line;
        EXPECT_EQ(fields[0].name, c.name) << c.line;
        EXPECT_EQ(fields[0].detail, c.detail) << c.line;
        EXPECT_EQ(fields[0].probe, "tracepoint:a:b");
    }
    // Over the whole sched_switch format, only prev_comm and prev_pid remain. The header lines,
    // common_ fields and print fmt line give nothing.
    std::vector<std::string> names;
    for (const auto& f : parse_tracepoint_fields("p", SCHED_SWITCH_FORMAT)) names.push_back(f.name);
    EXPECT_THAT(names, ElementsAre("prev_comm", "prev_pid"));
}

}  // namespace
}  // namespace olvex::lsp::probes
