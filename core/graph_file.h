// Graph file "SNTX": version 2 is written, versions 1 and 2 are read.
//
//   "SNTX" | u32 version | u32 has_coords | offsets[u32] | targets[u32] |
//   weights[f64] | coords[Coord] (only when bit 0 of has_coords is set)
//
// Version 1 stores targets and weights as one array of 16-byte records
// (u32 target, 4 padding bytes, f64 weight). Both readers check the loaded
// arrays against the CSR invariants and reject a broken file with
// runtime_error("Invalid graph file: ..."). Every error after the opening
// (the frame's, the version's, the invariants') ends with "; in graph file "
// + path.
#pragma once

#include <memory>
#include <string>

#include "core/graph.h"

namespace sontix {

void save_graph(const ArrayGraph& graph, const std::string& path);
std::unique_ptr<ArrayGraph> load_graph(const std::string& path);       // stream reader
std::unique_ptr<ArrayGraph> load_graph_mmap(const std::string& path);  // mapped reader

}  // namespace sontix
