/*
 * Each compared leaf is stored as three variable-length integers: symbol, gap from the previous
 * leaf's end, and length. The Reader rebuilds offsets by adding each gap to the end it tracks, so
 * entries must be read in the order they were added.
 */
#include "format/leaf_log.hpp"

namespace olvex::format {

void LeafLog::put(size_t value) {
    // Seven bits per byte, low bits first, with the high bit marking more to come: 300 becomes
    // 0xAC 0x02.
    while (value >= 0x80) {
        bytes_.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(value));
}

void LeafLog::add(TSSymbol symbol, size_t start, size_t end) {
    put(symbol);
    // A leaf starting before the previous end gets gap 0, so it reads back as starting at that
    // end.
    put(start >= end_ ? start - end_ : 0);
    put(end - start);
    end_ = end;
}

bool LeafLog::Reader::next(Entry& entry) {
    if (at_ >= bytes_.size()) return false;
    auto get = [this] {
        size_t value = 0;
        for (unsigned shift = 0; at_ < bytes_.size(); shift += 7) {
            uint8_t b = bytes_[at_++];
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
