/*
 * Builds a lowest-common-ancestor index for a tree given as parent links, answering each query in
 * constant time. The constructor groups children by a counting sort and walks the tree iteratively
 * into an Euler tour, recording each node's first tour position. It then indexes the tour depths
 * for range minima: a bitmask per position within 64-entry blocks, plus a sparse table over block
 * minima. query maps two nodes to their first positions and returns the tour node at the
 * shallowest position between them; rmq runs the same search on bounds-checked tour positions.
 */
#include "core/lca.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/graph.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

// Blocks of 64 positions, so that one uint64_t mask holds a bit for each position of a block.
constexpr uint32_t BLOCK_BITS = 6;
constexpr uint32_t BLOCK = 1u << BLOCK_BITS;  // tour positions per block, one mask bit each

// Callers pass x of at least 1; for example, floor_log2(5) = 2.
uint32_t floor_log2(uint32_t x) { return static_cast<uint32_t>(std::bit_width(x)) - 1; }

}  // namespace

LCA::LCA(const std::vector<uint32_t>& parent, const std::vector<uint32_t>& depth_, uint32_t root,
         uint32_t node_count_)
    : node_count(node_count_) {
    const uint32_t n = node_count;
    if (root >= n)
        throw std::invalid_argument("root " + std::to_string(root) + " is not below the node count " +
                                    std::to_string(n));
    if (parent.size() < n || depth_.size() < n)
        throw std::invalid_argument("parent and depth need one entry per node (" + std::to_string(n) + ")");
    // Only the first n depths are kept; any later entries are ignored.
    depth.assign(depth_.begin(), depth_.begin() + n);

    // Child lists by a counting pass over v ascending, so children come in
    // increasing id.
    std::vector<uint32_t> child_offsets(static_cast<size_t>(n) + 1, 0);
    // Each parent is counted in slot p + 1, so the prefix sums below give start offsets. For
    // example, parents {INVALID, 0, 0} turn child_offsets into [0, 2, 2, 2].
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        const uint32_t p = parent[v];
        if (p == INVALID_NODE) continue;
        if (p >= n)
            throw std::invalid_argument("parent " + std::to_string(p) + " of node " + std::to_string(v) +
                                        " is not below the node count " + std::to_string(n));
        ++child_offsets[p + 1];
    }
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        child_offsets[v + 1] += child_offsets[v];
    }
    // The children of p fill children[child_offsets[p] .. child_offsets[p + 1]).
    std::vector<uint32_t> children(child_offsets[n]);
    {
        std::vector<uint32_t> cursor(child_offsets.begin(), child_offsets.end() - 1);
        for (uint32_t v = 0; v < n; ++v) {
            check_interrupt_at(v);
            if (parent[v] != INVALID_NODE) children[cursor[parent[v]]++] = v;
        }
    }

    // Iterative walk: the stack holds nodes; next_child[x] is the position in
    // `children` of x's next child to visit.
    first_occurrence.assign(n, INVALID_NODE);
    euler.reserve(2 * static_cast<size_t>(n));
    std::vector<uint32_t> next_child(child_offsets.begin(), child_offsets.end() - 1);
    // Nodes not reached from root keep first_occurrence at INVALID_NODE, and query reports them as
    // not in the tree.
    std::vector<uint32_t> stack{root};
    first_occurrence[root] = 0;
    euler.push_back(root);
    while (!stack.empty()) {
        check_interrupt_at(euler.size());
        const uint32_t x = stack.back();
        if (next_child[x] < child_offsets[x + 1]) {
            const uint32_t c = children[next_child[x]++];
            // Each node appears in at most one child list, so a node already placed can only be
            // the root, reached again through a parent link.
            if (first_occurrence[c] != INVALID_NODE)
                throw std::invalid_argument("the tree has a cycle through node " + std::to_string(c));
            first_occurrence[c] = static_cast<uint32_t>(euler.size());
            euler.push_back(c);
            stack.push_back(c);
        } else {
            stack.pop_back();
            // The parent is emitted again after each child, giving 2 x reached − 1 entries. For
            // example, a root r with children a and b gives r, a, r, b, r.
            if (!stack.empty()) euler.push_back(stack.back());
        }
    }

    const uint32_t m = static_cast<uint32_t>(euler.size());
    euler_depth.resize(m);
    for (uint32_t i = 0; i < m; ++i) {
        check_interrupt_at(i);
        euler_depth[i] = depth[euler[i]];
    }

    // Masks: per block, a monotone stack of positions whose depth is not above
    // any later one; a strictly shallower entry pops deeper ones, an equal one
    // keeps them, so the lowest set bit at or above l is the leftmost minimum.
    in_block_mask.resize(m);
    for (uint32_t start = 0; start < m; start += BLOCK) {
        check_interrupt_at(start / BLOCK);
        uint64_t stack_bits = 0;
        const uint32_t end = std::min(m, start + BLOCK);
        for (uint32_t i = start; i < end; ++i) {
            while (stack_bits != 0) {
                // The highest set bit is the most recently pushed position.
                const uint32_t top = start + 63 - static_cast<uint32_t>(std::countl_zero(stack_bits));
                if (euler_depth[top] <= euler_depth[i]) break;
                stack_bits &= ~(uint64_t{1} << (top - start));
            }
            stack_bits |= uint64_t{1} << (i - start);
            // mask[i] keeps the positions from the block start through i that are no deeper than
            // any later position through i.
            in_block_mask[i] = stack_bits;
        }
    }

    // Block table: row 0 is each block's leftmost minimum; row k combines two
    // entries of row k - 1, keeping the right one only when strictly shallower.
    block_count_ = (m + BLOCK - 1) / BLOCK;
    const uint32_t rows = floor_log2(block_count_) + 1;
    sparse_row.resize(rows);
    size_t total = 0;
    for (uint32_t k = 0; k < rows; ++k) {
        sparse_row[k] = static_cast<uint32_t>(total);
        // Row k holds one entry per window of 2^k whole blocks. With 5 blocks, the rows hold 5, 4
        // and 2 entries.
        total += block_count_ + 1 - (1u << k);
    }
    sparse.resize(total);
    for (uint32_t b = 0; b < block_count_; ++b) {
        check_interrupt_at(b);
        sparse[b] = in_block(b * BLOCK, std::min(m, (b + 1) * BLOCK) - 1);
    }
    for (uint32_t k = 1; k < rows; ++k) {
        const uint32_t* prev = sparse.data() + sparse_row[k - 1];
        uint32_t* row = sparse.data() + sparse_row[k];
        const uint32_t half = 1u << (k - 1);
        for (uint32_t j = 0; j + (1u << k) <= block_count_; ++j) {
            check_interrupt_at(j);
            row[j] = shallower(prev[j], prev[j + half]);
        }
    }
}

uint32_t LCA::in_block(uint32_t l, uint32_t r) const {
    // Drops the stack bits below l's offset in the block; the lowest remaining bit is the minimum
    // of [l, r]. For example, l = 70 keeps bits 6 and up.
    const uint64_t bits = in_block_mask[r] & (~uint64_t{0} << (l & (BLOCK - 1)));
    // Adds the block's first position to the bit offset.
    return (r & ~(BLOCK - 1)) + static_cast<uint32_t>(std::countr_zero(bits));
}

uint32_t LCA::range_min(uint32_t l, uint32_t r) const {
    const uint32_t bl = l >> BLOCK_BITS, br = r >> BLOCK_BITS;
    // Both ends lie in one block, so one mask lookup answers.
    if (bl == br) return in_block(l, r);
    uint32_t best = in_block(l, (bl << BLOCK_BITS) + BLOCK - 1);
    if (bl + 1 < br) {
        // Two windows of 2^k blocks, which may overlap, cover the whole blocks strictly between bl
        // and br. For example, bl = 0 and br = 6 give k = 2, with windows over blocks 1..4 and
        // 2..5.
        const uint32_t k = floor_log2(br - bl - 1);
        const uint32_t* row = sparse.data() + sparse_row[k];
        best = shallower(best, shallower(row[bl + 1], row[br - (1u << k)]));
    }
    return shallower(best, in_block(br << BLOCK_BITS, r));
}

uint32_t LCA::rmq(uint32_t l, uint32_t r) const {
    if (l > r || r >= euler.size())
        throw std::out_of_range("tour range [" + std::to_string(l) + ", " + std::to_string(r) +
                                "] is not within the tour of " + std::to_string(euler.size()) + " entries");
    return range_min(l, r);
}

uint32_t LCA::query(uint32_t u, uint32_t v) const {
    uint32_t l = u < node_count ? first_occurrence[u] : INVALID_NODE;
    uint32_t r = v < node_count ? first_occurrence[v] : INVALID_NODE;
    if (l == INVALID_NODE || r == INVALID_NODE) {
        const uint32_t bad = l == INVALID_NODE ? u : v;
        throw std::out_of_range("node " + std::to_string(bad) +
                                (bad < node_count
                                     ? " is not in the tree"
                                     : " is not below the node count " + std::to_string(node_count)));
    }
    // The tour's shallowest entry between the two first occurrences is the common ancestor,
    // whichever node comes first.
    if (l > r) std::swap(l, r);
    return euler[range_min(l, r)];
}

size_t LCA::memory_bytes() const {
    // Counts the elements held, not the capacity reserved.
    return sizeof(uint32_t) * (depth.size() + first_occurrence.size() + euler.size() + euler_depth.size() +
                               sparse.size() + sparse_row.size()) +
           sizeof(uint64_t) * in_block_mask.size();
}

}  // namespace sontix
