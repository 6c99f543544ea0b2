#pragma once
// Work on one large text split between threads: how many pieces, and running them. Used where
// a single file's work dominates (a formatter run on one large script), so a few threads of
// our own are cheaper than waiting.

#include <cstddef>
#include <functional>

namespace olvex::parallel {

// The machine's threads, at most 4: more pieces gain little over the work that stays serial.
unsigned default_pieces();

// How work over a text is split.
struct Split {
    unsigned max_pieces = default_pieces();
    size_t min_piece_bytes = 64 * 1024;  // below this a thread costs more than it takes over
};

// The number of pieces for `bytes` of text: at least 1.
unsigned piece_count(size_t bytes, const Split& split);

// Runs task(0) .. task(n - 1) and returns when all have ended: task 0 on the calling thread,
// the others on threads of their own. A task whose thread cannot be started runs on the
// calling thread after task 0, so the work is done either way. The first exception a task
// throws is rethrown once every task has ended.
void run(unsigned n, const std::function<void(unsigned)>& task);

}  // namespace olvex::parallel
