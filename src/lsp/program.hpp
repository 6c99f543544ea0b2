#pragma once
// The scripts joined by imports into one program: the uses of a global map or macro across
// them, and the rename of one. Pure: the caller gathers the scripts (under its locks) first.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/snapshot.hpp"
#include "lsp/symbols.hpp"
#include "platform/error.hpp"

namespace olvex::lsp {

// One script of a program with the snapshot that stands for it.
struct ProgramScript {
    std::string uri;
    SnapshotPtr snapshot;
};

// One use of a global map or macro in a script of a program.
struct GlobalOccurrenceRecord {
    std::string uri;
    SnapshotPtr snapshot;  // the snapshot the range belongs to
    symbols::GlobalSymbolOccurrence occurrence;
};

// The scripts a query on a global target of `uri` covers, in URI order: the program files of
// every script where the target is used, starting from `uri`, and again from each script that
// joins and uses it, until none joins. So a name shared through an imported file is one name
// in every program that holds that file. `programs_of` gives the scripts of every program that
// holds a script, and may leave out those it gave before; `snapshot_of` the snapshot that
// stands for a script, or nothing (the script is left out).
std::vector<ProgramScript> scripts_sharing(
    const std::string& uri, const symbols::GlobalTarget& target,
    const std::function<std::vector<std::string>(const std::string&)>& programs_of,
    const std::function<SnapshotPtr(const std::string&)>& snapshot_of);

// The uses of a global target over the scripts, by script in their order, then in the symbol
// index's order; scripts with a syntax error contribute nothing. Of two uses with one range in
// one script the first counts.
std::vector<GlobalOccurrenceRecord> occurrences_in(const std::vector<ProgramScript>& scripts,
                                                   const symbols::GlobalTarget& target);

// The records `keep` accepts as Locations, in their order. The ranges of each script are
// converted together, with one pass over its text: one use at a time would count every column
// from its line's start, which grows with the square of the uses on a long line.
std::vector<protocol::Location> locations_of(const std::vector<GlobalOccurrenceRecord>& records,
                                             const std::function<bool(const GlobalOccurrenceRecord&)>& keep);

// The ranges of one script that a rename replaces.
struct ScriptRename {
    std::string uri;
    SnapshotPtr snapshot;
    std::vector<symbols::ByteRange> ranges;  // in the symbol index's order
};

// Every range to replace by new_text, script by script in URI order.
struct ProgramRename {
    std::string new_text;
    std::vector<ScriptRename> scripts;
};

// The rename of a global map or macro to `name` (already normalised) in every script of the
// program (`scripts` in URI order); `requested` is the name as the client sent it. Refused when
// a script cannot be read as bpftrace (its uses are unknown), when the name is taken, or when
// another use would come to refer to the renamed symbol or it to another; nothing when the
// target has no use, or is a macro that no script defines.
Result<std::optional<ProgramRename>> rename_in_program(const std::vector<ProgramScript>& scripts,
                                                       const symbols::GlobalTarget& target, const std::string& name,
                                                       std::string_view requested);

}  // namespace olvex::lsp
