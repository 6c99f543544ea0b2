#include "lsp/server/scheduler.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <vector>

namespace olvex::lsp {

namespace {

// A snapshot of this much text takes milliseconds to free.
constexpr size_t LARGE_SNAPSHOT_BYTES = size_t{256} << 10;
// Text let go by closes after which freed memory goes back to the system: a snapshot costs 24
// to 45 times its text, so this is some tens of MiB kept for reuse at most.
constexpr size_t GIVE_BACK_BYTES = size_t{1} << 20;

}  // namespace

Scheduler::Ticket::Ticket(Scheduler& scheduler, Kind kind, std::string uri, uint64_t id)
    : scheduler_(&scheduler),
      kind_(kind),
      uri_(std::move(uri)),
      id_(id),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

Scheduler::Ticket::Ticket(Ticket&& other) noexcept
    : scheduler_(std::exchange(other.scheduler_, nullptr)),
      kind_(other.kind_),
      uri_(std::move(other.uri_)),
      id_(other.id_),
      stop_(other.stop_) {}

Scheduler::Ticket::~Ticket() {
    if (!scheduler_) return;
    stop_->store(true);
    scheduler_->ended(*this);
}

Scheduler::~Scheduler() {
    for (auto& [uri, work] : documents_) {
        if (work.analysis) work.analysis->stop->store(true);
        for (auto& [id, stop] : work.formattings) stop->store(true);
    }
}

void Scheduler::ended(const Ticket& ticket) {
    switch (ticket.kind_) {
    case Ticket::Kind::Analysis: {
        auto it = documents_.find(ticket.uri_);
        if (it == documents_.end()) break;
        if (it->second.analysis && it->second.analysis->id == ticket.id_) it->second.analysis.reset();
        if (!it->second.analysis && it->second.formattings.empty()) documents_.erase(it);
        break;
    }
    case Ticket::Kind::Formatting: {
        auto it = documents_.find(ticket.uri_);
        if (it == documents_.end()) break;
        it->second.formattings.erase(ticket.id_);
        if (!it->second.analysis && it->second.formattings.empty()) documents_.erase(it);
        break;
    }
    case Ticket::Kind::Update: updates_.erase(ticket.id_); break;
    }
    if (end_) end_->cancel();
}

asio::awaitable<void> Scheduler::next_end() {
    if (!end_) end_.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    asio::error_code ec;
    co_await end_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

bool Scheduler::runs(const std::string& uri, uint64_t id) const {
    auto it = documents_.find(uri);
    return it != documents_.end() && it->second.analysis && it->second.analysis->id == id;
}

const Scheduler::Change* Scheduler::pending(const std::string& uri) const {
    auto it = documents_.find(uri);
    return it != documents_.end() && it->second.analysis ? &it->second.analysis->change : nullptr;
}

Scheduler::Ticket Scheduler::analyse(const std::string& uri, Change change) {
    DocumentWork& work = documents_[uri];
    for (auto& [id, stop] : work.formattings) stop->store(true);
    Ticket ticket(*this, Ticket::Kind::Analysis, uri, ++next_id_);
    if (work.analysis) {
        // Whoever waits for the older one need not wait for its end.
        work.analysis->stop->store(true);
        if (end_) end_->cancel();
    }
    work.analysis = Analysis{ticket.id_, change, ticket.stop_};
    return ticket;
}

std::optional<Scheduler::Change> Scheduler::finish(const Ticket& analysis) {
    if (!runs(analysis.uri_, analysis.id_)) return std::nullopt;
    auto it = documents_.find(analysis.uri_);
    Change change = it->second.analysis->change;
    it->second.analysis.reset();
    if (end_) end_->cancel();
    return change;
}

Scheduler::Ticket Scheduler::format(const std::string& uri) {
    Ticket ticket(*this, Ticket::Kind::Formatting, uri, ++next_id_);
    documents_[uri].formattings.emplace(ticket.id_, ticket.stop_);
    return ticket;
}

bool Scheduler::lose_change(const std::string& uri) {
    auto it = documents_.find(uri);
    if (it == documents_.end()) return false;
    for (auto& [id, stop] : it->second.formattings) stop->store(true);
    if (!it->second.analysis) return false;
    it->second.analysis->change.after_lost_change = false;
    return true;
}

void Scheduler::close(const std::string& uri) {
    auto it = documents_.find(uri);
    if (it == documents_.end() || !it->second.analysis) return;
    it->second.analysis->stop->store(true);
    it->second.analysis.reset();
    if (it->second.formattings.empty()) documents_.erase(it);
    if (end_) end_->cancel();
}

Scheduler::Ticket Scheduler::queue_update() {
    Ticket ticket(*this, Ticket::Kind::Update, {}, ++next_id_);
    updates_.insert(ticket.id_);
    last_update_ = ticket.id_;
    return ticket;
}

asio::awaitable<void> Scheduler::turn(const Ticket& update) {
    while (!updates_.empty() && *updates_.begin() < update.id_) co_await next_end();
}

asio::awaitable<void> Scheduler::ready(std::string uri, Reads reads, Joined joined) {
    // What runs now was sent before the request; a newer generation of another document is a
    // change sent after it.
    std::vector<std::pair<std::string, uint64_t>> before;
    const uint64_t last = last_update_;
    if (reads == Reads::Program) {
        for (const auto& [other, work] : documents_)
            if (other != uri && work.analysis) before.emplace_back(other, work.analysis->id);
    }
    while (!updates_.empty() && *updates_.begin() <= last && reads == Reads::Program) co_await next_end();
    while (pending(uri)) co_await next_end();
    // Which of the others can change the program is known from the graph, which each one that
    // ends may change: so it is asked again after every end, until none of them is left.
    for (;;) {
        std::erase_if(before, [&](const auto& entry) { return !runs(entry.first, entry.second); });
        if (before.empty()) co_return;
        bool waits = false;
        std::vector<std::string> others;
        for (const auto& [other, id] : before) {
            if (documents_.at(other).analysis->change.may_import) waits = true;
            others.push_back(other);
        }
        if (!waits && (!joined || joined(others).empty())) co_return;
        co_await next_end();
    }
}

void Scheduler::release(SnapshotPtr snapshot, bool give_back) {
    std::vector<SnapshotPtr> one;
    one.push_back(std::move(snapshot));
    release(std::move(one), give_back);
}

void Scheduler::release(std::vector<SnapshotPtr> snapshots, bool give_back) {
    size_t bytes = 0;
    for (auto& snapshot : snapshots) {
        if (snapshot && snapshot.use_count() > 1) snapshot.reset();  // another holder frees it
        if (snapshot) bytes += snapshot->text->size();
    }
    std::erase(snapshots, nullptr);
    if (give_back) released_bytes_ += bytes;
    // A large document's peak need not stay with the server, nor many small ones'.
    const bool trim = give_back && (bytes >= LARGE_SNAPSHOT_BYTES || released_bytes_ >= GIVE_BACK_BYTES);
    if (trim) released_bytes_ = 0;
    if (bytes < LARGE_SNAPSHOT_BYTES) {
        snapshots.clear();
        if (!trim) return;
    }
    asio::post(pool_, [snapshots = std::move(snapshots), trim]() mutable {
        snapshots.clear();
#if defined(__GLIBC__)
        if (trim) malloc_trim(0);
#endif
    });
}

}  // namespace olvex::lsp
