#pragma once
// Kernel tracing metadata kept for the life of the server: the probe targets read once, and
// the fields of each probe looked up so far (an empty list: looked up, nothing found). Also
// the loads running now, so that requests share one read per item instead of each starting
// their own (a client that re-asks on every key would otherwise pile reads up on the pool).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lsp/probes.hpp"

namespace olvex::lsp {

// One kernel load in progress. Requests that wait for it register a wake-up; the load calls
// each once, after it has stored its result and removed this record from the cache.
struct PendingLoad {
    std::vector<std::function<void()>> wake;
};

struct KernelMetadataCache {
    // Absent until first loaded; shared by the requests, which only search it.
    std::shared_ptr<const probes::SortedTargets> targets;
    std::unordered_map<std::string, std::vector<probes::FieldCandidate>> fields;

    // Loads running now: the target list, and each probe whose fields are being read.
    std::shared_ptr<PendingLoad> targets_loading;
    std::unordered_map<std::string, std::shared_ptr<PendingLoad>> fields_loading;
};

}  // namespace olvex::lsp
