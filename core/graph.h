// Graph model: the abstract read-only interface and the CSR graph.
//
// Node ids are unsigned 32-bit values 0 .. node_count() - 1; an edge is
// identified by its position in `targets` (edge id e, the j-th outgoing edge of
// v has id offsets[v] + j). Weights are 64-bit floats, never negative or NaN;
// +inf is allowed and means the edge cannot be used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

inline constexpr uint32_t INVALID_NODE = 0xFFFFFFFFu;
// The one "unreachable" of distances and weights.
inline constexpr double INF_WEIGHT = std::numeric_limits<double>::infinity();

// A geographic point in degrees.
struct Coord {
    double lat = 0.0;
    double lon = 0.0;
};

// One entry of an edge list. Only source, target and weight are read by the
// edge-list constructor; `length` (metres) is filled by the road loader alone.
struct Edge {
    uint32_t source = 0;
    uint32_t target = 0;
    double weight = 0.0;
    double length = 0.0;
    std::string label;
};

// What identifies a graph to the objects derived from it (a hierarchy, its
// shortcut index, landmarks, an analysis context, a region assignment): the
// counts and a 64-bit checksum of the offsets, targets and weights
// (coordinates play no part in distances and are left out).
struct GraphIdentity {
    uint32_t node_count = 0;
    uint32_t edge_count = 0;
    uint64_t checksum = 0;
    bool operator==(const GraphIdentity&) const = default;
};

namespace detail {
// The checksum of ArrayGraph::identity(), kept with the arrays it was computed
// from. A copy of a graph starts without one (its arrays live elsewhere).
class ChecksumCache {
public:
    ChecksumCache() = default;
    ChecksumCache(const ChecksumCache&) noexcept {}
    ChecksumCache(ChecksumCache&&) noexcept {}
    ChecksumCache& operator=(const ChecksumCache&) noexcept {
        forget();
        return *this;
    }
    ChecksumCache& operator=(ChecksumCache&&) noexcept {
        forget();
        return *this;
    }
    // The cached checksum while `key` (the arrays' addresses and sizes) is the
    // one it was computed for, else compute() stored under `key`. compute()
    // runs outside the lock: it checks for an interrupt, and the check may
    // run code (a Python signal handler) that asks for the same checksum.
    template <class Key, class Compute>
    uint64_t get(const Key& key, Compute&& compute) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (valid_ && key_ == key) return checksum_;
        }
        const uint64_t checksum = compute();
        std::lock_guard<std::mutex> lock(mutex_);
        checksum_ = checksum;
        key_ = key;
        valid_ = true;
        return checksum;
    }

private:
    void forget() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        valid_ = false;
    }

    std::mutex mutex_;
    bool valid_ = false;
    std::array<uintptr_t, 6> key_{};
    uint64_t checksum_ = 0;
};
}  // namespace detail

// Reserved slot of the graph interface; no operation reads it.
struct ExtensionRecord {
    uint64_t words[3] = {0, 0, 0};
};

// Read-only graph interface of the reference searches (Dijkstra, the
// hierarchy validator). Everything else takes an ArrayGraph directly.
class SontixGraph {
public:
    virtual ~SontixGraph() = default;
    virtual uint32_t node_count() const = 0;
    virtual uint32_t edge_count() const = 0;
    virtual std::span<const uint32_t> outgoing_targets(uint32_t node) const = 0;
    virtual std::span<const double> outgoing_weights(uint32_t node) const = 0;
    virtual uint32_t degree(uint32_t node) const = 0;
    virtual std::optional<Coord> node_coordinate(uint32_t node) const = 0;
    virtual std::optional<ExtensionRecord> extension_record(uint32_t node) const = 0;
    virtual std::span<const std::byte> extension_range(uint32_t node) const = 0;
};

// Compressed-sparse-row graph. Immutable once built.
//
// Invariants (checked by validate_csr at every entry point that takes arrays
// from outside): offsets non-empty, offsets[0] == 0, non-decreasing, last entry
// == targets.size(); weights.size() == targets.size(); every target below the
// node count; coords empty or one per node; weights neither negative nor NaN.
class ArrayGraph final : public SontixGraph {
public:
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<Coord> coords;

    ArrayGraph() : offsets(1, 0) {}

    // Builds CSR from an edge list grouped by source (a counting pass, so the
    // edges of one source keep their input order). Throws std::invalid_argument
    // when node_count exceeds MAX_NODE_COUNT, an endpoint is not below
    // node_count or a weight is negative or NaN.
    ArrayGraph(uint32_t node_count, std::vector<Edge> edges);

    // Moves ready CSR arrays in unchanged; the caller guarantees the invariants.
    ArrayGraph(std::vector<uint32_t> offsets, std::vector<uint32_t> targets, std::vector<double> weights,
               std::vector<Coord> coords);

    uint32_t node_count() const override { return static_cast<uint32_t>(offsets.size() - 1); }
    uint32_t edge_count() const override { return static_cast<uint32_t>(targets.size()); }
    std::span<const uint32_t> outgoing_targets(uint32_t v) const override {
        return {targets.data() + offsets[v], targets.data() + offsets[v + 1]};
    }
    std::span<const double> outgoing_weights(uint32_t v) const override {
        return {weights.data() + offsets[v], weights.data() + offsets[v + 1]};
    }
    uint32_t degree(uint32_t v) const override { return offsets[v + 1] - offsets[v]; }
    std::optional<Coord> node_coordinate(uint32_t v) const override {
        if (v < coords.size()) return coords[v];
        return std::nullopt;
    }
    std::optional<ExtensionRecord> extension_record(uint32_t) const override { return std::nullopt; }
    std::span<const std::byte> extension_range(uint32_t) const override { return {}; }

    bool has_coords() const { return !coords.empty(); }

    // Counts and checksum of the current arrays. The checksum (O(n + m)) is
    // computed at the first call and cached; replacing or resizing an array
    // makes the next call compute it again (changing elements in place does
    // not: a graph is immutable once built). Thread-safe.
    GraphIdentity identity() const;

private:
    mutable detail::ChecksumCache checksum_cache_;
};

// An object derived from a graph is used only with that graph: throws
// std::invalid_argument, naming the object as `what` ("hierarchy",
// "landmark data", ...), when graph.identity() differs from `built_on`, the
// identity the object recorded. Callers compare their own counts first, for
// a message that names the table that does not fit. O(1) once the graph's
// checksum is cached.
void check_graph_identity(const GraphIdentity& built_on, const ArrayGraph& graph, const char* what);

// The checksum of identity() over one array of node values (its length and
// contents), for objects that record a per-node array they were made from.
// O(n).
uint64_t array_checksum(const std::vector<int32_t>& values);

// Returns an empty string when the arrays satisfy the CSR invariants above, or
// a message naming the first broken rule ("target 7 of edge 3 is not below the
// node count 5"). O(n + m), no allocation on success.
std::string csr_violation(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                          const std::vector<double>& weights, const std::vector<Coord>& coords);

// Builds a graph from caller arrays after the CSR check; a violation throws
// std::invalid_argument with the message of csr_violation.
ArrayGraph make_checked_graph(std::vector<uint32_t> offsets, std::vector<uint32_t> targets,
                              std::vector<double> weights, std::vector<Coord> coords = {});

// The arcs of a CSR adjacency over n nodes grouped by head, by a counting
// pass. The arcs of node u are csr_offsets[u] .. csr_offsets[u + 1] (arc
// ids; csr_offsets has n + 1 entries), head(i) < n is the head of arc i. The
// arcs into
// node v are positions offsets[v] .. offsets[v + 1] of `sources` (their
// tails) and `arcs` (their ids), in ascending arc id, so by ascending tail and
// per tail in stored order. O(n + m).
struct IncomingArcs {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sources;
    std::vector<uint32_t> arcs;
};

template <class Head>
IncomingArcs incoming_arcs(uint32_t n, const uint32_t* csr_offsets, Head&& head) {
    const uint32_t m = csr_offsets[n];
    IncomingArcs in;
    in.offsets.assign(static_cast<size_t>(n) + 1, 0);
    in_strides(m, [&](uint32_t i) { ++in.offsets[head(i) + 1]; });
    in_strides(n, [&](uint32_t v) { in.offsets[v + 1] += in.offsets[v]; });
    in.sources.resize(m);
    in.arcs.resize(m);
    std::vector<uint32_t> next(in.offsets.begin(), in.offsets.end() - 1);
    in_strides(n, [&](uint32_t u) {
        for (uint32_t i = csr_offsets[u]; i < csr_offsets[u + 1]; ++i) {
            const uint32_t pos = next[head(i)]++;
            in.sources[pos] = u;
            in.arcs[pos] = i;
        }
    });
    return in;
}

// The graph with every edge turned around: each edge u -> v of weight w
// becomes v -> u of weight w. Built by incoming_arcs, so the reversed edges
// of each node follow their sources in ascending id and, per source, in
// stored order. No coordinates. O(n + m).
ArrayGraph reverse_graph(const ArrayGraph& graph);

// Largest node count: ids run below it, and INVALID_NODE stays free.
inline constexpr uint64_t MAX_NODE_COUNT = INVALID_NODE - 1u;

// Throws std::invalid_argument naming `what` when `count` nodes do not fit
// 32-bit node ids (count > MAX_NODE_COUNT); callers check before allocating.
void check_node_count(uint64_t count, const char* what);

// Edge key of a directed edge: source << 32 | target.
inline uint64_t edge_key(uint32_t source, uint32_t target) {
    return (static_cast<uint64_t>(source) << 32) | target;
}
// Edge key of an undirected edge {u, v}: the smaller end first, so both
// orders of the ends give the same key.
inline uint64_t undirected_edge_key(uint32_t u, uint32_t v) {
    return u < v ? edge_key(u, v) : edge_key(v, u);
}
inline uint32_t key_source(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
inline uint32_t key_target(uint64_t key) { return static_cast<uint32_t>(key); }

}  // namespace sontix
