// OpenStreetMap XML fixtures written into a temporary folder, plain or
// compressed, and an independent view of a loaded graph keyed by coordinates
// (so checks do not depend on how the loader numbers nodes).
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/graph.h"
#include "test_support.h"

namespace sontix::testing {

// Writes `text` to the file `name` of `folder`, gzip- or bzip2-compressed
// when the name ends in .gz or .bz2; returns the full path.
inline std::string write_osm(const TempFolder& folder, const std::string& name, const std::string& text) {
    if (!name.ends_with(".gz") && !name.ends_with(".bz2")) return folder.write(name, text);
    const std::string path = folder.file(name);
    if (name.ends_with(".gz")) {
        gzFile out = gzopen(path.c_str(), "wb");
        if (out == nullptr ||
            gzwrite(out, text.data(), static_cast<unsigned>(text.size())) != static_cast<int>(text.size()))
            throw std::runtime_error("gzip fixture failed");
        gzclose(out);
    } else {
        FILE* raw = std::fopen(path.c_str(), "wb");
        int error = BZ_OK;
        BZFILE* out = BZ2_bzWriteOpen(&error, raw, 9, 0, 0);
        BZ2_bzWrite(&error, out, const_cast<char*>(text.data()), static_cast<int>(text.size()));
        BZ2_bzWriteClose(&error, out, 0, nullptr, nullptr);
        std::fclose(raw);
        if (error != BZ_OK) throw std::runtime_error("bzip2 fixture failed");
    }
    return path;
}

struct FixtureNode {
    long long id;
    double lat, lon;
};

inline std::string osm_xml(const std::vector<FixtureNode>& nodes, const std::string& ways) {
    std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n";
    char line[160];
    for (const FixtureNode& n : nodes) {
        std::snprintf(line, sizeof line, "  <node id=\"%lld\" lat=\"%.7f\" lon=\"%.7f\"/>\n", n.id, n.lat,
                      n.lon);
        text += line;
    }
    return text + ways + "</osm>\n";
}

// Great-circle metres, written here independently of the library.
inline double reference_haversine(double lat1, double lon1, double lat2, double lon2) {
    const double rad = M_PI / 180.0;
    const double a =
        std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
        std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin((lon2 - lon1) * rad / 2), 2);
    return 2.0 * 6371000.0 * std::asin(std::sqrt(a));
}

// A directed edge between fixture node ids, with its travel time in seconds.
struct IdEdge {
    long long from, to;
    double seconds;
    bool operator<(const IdEdge& o) const {
        return std::tie(from, to, seconds) < std::tie(o.from, o.to, o.seconds);
    }
};

inline IdEdge road(const std::vector<FixtureNode>& nodes, long long from, long long to, double kmh) {
    auto find = [&](long long id) {
        return *std::find_if(nodes.begin(), nodes.end(), [&](const FixtureNode& n) { return n.id == id; });
    };
    const FixtureNode a = find(from), b = find(to);
    return IdEdge{from, to, reference_haversine(a.lat, a.lon, b.lat, b.lon) / (kmh / 3.6)};
}

// The graph's edges in fixture node ids, found by coordinate, sorted.
inline std::vector<IdEdge> edges_by_id(const ArrayGraph& g, const std::vector<FixtureNode>& nodes) {
    std::vector<long long> id_of(g.node_count(), -1);
    for (uint32_t v = 0; v < g.node_count(); ++v)
        for (const FixtureNode& n : nodes)
            if (std::abs(g.coords[v].lat - n.lat) < 1e-9 && std::abs(g.coords[v].lon - n.lon) < 1e-9)
                id_of[v] = n.id;
    std::vector<IdEdge> edges;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            edges.push_back(IdEdge{id_of[u], id_of[g.targets[e]], g.weights[e]});
    std::sort(edges.begin(), edges.end());
    return edges;
}

}  // namespace sontix::testing
