#include "format/leaf_log.hpp"

#include <algorithm>

namespace olvex::format {

void LeafLog::put(size_t value) {
    while (value >= 0x80) {
        bytes_.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(value));
}

void LeafLog::begin_group(size_t start) {
    groups_.push_back({bytes_.size(), start});
    end_ = start;
}

void LeafLog::add(TSNode leaf) {
    size_t start = ts_node_start_byte(leaf), end = ts_node_end_byte(leaf);
    put(ts_node_symbol(leaf));
    put(start >= end_ ? start - end_ : 0);
    put(end - start);
    end_ = end;
}

void LeafLog::append(const LeafLog& other) {
    size_t shift = bytes_.size();
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    for (const Group& g : other.groups_) groups_.push_back({g.at + shift, g.start});
    if (!other.groups_.empty()) end_ = other.end_;  // a log of nothing leaves the end where it was
}

LeafLog LeafLog::of(TSNode root) {
    LeafLog log;
    syntax::Cursor cursor(root);
    if (syntax::kind(root) == COMPARED_WHOLE || !cursor.goto_first_child()) {
        log.begin_group(syntax::start(root));
        log.add(root);
        return log;
    }
    do {
        TSNode child = cursor.node();
        log.begin_group(syntax::start(child));
        ComparedLeaves leaves(child);
        for (TSNode leaf; leaves.next(leaf);) log.add(leaf);
    } while (cursor.goto_next_sibling());
    return log;
}

LeafLog::Reader::Reader(const LeafLog& log) : log_(log), stop_(log.bytes_.size()) {}

LeafLog::Reader::Reader(const LeafLog& log, size_t first, size_t last) : log_(log), group_(first) {
    first = std::min(first, log.groups_.size());
    at_ = first < log.groups_.size() ? log.groups_[first].at : log.bytes_.size();
    stop_ = last < log.groups_.size() ? log.groups_[last].at : log.bytes_.size();
}

bool LeafLog::Reader::next(Entry& entry) {
    // Entries before any group (a log of one node) read from 0 on.
    while (group_ < log_.groups_.size() && log_.groups_[group_].at <= at_) end_ = log_.groups_[group_++].start;
    if (at_ >= stop_) return false;
    auto get = [this] {
        size_t value = 0;
        for (unsigned shift = 0; at_ < stop_; shift += 7) {
            uint8_t b = log_.bytes_[at_++];
            value |= static_cast<size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return value;
    };
    entry.symbol = static_cast<TSSymbol>(get());
    entry.start = end_ + get();
    entry.end = entry.start + get();
    end_ = entry.end;
    return true;
}

}  // namespace olvex::format
