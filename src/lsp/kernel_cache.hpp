#pragma once
// Kernel tracing metadata kept for the life of the server: the probe targets read once, and
// the fields of each probe looked up so far (an empty list: looked up, nothing found).

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lsp/probes.hpp"

namespace olvex::lsp {

struct KernelMetadataCache {
    std::optional<std::vector<probes::TargetCandidate>> targets;  // absent until first loaded
    std::unordered_map<std::string, std::vector<probes::FieldCandidate>> fields;
};

}  // namespace olvex::lsp
