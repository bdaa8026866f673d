// Region boundaries from GeoJSON and the assignment of graph nodes to them.
//
// A region is a named outer ring of (latitude, longitude) vertices in
// degrees. Only the outer ring is kept: of a Polygon its first ring (holes
// are ignored), of a MultiPolygon the outer ring of its first polygon (further
// polygons are ignored), so a node on an island or in an enclave belongs to
// the region only when that ring contains it.
//
// A node belongs to the first region, in list order, whose ring contains its
// coordinate by the even-odd rule of point_in_polygon; later regions never
// take it, so a smaller region listed first wins over one that contains it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/graph.h"

namespace sontix {

struct RegionSpec {
    std::string region_id;
    std::string label;
    Polygon boundary;  // outer ring; a repeated closing vertex is kept as read
};

struct GeoJSONLoadConfig {
    std::string region_id_property = "GEOID";  // feature property giving region_id
    std::string label_property = "NAMELSAD";   // feature property giving label
};

struct AssignmentConfig {
    uint64_t seed = 42;  // not read: the assignment makes no random choice
};

// Node-to-region assignment of one graph. Invariants: region_index has one
// entry per node, each -1 (unassigned) or below regions.size();
// region_node_counts[r] is the number of nodes with index r; their sum plus
// unassigned_count is the node count.
struct RegionAssignment {
    std::vector<int32_t> region_index;
    std::vector<RegionSpec> regions;
    std::vector<uint32_t> region_node_counts;
    uint32_t unassigned_count = 0;
    // The graph whose nodes were assigned (set by assign_nodes_to_regions).
    // The assignment file does not store it: an assignment read from a file
    // has none, and is paired with a graph by its counts alone.
    std::optional<GraphIdentity> built_on;

    // The id of the node's region; a reference to one shared empty string when
    // the node is unassigned. Throws std::out_of_range for a node at or above
    // region_index.size() (or an index naming no region).
    const std::string& region_id_of(uint32_t node) const;
};

// Feature collection from a file: the first JSON value of the file is read
// (whatever follows it is not examined). Per feature that has both a
// "geometry" and a "properties" member: the id is the property named
// region_id_property (a string as is, another non-null value as its compact
// JSON text), the label the property named label_property when it is a
// string; features whose ring has fewer than 3 positions ([lon, lat, ...]
// arrays) are dropped. A root without a "features" array gives no regions.
// Ids are kept as read, repeated ones too (a region in several features, for
// one): assign_nodes_to_regions refuses a list in which two regions share one.
// Errors (std::runtime_error): "Cannot open GeoJSON file: <path>"; the JSON
// library's message followed by "; in GeoJSON file <path>" for malformed JSON
// (parse error 101, text that is not UTF-8 included), a "geometry" that is
// not an object (type error 306), a "type" that is not a string or a position
// entry that is not a number (302), "coordinates" of a Polygon or
// MultiPolygon, or a position, that cannot be indexed (305); "GeoJSON
// feature <i>: region id nested more than 64 levels deep; in GeoJSON file
// <path>". No partial list is returned. The file is
// read in one pass that holds one feature at a time (memory: the regions and
// the largest feature); checks for an interrupt every few KiB read and every
// feature.
std::vector<RegionSpec> load_regions_geojson(const std::string& geojson_path,
                                             const GeoJSONLoadConfig& config = {});

// The same from text in memory; anything but whitespace after the document is
// a parse error. The JSON library's exceptions (all std::exception) reach the
// caller as they are.
std::vector<RegionSpec> load_regions_geojson_string(const std::string& text,
                                                    const GeoJSONLoadConfig& config = {});

// Assigns every node with a coordinate to the first containing region in list
// order (nodes without one stay unassigned). Regions are prefiltered by
// bounding box through a hierarchy of grids that lists each region at most 16
// times, and each ring is searched by latitude band, so the cost is about
// O(V + R + n x (regions listed in the node's cells + edges per band)) time
// and O(V + R + n) memory for R regions of V boundary vertices in all,
// however the regions overlap; the result is exactly that of testing every
// region in list order, on any number of threads. `config` is not read.
// Throws std::invalid_argument, before any work, for a boundary vertex that is
// not finite ("regions[3].boundary vertex 0 is ...", check_polygon) and for
// two regions with one id (repeated_region_id; "" may repeat).
RegionAssignment assign_nodes_to_regions(const ArrayGraph& graph, const std::vector<RegionSpec>& regions,
                                         const AssignmentConfig& config = {});

// Two regions must not share an id: ids name the regions in what is built
// from them (the reduced graph's central_of, the region pairs of
// inter-region fragility, the coarse graph's region_ids), where a second
// region of an id would pass for the first. Returns, for the first region in
// list order whose id an earlier region has, the message 'regions 0 and 2
// have the id "W"; region ids must be distinct'; nothing when the ids are
// distinct. Regions without an id ("": a GeoJSON feature without the id
// property, for one) are unnamed, and may be many, unless `empty_ids_count`
// (where every region needs a name of its own). O(R) expected.
std::optional<std::string> repeated_region_id(const std::vector<const std::string*>& ids,
                                              bool empty_ids_count);
// The same over the ids of `regions`, empty ids not counted.
std::optional<std::string> repeated_region_id(const std::vector<RegionSpec>& regions);

// An assignment used with a graph must be that graph's: throws
// std::invalid_argument unless region_index has one entry per node, every
// entry is below the region count, region_node_counts has one entry per
// region, no two regions share an id (repeated_region_id), and, for an
// assignment that knows its graph (`built_on`), `graph` is that graph
// (check_graph_identity). O(n + R).
void check_assignment_graph(const RegionAssignment& assignment, const ArrayGraph& graph);

}  // namespace sontix
