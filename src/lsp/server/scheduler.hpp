#pragma once
// The order of the server's work, owned by the message loop: per document a generation and
// the analysis running for it (with the formattings of its text), one queue of workspace
// updates, and the one wait a request makes before it reads. Every answer reflects every
// message sent before it, and work that a newer message makes useless is stopped.
//
// Only the loop's thread calls it. Work goes to the pool through run(), which hands the work
// its ticket's stop flag; a ticket's flag is set when a newer generation, a close or a
// cancelled request supersedes it, and when the ticket goes, however its handler ends.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lsp/server/blocking.hpp"
#include "lsp/snapshot.hpp"

namespace olvex::lsp {

// What a request reads: its own document, or the scripts of that document's program.
enum class Reads { Document, Program };

class Scheduler {
public:
    // `pool` runs the work that blocks; tests give one they drive by hand.
    explicit Scheduler(asio::any_io_executor pool) : pool_(std::move(pool)) {}
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();

    // A change of a document that is being analysed.
    struct Change {
        int32_t version = 0;
        bool require_existing = false;
        // Its text may hold an import statement, so it may join other documents' programs.
        bool may_import = false;
        // Sent after the document's last lost change: storing it brings our text level with
        // the editor's again.
        bool after_lost_change = true;
    };

    // One piece of work: a document's analysis or formatting, or a workspace update.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();
        // Set once the work's outcome is no use any more.
        const std::atomic<bool>* stop() const { return stop_.get(); }
        bool stopped() const { return stop_->load(); }

    private:
        friend class Scheduler;
        enum class Kind { Analysis, Formatting, Update };
        Ticket(Scheduler& scheduler, Kind kind, std::string uri, uint64_t id);
        Scheduler* scheduler_;
        Kind kind_;
        std::string uri_;
        uint64_t id_;
        std::shared_ptr<std::atomic<bool>> stop_;
    };

    // --- documents
    // The change being analysed for `uri`, if any.
    const Change* pending(const std::string& uri) const;
    // A new generation of `uri`: stops its running analysis and its formattings (their
    // outcome would fit no text the editor holds), and runs `change` in their place.
    Ticket analyse(const std::string& uri, Change change);
    // Once the analysis has run: its change when it is still the document's newest, else
    // nothing (superseded or closed). Readers stop waiting for it from here on.
    std::optional<Change> finish(const Ticket& analysis);
    // A formatting of `uri`'s current text; the next generation stops it.
    Ticket format(const std::string& uri);
    // A change of `uri` was lost: what runs for it was sent before, so storing it does not
    // catch up, and formattings stop. True when an analysis runs.
    bool lose_change(const std::string& uri);
    // The document closed: its analysis stops and is forgotten.
    void close(const std::string& uri);

    // --- the workspace
    // Updates of the workspace index from disk run one after another in the order they were
    // queued; `turn` returns once every update queued before this one has ended.
    Ticket queue_update();
    asio::awaitable<void> turn(const Ticket& update);

    // --- requests
    // Of the documents given (being analysed, not the request's own), those whose change can
    // change the answer of a request that reads a program (asked on the loop's thread, with
    // the index as it stands then).
    using Joined = std::function<std::vector<std::string>(const std::vector<std::string>& others)>;
    // Returns once a request on `uri` that reads `reads` sees every message sent before it
    // that can change its answer: no analysis of `uri` runs; and for a program, the workspace
    // updates queued so far have ended, and of the analyses of other documents running now
    // none is left whose change may import (and so join any program) or that `joined` names.
    // `joined` is asked again whenever one of them ends, as the graph may have changed.
    asio::awaitable<void> ready(std::string uri, Reads reads, Joined joined);

    // --- the pool
    // Runs `fn(stop flag)` on the pool for `ticket`; see run_blocking.
    template <class F>
    auto run(const Ticket& ticket, F fn) {
        return run_blocking(pool_, [stop = ticket.stop_, fn = std::move(fn)]() mutable { return fn(stop.get()); });
    }
    // Runs `fn()` on the pool (work that nothing supersedes).
    template <class F>
    auto run(F fn) {
        return run_blocking(pool_, std::move(fn));
    }
    // Drops references to snapshots. Where the last ones hold much text they are dropped on
    // the pool: freeing the trees and indexes of big scripts takes long enough to delay the
    // next answer.
    // With `give_back` (a document closed) freed memory goes back to the system once enough
    // has been let go, so that neither one large document nor many small ones stay resident.
    void release(std::vector<SnapshotPtr> snapshots, bool give_back);
    void release(SnapshotPtr snapshot, bool give_back);

private:
    struct Analysis {
        uint64_t id;
        Change change;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    struct DocumentWork {
        std::optional<Analysis> analysis;
        std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> formattings;
    };

    void ended(const Ticket& ticket);
    // Returns at the next end of any work.
    asio::awaitable<void> next_end();
    bool runs(const std::string& uri, uint64_t id) const;

    asio::any_io_executor pool_;
    std::unordered_map<std::string, DocumentWork> documents_;
    std::set<uint64_t> updates_;  // queued, not ended
    uint64_t next_id_ = 0;
    uint64_t last_update_ = 0;
    // Cancelled whenever a piece of work ends: whoever waits looks again.
    std::optional<asio::steady_timer> end_;
    // Text bytes of documents let go since memory last went back to the system.
    size_t released_bytes_ = 0;
};

}  // namespace olvex::lsp
