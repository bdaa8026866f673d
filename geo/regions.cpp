#include "geo/regions.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "core/binary_io.h"
#include "core/interrupt.h"
#include "core/ring_index.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

using json = nlohmann::json;

// A non-string id is stored as its compact JSON text, and the library's
// serialiser recurses once per nesting level; deeper ids are refused before
// it runs. (Parsing and destroying deep documents do not recurse.)
constexpr size_t MAX_ID_DEPTH = 64;

// Containers nested along the deepest path of `value`, counted without
// recursion; stops early once `limit` is exceeded.
size_t nesting_depth(const json& value, size_t limit) {
    size_t deepest = 0;
    std::vector<std::pair<const json*, size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, ++depth);
        if (deepest > limit) break;
        for (const json& child : *v) stack.emplace_back(&child, depth);
    }
    return deepest;
}

std::string id_text(const json& id, size_t feature) {
    if (id.is_string()) return id.get<std::string>();
    if (nesting_depth(id, MAX_ID_DEPTH) > MAX_ID_DEPTH)
        throw std::runtime_error("GeoJSON feature " + std::to_string(feature) +
                                 ": region id nested more than " + std::to_string(MAX_ID_DEPTH) +
                                 " levels deep");
    return id.dump();
}

// Positions [lon, lat, ...] of one ring as (lat, lon). Iterating a JSON value
// visits an array's elements, an object's member values, a scalar once and
// null never; elements with fewer than two entries are skipped, and indexing
// or converting anything but numbers raises the library's type errors.
std::vector<Coord> read_ring(const json& ring) {
    std::vector<Coord> vertices;
    vertices.reserve(ring.size());
    for (const json& position : ring) {
        if ((position.is_array() || position.is_object()) && position.size() >= 2) {
            const double lon = position[0].get<double>();
            const double lat = position[1].get<double>();
            vertices.push_back(Coord{lat, lon});
        }
    }
    return vertices;
}

// The feature walk shared by the file and string readers. Every lookup goes
// through a const reference, so the library raises its type errors instead of
// inserting members.
std::vector<RegionSpec> parse_geojson_regions(const json& doc, const GeoJSONLoadConfig& config) {
    std::vector<RegionSpec> regions;
    if (!doc.is_object()) return regions;
    const auto features = doc.find("features");
    if (features == doc.end() || !features->is_array()) return regions;
    size_t number = 0;
    for (const json& feature : *features) {
        const size_t index = number++;
        if (!feature.is_object() || !feature.contains("geometry") || !feature.contains("properties"))
            continue;
        const json& geometry = feature["geometry"];
        const json& properties = feature["properties"];
        const std::string type = geometry.value("type", std::string());

        RegionSpec region;
        if (properties.is_object()) {
            const auto id = properties.find(config.region_id_property);
            if (id != properties.end() && !id->is_null()) region.region_id = id_text(*id, index);
            const auto label = properties.find(config.label_property);
            if (label != properties.end() && label->is_string()) region.label = label->get<std::string>();
        }
        const auto coordinates = geometry.find("coordinates");
        const bool has_coordinates = coordinates != geometry.end() && !coordinates->empty();
        if (type == "Polygon" && has_coordinates) {
            region.boundary.vertices = read_ring((*coordinates)[0]);
        } else if (type == "MultiPolygon" && has_coordinates) {
            const json& first_polygon = (*coordinates)[0];
            if (!first_polygon.empty()) region.boundary.vertices = read_ring(first_polygon[0]);
        }
        if (region.boundary.vertices.size() >= 3) regions.push_back(std::move(region));
    }
    return regions;
}

// Finds the first region, in list order, whose ring contains a point.
// Candidates come from a uniform grid over the rings' boxes: each cell lists,
// in ascending order, the regions whose box touches it, and rings without a
// box are merged in by index, so the first hit is the first region of the
// whole list that contains the point. Cells are found with the same monotone
// truncation as the ring bands, so a box that contains a point always lists
// its region in the point's cell.
class RegionLocator {
public:
    // Ring indexes are built on `pool`'s threads when there is one.
    RegionLocator(const std::vector<RegionSpec>& regions, WorkerPool* pool) {
        rings_.resize(regions.size());
        auto build = [&](uint32_t, size_t r) { rings_[r] = RingIndex(regions[r].boundary.vertices); };
        if (pool != nullptr)
            pool->run(regions.size(), build, 1);
        else
            for (size_t r = 0; r < regions.size(); ++r) build(0, r);

        std::vector<uint32_t> boxed;
        for (uint32_t r = 0; r < rings_.size(); ++r) {
            if (!rings_[r].bounded())
                unbounded_.push_back(r);
            else if (!rings_[r].empty())
                boxed.push_back(r);
        }
        if (boxed.empty()) return;

        RingIndex::Box extent = rings_[boxed[0]].box();
        for (uint32_t r : boxed) {
            const RingIndex::Box& b = rings_[r].box();
            extent.south = std::min(extent.south, b.south);
            extent.north = std::max(extent.north, b.north);
            extent.west = std::min(extent.west, b.west);
            extent.east = std::max(extent.east, b.east);
        }
        extent_ = extent;
        // About four cells per region, shaped like the extent.
        const double cells = std::min(4.0 * static_cast<double>(boxed.size()), double{1 << 22});
        const double height = extent.north - extent.south, width = extent.east - extent.west;
        double rows = height > 0.0 && width > 0.0 ? std::sqrt(cells * height / width) : 1.0;
        rows_ = static_cast<uint32_t>(std::clamp(std::round(rows), 1.0, cells));
        cols_ = static_cast<uint32_t>(std::clamp(std::round(cells / rows_), 1.0, cells));
        row_scale_ = height > 0.0 ? rows_ / height : 0.0;
        col_scale_ = width > 0.0 ? cols_ / width : 0.0;

        // Counting pass, then placement in region order.
        cell_offsets_.assign(static_cast<size_t>(rows_) * cols_ + 1, 0);
        auto for_each_cell = [&](uint32_t r, auto&& visit) {
            const RingIndex::Box& b = rings_[r].box();
            const uint32_t col_first = col(b.west), col_last = col(b.east);
            for (uint32_t y = row(b.south); y <= row(b.north); ++y)
                for (uint32_t x = col_first; x <= col_last; ++x) visit(static_cast<size_t>(y) * cols_ + x);
        };
        for (uint32_t r : boxed) for_each_cell(r, [&](size_t c) { ++cell_offsets_[c + 1]; });
        for (size_t c = 0; c + 1 < cell_offsets_.size(); ++c) cell_offsets_[c + 1] += cell_offsets_[c];
        cell_regions_.resize(cell_offsets_.back());
        std::vector<size_t> next(cell_offsets_.begin(), cell_offsets_.end() - 1);
        for (uint32_t r : boxed) for_each_cell(r, [&](size_t c) { cell_regions_[next[c]++] = r; });
    }

    int32_t locate(Coord p) const {
        const uint32_t* a = nullptr;
        const uint32_t* a_end = nullptr;
        if (rows_ != 0 && p.lat >= extent_.south && p.lat <= extent_.north && p.lon >= extent_.west &&
            p.lon <= extent_.east) {
            const size_t c = static_cast<size_t>(row(p.lat)) * cols_ + col(p.lon);
            a = cell_regions_.data() + cell_offsets_[c];
            a_end = cell_regions_.data() + cell_offsets_[c + 1];
        }
        const uint32_t* b = unbounded_.data();
        const uint32_t* b_end = b + unbounded_.size();
        while (a != a_end || b != b_end) {
            const uint32_t r = (b == b_end || (a != a_end && *a < *b)) ? *a++ : *b++;
            if (rings_[r].contains(p)) return static_cast<int32_t>(r);
        }
        return -1;
    }

private:
    static uint32_t cell_index(double v, double low, double scale, uint32_t count) {
        const double t = (v - low) * scale;
        if (!(t > 0.0)) return 0;
        if (t >= static_cast<double>(count - 1)) return count - 1;
        return static_cast<uint32_t>(t);
    }
    uint32_t row(double lat) const { return cell_index(lat, extent_.south, row_scale_, rows_); }
    uint32_t col(double lon) const { return cell_index(lon, extent_.west, col_scale_, cols_); }

    std::vector<RingIndex> rings_;
    std::vector<uint32_t> unbounded_;  // rings tested by the plain rule, ascending
    RingIndex::Box extent_;
    uint32_t rows_ = 0, cols_ = 0;  // no grid when 0
    double row_scale_ = 0.0, col_scale_ = 0.0;
    std::vector<size_t> cell_offsets_;
    std::vector<uint32_t> cell_regions_;
};

}  // namespace

const std::string& RegionAssignment::region_id_of(uint32_t node) const {
    static const std::string empty;
    if (node >= region_index.size())
        throw std::out_of_range("node " + std::to_string(node) + " is out of range for an assignment of " +
                                std::to_string(region_index.size()) + " nodes");
    const int32_t r = region_index[node];
    if (r < 0) return empty;
    if (static_cast<size_t>(r) >= regions.size())
        throw std::out_of_range("region index " + std::to_string(r) + " of node " + std::to_string(node) +
                                " names no region");
    return regions[static_cast<size_t>(r)].region_id;
}

std::vector<RegionSpec> load_regions_geojson(const std::string& geojson_path,
                                             const GeoJSONLoadConfig& config) {
    check_input_path(geojson_path, "Cannot open GeoJSON file: ");
    std::ifstream in(geojson_path);
    if (!in) throw std::runtime_error("Cannot open GeoJSON file: " + geojson_path);
    json doc;
    in >> doc;
    return parse_geojson_regions(doc, config);
}

std::vector<RegionSpec> load_regions_geojson_string(const std::string& text,
                                                    const GeoJSONLoadConfig& config) {
    return parse_geojson_regions(json::parse(text), config);
}

RegionAssignment assign_nodes_to_regions(const ArrayGraph& graph, const std::vector<RegionSpec>& regions,
                                         const AssignmentConfig& /*config*/) {
    RegionAssignment result;
    result.regions = regions;
    const uint32_t n = graph.node_count();
    result.region_index.assign(n, -1);
    result.region_node_counts.assign(regions.size(), 0);

    const size_t with_coords = std::min<size_t>(n, graph.coords.size());
    if (with_coords > 0 && !regions.empty()) {
        // Each ring index and each block of nodes is written by one thread
        // only, so the result does not depend on how work is spread.
        constexpr size_t BLOCK = 4096;
        const size_t blocks = (with_coords + BLOCK - 1) / BLOCK;
        const uint32_t threads = static_cast<uint32_t>(std::min<size_t>(hardware_threads(), blocks));
        std::unique_ptr<WorkerPool> pool;
        if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
        const RegionLocator locator(result.regions, pool.get());
        auto locate_block = [&](uint32_t, size_t block) {
            check_interrupt();
            const size_t end = std::min(with_coords, (block + 1) * BLOCK);
            for (size_t v = block * BLOCK; v < end; ++v)
                result.region_index[v] = locator.locate(graph.coords[v]);
        };
        if (pool != nullptr)
            pool->run(blocks, locate_block, 1);
        else
            for (size_t block = 0; block < blocks; ++block) locate_block(0, block);
    }
    for (int32_t r : result.region_index) {
        if (r >= 0)
            ++result.region_node_counts[static_cast<size_t>(r)];
        else
            ++result.unassigned_count;
    }
    result.built_on = graph.identity();
    return result;
}

void check_assignment_graph(const RegionAssignment& assignment, const ArrayGraph& graph) {
    if (assignment.region_index.size() != graph.node_count())
        throw std::invalid_argument("the region assignment does not belong to this graph: it has " +
                                    std::to_string(assignment.region_index.size()) +
                                    " node entries, the graph " + std::to_string(graph.node_count()) +
                                    " nodes");
    const size_t region_count = assignment.regions.size();
    if (assignment.region_node_counts.size() != region_count)
        throw std::invalid_argument("the region assignment has " +
                                    std::to_string(assignment.region_node_counts.size()) +
                                    " node counts for " + std::to_string(region_count) + " regions");
    for (size_t v = 0; v < assignment.region_index.size(); ++v) {
        const int32_t r = assignment.region_index[v];
        if (r >= 0 && static_cast<size_t>(r) >= region_count)
            throw std::invalid_argument("region index " + std::to_string(r) + " of node " +
                                        std::to_string(v) + " is not below the region count " +
                                        std::to_string(region_count));
    }
    if (assignment.built_on) check_graph_identity(*assignment.built_on, graph, "region assignment");
}

}  // namespace sontix
