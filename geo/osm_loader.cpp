#include "geo/osm_loader.h"

#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/dummy.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/binary_io.h"
#include "core/dense_ids.h"
#include "core/float_options.h"
#include "core/geometry.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

using PositiveIndex = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
using NegativeIndex = osmium::index::map::Dummy<osmium::unsigned_object_id_type, osmium::Location>;
using LocationHandler = osmium::handler::NodeLocationsForWays<PositiveIndex, NegativeIndex>;

// Tags kept per way when tags are asked for: "highway", then the copied keys.
constexpr size_t TAG_KEY_COUNT = 8;
constexpr const char* TAG_KEYS[TAG_KEY_COUNT] = {"highway", "name",     "surface", "bridge",
                                                 "tunnel",  "maxspeed", "lanes",   "ref"};

// One directed segment, endpoints already numbered (graph node ids).
struct OSMEdgeRecord {
    uint32_t source;
    uint32_t target;
    double weight;  // seconds
};

bool is_yes(const char* value) {
    return value != nullptr && (std::strcmp(value, "yes") == 0 || std::strcmp(value, "true") == 0 ||
                                std::strcmp(value, "1") == 0);
}

// Travel speed of a speed-table entry in metres per second; a segment of
// length m weighs m / meters_per_second(kmh) seconds.
double meters_per_second(double kmh) { return kmh / 3.6; }

// Whether every segment gets a finite weight at this speed: the speed is
// positive and finite, does not underflow to 0 m/s, and the longest segment
// haversine_meters can measure (half the globe; the division is monotone in
// the length) still takes a finite time.
bool gives_finite_weights(double kmh) {
    if (!(std::isfinite(kmh) && kmh > 0.0)) return false;
    const double longest = haversine_meters(Coord{0.0, 0.0}, Coord{0.0, 180.0});
    return std::isfinite(longest / meters_per_second(kmh));
}

Coord to_coord(const osmium::Location& location) {
    // Fixed point in units of 1e-7 degree.
    return Coord{location.y() / 10000000.0, location.x() / 10000000.0};
}

// The way callback of the single reading pass. Nodes get their graph id when
// they first end a kept segment, so routing data follow file order.
class RoadWayHandler : public osmium::handler::Handler {
public:
    RoadWayHandler(const std::unordered_map<std::string, double>& speed_profile, bool bidirectional,
                   bool keep_tags)
        : speed_profile_(speed_profile), bidirectional_(bidirectional), keep_tags_(keep_tags) {}

    std::vector<OSMEdgeRecord> records;  // in the order found
    std::vector<Coord> coords;           // by graph node id
    // Only with keep_tags: the way of each record, and per way with at least
    // one record its TAG_KEY_COUNT values and a bit per key it carries.
    std::vector<uint32_t> record_way;
    std::vector<std::string> way_values;
    std::vector<uint8_t> way_present;

    // The file's nodes and ways pass here in file order; every few thousand
    // objects the reading checks for an interrupt.
    void node(const osmium::Node&) { count_object(); }

    void way(const osmium::Way& way) {
        count_object();
        const osmium::TagList& tags = way.tags();
        const char* highway = tags.get_value_by_key("highway");
        if (highway == nullptr) return;
        auto speed = speed_profile_.find(highway);
        if (speed == speed_profile_.end()) return;
        const bool one_way = is_yes(tags.get_value_by_key("oneway")) ||
                             std::strcmp(highway, "motorway") == 0 ||
                             std::strcmp(highway, "motorway_link") == 0;
        const bool both_ways = !one_way && bidirectional_;
        const osmium::WayNodeList& nodes = way.nodes();
        if (nodes.size() < 2) return;
        const double speed_mps = meters_per_second(speed->second);
        bool way_noted = false;
        for (size_t i = 1; i < nodes.size(); ++i) {
            const osmium::NodeRef& a = nodes[i - 1];
            const osmium::NodeRef& b = nodes[i];
            if (!a.location().valid() || !b.location().valid()) continue;
            const Coord ca = to_coord(a.location());
            const Coord cb = to_coord(b.location());
            const double weight = haversine_meters(ca, cb) / speed_mps;
            const uint32_t u = node_id(a.ref(), ca);
            const uint32_t v = node_id(b.ref(), cb);
            if (keep_tags_ && !way_noted) {
                note_way_tags(tags);
                way_noted = true;
            }
            add_record(u, v, weight);
            if (both_ways) add_record(v, u, weight);
        }
    }

private:
    const std::unordered_map<std::string, double>& speed_profile_;
    const bool bidirectional_;
    const bool keep_tags_;
    // OSM id -> graph id: the index in coords.
    DenseIds<osmium::object_id_type> node_ids_{"OpenStreetMap file has too many road nodes for 32-bit ids"};
    uint32_t objects_ = 0;

    void count_object() {
        if (++objects_ % 4096 == 0) check_interrupt();
    }

    uint32_t node_id(osmium::object_id_type osm_id, Coord coord) {
        const uint32_t id = node_ids_.id(osm_id);
        if (id == coords.size()) coords.push_back(coord);
        return id;
    }

    void add_record(uint32_t u, uint32_t v, double weight) {
        records.push_back(OSMEdgeRecord{u, v, weight});
        if (keep_tags_) record_way.push_back(static_cast<uint32_t>(way_present.size() - 1));
    }

    void note_way_tags(const osmium::TagList& tags) {
        uint8_t present = 0;
        for (size_t k = 0; k < TAG_KEY_COUNT; ++k) {
            const char* value = tags.get_value_by_key(TAG_KEYS[k]);
            if (value != nullptr) present |= static_cast<uint8_t>(1u << k);
            way_values.emplace_back(value != nullptr ? value : "");
        }
        way_present.push_back(present);
    }
};

// The reader would run curl for these (its own test: the text before the
// first ':', the whole name when there is none).
bool is_url(const std::string& path) {
    const std::string protocol = path.substr(0, path.find(':'));
    return protocol == "http" || protocol == "https" || protocol == "ftp" || protocol == "file";
}

void check_config(const OSMConfig& config) {
    if (config.pbf_path.empty() || config.pbf_path == "-")
        throw std::invalid_argument(
            "pbf_path must name a local file; an empty path or \"-\" would read standard input");
    // The reader opens the name up to its first NUL, but detects the format
    // from the whole text: a different file could be read.
    if (config.pbf_path.find('\0') != std::string::npos)
        throw std::invalid_argument("pbf_path must not contain a NUL character");
    if (is_url(config.pbf_path))
        throw std::invalid_argument("pbf_path must name a local file, not a URL: " + config.pbf_path);
    // Report the smallest offending key so the message does not depend on
    // hash order.
    const std::string* bad = nullptr;
    double bad_speed = 0.0;
    uint64_t position = 0;
    for (const auto& [highway, speed] : config.speed_profile) {
        check_interrupt_at(position++);
        if (!gives_finite_weights(speed) && (bad == nullptr || highway < *bad)) {
            bad = &highway;
            bad_speed = speed;
        }
    }
    if (bad != nullptr) {
        throw std::invalid_argument("speed for highway value '" + *bad +
                                    "' must be finite and > 0 km/h, and large enough that every road "
                                    "takes a finite time, got " +
                                    number_text(bad_speed));
    }
}

RoadWayHandler read_roads(const OSMConfig& config, bool keep_tags) {
    check_config(config);
    check_input_path(config.pbf_path, "Cannot open file for reading: ");
    RoadWayHandler roads(config.speed_profile, config.bidirectional, keep_tags);
    PositiveIndex positive;
    NegativeIndex negative;
    LocationHandler locations(positive, negative);
    // The opening names the file in its errors ("Open failed for '<path>'",
    // "Could not detect file format for filename '<path>'"); the reading's
    // errors do not ("PBF error: unexpected EOF") and name it here.
    osmium::io::Reader reader(osmium::io::File(config.pbf_path, ""));
    reading_file<osmium::io_error, osmium::not_found, std::system_error>("OSM file", config.pbf_path, [&] {
        osmium::apply(reader, locations, roads);  // the reader's destructor closes it on failure
        reader.close();
    });
    return roads;
}

// CSR arrays by a stable counting sort on the source: the edges of one node
// keep record order. When `record_of_edge` is given it receives, per CSR
// edge, the number of the record it came from.
std::unique_ptr<ArrayGraph> pack(RoadWayHandler& roads, std::vector<uint32_t>* record_of_edge) {
    const std::vector<OSMEdgeRecord>& records = roads.records;
    if (records.size() > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("OpenStreetMap file has too many road segments for 32-bit edge ids");
    const size_t node_count = roads.coords.size();
    std::vector<uint32_t> offsets(node_count + 1, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        check_interrupt_at(i);
        ++offsets[records[i].source + 1];
    }
    for (size_t i = 1; i <= node_count; ++i) {
        check_interrupt_at(i);
        offsets[i] += offsets[i - 1];
    }
    std::vector<uint32_t> targets(records.size());
    std::vector<double> weights(records.size());
    if (record_of_edge != nullptr) record_of_edge->resize(records.size());
    std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    for (size_t i = 0; i < records.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t e = cursor[records[i].source]++;
        targets[e] = records[i].target;
        weights[e] = records[i].weight;
        if (record_of_edge != nullptr) (*record_of_edge)[e] = static_cast<uint32_t>(i);
    }
    return std::make_unique<ArrayGraph>(std::move(offsets), std::move(targets), std::move(weights),
                                        std::move(roads.coords));
}

}  // namespace

std::unordered_map<std::string, double> SpeedProfile::car() {
    return {
        {"motorway", 110}, {"motorway_link", 60}, {"trunk", 90},       {"trunk_link", 50},
        {"primary", 70},   {"primary_link", 45},  {"secondary", 60},   {"secondary_link", 40},
        {"tertiary", 50},  {"tertiary_link", 35}, {"residential", 30}, {"unclassified", 40},
        {"service", 20},   {"living_street", 10},
    };
}

std::unique_ptr<ArrayGraph> load_osm_graph(const OSMConfig& config) {
    RoadWayHandler roads = read_roads(config, false);
    return pack(roads, nullptr);
}

std::pair<std::unique_ptr<ArrayGraph>, EdgeMetadata> load_osm_graph_with_labels(const OSMConfig& config) {
    RoadWayHandler roads = read_roads(config, true);
    std::vector<uint32_t> record_of_edge;
    std::unique_ptr<ArrayGraph> graph = pack(roads, &record_of_edge);

    uint8_t found = 0;
    for (size_t w = 0; w < roads.way_present.size(); ++w) {
        check_interrupt_at(w);
        found |= roads.way_present[w];
    }
    std::vector<size_t> slots;  // indices into TAG_KEYS, sorted by key
    for (size_t k = 0; k < TAG_KEY_COUNT; ++k)
        if (found & (1u << k)) slots.push_back(k);
    std::sort(slots.begin(), slots.end(),
              [](size_t a, size_t b) { return std::strcmp(TAG_KEYS[a], TAG_KEYS[b]) < 0; });

    EdgeMetadata metadata;
    const size_t edge_count = record_of_edge.size();
    for (size_t slot : slots) {
        metadata.keys.emplace_back(TAG_KEYS[slot]);
        std::vector<std::string>& column = metadata.values.emplace_back(edge_count);
        for (size_t e = 0; e < edge_count; ++e) {
            check_interrupt_at(e);
            const uint32_t way = roads.record_way[record_of_edge[e]];
            if (roads.way_present[way] & (1u << slot))
                column[e] = roads.way_values[way * TAG_KEY_COUNT + slot];
        }
    }
    return {std::move(graph), std::move(metadata)};
}

}  // namespace sontix
