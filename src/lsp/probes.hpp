#pragma once
// Probe completion: the target typed after a provider and a colon ('kprobe:vfs_r'), and the
// tracepoint field typed after 'args.' inside an action block. This module recognises such
// positions, collects what the program's own scripts show, holds the fixed target sources and
// turns candidate lists into completion items. It also reads the running kernel's tracing
// files (probes_kernel.cpp); those readers block and swallow every read error.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lsp/snapshot.hpp"
#include "protocol/protocol.hpp"
#include "syntax/syntax.hpp"

namespace olvex::lsp::probes {

// Where a target candidate came from; also the first sort key of target items.
enum class TargetSource : uint8_t { Local = 0, Kernel = 1, Portable = 2 };

struct TargetCandidate {
    std::string label;  // a whole probe text: provider, colon and target
    std::string detail;
    TargetSource source = TargetSource::Local;
    bool operator==(const TargetCandidate&) const = default;
};

struct FieldCandidate {
    std::string probe;  // the probe whose field this is
    std::string detail;
    std::string name;
    bool operator==(const FieldCandidate&) const = default;
};

// A position where a probe target or a tracepoint field is being typed.
struct CompletionRequest {
    struct Target {
        protocol::Range range;  // the text a chosen item replaces
        std::string prefix;     // from the range's start to the cursor
        std::string provider;   // the name before the colon
        bool operator==(const Target&) const = default;
    };
    struct Field {
        protocol::Range range;
        std::string prefix;
        std::string probes;  // the probe list heading the action block, trimmed
        bool operator==(const Field&) const = default;
    };
    std::variant<Target, Field> value;

    const Target* target() const { return std::get_if<Target>(&value); }
    const Field* field() const { return std::get_if<Field>(&value); }
    bool operator==(const CompletionRequest&) const = default;
};

// What the program's scripts show: the probes they attach to and the args fields they use.
struct WorkspaceMetadata {
    std::vector<TargetCandidate> targets;                       // discovery order
    std::map<std::string, std::vector<FieldCandidate>> fields;  // by probe text

    // A snapshot without a syntax tree adds nothing.
    void add_snapshot(const DocumentSnapshot& snapshot);
};

struct StaticTarget {
    std::string_view label;
    std::string_view detail;
};

// The built-in targets that need no kernel: hardware and software events, intervals and
// profile rates.
inline constexpr std::array<StaticTarget, 27> STATIC_TARGETS{{
    {"hardware:branch-instructions", "hardware event"},
    {"hardware:branch-misses", "hardware event"},
    {"hardware:bus-cycles", "hardware event"},
    {"hardware:cache-misses", "hardware event"},
    {"hardware:cache-references", "hardware event"},
    {"hardware:cpu-cycles", "hardware event"},
    {"hardware:instructions", "hardware event"},
    {"hardware:ref-cycles", "hardware event"},
    {"hardware:stalled-cycles-backend", "hardware event"},
    {"hardware:stalled-cycles-frontend", "hardware event"},
    {"interval:ms:100", "interval probe"},
    {"interval:s:1", "interval probe"},
    {"interval:us:100", "interval probe"},
    {"profile:hz:99", "profile probe"},
    {"profile:ms:10", "profile probe"},
    {"profile:s:1", "profile probe"},
    {"software:alignment-faults", "software event"},
    {"software:bpf-output", "software event"},
    {"software:context-switches", "software event"},
    {"software:cpu-clock", "software event"},
    {"software:cpu-migrations", "software event"},
    {"software:dummy", "software event"},
    {"software:emulation-faults", "software event"},
    {"software:major-faults", "software event"},
    {"software:minor-faults", "software event"},
    {"software:page-faults", "software event"},
    {"software:task-clock", "software event"},
}};

// The most items one probe completion list holds.
inline constexpr size_t MAX_PROBE_ITEMS = 200;

// Recognises a field position (tried first) or a target position at the protocol position.
std::optional<CompletionRequest> completion_request(const DocumentSnapshot& snapshot, protocol::Position position);

// The first named child of kind probes_list.
std::optional<TSNode> named_child(TSNode node);
// The node itself when it is an action_block, else its nearest action_block ancestor. Walks
// down from the root once (the runtime keeps no parent links).
std::optional<TSNode> ancestor(TSNode root, TSNode node);
// Depth-first pre-order over the named nodes under and including `node`. The visitor also
// gets the node's nearest enclosing action_block (itself included), carried by the walk.
void walk(TSNode node, const std::function<void(TSNode, std::optional<TSNode>)>& visitor);

// Every row of STATIC_TARGETS, source Local.
std::vector<TargetCandidate> static_candidates();
// Every line of the compiled-in tracepoint list that begins with `prefix`, as
// "tracepoint:{line}", source Portable, in list order.
std::vector<TargetCandidate> portable_candidates(std::string_view prefix);

// A long candidate list kept for many requests (the kernel's): sorted by label, each label
// once (the first), so that the candidates starting with a text are one range, found without
// looking at the others.
class SortedTargets {
public:
    SortedTargets() = default;
    explicit SortedTargets(std::vector<TargetCandidate> candidates);

    const std::vector<TargetCandidate>& candidates() const { return sorted_; }
    // The candidates whose label starts with `text`, in label order.
    std::span<const TargetCandidate> starting_with(std::string_view text) const;

private:
    std::vector<TargetCandidate> sorted_;
};

// Filtered by provider and prefix, first candidate per target wins, sorted by source and
// target, capped at MAX_PROBE_ITEMS.
protocol::CompletionList target_completions(std::string_view provider, std::string_view prefix,
                                            const protocol::Range& range, std::vector<TargetCandidate> candidates);
// The same over the candidates `before`, then those of `middle`, then `after`, in that order;
// `middle` is only searched, never copied or walked whole.
protocol::CompletionList target_completions(std::string_view provider, std::string_view prefix,
                                            const protocol::Range& range, const std::vector<TargetCandidate>& before,
                                            const SortedTargets& middle, const std::vector<TargetCandidate>& after);
// Filtered by prefix, first candidate per name wins, sorted by name, capped.
protocol::CompletionList field_completions(std::string_view prefix, const protocol::Range& range,
                                           std::vector<FieldCandidate> candidates);

// --- the running kernel's tracing files ------------------------------------------------
// Paths are taken below `system_root` ("/" on a real system; tests pass a fake tree).

// The first events directory that can be listed: sys/kernel/events, sys/kernel/tracing/events,
// sys/kernel/debug/tracing/events.
std::optional<std::filesystem::path> event_root(const std::filesystem::path& system_root = "/");
// Every tracepoint ("tracepoint:{category}:{event}"), then every kernel function.
std::vector<TargetCandidate> load_kernel_targets(const std::filesystem::path& system_root = "/");
// "kprobe:{first word}" for each line of the kernel's function list.
std::vector<TargetCandidate> load_kprobe_targets(const std::filesystem::path& system_root = "/");
// The fields of each tracepoint probe text whose format file can be read, keyed by the probe
// text as given.
std::map<std::string, std::vector<FieldCandidate>> load_kernel_fields(const std::vector<std::string>& probes,
                                                                      const std::filesystem::path& system_root = "/");
// The non-common fields of a tracepoint format file, in line order.
std::vector<FieldCandidate> parse_tracepoint_fields(std::string_view probe, std::string_view contents);

}  // namespace olvex::lsp::probes
