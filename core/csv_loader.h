// CSV edge-list loader: one edge per line, node labels numbered densely in
// order of first appearance (source cell before target cell). Columns are
// found by name in the header, or are the first three without one. Cells are
// split at the delimiter with no quoting and trimmed of spaces only; a UTF-8
// byte-order mark before the first line and a carriage return before each
// line end are not part of the text; empty lines and rows with too few cells
// are skipped; the weight cell must hold one number as a whole.
#pragma once

#include <memory>
#include <string>

#include "core/graph.h"

namespace sontix {

struct CSVConfig {
    std::string path;
    char delimiter = ',';
    bool has_header = true;
    std::string source_col = "source";
    std::string target_col = "target";
    std::string weight_col = "weight";
    bool bidirectional = false;
};

// Errors: runtime_error "Cannot open CSV file: " + path (+ ": not a regular
// file" for a directory, FIFO or device); each followed by "; in CSV file
// <path>": "Empty CSV file", "Source column not found: " + name (likewise
// Target, Weight), "CSV line N is longer than 1048576 bytes", "Invalid weight
// in CSV line N: <cell> (<why>)" for a cell that is not a number as a whole,
// lies beyond the range of a double, or is negative or NaN; and "No edges in
// CSV file <path>: all
// K rows were skipped ..." when rows were read but every one had too few
// cells; a path holding a NUL character throws std::invalid_argument. Checks
// for an interrupt every 4096 lines.
std::unique_ptr<ArrayGraph> load_csv_graph(const CSVConfig& config);

}  // namespace sontix
