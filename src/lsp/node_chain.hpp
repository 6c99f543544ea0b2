#pragma once
// The chain of a node and its ancestors, found by one descent from the root. Asking each node
// for its parent would walk down from the root every time (ts_node_parent), which is
// quadratic on deeply nested scripts.

#include <vector>

#include "syntax/syntax.hpp"

namespace olvex::lsp {

// Root first, the node itself last. Empty when the node is null.
std::vector<TSNode> node_chain(TSNode root, TSNode node);

// The root's smallest node spanning start..end with its ancestors (empty when none).
std::vector<TSNode> chain_for_byte_range(TSNode root, uint32_t start, uint32_t end);

}  // namespace olvex::lsp
