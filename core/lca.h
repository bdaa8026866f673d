// Lowest common ancestors in a rooted tree given as a parent array (such as a
// shortest-path tree read from Dijkstra predecessors), O(1) per query.
//
// The tree is walked once, iteratively (no recursion, so paths of millions of
// nodes are safe), into an Euler tour: a node is listed when first entered and
// again each time the walk returns to it from a child; children are visited
// in increasing id. The LCA of u and v is the shallowest tour entry between
// their first occurrences. That range minimum is answered exactly, always
// returning the leftmost shallowest position, by a two-level structure over
// the tour cut into blocks of 64 positions:
//
//   tour   | block 0 (64) | block 1 | ... | block B-1 |
//   in_block_mask[i]: bit j set when position (block start + j) <= i holds a
//          depth not above every depth after it up to i (a monotone stack as
//          a bit set); the minimum of [l, i] in one block is the lowest set
//          bit at or above l
//   sparse: over whole blocks, row k entry b = leftmost shallowest position
//          of blocks b .. b + 2^k - 1 (rows stored one after another)
//
// Memory about 40 bytes per reached node (tour, its depths and masks) plus
// the block table of about (m / 64) log2(m / 64) entries; build O(n). Queries
// allocate nothing. Immutable after construction, so queries may run
// concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sontix {

class LCA {
public:
    uint32_t node_count = 0;
    std::vector<uint32_t> depth;             // the caller's depths, one per node
    std::vector<uint32_t> first_occurrence;  // tour position of each node's first visit;
                                             // INVALID_NODE when the walk never reaches it
    std::vector<uint32_t> euler;             // the tour: 2 x (reached nodes) - 1 entries
    std::vector<uint32_t> euler_depth;       // depth of each tour entry
    std::vector<uint64_t> in_block_mask;     // per tour position, see above
    std::vector<uint32_t> sparse;            // block table, rows one after another
    std::vector<uint32_t> sparse_row;        // start of each row in `sparse`

    // parent[v] is v's parent, INVALID_NODE for the root and for nodes outside
    // the tree; depth[v] is v's depth (root 0), trusted. Throws
    // std::invalid_argument when root >= node_count, either array is shorter
    // than node_count, a parent is >= node_count (other than INVALID_NODE), or
    // the walk from the root meets a node twice (a cycle through the root).
    LCA(const std::vector<uint32_t>& parent, const std::vector<uint32_t>& depth, uint32_t root,
        uint32_t node_count);

    // Position of the leftmost shallowest tour entry in [l, r]; throws
    // std::out_of_range unless l <= r < tour length.
    uint32_t rmq(uint32_t l, uint32_t r) const;

    // Lowest common ancestor of u and v (u itself when u == v). Throws
    // std::out_of_range for an id >= node_count or a node the walk did not
    // reach.
    uint32_t query(uint32_t u, uint32_t v) const;

    // Bytes held by the arrays above.
    size_t memory_bytes() const;

private:
    uint32_t block_count_ = 0;
    uint32_t in_block(uint32_t l, uint32_t r) const;
    uint32_t shallower(uint32_t a, uint32_t b) const { return euler_depth[b] < euler_depth[a] ? b : a; }
    uint32_t range_min(uint32_t l, uint32_t r) const;
};

}  // namespace sontix
