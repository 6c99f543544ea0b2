#pragma once
// Work shared between a few threads of our own.

#include <functional>

namespace olvex::parallel {

// The CPUs the calling thread may run on (what taskset or a cpuset leaves it, not the
// machine's count); at least 1.
unsigned usable_cpus();

// Runs task(0) .. task(n - 1) and returns when all have ended: task 0 on the calling thread,
// the others on threads of their own. A task whose thread cannot be started runs on the
// calling thread after task 0, so the work is done either way. The first exception a task
// throws is rethrown once every task has ended.
void run(unsigned n, const std::function<void(unsigned)>& task);

}  // namespace olvex::parallel
