// Per-node heights in metres: taken from SRTM height tiles, from a caller's
// array, or from the elevation file.
//
// SRTM tiles: one file per whole-degree cell in one directory, named
// "N46E007.hgt" for the cell whose south-west corner is 46N 7E ("S01W071.hgt"
// for -1, -71). A tile holds n x n big-endian signed 16-bit samples, n = 1201
// (2,884,802 bytes) or 3601 (25,934,402 bytes), row 0 at the northern edge,
// column 0 at the western edge, -32768 for a void sample.
//
// Elevation file, native byte order:
//   "SXEL", u32 version 1, u64 count K, K f64 heights (NaN = unknown).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/graph.h"

namespace sontix {

// Heights by node id; NaN where unknown. The list normally has one entry per
// node of the graph it was made for; the queries treat an id beyond its end as
// unknown and never fail.
struct ElevationData {
    std::vector<double> node_elevation;

    // The height used for the edge u -> v: the larger of the two ends' heights,
    // the known one when only one is known, NaN when neither is (or when u or v
    // is beyond the list).
    double edge_max_elevation(uint32_t u, uint32_t v) const {
        if (u >= node_elevation.size() || v >= node_elevation.size())
            return std::numeric_limits<double>::quiet_NaN();
        const double a = node_elevation[u];
        const double b = node_elevation[v];
        if (std::isnan(a)) return b;
        if (std::isnan(b)) return a;
        return b > a ? b : a;
    }

    bool has_elevation(uint32_t node) const {
        return node < node_elevation.size() && !std::isnan(node_elevation[node]);
    }
};

// Heights of every node of `graph` from the tiles in `srtm_dir` (the tile path
// is srtm_dir + "/" + name; just the name when `srtm_dir` is empty, which
// means the current directory). Each node's height is the bilinear value of the
// four samples around it; when one of those is void, the sample at (or the
// first non-void one after) its cell corner; NaN when all four are void.
// NaN also for a node without a coordinate, with a coordinate that is not
// finite or lies beyond +-90 latitude or +-180 longitude, or whose tile does
// not exist (inside a folder that does); a graph without coordinates touches
// no file.
//
// Tiles are read one at a time, in the order of their first node by id, and
// freed once their nodes are filled: memory is one tile (26 MB at 3601
// samples) besides the result. Each cell costs one file-system query.
//
// Errors (std::runtime_error; the first in node-id order ends the call):
// "Cannot open SRTM directory: <srtm_dir>: no such directory" or ": not a
// directory" (a regular file, a FIFO), before any tile is read, when the
// graph has coordinates; "Cannot open HGT file: <path>" for a tile that
// exists but cannot be opened or is not a regular file, "Unexpected HGT file
// size: <path>", "Failed to read HGT file: <path>" when a read comes up
// short. A file-system error other than absence propagates as
// std::filesystem::filesystem_error.
// std::invalid_argument when `srtm_dir` holds a NUL character.
ElevationData load_srtm_elevation(const ArrayGraph& graph, const std::string& srtm_dir);

// Wraps heights a caller already has, unchanged (no length check).
ElevationData elevation_from_array(std::vector<double> elevations);

// Writes the elevation file. Errors: "Cannot open file for writing: <path>",
// "Failed to write file: <path>: <reason>".
void save_elevation(const ElevationData& elevation, const std::string& path);

// Reads the elevation file. Errors: "Cannot open file for reading: <path>",
// and, each followed by "; in elevation file <path>": "Invalid magic:
// expected SXEL", "Failed to read uint32", "Unsupported elevation version:
// <v>", "Failed to read vector size", "Failed to read vector data" (also for
// a count beyond the bytes left).
ElevationData load_elevation(const std::string& path);

}  // namespace sontix
