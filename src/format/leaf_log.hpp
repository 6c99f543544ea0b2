#pragma once
// The leaf tokens of a syntax tree as the formatter's check compares them, and a compact log
// of them, so the source's tree can be released before the output is parsed.

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "syntax/syntax.hpp"

namespace olvex::format {

// A string literal is compared whole, byte for byte: white space inside it is part of the
// value.
inline constexpr syntax::Kind COMPARED_WHOLE = syntax::Kind::StringLiteral;

// The compared leaves of a tree in source order: its leaves, with each string literal as one.
class ComparedLeaves {
public:
    explicit ComparedLeaves(TSNode root) : leaves_(root, COMPARED_WHOLE) {}
    bool next(TSNode& leaf) { return leaves_.next(leaf); }

private:
    syntax::Leaves leaves_;
};

// The compared leaves kept in a few bytes each (symbol, gap since the previous leaf, length).
class LeafLog {
public:
    void add(TSNode leaf) { add(ts_node_symbol(leaf), ts_node_start_byte(leaf), ts_node_end_byte(leaf)); }
    void add(TSSymbol symbol, size_t start, size_t end);
    void reserve(size_t bytes) { bytes_.reserve(bytes); }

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

}  // namespace olvex::format
