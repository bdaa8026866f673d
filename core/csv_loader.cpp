#include "core/csv_loader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sontix {

namespace {

constexpr size_t NOT_FOUND = std::numeric_limits<size_t>::max();

// Splits like repeated std::getline(stream, cell, delim): "a,b," gives two
// cells, "a,,b" three, an empty line none.
void split(std::string_view line, char delimiter, std::vector<std::string_view>& cells) {
    cells.clear();
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(delimiter, start);
        if (end == std::string_view::npos) {
            cells.push_back(line.substr(start));
            return;
        }
        cells.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

std::string_view trim_spaces(std::string_view cell) {
    size_t first = cell.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    size_t last = cell.find_last_not_of(' ');
    return cell.substr(first, last - first + 1);
}

class LabelTable {
public:
    uint32_t id(std::string_view label) {
        auto [it, inserted] = ids_.try_emplace(std::string(label), static_cast<uint32_t>(ids_.size()));
        if (inserted && ids_.size() > std::numeric_limits<uint32_t>::max() - 1)
            throw std::runtime_error("CSV file has more node labels than 32-bit ids can number");
        return it->second;
    }
    uint32_t size() const { return static_cast<uint32_t>(ids_.size()); }

private:
    std::unordered_map<std::string, uint32_t> ids_;
};

}  // namespace

std::unique_ptr<ArrayGraph> load_csv_graph(const CSVConfig& config) {
    std::ifstream in(config.path);
    if (!in) throw std::runtime_error("Cannot open CSV file: " + config.path);

    size_t source_pos = 0, target_pos = 1, weight_pos = 2;
    std::string line;
    std::vector<std::string_view> cells;
    if (config.has_header) {
        if (!std::getline(in, line)) throw std::runtime_error("Empty CSV file");
        source_pos = target_pos = weight_pos = NOT_FOUND;
        split(line, config.delimiter, cells);
        for (size_t p = 0; p < cells.size(); ++p) {
            std::string_view name = trim_spaces(cells[p]);
            if (name == config.source_col)
                source_pos = p;
            else if (name == config.target_col)
                target_pos = p;
            else if (name == config.weight_col)
                weight_pos = p;
        }
        if (source_pos == NOT_FOUND)
            throw std::runtime_error("Source column not found: " + config.source_col);
        if (target_pos == NOT_FOUND)
            throw std::runtime_error("Target column not found: " + config.target_col);
        if (weight_pos == NOT_FOUND)
            throw std::runtime_error("Weight column not found: " + config.weight_col);
    }
    const size_t max_pos = std::max({source_pos, target_pos, weight_pos});

    LabelTable labels;
    std::vector<Edge> edges;
    uint64_t line_number = config.has_header ? 1 : 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (line.empty()) continue;
        split(line, config.delimiter, cells);
        if (cells.size() <= max_pos) continue;
        for (auto& cell : cells) cell = trim_spaces(cell);
        uint32_t source = labels.id(cells[source_pos]);
        uint32_t target = labels.id(cells[target_pos]);
        double weight = std::stod(std::string(cells[weight_pos]));
        if (std::isnan(weight) || weight < 0.0)
            throw std::runtime_error("Invalid weight in CSV line " + std::to_string(line_number) +
                                     ": " + std::string(cells[weight_pos]) +
                                     " (weights must not be negative or NaN)");
        edges.push_back(Edge{source, target, weight, 0.0, {}});
        if (config.bidirectional) edges.push_back(Edge{target, source, weight, 0.0, {}});
    }
    return std::make_unique<ArrayGraph>(labels.size(), std::move(edges));
}

}  // namespace sontix
