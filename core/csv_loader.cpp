#include "core/csv_loader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/binary_io.h"
#include "core/dense_ids.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr size_t NOT_FOUND = std::numeric_limits<size_t>::max();
// Longest line read: a file without line ends (or a device) fails here
// instead of filling memory.
constexpr size_t MAX_LINE_BYTES = size_t{1} << 20;

// Reads up to the next '\n' like std::getline (the '\n' dropped; false only
// at the end of the input with nothing read), then drops one '\r' before it
// (Windows line ends). A longer line than MAX_LINE_BYTES throws.
bool read_line(std::streambuf& in, std::string& line, uint64_t line_number) {
    line.clear();
    bool any = false;
    for (;;) {
        const int c = in.sbumpc();
        if (c == std::char_traits<char>::eof()) break;
        any = true;
        if (c == '\n') break;
        if (line.size() == MAX_LINE_BYTES)
            throw std::runtime_error("CSV line " + std::to_string(line_number) + " is longer than " +
                                     std::to_string(MAX_LINE_BYTES) + " bytes");
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// The cell text shown in messages, shortened when long.
std::string shown(std::string_view cell) {
    constexpr size_t LIMIT = 64;
    return cell.size() <= LIMIT ? std::string(cell) : std::string(cell.substr(0, LIMIT)) + "...";
}

// A weight cell must be one number as a whole (surrounding white space
// aside, a leading '+' allowed): finite, +inf, or a subnormal value; not
// negative, not NaN, not beyond the range of a double.
double parse_weight(std::string_view cell, uint64_t line_number) {
    auto fail = [&](const char* why) -> double {
        throw std::runtime_error("Invalid weight in CSV line " + std::to_string(line_number) + ": " +
                                 shown(cell) + " (" + why + ")");
    };
    std::string_view text = cell;
    const size_t first = text.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos) return fail("not a number");
    text = text.substr(first, text.find_last_not_of(" \t\r\v\f") - first + 1);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double weight = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), weight);
    if (error == std::errc::result_out_of_range) return fail("out of range");
    if (error != std::errc() || end != text.data() + text.size()) return fail("not a number");
    if (std::isnan(weight) || weight < 0.0) return fail("weights must not be negative or NaN");
    return weight;
}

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

// The rows of a CSV file: edges between labels numbered in order of first
// appearance, and the rows skipped for having too few cells.
struct CSVRows {
    DenseIds<std::string> labels{"CSV file has more node labels than 32-bit ids can number"};
    std::vector<Edge> edges;
    uint64_t short_rows = 0;
    size_t cells_needed = 0;
};

CSVRows read_rows(std::streambuf& input, const CSVConfig& config) {
    // A UTF-8 byte-order mark before the first line is not part of it.
    if (input.sgetc() == 0xEF) {
        char mark[3] = {};
        if (input.sgetn(mark, 3) != 3 || std::string_view(mark, 3) != "\xEF\xBB\xBF") input.pubseekpos(0);
    }

    size_t source_pos = 0, target_pos = 1, weight_pos = 2;
    std::string line;
    std::vector<std::string_view> cells;
    if (config.has_header) {
        if (!read_line(input, line, 1)) throw std::runtime_error("Empty CSV file");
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

    CSVRows rows;
    rows.cells_needed = max_pos + 1;
    uint64_t line_number = config.has_header ? 1 : 0;
    while (read_line(input, line, line_number + 1)) {
        if (++line_number % 4096 == 0) check_interrupt();
        if (line.empty()) continue;
        split(line, config.delimiter, cells);
        if (cells.size() <= max_pos) {
            ++rows.short_rows;
            continue;
        }
        for (auto& cell : cells) cell = trim_spaces(cell);
        uint32_t source = rows.labels.id(cells[source_pos]);
        uint32_t target = rows.labels.id(cells[target_pos]);
        double weight = parse_weight(cells[weight_pos], line_number);
        rows.edges.push_back(Edge{source, target, weight, 0.0, {}});
        if (config.bidirectional) rows.edges.push_back(Edge{target, source, weight, 0.0, {}});
    }
    return rows;
}

}  // namespace

std::unique_ptr<ArrayGraph> load_csv_graph(const CSVConfig& config) {
    check_input_path(config.path, "Cannot open CSV file: ");
    std::ifstream in(config.path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open CSV file: " + config.path);
    CSVRows rows = reading_file("CSV file", config.path, [&] { return read_rows(*in.rdbuf(), config); });
    if (rows.edges.empty() && rows.short_rows > 0)
        throw std::runtime_error(
            "No edges in CSV file " + config.path + ": all " + std::to_string(rows.short_rows) +
            " rows were skipped for having fewer than " + std::to_string(rows.cells_needed) + " cells");
    return std::make_unique<ArrayGraph>(rows.labels.size(), std::move(rows.edges));
}

}  // namespace sontix
