// Road graphs from OpenStreetMap files (PBF, XML, O5M or OPL, optionally
// gzip- or bzip2-compressed; the format is chosen from the file name).
//
// Every way whose first "highway" value is a key of the speed table becomes
// one directed edge per consecutive node pair with valid locations, weighted
// by travel time in seconds (haversine metres / (km/h / 3.6)), plus the
// reverse edge unless the way is one-way or `bidirectional` is off. One-way:
// "oneway" is "yes", "true" or "1", or the class is motorway/motorway_link
// ("-1" counts as two-way). Graph nodes are the endpoints of kept segments,
// numbered in order of first appearance in the file, each with its
// coordinate; edges of one node keep file order.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph.h"

namespace sontix {

// Built-in speed tables (km/h per "highway" value).
struct SpeedProfile {
    // motorway 110, trunk 90, primary 70, secondary 60, tertiary 50,
    // their links 60/50/45/40/35, residential 30, unclassified 40,
    // service 20, living_street 10. A new table on every call.
    static std::unordered_map<std::string, double> car();
};

struct OSMConfig {
    // A local file. Empty, "-" (standard input) and ftp/http/https/file URLs
    // are refused: the reader would block on stdin or start a download.
    std::string pbf_path;
    // km/h per "highway" value; ways of other classes are not loaded. Every
    // speed must be finite and > 0, and large enough that a segment of half
    // the globe takes a finite time (above about 4e-301 km/h).
    std::unordered_map<std::string, double> speed_profile;
    bool bidirectional = true;
};

// Per-edge OpenStreetMap tags of a loaded graph, one column per key.
// `keys` is sorted byte-wise and holds every key found on a loaded edge (a
// subset of bridge, highway, lanes, maxspeed, name, ref, surface, tunnel);
// values[k][e] is the value of keys[k] on CSR edge e, or "" when the edge's
// way lacks it. A graph without edges has no keys.
struct EdgeMetadata {
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> values;
};

// Reads the file once. Throws std::invalid_argument for a refused path or a
// speed that would give a weight that is not finite (naming the highway
// value), and
// std::runtime_error "Cannot open file for reading: <path>: not a regular
// file" for a directory, FIFO or device, before the file is touched; the
// reading library's errors reach the caller as std::runtime_error: those of
// the opening (cannot open, cannot detect the format), which name the file,
// unchanged, and those of the reading (parse errors, a way node without a
// stored location) with "; in OSM file <path>" added. Checks for an
// interrupt every 4096 objects read.
std::unique_ptr<ArrayGraph> load_osm_graph(const OSMConfig& config);

// The same graph, array for array, plus the tags of every edge.
std::pair<std::unique_ptr<ArrayGraph>, EdgeMetadata> load_osm_graph_with_labels(const OSMConfig& config);

}  // namespace sontix
