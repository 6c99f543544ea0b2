/*
 * Collects a node's ancestors by walking down from the root, each step into the child that
 * contains the node.
 */
#include "lsp/node_chain.hpp"

namespace olvex::lsp {

std::vector<TSNode> node_chain(TSNode root, TSNode node) {
    std::vector<TSNode> chain;
    if (ts_node_is_null(node) || ts_node_is_null(root)) return chain;
    TSNode current = root;
    while (!ts_node_is_null(current)) {
        chain.push_back(current);
        if (ts_node_eq(current, node)) break;
        // A node outside root yields a null child here, which ends the loop.
        current = ts_node_child_with_descendant(current, node);
    }
    return chain;
}

std::vector<TSNode> chain_for_byte_range(TSNode root, uint32_t start, uint32_t end) {
    return node_chain(root, ts_node_descendant_for_byte_range(root, start, end));
}

}  // namespace olvex::lsp
