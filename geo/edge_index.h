// EdgeIndex: a static R-tree over the straight segments between the ends of
// every directed edge of a CSR graph with coordinates, for nearest-edge
// queries (the snapper's).
//
// Layout: four flat arrays and no pointers. The segments are ordered by
// sort-tile-recursive packing (by centre longitude, then by centre latitude
// within each of ceil(sqrt(leaves)) vertical slices) and grouped 128 to a
// leaf; leaves are grouped 128 to a node, level by level, until one root
// remains:
//
//   nodes:    [leaf 0][leaf 1]...[leaf L-1][inner over leaves]...[root]
//   segments: in packing order; a leaf covers segments[first, first + count)
//   boxes:    boxes[i] bounds segments[i]; an inner node covers
//             nodes[first, first + count), all at positions below its own
//
// Boxes are plain ranges of degrees; the box of a segment across the 180th
// meridian (ends more than 180 degrees of longitude apart) spans every
// longitude, -180 to 180. Longitude gaps are taken the shorter way round the
// globe, so a box's distance stays a lower bound of its segments' across the
// meridian. Distances are great-circle metres (haversine, earth radius
// 6,371 km); the distance of a segment is that of the projection of
// core/geometry.h's project_to_segment.
//
// Edge-index file, native byte order: "SXRT", u32 version 1, then segments
// (12-byte records), boxes (32), coordinates (16) and nodes (48: box, first,
// count, is_leaf, 7 zero bytes), each as a u64 count and the records.
//
// An index holds its own copy of the coordinates and does not refer to the
// graph. Queries only read it, so several threads may query one index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph.h"

namespace sontix {

class Snapper;

class EdgeIndex {
public:
    struct Segment {
        uint32_t from;
        uint32_t to;
        uint32_t edge;  // position in the graph's targets array
    };

    struct BBox {
        double min_lat;
        double max_lat;
        double min_lon;
        double max_lon;
    };

    struct Node {
        BBox box;         // union of the children's boxes
        uint32_t first;   // leaf: first segment; inner node: first child node
        uint32_t count;   // children at first .. first + count - 1
        uint8_t is_leaf;  // 1: children are segments; 0: children are nodes
    };

    struct Candidate {
        uint32_t from;
        uint32_t to;
        uint32_t edge;
        double distance_m;  // metres from the query point to its projection
    };

    std::vector<Node> nodes;  // leaves first, then each level up; root last; empty without segments
    std::vector<Segment> segments;
    std::vector<BBox> boxes;
    std::vector<Coord> coords;  // copy of the graph's node coordinates

    // Indexes every edge u -> targets[j] (j in offsets[u] .. offsets[u+1] - 1)
    // whose two ends have a finite coordinate (an end beyond `coords` has
    // none). Throws std::invalid_argument when `offsets` is empty.
    // O(m log m) time; peak memory about the finished index.
    static EdgeIndex build(const std::vector<Coord>& coords, const std::vector<uint32_t>& offsets,
                           const std::vector<uint32_t>& targets);

    // Appends the tree over order[begin .. end - 1] to `nodes`: leaves of up to
    // `fanout` positions, then levels of up to `fanout` nodes until one root.
    // A leaf's `first` is a position in `order`, so `build` passes the
    // identity. Throws std::invalid_argument unless 2 <= fanout and
    // begin <= end <= order.size().
    void build_tree(std::vector<uint32_t>& order, uint32_t begin, uint32_t end, int32_t fanout);

    // Great-circle metres from p to the nearest point of `box` (0 inside it),
    // longitudes compared the shorter way round (a box reaching 180 is next
    // to a point at -180).
    static double bbox_min_dist(const BBox& box, Coord p);

    // The k segments nearest to p, ascending by distance, ties by CSR edge
    // position (fewer when the index holds fewer); empty for k = 0, an empty
    // index or a point without a finite coordinate. Exact: best-first search
    // in which a segment counts only when it leaves the queue at its own
    // distance.
    std::vector<Candidate> query_nearest(Coord p, uint64_t k) const;

    // Writes the edge-index file. Errors: "Cannot open file for writing:
    // <path>", "Failed to write file: <path>: <reason>".
    void save(const std::string& path) const;

    // Reads and validates the edge-index file. Errors (std::runtime_error):
    // "Cannot open file for reading: <path>", and, each followed by "; in
    // edge index file <path>": "Invalid magic: expected SXRT", "Failed to
    // read uint32", "Unsupported rtree version: <v>", "Failed to read vector
    // size", "Failed to read vector data", and "Invalid rtree file: ..."
    // naming the broken rule when the arrays do not form a tree that answers
    // exactly (see rtree_violation).
    static EdgeIndex load(const std::string& path);

private:
    friend class Snapper;

    // query_nearest restricted to segments strictly nearer than `limit_m`.
    std::vector<Candidate> nearest(Coord p, uint64_t k, double limit_m) const;
};

// Empty when the index's arrays form what `build` makes, in the respects the
// query relies on; otherwise the first broken rule ("node 4 has is_leaf 2"):
// one box per segment; segment ends below the coordinate count and finite,
// inside the segment's box, which spans every longitude when the segment
// crosses the 180th meridian; every node with children and is_leaf 0 or 1;
// leaf ranges inside `segments` and together covering each segment once;
// the children of an inner node at positions below its own and every node
// but the last (the root) a child of exactly one node; each node's box
// containing its children's boxes. O(S + N).
std::string rtree_violation(const EdgeIndex& index);

}  // namespace sontix
