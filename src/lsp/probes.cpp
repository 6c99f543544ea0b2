/*
 * Finds where a probe target or an args field is being typed, gathers what the scripts show, and
 * turns candidate lists into completion items. completion_request reads backward from the cursor
 * in the raw text and uses the syntax tree only to find the action block around an args use.
 * add_snapshot uses walk to collect each probe and args field a tree holds. target_completions
 * takes small candidate lists and an optional SortedTargets, keeps the first candidate per target,
 * and merges the small lists with the sorted one's matching run. field_completions does the same
 * by field name over one list.
 */
#include "lsp/probes.hpp"

#include <algorithm>
#include <unordered_set>

#include "lsp/completion.hpp"
#include "lsp/tracepoint_catalog.hpp"
#include "platform/utf8.hpp"

namespace olvex::lsp::probes {

namespace {

// What the scripts show is offered as completions: a text that is empty or holds white space
// (error recovery can join a probe with the next lines) would give a blank or broken item.
bool is_single_word(std::string_view text) { return !text.empty() && !utf8::contains_white_space(text); }

// ASCII identifier bytes, used to find the word around the cursor and the word before its dot.
bool is_identifier_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Only extends the replaced range past the cursor, so that range covers the rest of a target such
// as "ms:100" or "vfs_*".
bool is_target_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("*+-./:?_").find(c) != std::string_view::npos;
}

// Providers after which a target is completed. Aliases ("k", "t") and BEGIN/END are not.
constexpr std::array<std::string_view, 17> TARGET_PROVIDERS{"iter",         "test",      "usdt",       "bench",
                                                            "fexit",        "fentry",    "kprobe",     "uprobe",
                                                            "profile",      "hardware",  "interval",   "software",
                                                            "kretprobe",    "uretprobe", "tracepoint", "watchpoint",
                                                            "rawtracepoint"};

// For "{ args.fi" with the cursor after "fi", id_start is at 'f', the dot sits just before it, and
// a walks back to the 'a' of "args". The whole word before the dot must equal "args", so
// "xargs.fi" gives nothing.
std::optional<CompletionRequest> field_request(const DocumentSnapshot& snapshot, std::string_view text, size_t cursor) {
    size_t id_start = cursor;
    while (id_start > 0 && is_identifier_byte(text[id_start - 1])) --id_start;
    // If no dot stands right before the word, or the word starts the text, this is not a field
    // position.
    if (id_start == 0 || text[id_start - 1] != '.') return std::nullopt;
    size_t dot = id_start - 1;
    size_t a = dot;
    while (a > 0 && is_identifier_byte(text[a - 1])) --a;
    if (text.substr(a, dot - a) != "args") return std::nullopt;
    // end runs over the rest of the word after the cursor, so a chosen item replaces all of it and
    // not only the typed part.
    size_t end = cursor;
    while (end < text.size() && is_identifier_byte(text[end])) ++end;

    // Without a tree, neither the enclosing action block nor its probe list can be found.
    if (!snapshot.tree) return std::nullopt;
    TSNode root = syntax::root(*snapshot.tree);
    // Takes a one-byte range just before "args", or its first byte when "args" starts the text.
    // With "args" at offset 10 this is [9,10). stop is clamped to the text length.
    size_t start = a == 0 ? 0 : a - 1;
    size_t stop = std::min(std::max(a, start + 1), text.size());
    std::vector<TSNode> chain = syntax::chain_for_byte_range(root, static_cast<uint32_t>(start),
                                                             static_cast<uint32_t>(stop));
    // Searching from the chain's end takes the last action block in it.
    auto block = std::find_if(chain.rbegin(), chain.rend(),
                              [](TSNode n) { return syntax::kind(n) == syntax::Kind::ActionBlock; });
    if (block == chain.rend()) return std::nullopt;
    // A block without a probes list gives no request.
    std::optional<TSNode> list = named_child(*block);
    if (!list) return std::nullopt;

    CompletionRequest::Field field;
    // Keeps the list's whole trimmed text, which may name several probes.
    field.probes = std::string(utf8::trim(syntax::text(*list, text)));
    // prefix stops at the cursor, while range runs on to end.
    field.prefix = std::string(text.substr(id_start, cursor - id_start));
    field.range = snapshot.range_of(id_start, end);
    return CompletionRequest{std::move(field)};
}

// Works on text alone. The segment is what follows the last newline, comma or brace before the
// cursor, minus leading blanks, so in "kprobe:a, kprobe:vfs_r" only "kprobe:vfs_r" is read.
std::optional<CompletionRequest> target_request(const DocumentSnapshot& snapshot, std::string_view text,
                                                size_t cursor) {
    size_t seg = text.substr(0, cursor).find_last_of("\n,{}");
    seg = seg == std::string_view::npos ? 0 : seg + 1;
    std::string_view segment = utf8::trim_start(text.substr(seg, cursor - seg));
    // The first colon splits provider from target, so "interval:s:1" gives provider "interval" and
    // typed "s:1".
    size_t colon_in_segment = segment.find(':');
    if (colon_in_segment == std::string_view::npos) return std::nullopt;
    std::string_view provider = segment.substr(0, colon_in_segment);
    // An exact match is needed, so aliases and unlisted names give no request.
    if (std::find(TARGET_PROVIDERS.begin(), TARGET_PROVIDERS.end(), provider) == TARGET_PROVIDERS.end())
        return std::nullopt;
    // The segment ends at the cursor, so it starts at cursor - segment.size(). For "kprobe:vfs_r"
    // (12 bytes, colon at 6), after_colon is cursor - 5 and typed is "vfs_r".
    size_t after_colon = cursor - segment.size() + colon_in_segment + 1;
    std::string_view typed = text.substr(after_colon, cursor - after_colon);
    // A blank between the colon and the cursor means the cursor has left the target.
    if (utf8::contains_white_space(typed)) return std::nullopt;
    size_t end = cursor;
    while (end < text.size() && is_target_byte(text[end])) ++end;

    CompletionRequest::Target target;
    target.provider = std::string(provider);
    target.prefix = std::string(typed);
    target.range = snapshot.range_of(after_colon, end);
    return CompletionRequest{std::move(target)};
}

}  // namespace

std::optional<CompletionRequest> completion_request(const DocumentSnapshot& snapshot, protocol::Position position) {
    std::string_view text = *snapshot.text;
    // Clamped so that an offset past the end cannot index outside the text.
    size_t cursor = std::min(snapshot.offset_at(position), text.size());
    if (auto field = field_request(snapshot, text, cursor)) return field;
    return target_request(snapshot, text, cursor);
}

// Only the first probes list among the named children is returned.
std::optional<TSNode> named_child(TSNode node) {
    for (TSNode child : syntax::named_children(node))
        if (syntax::kind(child) == syntax::Kind::ProbesList) return child;
    return std::nullopt;
}

std::optional<TSNode> ancestor(TSNode root, TSNode node) {
    std::vector<TSNode> chain = syntax::node_chain(root, node);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (syntax::kind(*it) == syntax::Kind::ActionBlock) return *it;
    return std::nullopt;
}

// Iterative, using a cursor instead of recursion. blocks holds one entry per level entered below
// `node`: the block in force for that level's nodes. Its size is the cursor's depth.
void walk(TSNode node, const std::function<void(TSNode, std::optional<TSNode>)>& visitor) {
    // The cursor's ancestors are carried as a stack of nearest action blocks, one per level.
    std::vector<std::optional<TSNode>> blocks;
    syntax::Cursor cursor(node);
    for (;;) {
        TSNode current = cursor.node();
        // A node inherits its parent's block unless it is an action block itself.
        std::optional<TSNode> block = blocks.empty() ? std::nullopt : blocks.back();
        if (syntax::kind(current) == syntax::Kind::ActionBlock) block = current;
        // Anonymous nodes are passed through but never visited.
        if (ts_node_is_named(current)) visitor(current, block);
        if (cursor.goto_first_child()) {
            // The pushed value becomes the block of each child of current.
            blocks.push_back(block);
            continue;
        }
        // Climbs until a sibling exists, dropping one stack entry per level left.
        for (;;) {
            if (cursor.goto_next_sibling()) break;
            // An empty stack means the cursor is back at `node`, so the walk ends there instead of
            // moving past it.
            if (blocks.empty() || !cursor.goto_parent()) return;
            blocks.pop_back();
        }
    }
}

// Appends to targets and fields without clearing them. Repeats stay in, and target_completions and
// field_completions drop them by keeping the first.
void WorkspaceMetadata::add_snapshot(const DocumentSnapshot& snapshot) {
    if (!snapshot.tree) return;
    std::string_view text = *snapshot.text;
    walk(syntax::root(*snapshot.tree), [&](TSNode node, std::optional<TSNode> block) {
        syntax::Kind kind = syntax::kind(node);
        if (kind == syntax::Kind::Probe) {
            // A text without a colon, such as "BEGIN", is not kept as a target.
            std::string_view probe = utf8::trim(syntax::text(node, text));
            // "kprobe:" with nothing after it names no target yet.
            if (probe.find(':') != std::string_view::npos && !probe.ends_with(':') && is_single_word(probe))
                targets.push_back({std::string(probe), "workspace probe", TargetSource::Local});
        } else if (kind == syntax::Kind::FieldExpression) {
            // Only 'args.<name>' inside an action block counts: the argument must be the args
            // keyword and the field node must exist.
            TSNode argument = syntax::field(node, syntax::Field::Argument);
            TSNode name_node = syntax::field(node, syntax::Field::Field);
            if (!syntax::is(argument, syntax::Kind::ArgsKeyword) || syntax::is_null(name_node) || !block) return;
            std::optional<TSNode> list = named_child(*block);
            if (!list) return;
            std::string name(syntax::text(name_node, text));
            // Error recovery leaves a zero-width field in 'args.' while it is being typed.
            if (!is_single_word(name)) return;
            // The name is recorded under every probe of the block's list. "kprobe:a, kprobe:b {
            // args.x }" adds x under both texts.
            for (TSNode probe : syntax::named_children(*list)) {
                if (syntax::kind(probe) != syntax::Kind::Probe) continue;
                std::string key(utf8::trim(syntax::text(probe, text)));
                // fields[key] creates the probe's entry on first use. Each further use of the name
                // pushes it again.
                fields[key].push_back({key, name + " (observed in workspace)", name});
            }
        }
    });
}

std::vector<TargetCandidate> static_candidates() {
    std::vector<TargetCandidate> out;
    out.reserve(STATIC_TARGETS.size());
    for (const StaticTarget& row : STATIC_TARGETS)
        out.push_back({std::string(row.label), std::string(row.detail), TargetSource::Local});
    return out;
}

// prefix is matched against catalog lines, which lack the "tracepoint:" added to each label.
std::vector<TargetCandidate> portable_candidates(std::string_view prefix) {
    std::vector<TargetCandidate> out;
    for (std::string_view line : tracepoint_catalog::targets())
        if (line.starts_with(prefix))
            out.push_back({"tracepoint:" + std::string(line), "portable tracepoint catalog", TargetSource::Portable});
    return out;
}

// The stable sort keeps equal labels in input order, so unique keeps the first of each run.
SortedTargets::SortedTargets(std::vector<TargetCandidate> candidates) : sorted_(std::move(candidates)) {
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const TargetCandidate& a, const TargetCandidate& b) { return a.label < b.label; });
    auto last = std::unique(sorted_.begin(), sorted_.end(),
                            [](const TargetCandidate& a, const TargetCandidate& b) { return a.label == b.label; });
    sorted_.erase(last, sorted_.end());
}

// lower_bound finds the first label not less than text, and every label with that prefix follows
// in one run. For "kprobe:vfs_r" the run starts at "kprobe:vfs_read" and partition_point stops it
// before "kprobe:vfs_write".
std::span<const TargetCandidate> SortedTargets::starting_with(std::string_view text) const {
    auto first = std::lower_bound(sorted_.begin(), sorted_.end(), text,
                                  [](const TargetCandidate& c, std::string_view t) { return c.label < t; });
    auto last = std::partition_point(first, sorted_.end(), [&](const TargetCandidate& c) {
        return std::string_view(c.label).starts_with(text);
    });
    return {first, last};
}

protocol::CompletionList target_completions(std::string_view provider, std::string_view prefix,
                                            const protocol::Range& range, std::vector<TargetCandidate> candidates) {
    // The whole list is passed as `before`, so the first candidate per target in list order wins.
    return target_completions(provider, prefix, range, candidates, SortedTargets(), {});
}

protocol::CompletionList target_completions(std::string_view provider, std::string_view prefix,
                                            const protocol::Range& range, const std::vector<TargetCandidate>& before,
                                            const SortedTargets& middle, const std::vector<TargetCandidate>& after) {
    // Holds views into the candidates' labels and details, which stay valid only during this call.
    struct Taken {
        TargetSource source;
        std::string_view target;  // into the candidate's label
        const std::string* detail;
    };
    const std::string needle = std::string(provider) + ":";
    const std::string wanted = needle + std::string(prefix);
    // Only applied to labels already known to start with wanted, so the substr never exceeds the
    // label.
    auto target_of = [&](const TargetCandidate& c) { return std::string_view(c.label).substr(needle.size()); };

    // The middle's matches, in label order, which within one provider is target order.
    std::span<const TargetCandidate> matching = middle.starting_with(wanted);
    // A binary search by target works because every label in matching shares the "provider:"
    // prefix and so sorts as its target does.
    auto in_middle = [&](std::string_view target) {
        auto it = std::lower_bound(matching.begin(), matching.end(), target,
                                   [&](const TargetCandidate& c, std::string_view t) { return target_of(c) < t; });
        return it != matching.end() && target_of(*it) == target;
    };

    // The first candidate of each target wins: those before the middle over its own, those
    // after it only where neither an earlier one nor the middle has the target.
    std::vector<Taken> taken;
    std::unordered_set<std::string_view> seen;
    // Counts middle items hidden by a `before` candidate. Each target counts once, since seen
    // admits it once.
    size_t middle_shadowed = 0;
    for (const TargetCandidate& c : before) {
        if (!std::string_view(c.label).starts_with(wanted) || !seen.insert(target_of(c)).second) continue;
        taken.push_back({c.source, target_of(c), &c.detail});
        if (in_middle(target_of(c))) ++middle_shadowed;
    }
    // The targets from `before`, which hide middle items. Targets from `after` never need to be in
    // it, because `after` skips every target the middle has.
    const std::unordered_set<std::string_view> shadowing = seen;
    for (const TargetCandidate& c : after) {
        if (!std::string_view(c.label).starts_with(wanted) || in_middle(target_of(c)) ||
            !seen.insert(target_of(c)).second)
            continue;
        taken.push_back({c.source, target_of(c), &c.detail});
    }
    // Orders by source (Local, then Kernel, then Portable), then by target.
    auto before_in_order = [](const Taken& a, const Taken& b) {
        if (a.source != b.source) return a.source < b.source;
        return a.target < b.target;
    };
    std::stable_sort(taken.begin(), taken.end(), before_in_order);

    // Merge the sorted few with the middle's sorted run, up to the cap.
    protocol::CompletionList list;
    // The exact number of distinct items, so is_incomplete is true only when the cap really cuts
    // some off.
    const size_t total = taken.size() + matching.size() - middle_shadowed;
    list.is_incomplete = total > MAX_PROBE_ITEMS;
    list.items.reserve(std::min(total, MAX_PROBE_ITEMS));
    size_t i = 0;
    auto m = matching.begin();
    // Moves m past the middle items that `before` hides.
    auto next_middle = [&] {
        while (m != matching.end() && shadowing.count(target_of(*m))) ++m;
        return m != matching.end();
    };
    while (list.items.size() < MAX_PROBE_ITEMS) {
        Taken next{};
        bool from_middle = next_middle();
        if (from_middle) next = {m->source, target_of(*m), &m->detail};
        // A two-way merge. taken[i] goes out when the middle is exhausted or its head is not
        // strictly before taken[i], so ties favour taken. Taken [Local a, Portable z] with middle
        // [Kernel b, Kernel c] gives a, b, c, z.
        if (i < taken.size() && (!from_middle || !before_in_order(next, taken[i]))) {
            next = taken[i++];
            from_middle = false;
        } else if (!from_middle) {
            break;
        }
        // m moves only when its item was the one emitted.
        if (from_middle) ++m;
        protocol::CompletionItem item;
        item.label = std::string(next.target);
        item.kind = protocol::CompletionItemKind::Event;
        item.detail = *next.detail;
        // sort_text follows the running position, so the client keeps this order.
        item.sort_text = completion::sort_text(list.items.size());
        item.filter_text = item.label;
        // range starts after the colon, so the edit writes the target alone.
        item.text_edit = protocol::TextEdit{range, item.label};
        list.items.push_back(std::move(item));
    }
    return list;
}

protocol::CompletionList field_completions(std::string_view prefix, const protocol::Range& range,
                                           std::vector<FieldCandidate> candidates) {
    std::vector<const FieldCandidate*> taken;
    std::unordered_set<std::string_view> seen;
    for (const FieldCandidate& c : candidates)
        if (std::string_view(c.name).starts_with(prefix) && seen.insert(c.name).second) taken.push_back(&c);
    std::stable_sort(taken.begin(), taken.end(),
                     [](const FieldCandidate* a, const FieldCandidate* b) { return a->name < b->name; });

    protocol::CompletionList list;
    list.is_incomplete = taken.size() > MAX_PROBE_ITEMS;
    // The cap is applied after sorting, so the alphabetically first names are the ones kept.
    if (list.is_incomplete) taken.resize(MAX_PROBE_ITEMS);
    list.items.reserve(taken.size());
    for (size_t n = 0; n < taken.size(); ++n) {
        protocol::CompletionItem item;
        item.label = taken[n]->name;
        item.kind = protocol::CompletionItemKind::Field;
        item.detail = taken[n]->detail;
        item.documentation = protocol::Documentation{protocol::Documentation::Kind::PlainString,
                                                     "Probe: `" + taken[n]->probe + "`"};
        item.sort_text = completion::sort_text(n);
        item.text_edit = protocol::TextEdit{range, item.label};
        list.items.push_back(std::move(item));
    }
    return list;
}

}  // namespace olvex::lsp::probes
