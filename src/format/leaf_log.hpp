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
// value, and comments the grammar finds inside it are not comments to bpftrace.
inline constexpr syntax::Kind COMPARED_WHOLE = syntax::Kind::StringLiteral;

// The compared leaves of a tree in source order: its leaves, with each string literal as one.
class ComparedLeaves {
public:
    explicit ComparedLeaves(TSNode root) : leaves_(root, COMPARED_WHOLE) {}
    bool next(TSNode& leaf) { return leaves_.next(leaf); }

private:
    syntax::Leaves leaves_;
};

// The compared leaves kept in a few bytes each (symbol, gap since the previous leaf, length),
// grouped by the child of the root they belong to. Each group is written relative to its own
// start, so groups logged apart (on several threads) join by appending, and the leaves of any
// run of groups can be read without those before them.
class LeafLog {
public:
    // Starts the group of the root's next child, which begins at `start` in the source.
    void begin_group(size_t start);
    void add(TSNode leaf);
    // Appends the groups of `other` (which come after this log's in the source).
    void append(const LeafLog& other);
    void reserve(size_t bytes) { bytes_.reserve(bytes); }
    size_t groups() const { return groups_.size(); }
    // The compared leaves of a whole tree, a group for each child of `root`.
    static LeafLog of(TSNode root);

    bool operator==(const LeafLog&) const = default;

    struct Entry {
        TSSymbol symbol;
        size_t start;
        size_t end;
    };
    // Reads the entries back in order: all of them, or those of groups [first, last).
    class Reader {
    public:
        explicit Reader(const LeafLog& log);
        Reader(const LeafLog& log, size_t first, size_t last);
        bool next(Entry& entry);

    private:
        const LeafLog& log_;
        size_t at_ = 0;
        size_t stop_ = 0;
        size_t group_ = 0;  // the next group whose start the reader has not passed
        size_t end_ = 0;
    };

private:
    struct Group {
        size_t at;     // where its entries begin in bytes_
        size_t start;  // where it begins in the source
        bool operator==(const Group&) const = default;
    };
    void put(size_t value);

    std::vector<uint8_t> bytes_;
    std::vector<Group> groups_;
    size_t end_ = 0;  // end of the last leaf added, or the start of the group just begun
};

}  // namespace olvex::format
