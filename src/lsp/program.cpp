/*
 * Gathers the scripts that share a global symbol through their programs, and turns that symbol's
 * uses into locations or a rename. scripts_sharing spreads outward from one script. occurrences_in
 * lists each script's uses once per range. locations_of converts byte ranges in one batch per
 * script. rename_in_program checks for clashes before grouping the uses by script. The last two
 * rely on each script's records standing together, as occurrences_in produces them.
 */
#include "lsp/program.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/utf8.hpp"

namespace olvex::lsp {

// Each file that programs_of lists for a visited script joins once and gets its snapshot. A joined
// script is explored further only when it uses the target. If A shares a program with B, and B
// another with C, then C is reached from A only when B uses the target.
std::vector<ProgramScript> scripts_sharing(
    const std::string& uri, const symbols::GlobalTarget& target,
    const std::function<std::vector<std::string>(const std::string&)>& programs_of,
    const std::function<SnapshotPtr(const std::string&)>& snapshot_of) {
    // Marks a file as joined, so each file is fetched and queued once and the loop ends. It also
    // orders the result by URI.
    std::map<std::string, SnapshotPtr> covered;  // in URI order; null for a script left out
    std::vector<std::string> pending{uri};
    while (!pending.empty()) {
        const std::string from = std::move(pending.back());
        pending.pop_back();
        for (auto& file : programs_of(from)) {
            auto [slot, joined] = covered.try_emplace(std::move(file));
            if (!joined) continue;
            slot->second = snapshot_of(slot->first);
            // A script that does not use the target changes nothing in the other programs
            // that hold it; one whose uses cannot be known (a syntax error) neither adds any.
            const DocumentSnapshot* snapshot = slot->second.get();
            // uri started the search and was expanded already, so it is never queued again.
            if (slot->first != uri && snapshot && snapshot->symbols &&
                !snapshot->symbols->global_occurrences(target).empty())
                pending.push_back(slot->first);
        }
    }
    std::vector<ProgramScript> scripts;
    for (auto& [file, snapshot] : covered)
        if (snapshot) scripts.push_back({file, std::move(snapshot)});
    return scripts;
}

std::vector<GlobalOccurrenceRecord> occurrences_in(const std::vector<ProgramScript>& scripts,
                                                   const symbols::GlobalTarget& target) {
    std::vector<GlobalOccurrenceRecord> records;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (const auto& script : scripts) {
        // A script without symbols contributes nothing.
        if (!script.snapshot->symbols) continue;
        // Cleared for each script, because ranges are byte offsets within one file.
        seen.clear();
        for (const auto& occurrence : script.snapshot->symbols->global_occurrences(target)) {
            // Of two uses with one range, the first (with its access and definition flag) counts.
            if (!seen.emplace(occurrence.range.start, occurrence.range.end).second) continue;
            records.push_back({script.uri, script.snapshot, occurrence});
        }
    }
    return records;
}

std::vector<protocol::Location> locations_of(const std::vector<GlobalOccurrenceRecord>& records,
                                             const std::function<bool(const GlobalOccurrenceRecord&)>& keep) {
    std::vector<protocol::Location> out;
    std::vector<symbols::ByteRange> ranges;
    // Groups consecutive records by snapshot pointer. If one script's records were split apart,
    // that script would simply be converted in more batches.
    for (size_t first = 0, last = 0; first < records.size(); first = last) {
        // The records of one script stand together.
        const DocumentSnapshot& snapshot = *records[first].snapshot;
        ranges.clear();
        // kept is where this batch's locations begin in out. Each one gets a placeholder range
        // here, filled in after the conversion.
        size_t kept = out.size();
        for (last = first; last < records.size() && records[last].snapshot.get() == &snapshot; ++last) {
            if (!keep(records[last])) continue;
            ranges.push_back(records[last].occurrence.range);
            out.push_back({records[last].uri, {}});
        }
        // One ranges_of call converts the batch, and its results fill the placeholders in order.
        for (const protocol::Range& range : snapshot.ranges_of(ranges)) out[kept++].range = range;
    }
    return out;
}

Result<std::optional<ProgramRename>> rename_in_program(const std::vector<ProgramScript>& scripts,
                                                       const symbols::GlobalTarget& target, const std::string& name,
                                                       std::string_view requested) {
    using Answer = Result<std::optional<ProgramRename>>;
    // A script whose uses cannot be known would keep the old name and break the program.
    for (const auto& script : scripts) {
        if (!script.snapshot->symbols) return Answer(Error("cannot rename: " + script.uri + " has syntax errors"));
    }
    // Renaming to the current name skips the clash checks, which would otherwise find the target's
    // own uses.
    if (name != target.name) {
        const Error taken("rename target " + utf8::quoted(requested) + " already exists");
        // Any use of the new name with the same kind in any script is a clash.
        if (!occurrences_in(scripts, {name, target.kind}).empty()) return Answer(taken);
        // For macros, each script's macro_rename_capture is also asked whether the new name would
        // be captured, by a parameter or by a free name.
        if (target.kind == symbols::GlobalTargetKind::Macro) {
            using Capture = symbols::SymbolIndex::Capture;
            for (const auto& script : scripts) {
                switch (script.snapshot->symbols->macro_rename_capture(target.name, name)) {
                case Capture::ByParameter:
                    return Answer(Error("rename target " + name + " already exists in this scope"));
                case Capture::OfFreeName: return Answer(taken);
                case Capture::None: break;
                }
            }
        }
    }

    auto records = occurrences_in(scripts, target);
    // When there are no uses, nothing is renamed and no error is given.
    if (records.empty()) return std::optional<ProgramRename>();
    if (target.kind == symbols::GlobalTargetKind::Macro &&
        std::none_of(records.begin(), records.end(), [](const auto& r) { return r.occurrence.is_definition; })) {
        return std::optional<ProgramRename>();  // only called, defined nowhere
    }
    // A map's new text carries "@". Other kinds take the name as it is.
    ProgramRename rename{target.kind == symbols::GlobalTargetKind::Map ? "@" + name : name, {}};
    // A script's records are adjacent, so comparing with the last script entry groups them.
    // records is a local, so uri and snapshot can be moved out of it.
    for (auto& record : records) {
        if (rename.scripts.empty() || rename.scripts.back().uri != record.uri)
            rename.scripts.push_back({std::move(record.uri), std::move(record.snapshot), {}});
        rename.scripts.back().ranges.push_back(record.occurrence.range);
    }
    std::stable_sort(rename.scripts.begin(), rename.scripts.end(),
                     [](const auto& a, const auto& b) { return a.uri < b.uri; });
    return std::optional<ProgramRename>(std::move(rename));
}

}  // namespace olvex::lsp
