// CSV edge-list loader: one edge per line, node labels numbered densely in
// order of first appearance (source cell before target cell). Columns are
// found by name in the header, or are the first three without one. Cells are
// split at the delimiter with no quoting and trimmed of spaces only; empty
// lines and rows with too few cells are skipped; the weight is the numeric
// prefix of its cell.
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

// Errors: runtime_error "Cannot open CSV file: " + path, "Empty CSV file",
// "Source column not found: " + name (likewise Target, Weight), and
// "Invalid weight in CSV line N: ..." for a negative or NaN weight; a weight
// cell that is not a number raises std::invalid_argument, one out of range
// std::out_of_range (from the standard conversion).
std::unique_ptr<ArrayGraph> load_csv_graph(const CSVConfig& config);

}  // namespace sontix
