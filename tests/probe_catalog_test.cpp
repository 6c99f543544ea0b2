/*
 * Tests ProbeCatalog, which serves kernel probe targets and per-probe fields from a shared
 * KernelMetadataCache and merges them with workspace metadata for completion. It then tests a
 * Backend's completion handler over its document, workspace and kernel stores. The fixture
 * replaces the kernel readers with counting fakes and runs coroutines on its own io_context, while
 * loads run on a two-thread pool. A gate can hold a load open so that tests can start concurrent
 * or cancelled requests while it is in progress.
 */
#include "lsp/server/probe_catalog.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "annotated.hpp"
#include "gate.hpp"
#include "lsp/server/backend.hpp"

namespace olvex::lsp {
namespace {

using olvex::testing::Gate;
using probes::FieldCandidate;
using probes::TargetCandidate;
using probes::TargetSource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class ProbeCatalogTest : public ::testing::Test {
protected:
    // Both fake loaders read the fixture's flags at call time, so a test may set gated_ or fail_
    // after catalog_ is built. The fields loader returns entries only for probes found in
    // kernel_fields_ and leaves the others out of its map.
    KernelLoaders loaders() {
        KernelLoaders l;
        l.targets = [this] {
            ++target_loads_;
            if (gated_) gate_.pass();
            if (fail_) throw std::runtime_error("tracefs went away");
            return kernel_targets_;
        };
        l.fields = [this](const std::vector<std::string>& probes) {
            {
                std::lock_guard lock(mutex_);
                // field_calls_ is guarded because the loader may run on a pool thread while the
                // test reads the list.
                field_calls_.push_back(probes);
            }
            if (gated_) gate_.pass();
            if (fail_) throw std::runtime_error("tracefs went away");
            std::map<std::string, std::vector<FieldCandidate>> out;
            for (const auto& p : probes)
                if (auto it = kernel_fields_.find(p); it != kernel_fields_.end()) out[p] = it->second;
            return out;
        };
        return l;
    }

    template <class T>
    std::future<T> spawn(asio::awaitable<T> a) {
        // The coroutine is spawned onto io_ with use_future, so it only makes progress while a
        // test runs or polls io_.
        return asio::co_spawn(io_, std::move(a), asio::use_future);
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        auto f = spawn(std::move(a));
        io_.restart();
        io_.run();
        // get rethrows any exception the coroutine ended with.
        return f.get();
    }
    // Runs what is ready on the loop (a finished run leaves the loop stopped until restarted).
    void poll() {
        io_.restart();
        io_.poll();
    }
    std::vector<std::vector<std::string>> field_calls() {
        std::lock_guard lock(mutex_);
        return field_calls_;
    }
    // A non-null targets pointer marks a finished load, even one that found nothing.
    bool targets_cached() { return cache_->lock()->targets != nullptr; }

    asio::io_context io_;
    asio::thread_pool pool_{2};
    std::shared_ptr<Store<KernelMetadataCache>> cache_ = std::make_shared<Store<KernelMetadataCache>>(
        "probe metadata cache poisoned");
    // In label order, the order in which the cache keeps them.
    std::vector<TargetCandidate> kernel_targets_{
        {"kprobe:vfs_read", "kernel function", TargetSource::Kernel},
        {"tracepoint:sched:sched_switch", "kernel tracepoint", TargetSource::Kernel},
    };
    // kprobe:a, which the tests ask for, has no entry here, so its fields come back empty.
    std::map<std::string, std::vector<FieldCandidate>> kernel_fields_{
        {"tracepoint:sched:sched_switch", {{"tracepoint:sched:sched_switch", "pid_t prev_pid", "prev_pid"}}},
        {"tracepoint:a:x", {{"tracepoint:a:x", "int x", "x"}}},
        {"tracepoint:a:y", {{"tracepoint:a:y", "int y", "y"}}},
    };
    std::atomic<int> target_loads_{0};
    std::mutex mutex_;
    std::vector<std::vector<std::string>> field_calls_;
    bool gated_ = false;
    bool fail_ = false;
    Gate gate_;
    // Declared last, so the cache, the pool and the state the loaders use already exist when it is
    // constructed.
    ProbeCatalog catalog_{cache_, pool_.get_executor(), loaders()};
};

TEST_F(ProbeCatalogTest, KernelTargetsAreLoadedOnceAndCached) {
    EXPECT_EQ(run(catalog_.kernel_targets())->candidates(), kernel_targets_);
    EXPECT_EQ(run(catalog_.kernel_targets())->candidates(), kernel_targets_);
    // The second call is served from the cache without calling the loader again.
    EXPECT_EQ(target_loads_, 1);
}

TEST_F(ProbeCatalogTest, EmptyAndFailedLoadsAreCachedToo) {
    // A throwing loader gives an empty list. That empty result is cached like a real one, so
    // neither loader is called a second time.
    fail_ = true;
    EXPECT_THAT(run(catalog_.kernel_targets())->candidates(), IsEmpty());
    EXPECT_THAT(run(catalog_.kernel_targets())->candidates(), IsEmpty());
    EXPECT_EQ(target_loads_, 1);
    EXPECT_THAT(run(catalog_.kernel_fields("tracepoint:a:x")), IsEmpty());
    EXPECT_THAT(run(catalog_.kernel_fields("tracepoint:a:x")), IsEmpty());
    EXPECT_EQ(field_calls().size(), 1u);
}

TEST_F(ProbeCatalogTest, ConcurrentRequestsShareOneLoad) {
    gated_ = true;
    auto first = spawn(catalog_.kernel_targets());
    auto second = spawn(catalog_.kernel_targets());
    // poll lets both coroutines start. await_entered(1) then confirms that a load has reached the
    // gate, and the final count of 1 shows the second request waited on that load instead of
    // starting another.
    poll();
    ASSERT_TRUE(gate_.await_entered(1));
    gate_.open();
    io_.restart();
    io_.run();
    EXPECT_EQ(first.get()->candidates(), kernel_targets_);
    EXPECT_EQ(second.get()->candidates(), kernel_targets_);
    EXPECT_EQ(target_loads_, 1);
}

TEST_F(ProbeCatalogTest, CancelledRequestStopsWaitingWhileTheLoadStillFillsTheCache) {
    gated_ = true;
    asio::cancellation_signal cancel;
    auto abandoned = asio::co_spawn(io_, catalog_.kernel_targets(),
                                    asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    poll();
    ASSERT_TRUE(gate_.await_entered(1));
    // Terminal cancellation ends the waiting coroutine with an error that its future rethrows as
    // std::system_error. The gated load keeps running and has not filled the cache yet.
    cancel.emit(asio::cancellation_type::terminal);
    poll();
    ASSERT_EQ(abandoned.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(abandoned.get(), std::system_error);
    EXPECT_FALSE(targets_cached());

    auto work = asio::make_work_guard(io_);  // the load's wake-up still arrives on the loop
    gate_.open();
    while (!targets_cached()) std::this_thread::yield();
    work.reset();
    // The later request finds the cached list, so the number of loads stays at 1.
    EXPECT_EQ(run(catalog_.kernel_targets())->candidates(), kernel_targets_);
    EXPECT_EQ(target_loads_, 1);
}

TEST_F(ProbeCatalogTest, KernelFieldsPerProbeWithSharedLoads) {
    // A probe without fields is cached empty and not asked for again.
    EXPECT_THAT(run(catalog_.kernel_fields(" kprobe:a, tracepoint:sched:sched_switch ,")),
                ElementsAre(FieldCandidate{"tracepoint:sched:sched_switch", "pid_t prev_pid", "prev_pid"}));
    // The probe list is split at commas, with blanks and empty items dropped, and both probes go
    // to the loader in one call in the order given.
    EXPECT_THAT(field_calls(), ElementsAre(ElementsAre("kprobe:a", "tracepoint:sched:sched_switch")));
    // The same probes in reverse order and without blanks are served wholly from the cache, so
    // there is still one call in all.
    EXPECT_THAT(run(catalog_.kernel_fields("tracepoint:sched:sched_switch,kprobe:a")), ::testing::SizeIs(1));
    EXPECT_EQ(field_calls().size(), 1u);

    // A request joins the load of a probe already being read and loads only the rest.
    gated_ = true;
    // first loads tracepoint:a:x. second needs x twice plus y, so it joins the load of x and
    // starts one of its own for y. That makes two loads at the gate and three calls in all.
    auto first = spawn(catalog_.kernel_fields("tracepoint:a:x"));
    auto second = spawn(catalog_.kernel_fields("tracepoint:a:x, tracepoint:a:y, tracepoint:a:x"));
    poll();
    ASSERT_TRUE(gate_.await_entered(2));
    gate_.open();
    io_.restart();
    io_.run();
    std::vector<std::string> names;
    for (const auto& f : second.get()) names.push_back(f.name);
    // Results follow the request's order, duplicates included.
    EXPECT_THAT(names, ElementsAre("x", "y", "x"));
    EXPECT_EQ(first.get().size(), 1u);
    auto calls = field_calls();
    ASSERT_EQ(calls.size(), 3u);
    // The two loads may run at once on the pool, so their order in field_calls_ is not fixed.
    EXPECT_THAT(std::vector(calls.begin() + 1, calls.end()),
                UnorderedElementsAre(ElementsAre("tracepoint:a:x"), ElementsAre("tracepoint:a:y")));
}

// Builds a Target completion request from a provider and the text typed after it, leaving the
// first member default.
probes::CompletionRequest target_request(std::string provider, std::string prefix) {
    return {probes::CompletionRequest::Target{{}, std::move(prefix), std::move(provider)}};
}

std::vector<std::string> labels(const protocol::CompletionList& list) {
    std::vector<std::string> out;
    for (const auto& i : list.items) out.push_back(i.label);
    return out;
}

TEST_F(ProbeCatalogTest, CompleteOrdersSourcesAndReadsTheKernelOnlyWhenTrusted) {
    probes::WorkspaceMetadata metadata;
    metadata.targets.push_back({"tracepoint:sched:sched_switch", "workspace probe", TargetSource::Local});
    // Untrusted, only the workspace metadata is searched, and labels drop the provider prefix:
    // tracepoint:sched:sched_switch is offered as sched:sched_switch.
    auto untrusted = run(catalog_.complete(target_request("tracepoint", "sched:sched_swi"), metadata, false));
    ASSERT_THAT(labels(untrusted), ElementsAre("sched:sched_switch"));
    EXPECT_EQ(untrusted.items[0].detail, "workspace probe");
    EXPECT_THAT(labels(run(catalog_.complete(target_request("kprobe", "vfs"), metadata, false))), IsEmpty());
    // Untrusted requests neither call the loader nor fill the cache.
    EXPECT_EQ(target_loads_, 0);
    EXPECT_FALSE(targets_cached());

    // The kernel's candidate wins over the tracepoint list's, the workspace's over both.
    auto trusted = run(catalog_.complete(target_request("tracepoint", "sched:sched_swi"), {}, true));
    ASSERT_THAT(labels(trusted), ElementsAre("sched:sched_switch"));
    EXPECT_EQ(trusted.items[0].detail, "kernel tracepoint");
    EXPECT_THAT(labels(run(catalog_.complete(target_request("kprobe", "vfs"), {}, true))), ElementsAre("vfs_read"));
    // "hardware:" still loads the kernel list (once); its items are the static rows.
    EXPECT_EQ(run(catalog_.complete(target_request("hardware", ""), {}, true)).items.size(), 10u);
    // The count stays at 1 across all three trusted requests, because the first load is reused.
    EXPECT_EQ(target_loads_, 1);

    probes::WorkspaceMetadata observed;
    observed.fields["kprobe:a"].push_back({"kprobe:a", "pid (observed in workspace)", "pid"});
    probes::CompletionRequest fields{
        probes::CompletionRequest::Field{{}, "", "kprobe:a,\n tracepoint:sched:sched_switch"}};
    // Untrusted field completion uses only observed fields, parses the multi-line probe list the
    // same way and makes no loader call. Trusted completion adds the kernel's prev_pid for
    // sched_switch after pid.
    EXPECT_THAT(labels(run(catalog_.complete(fields, observed, false))), ElementsAre("pid"));
    EXPECT_THAT(field_calls(), IsEmpty());
    EXPECT_THAT(labels(run(catalog_.complete(fields, observed, true))), ElementsAre("pid", "prev_pid"));
}

// --- the handler over a Backend's stores ------------------------------------------------

class CompletionHandler : public ProbeCatalogTest {
protected:
    protocol::CompletionList answer(const std::string& uri, protocol::Position p) {
        // Drives the Backend's completion coroutine on io_ with the document URI and the cursor
        // position.
        return run(backend_.completion({{uri}, p}));
    }
    protocol::Position open(const std::string& uri, std::string_view marked) {
        testing::Annotated a(marked);
        SnapshotPtr snapshot = snapshot_of(a);
        // The snapshot is stored as open, under the same URI, in both the documents store and the
        // workspace.
        backend_.documents->lock()->docs[uri] = snapshot;
        backend_.workspace->lock()->open[uri] = snapshot;
        return cursor_of(a);
    }
    // `importer` imports `script`, which the index holds from disk.
    void index(const std::string& importer, const std::string& script, std::string text) {
        auto w = backend_.workspace->lock();
        w->scanned = true;
        // The indexed text is analyzed with no version, like a file read from disk. imports and
        // importers record the link in both directions.
        w->files[script] = DocumentSnapshot::analyze(std::move(text), std::nullopt).first;
        w->imports[importer] = {script};
        w->importers[script] = {importer};
    }
    void trust(bool trusted) { backend_.state->lock()->trusted = trusted; }

    // The Backend owns the stores these helpers edit. Its kernel_cache is separate from the
    // fixture's cache_.
    Backend backend_{nullptr, pool_.get_executor()};
};

TEST_F(CompletionHandler, DocumentNotOpen) {
    index("file:///a.bt", "file:///lib.bt", "BEGIN { }");
    auto list = answer("file:///lib.bt", {0, 0});
    // A file known only from the index and never opened gets an empty list that is not marked
    // incomplete.
    EXPECT_FALSE(list.is_incomplete);
    EXPECT_THAT(list.items, IsEmpty());
}

TEST_F(CompletionHandler, IncompleteIndexMarksEveryAnswer) {
    // The cursor sits in a comment, so the list stays empty at every step. Only is_incomplete
    // changes, following scanned and truncated.
    auto p = open("file:///a.bt", "// a comm^ent");
    auto list = answer("file:///a.bt", p);  // never scanned
    EXPECT_TRUE(list.is_incomplete);
    EXPECT_THAT(list.items, IsEmpty());
    backend_.workspace->lock()->scanned = true;
    EXPECT_FALSE(answer("file:///a.bt", p).is_incomplete);
    backend_.workspace->lock()->truncated = true;
    EXPECT_TRUE(answer("file:///a.bt", p).is_incomplete);
}

TEST_F(CompletionHandler, ProgramScriptsGiveMapsMacrosAndProbes) {
    trust(false);
    index("file:///a.bt", "file:///lib.bt", "macro helper(x) { x }\nusdt:/bin/sh:sx { @shared = 1; }\n");
    auto p = open("file:///a.bt", "usdt:/bin/sh:self { @own = 1; }\nBEGIN { print(@^) }");
    // Maps from the open script and from lib.bt, which it imports, are both offered.
    EXPECT_THAT(labels(answer("file:///a.bt", p)), ElementsAre("@own", "@shared"));
    p = open("file:///a.bt", "BEGIN { he^ }");
    // The macro comes from the imported script, not the open one.
    EXPECT_THAT(labels(answer("file:///a.bt", p)), ElementsAre("helper"));

    // Probe items follow the general ones and number themselves from "000000" again.
    p = open("file:///a.bt", "usdt:/bin/sh:self { }\nBEGIN { usdt:/bin/sh:s^ }");
    auto list = answer("file:///a.bt", p);
    auto names = labels(list);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "sprintf");  // general: expression rows starting with "s"
    // Probe labels drop the usdt: prefix. self comes from the open script and sx from the imported
    // one.
    EXPECT_THAT(std::vector(names.end() - 2, names.end()), ElementsAre("/bin/sh:self", "/bin/sh:sx"));
    EXPECT_EQ(list.items.front().sort_text, "000000");
    EXPECT_EQ(list.items[list.items.size() - 2].sort_text, "000000");

    // Field items from the scripts' own uses of args (the one being typed among them), after
    // the general rows for the word "c".
    p = open("file:///a.bt", "tracepoint:a:b { @x = args.count; print(args.c^) }");
    list = answer("file:///a.bt", p);
    std::vector<std::string> fields;
    for (const auto& item : list.items)
        if (item.kind == protocol::CompletionItemKind::Field) fields.push_back(item.label);
    // args.c, the word being typed, is itself listed as a field and sorts before count, which ends
    // the list.
    EXPECT_THAT(fields, ElementsAre("c", "count"));
    EXPECT_EQ(list.items.back().label, "count");

    // Untrusted: the cache is never touched.
    auto cache = backend_.kernel_cache->lock();
    EXPECT_FALSE(cache->targets);
    EXPECT_TRUE(cache->fields.empty());
    EXPECT_FALSE(cache->targets_loading);
}

TEST_F(CompletionHandler, TrustedServesTheCachedKernelList) {
    // A list cached by an earlier load (here: one that found nothing but a single function)
    // is served as it is, without another read.
    backend_.kernel_cache->lock()->targets = std::make_shared<const probes::SortedTargets>(
        std::vector<TargetCandidate>{{"kprobe:vfs_read", "kernel function", TargetSource::Kernel}});
    // The probe being typed is a probe of the script too (source 0, first).
    auto p = open("file:///a.bt", "BEGIN { }\nkprobe:vf^");
    // vf, the script's own partial probe, comes first, followed by the cached kernel function. The
    // provider prefix is dropped from both.
    EXPECT_THAT(labels(answer("file:///a.bt", p)), ElementsAre("vf", "vfs_read"));
    backend_.kernel_cache->lock()->targets = std::make_shared<const probes::SortedTargets>();
    // An empty but non-null list counts as loaded, so nothing new is fetched and only vf remains.
    EXPECT_THAT(labels(answer("file:///a.bt", p)), ElementsAre("vf"));
    EXPECT_FALSE(backend_.kernel_cache->lock()->targets_loading);
}

}  // namespace
}  // namespace olvex::lsp
