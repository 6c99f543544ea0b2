#pragma once
// The formatter's safety net: the output must hold the same tokens as the source.

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace olvex::format {

// The leaf tokens of a syntax tree in source order, kept in a few bytes each (kind, gap since
// the previous leaf, length), so the source's tree is walked once for hints and leaves alike.
class LeafLog {
public:
    void add(TSNode leaf);
    void reserve(size_t bytes) { bytes_.reserve(bytes); }
    // The leaves of a whole tree.
    static LeafLog of(TSNode root);

    struct Entry {
        TSSymbol symbol;
        size_t start;
        size_t end;
    };
    // Reads the entries back in order.
    class Reader {
    public:
        explicit Reader(const LeafLog& log) : bytes_(log.bytes_) {}
        bool next(Entry& entry);

    private:
        const std::vector<uint8_t>& bytes_;
        size_t at_ = 0;
        size_t end_ = 0;
    };

private:
    void put(size_t value);

    std::vector<uint8_t> bytes_;
    size_t end_ = 0;  // end of the last leaf added
};

// Compares the leaf tokens of the source (recorded in `source_leaves`) with those of the
// output's tree, by kind and by text with runs of white space collapsed to one blank and
// trimmed at both ends. A negative integer literal counts as its "-" and its digits, and the
// text of a C struct definition as the sequence of its formatter tokens. An error names the
// first difference by its line and column in the source.
Status compare_leaves(std::string_view source, const LeafLog& source_leaves,
                      std::string_view output, TSNode output_root);

// Parses the output and compares its leaves with the source's. Either failure is refused as
// "formatter produced invalid bpftrace output", with the parse error or the difference as
// its cause.
Status check_output(std::string_view source, const LeafLog& source_leaves, std::string_view output);

}  // namespace olvex::format
