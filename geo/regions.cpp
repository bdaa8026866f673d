#include "geo/regions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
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

// One element of "features", the `index`-th, appended to `regions` when it is
// a usable feature. Every lookup goes through a const reference, so the
// library raises its type errors instead of inserting members. Ids and
// labels are valid UTF-8: the parser refuses strings that are not, and
// serialises other values as such.
void read_feature(const json& feature, size_t index, const GeoJSONLoadConfig& config,
                  std::vector<RegionSpec>& regions) {
    if (!feature.is_object() || !feature.contains("geometry") || !feature.contains("properties")) return;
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

// The feature walk over a parsed document (the string reader).
std::vector<RegionSpec> parse_geojson_regions(const json& doc, const GeoJSONLoadConfig& config) {
    std::vector<RegionSpec> regions;
    if (!doc.is_object()) return regions;
    const auto features = doc.find("features");
    if (features == doc.end() || !features->is_array()) return regions;
    size_t index = 0;
    for (const json& feature : *features) {
        check_interrupt();
        read_feature(feature, index++, config, regions);
    }
    return regions;
}

// The same walk while a file is parsed (the file reader): events of the
// library's SAX interface build one feature at a time, which is read and
// dropped when it closes, so memory holds one feature, not the document, and
// nothing large is left to free when a call is interrupted. Nothing outside
// the root's "features" array is built. The outcome is that of the walk over
// the whole document: a root member "features" that comes again replaces
// what the earlier one gave, and the walk's first error is raised only once
// the document has parsed (a parse error comes first). The library's
// messages name no file: they are passed on with the file's path.
//
//   depth 0   {                      root object
//   depth 1     "features": [        key, then the array
//   depth 2       {...}, {...}       features: built, read, dropped
class FeatureReader {
public:
    FeatureReader(const GeoJSONLoadConfig& config, const std::string& path) : config_(config), path_(path) {}

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const std::string&) { return scalar(json(value)); }
    bool string(std::string& value) { return scalar(json(std::move(value))); }
    bool binary(json::binary_t& value) { return scalar(json(std::move(value))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (building()) {
            member_ = &(*open_.back())[name];
        } else if (depth_ == 1) {
            features_next_ = name == "features";
            if (features_next_) {  // a later "features" replaces an earlier one
                regions_.clear();
                error_ = nullptr;
                next_index_ = 0;
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        parse_error_ = e.what();
        return false;
    }

    // After the parse: its error, else the walk's first error, else the regions.
    std::vector<RegionSpec> result() {
        if (!parse_error_.empty()) throw std::runtime_error(in_file(parse_error_, "GeoJSON file", path_));
        if (error_) std::rethrow_exception(error_);
        return std::move(regions_);
    }

private:
    bool building() const { return !open_.empty(); }

    // A value in the feature being built: an element of the innermost open
    // array, or the member its last key named.
    json* add(json&& value) {
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool scalar(json&& value) {
        if (building())
            add(std::move(value));
        else if (depth_ == 1)
            features_next_ = false;  // a root member; "features" that is not an array gives nothing
        else if (depth_ == 2 && in_features_)
            ++next_index_;  // an element that is not a feature
        return true;
    }

    bool open(json::value_t type) {
        if (building()) {
            open_.push_back(add(json(type)));
        } else if (depth_ == 1) {
            in_features_ = features_next_ && type == json::value_t::array;
            features_next_ = false;
        } else if (depth_ == 2 && in_features_) {
            ++next_index_;
            // After an error the walk reads no further feature.
            if (type == json::value_t::object && !error_) {
                feature_ = json(json::value_t::object);
                open_.push_back(&feature_);
            }
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (building()) {
            open_.pop_back();
            if (!building()) finish_feature();
        } else if (depth_ == 1) {
            in_features_ = false;
        }
        return true;
    }

    void finish_feature() {
        check_interrupt();
        try {
            read_feature(feature_, next_index_ - 1, config_, regions_);
        } catch (const json::exception& e) {
            error_ = std::make_exception_ptr(std::runtime_error(in_file(e.what(), "GeoJSON file", path_)));
        } catch (const std::runtime_error& e) {
            error_ = std::make_exception_ptr(std::runtime_error(in_file(e.what(), "GeoJSON file", path_)));
        }
        feature_ = json();
    }

    const GeoJSONLoadConfig& config_;
    const std::string& path_;
    size_t depth_ = 0;            // containers open
    bool features_next_ = false;  // the root member being read is "features"
    bool in_features_ = false;    // inside the root's "features" array
    size_t next_index_ = 0;       // of the next element of "features"
    json feature_;                // the feature being built
    std::vector<json*> open_;     // its containers open, outermost first
    json* member_ = nullptr;      // the member the last key named, in the innermost open object
    std::vector<RegionSpec> regions_;
    std::exception_ptr error_;  // the walk's first error
    std::string parse_error_;
};

// Finds the first region, in list order, whose ring contains a point.
// Candidates come from a hierarchy of uniform grids over the rings' boxes:
// the finest has about four cells per region, and each coarser level halves
// its rows and columns (cell (y, x) of the finest lies in cell
// (y >> l, x >> l) of level l). Each region is listed at the finest level at
// which its box spans at most SPAN cells each way, in every cell the box
// touches there, so the grids hold at most SPAN x SPAN entries per region
// however large or overlapping the boxes are:
//
//   level 2  +-----------+-----------+   a box as wide as the extent
//   level 1  +-----+-----+-----+-----+   lands high up, in a few cells;
//   level 0  +--+--+--+--+--+--+--+--+   a small one at level 0
//
// A point visits one cell per level. Cells list regions in ascending order,
// and rings without a box are listed apart, so scanning each list up to the
// first hit or to the best index found so far yields the first region of the
// whole list that contains the point. Cells are found with the same monotone
// truncation as the ring bands, so a box that contains a point always lists
// its region in the point's cell at the region's level.
class RegionLocator {
public:
    // Ring indexes are built on `pool`'s threads when there is one.
    RegionLocator(const std::vector<RegionSpec>& regions, WorkerPool* pool) {
        rings_.resize(regions.size());
        auto build = [&](uint32_t, size_t r) {
            check_interrupt();
            rings_[r] = RingIndex(regions[r].boundary.vertices);
        };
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
        // About four cells per region at the finest level, shaped like the extent.
        const double cells = std::min(4.0 * static_cast<double>(boxed.size()), double{1 << 22});
        const double height = extent.north - extent.south, width = extent.east - extent.west;
        double rows = height > 0.0 && width > 0.0 ? std::sqrt(cells * height / width) : 1.0;
        rows_ = static_cast<uint32_t>(std::clamp(std::round(rows), 1.0, cells));
        cols_ = static_cast<uint32_t>(std::clamp(std::round(cells / rows_), 1.0, cells));
        row_scale_ = height > 0.0 ? rows_ / height : 0.0;
        col_scale_ = width > 0.0 ? cols_ / width : 0.0;

        // Levels down to a single cell; each level's cells follow the finer ones'.
        size_t cell_count = 0;
        for (uint32_t shift = 0;; ++shift) {
            const uint32_t level_rows = ((rows_ - 1) >> shift) + 1, level_cols = ((cols_ - 1) >> shift) + 1;
            levels_.push_back({shift, level_cols, cell_count});
            cell_count += static_cast<size_t>(level_rows) * level_cols;
            if (level_rows == 1 && level_cols == 1) break;
        }

        // Counting pass, then placement in region order.
        std::vector<uint32_t> level_entries(levels_.size(), 0);
        cell_offsets_.assign(cell_count + 1, 0);
        auto for_each_cell = [&](uint32_t r, auto&& visit) {
            const RingIndex::Box& b = rings_[r].box();
            const uint32_t south = row(b.south), north = row(b.north), west = col(b.west), east = col(b.east);
            uint32_t shift = 0;
            while ((north >> shift) - (south >> shift) >= SPAN || (east >> shift) - (west >> shift) >= SPAN)
                ++shift;
            const Level& level = levels_[shift];
            for (uint32_t y = south >> shift; y <= north >> shift; ++y)
                for (uint32_t x = west >> shift; x <= east >> shift; ++x)
                    visit(shift, level.first_cell + static_cast<size_t>(y) * level.cols + x);
        };
        for (size_t k = 0; k < boxed.size(); ++k) {
            if (k % CHECK_EVERY == 0) check_interrupt();
            for_each_cell(boxed[k], [&](uint32_t shift, size_t c) {
                ++cell_offsets_[c + 1];
                ++level_entries[shift];
            });
        }
        for (size_t c = 0; c < cell_count; ++c) cell_offsets_[c + 1] += cell_offsets_[c];
        cell_regions_.resize(cell_offsets_.back());
        std::vector<size_t> next(cell_offsets_.begin(), cell_offsets_.end() - 1);
        for (size_t k = 0; k < boxed.size(); ++k) {
            if (k % CHECK_EVERY == 0) check_interrupt();
            const uint32_t r = boxed[k];
            for_each_cell(r, [&](uint32_t, size_t c) { cell_regions_[next[c]++] = r; });
        }
        // Points visit only the levels that list something.
        size_t kept = 0;
        for (size_t l = 0; l < levels_.size(); ++l)
            if (level_entries[l] != 0) levels_[kept++] = levels_[l];
        levels_.resize(kept);
    }

    // The first region containing `p`, or -1; adds the cost of the rings
    // tested (RingIndex::test_cost) to `cost`.
    int32_t locate(Coord p, uint64_t& cost) const {
        uint32_t best = static_cast<uint32_t>(rings_.size());
        auto scan = [&](const uint32_t* r, const uint32_t* end) {
            for (; r != end && *r < best; ++r) {
                cost += rings_[*r].test_cost();
                if (rings_[*r].contains(p)) {
                    best = *r;
                    return;
                }
            }
        };
        scan(unbounded_.data(), unbounded_.data() + unbounded_.size());
        if (rows_ != 0 && p.lat >= extent_.south && p.lat <= extent_.north && p.lon >= extent_.west &&
            p.lon <= extent_.east) {
            const uint32_t y = row(p.lat), x = col(p.lon);
            for (const Level& level : levels_) {
                const size_t c = level.first_cell + static_cast<size_t>(y >> level.shift) * level.cols +
                                 (x >> level.shift);
                scan(cell_regions_.data() + cell_offsets_[c], cell_regions_.data() + cell_offsets_[c + 1]);
            }
        }
        return best == rings_.size() ? -1 : static_cast<int32_t>(best);
    }

private:
    // A region's box spans at most SPAN cells each way at its level.
    static constexpr uint32_t SPAN = 4;
    static constexpr size_t CHECK_EVERY = 4096;  // regions placed between interrupt checks

    struct Level {
        uint32_t shift;     // finest row and column >> shift give this level's
        uint32_t cols;      // columns of this level
        size_t first_cell;  // index of its cell (0, 0) in cell_offsets_
    };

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
    uint32_t rows_ = 0, cols_ = 0;  // of the finest level; no grid when 0
    double row_scale_ = 0.0, col_scale_ = 0.0;
    std::vector<Level> levels_;  // finest first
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
    InterruptibleFileBuf file;
    if (file.open(geojson_path, std::ios::in) == nullptr)
        throw std::runtime_error("Cannot open GeoJSON file: " + geojson_path);
    std::istream in(&file);
    // Read up to the end of the first JSON value, as stream extraction reads.
    FeatureReader reader(config, geojson_path);
    json::sax_parse(in, &reader, json::input_format_t::json, false);
    return reader.result();
}

std::vector<RegionSpec> load_regions_geojson_string(const std::string& text,
                                                    const GeoJSONLoadConfig& config) {
    return parse_geojson_regions(json::parse(text), config);
}

RegionAssignment assign_nodes_to_regions(const ArrayGraph& graph, const std::vector<RegionSpec>& regions,
                                         const AssignmentConfig& /*config*/) {
    for (size_t r = 0; r < regions.size(); ++r)
        check_polygon(regions[r].boundary, "regions[" + std::to_string(r) + "].boundary");
    if (const std::optional<std::string> repeated = repeated_region_id(regions))
        throw std::invalid_argument(*repeated);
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
            // A node may test many rings (overlapping boxes), and a ring test
            // may read many segments, so checks also follow the segments
            // that the rings tested may read.
            uint64_t cost = 0;
            const size_t end = std::min(with_coords, (block + 1) * BLOCK);
            for (size_t v = block * BLOCK; v < end; ++v) {
                result.region_index[v] = locator.locate(graph.coords[v], cost);
                if (cost >= INTERRUPT_STRIDE) {
                    check_interrupt();
                    cost = 0;
                }
            }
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

std::optional<std::string> repeated_region_id(const std::vector<const std::string*>& ids,
                                              bool empty_ids_count) {
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(ids.size());
    for (size_t r = 0; r < ids.size(); ++r) {
        check_interrupt_at(r);
        const std::string& id = *ids[r];
        if (id.empty() && !empty_ids_count) continue;
        const auto [it, added] = first.try_emplace(id, r);
        if (!added)
            return "regions " + std::to_string(it->second) + " and " + std::to_string(r) + " have the id \"" +
                   id + "\"; region ids must be distinct";
    }
    return std::nullopt;
}

std::optional<std::string> repeated_region_id(const std::vector<RegionSpec>& regions) {
    std::vector<const std::string*> ids;
    ids.reserve(regions.size());
    for (const RegionSpec& region : regions) ids.push_back(&region.region_id);
    return repeated_region_id(ids, false);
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
    if (const std::optional<std::string> repeated = repeated_region_id(assignment.regions))
        throw std::invalid_argument("the region assignment's " + *repeated);
    if (assignment.built_on) check_graph_identity(*assignment.built_on, graph, "region assignment");
}

}  // namespace sontix
