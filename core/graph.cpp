/*
 * Builds, checks and identifies CSR graphs. The edge-list constructor validates every edge and
 * then counting-sorts the edges by source. The array constructor moves arrays in unchecked, and
 * make_checked_graph runs csr_violation before calling it. identity() hashes offsets, targets and
 * weights through Checksum and caches the result in ChecksumCache, keyed by the arrays' addresses
 * and sizes; check_graph_identity compares that result with a recorded identity. reverse_graph
 * flips the edges through incoming_arcs.
 */
#include "core/graph.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

// NaN fails every comparison, so w < 0.0 alone would let it through; +inf passes, as the graph
// model allows.
bool bad_weight(double w) { return std::isnan(w) || w < 0.0; }

std::string identity_text(const GraphIdentity& identity) {
    // 16 hex digits and the terminator need 17 bytes.
    char checksum[19];
    std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(identity.checksum));
    return std::to_string(identity.node_count) + " nodes, " + std::to_string(identity.edge_count) +
           " edges, checksum " + checksum;
}

// 64-bit checksum of a run of 8-byte words (a multiply-xorshift chain).
class Checksum {
public:
    // Xor, then multiplication by an odd constant, then a shift-xor: the chain depends on word
    // order, so swapping two words changes the value.
    void add(uint64_t word) {
        h_ = (h_ ^ word) * 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 29;
    }
    template <class T>
    void add_array(const std::vector<T>& values) {
        // The length comes first, so [] and [0] differ and each array's boundary is fixed within
        // the whole sum.
        add(values.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
        const size_t size = values.size() * sizeof(T);
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            check_interrupt_at(i / 8);
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            add(word);
        }
        // A tail shorter than 8 bytes is zero-padded. For example, three uint32 values are 12
        // bytes: one full word, then 4 bytes padded with zeros.
        if (i < size) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + i, size - i);
            add(word);
        }
    }
    uint64_t value() const { return h_ ^ (h_ >> 31); }

private:
    uint64_t h_ = 0x243F6A8885A308D3ull;
};

}  // namespace

void check_node_count(uint64_t count, const char* what) {
    // MAX_NODE_COUNT is INVALID_NODE - 1, so no valid id ever equals INVALID_NODE.
    if (count > MAX_NODE_COUNT)
        throw std::invalid_argument(std::string(what) + " = " + std::to_string(count) +
                                    " nodes do not fit 32-bit node ids (at most " +
                                    std::to_string(MAX_NODE_COUNT) + ")");
}

ArrayGraph::ArrayGraph(uint32_t node_count, std::vector<Edge> edges) {
    check_node_count(node_count, "node count");
    if (edges.size() > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("edge count " + std::to_string(edges.size()) +
                                    " does not fit 32-bit edge ids");
    // Every edge is checked before anything is built, so a throw leaves no half-built arrays.
    in_strides(edges.size(), [&](size_t i) {
        const Edge& edge = edges[i];
        if (edge.source >= node_count || edge.target >= node_count)
            throw std::invalid_argument("edge " + std::to_string(i) + " (" + std::to_string(edge.source) +
                                        " -> " + std::to_string(edge.target) +
                                        ") has an endpoint not below the node count " +
                                        std::to_string(node_count));
        if (bad_weight(edge.weight))
            throw std::invalid_argument("edge " + std::to_string(i) + " has weight " +
                                        number_text(edge.weight) + "; weights must not be negative or NaN");
    });
    // Counting sort on the source: offsets[u + 1] counts, then running sums give
    // each source's first slot; placement keeps the input order per source.
    offsets.assign(static_cast<size_t>(node_count) + 1, 0);
    // Example: node_count 3 and sources [2, 0, 2] give counts [0, 1, 0, 2], and the running sums
    // give [0, 1, 1, 3].
    in_strides(edges.size(), [&](size_t i) { ++offsets[edges[i].source + 1]; });
    in_strides(size_t{node_count}, [&](size_t v) { offsets[v + 1] += offsets[v]; });
    targets.resize(edges.size());
    weights.resize(edges.size());
    // next holds each source's first slot. In that example next = [0, 1, 1], so edge 1 goes to
    // slot 0 and edges 0 and 2 to slots 1 and 2, keeping the input order.
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    in_strides(edges.size(), [&](size_t i) {
        const Edge& edge = edges[i];
        // edges.size() was checked against the 32-bit limit, so slot numbers fit uint32_t.
        uint32_t e = next[edge.source]++;
        targets[e] = edge.target;
        weights[e] = edge.weight;
    });
}

// Performs no checks; make_checked_graph is the checked path.
ArrayGraph::ArrayGraph(std::vector<uint32_t> offsets_in, std::vector<uint32_t> targets_in,
                       std::vector<double> weights_in, std::vector<Coord> coords_in)
    : offsets(std::move(offsets_in)),
      targets(std::move(targets_in)),
      weights(std::move(weights_in)),
      coords(std::move(coords_in)) {}

GraphIdentity ArrayGraph::identity() const {
    // A copy of the graph, or a replaced or resized vector, has different addresses or sizes, so
    // the key no longer matches and the checksum is computed again.
    const std::array<uintptr_t, 6> key{reinterpret_cast<uintptr_t>(offsets.data()), offsets.size(),
                                       reinterpret_cast<uintptr_t>(targets.data()), targets.size(),
                                       reinterpret_cast<uintptr_t>(weights.data()), weights.size()};
    const uint64_t checksum = checksum_cache_.get(key, [&] {
        Checksum sum;
        sum.add_array(offsets);
        sum.add_array(targets);
        // -0.0 and 0.0 weigh the same.
        sum.add(weights.size());
        for (size_t e = 0; e < weights.size(); ++e) {
            check_interrupt_at(e);
            const double w = weights[e];
            uint64_t word;
            // -0.0 == 0.0 is true, so both zeros hash as +0.0 bits.
            const double plain = w == 0.0 ? 0.0 : w;
            std::memcpy(&word, &plain, 8);
            sum.add(word);
        }
        return sum.value();
    });
    return GraphIdentity{node_count(), edge_count(), checksum};
}

void check_graph_identity(const GraphIdentity& built_on, const ArrayGraph& graph, const char* what) {
    const GraphIdentity identity = graph.identity();
    // The defaulted comparison requires equal node count, edge count and checksum.
    if (identity != built_on)
        throw std::invalid_argument(std::string("the graph is not the one the ") + what + " was built on (" +
                                    identity_text(identity) + "; the " + what +
                                    "'s graph: " + identity_text(built_on) + ")");
}

// Uses the same chain and length prefix as identity(), so values recorded earlier stay comparable.
uint64_t array_checksum(const std::vector<int32_t>& values) {
    Checksum sum;
    sum.add_array(values);
    return sum.value();
}

std::string csr_violation(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                          const std::vector<double>& weights, const std::vector<Coord>& coords) {
    // Empty offsets would make the node count offsets.size() - 1 wrap.
    if (offsets.empty()) return "offsets must not be empty";
    if (offsets.size() - 1 > MAX_NODE_COUNT)
        return "node count " + std::to_string(offsets.size() - 1) + " does not fit 32-bit ids";
    if (offsets[0] != 0) return "offsets[0] is " + std::to_string(offsets[0]) + ", expected 0";
    for (size_t i = 1; i < offsets.size(); ++i) {
        check_interrupt_at(i);
        // Together with offsets[0] == 0 and the last-offset check below, this keeps every node's
        // edge range inside targets.
        if (offsets[i] < offsets[i - 1])
            return "offsets decrease at position " + std::to_string(i) + " (" +
                   std::to_string(offsets[i - 1]) + " then " + std::to_string(offsets[i]) + ")";
    }
    if (offsets.back() != targets.size())
        return "last offset " + std::to_string(offsets.back()) + " differs from the " +
               std::to_string(targets.size()) + " targets";
    if (weights.size() != targets.size())
        return "targets and weights must have same length (" + std::to_string(targets.size()) + " targets, " +
               std::to_string(weights.size()) + " weights)";
    const size_t n = offsets.size() - 1;
    for (size_t e = 0; e < targets.size(); ++e) {
        check_interrupt_at(e);
        if (targets[e] >= n)
            return "target " + std::to_string(targets[e]) + " of edge " + std::to_string(e) +
                   " is not below the node count " + std::to_string(n);
    }
    for (size_t e = 0; e < weights.size(); ++e) {
        check_interrupt_at(e);
        if (bad_weight(weights[e]))
            return "edge " + std::to_string(e) + " has weight " + number_text(weights[e]) +
                   "; weights must not be negative or NaN";
    }
    // An empty coords vector is allowed: the graph then has no coordinates.
    if (!coords.empty() && coords.size() != n)
        return "coordinate count " + std::to_string(coords.size()) + " differs from the node count " +
               std::to_string(n);
    // An empty string means that no rule is broken.
    return {};
}

ArrayGraph make_checked_graph(std::vector<uint32_t> offsets, std::vector<uint32_t> targets,
                              std::vector<double> weights, std::vector<Coord> coords) {
    std::string problem = csr_violation(offsets, targets, weights, coords);
    if (!problem.empty()) throw std::invalid_argument(problem);
    return ArrayGraph(std::move(offsets), std::move(targets), std::move(weights), std::move(coords));
}

ArrayGraph reverse_graph(const ArrayGraph& graph) {
    // The arcs into each node become its outgoing edges; their targets are the original tails.
    IncomingArcs in =
        incoming_arcs(graph.node_count(), graph.offsets.data(), [&](uint32_t e) { return graph.targets[e]; });
    std::vector<double> weights(in.arcs.size());
    // The weight of each reversed edge is fetched by its original arc id.
    in_strides(in.arcs.size(), [&](size_t pos) { weights[pos] = graph.weights[in.arcs[pos]]; });
    // The arrays come from a valid graph and keep its invariants, so the unchecked constructor
    // serves; coordinates are dropped.
    return ArrayGraph(std::move(in.offsets), std::move(in.sources), std::move(weights), {});
}

}  // namespace sontix
