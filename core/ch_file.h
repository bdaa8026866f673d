// Contraction-hierarchy file "SXCH": version 4 is written, versions 1 to 4
// are read, through a stream or a read-only memory mapping.
//
//   "SXCH" | u32 version | u32 num_nodes |
//   up_offsets[u32] | up_targets[u32] | up_weights[f64] | up_middle[u32] |
//   down_offsets[u32] | down_targets[u32] | down_weights[f64] | down_middle[u32] |
//   levels[u32] | order[u32] | u32 m | m x (u64 key, u32 middle), packed
//
// Versions 1 and 2 store each half's targets and weights as one array of
// 16-byte records (u32 target, 4 padding bytes, f64 weight); versions 1 to 3
// store levels as u16 (widened on reading); version 1 has no shortcut map
// (the file ends after `order`): the readers rebuild it from the arcs'
// middles, the lightest arc's per pair as the build makes it, so that its
// shortcuts unpack. Bytes after the last entry are ignored.
//
// Both readers bound every count by the bytes left before allocating, then
// check the arrays against each other (hierarchy_violation) and the map
// against the arcs (shortcut_map_violation), and reject a broken file with
// runtime_error("Invalid CH file: <rule>; in hierarchy file <path>"), so a
// loaded hierarchy is always safe to query and its routes unpack into
// original arcs, each pair into at most as many as the file holds.
#pragma once

#include <string>

#include "core/contraction.h"

namespace sontix {

// Throws runtime_error "Cannot open file for writing: " + path, "Failed to
// write file: <path>: <reason>" when a write fails, and, before touching the file,
// when the map has more entries than its 32-bit count can hold.
void save_ch(const ContractionResult& ch, const std::string& path);

// Stream reader. Errors: "Cannot open file for reading: " + path, and, each
// followed by "; in hierarchy file " + path: "Invalid magic: expected SXCH",
// "Failed to read uint32", "Unsupported CH version: " + version, "Failed to
// read vector size", "Failed to read vector data", "Failed to read shortcut
// map", "Invalid CH file: ...".
ContractionResult load_ch(const std::string& path);

// Mapped reader; the result owns copies of everything. Errors: those of
// MappedFile::open, and, each followed by "; in hierarchy file " + path,
// "mmap CH: invalid magic", "mmap CH: unexpected EOF", "Unsupported CH
// version: " + version, "Invalid CH file: ...".
ContractionResult load_ch_mmap(const std::string& path);

}  // namespace sontix
