// Region-assignment file "SXQD", version 1 (machine byte order):
//
//   "SXQD" | u32 version | u32 node_count N | u32 region_count R |
//   u32 unassigned_count | N x i32 region_index | R x u32 region_node_counts |
//   R x (u32 id length, id bytes, u32 label length, label bytes)
//
// Boundaries are not stored: a loaded assignment's regions have empty ones.
// Nor is the assigned graph's identity: a loaded assignment has no
// `built_on` and is paired with a graph by its counts (check_assignment_graph).
#pragma once

#include <string>

#include "geo/regions.h"

namespace sontix {

// Throws std::runtime_error "Cannot open for writing: <path>", and "Failed
// to write file: <path>: <reason>" when a write fails. Counts or string lengths that do
// not fit in 32 bits raise std::runtime_error naming the path before the file
// is touched; region_node_counts must have one entry per region, and no two
// regions may share an id (repeated_region_id) (std::invalid_argument
// otherwise, before the file is touched).
void save_region_assignment(const RegionAssignment& assignment, const std::string& path);

// Throws std::runtime_error: "Cannot open for reading: <path>", "Invalid
// region assignment file (bad magic): <path>", "Unsupported version <v>; in
// region assignment file <path>", and
// "Invalid region assignment file: <path>" when the file ends early, a count
// or length exceeds the bytes left (checked before anything is reserved), an
// index lies outside -1 .. R - 1, or a count disagrees with region_index;
// "Invalid region assignment file (region <k> has an id or label that is not
// UTF-8): <path>"; 'regions <i> and <j> have the id "<id>"; region ids must
// be distinct; in region assignment file <path>' (repeated_region_id: ""
// may repeat). Checks for an interrupt every 4096 regions and every 2^20
// nodes read or counted.
RegionAssignment load_region_assignment(const std::string& path);

}  // namespace sontix
