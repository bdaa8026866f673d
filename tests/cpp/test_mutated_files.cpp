// Mutated files through every reader: a seeded loop that damages a valid file
// of each format (bit flips, overwritten counts and floats, truncation,
// deleted and repeated ranges) and reads each mutant. A reader either refuses
// the file with the error type its header names or returns an object that
// holds its invariants and can be used; never a crash, an out-of-bounds
// access (the sanitizer build runs this), a huge allocation or a hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/route_fragility.h"
#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/graph_file.h"
#include "core/hierarchy.h"
#include "core/random.h"
#include "core/shortcut_index.h"
#include "geo/border_edges.h"
#include "geo/edge_index.h"
#include "geo/elevation.h"
#include "geo/osm_loader.h"
#include "geo/region_file.h"
#include "geo/regions.h"
#include "osm_fixture.h"

using namespace sontix;
using sontix::testing::INF;
using sontix::testing::read_file;
using sontix::testing::TempFolder;
using sontix::testing::write_file;

namespace {

// Each format gets this many mutants per reader; the generator is seeded, so the same seed always
// yields the same sequence of mutants.
constexpr int MUTANTS = 300;

// Values that break counts, ids and offsets in the usual ways.
uint64_t boundary_value(Rng64& rng, size_t file_size) {
    // The last four entries come from the file's own size, so a count or offset can land exactly
    // at the end of the file or a fraction of the way in. For a 400-byte file these are 400, 100,
    // 50 and 26.
    const uint64_t values[] = {0,
                               1,
                               2,
                               0x7FFFFFFFull,
                               0x80000000ull,
                               0xFFFFFFFEull,
                               0xFFFFFFFFull,
                               0x100000000ull,
                               0x7FFFFFFFFFFFFFFFull,
                               0xFFFFFFFFFFFFFFFFull,
                               file_size,
                               file_size / 4,
                               file_size / 8,
                               file_size / 16 + 1};
    // The upper bound passed is the last index, so the bounds are treated as inclusive and any of
    // the fourteen entries can come back.
    return values[uniform_int<size_t>(rng, 0, std::size(values) - 1)];
}

double boundary_double(Rng64& rng) {
    // NaN of either sign, both infinities, a negative value, -0.0 (which compares equal to 0.0),
    // and values at the extremes of magnitude, including the smallest subnormal.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             INF,
                             -INF,
                             -1.0,
                             -0.0,
                             1e308,
                             5e-324,
                             91.0,
                             -181.0,
                             1e9};
    return values[uniform_int<size_t>(rng, 0, std::size(values) - 1)];
}

// One to three damages of `bytes`. `binary` chooses damages that suit counted
// arrays of fixed-width values; text gets edits of characters and tokens.
std::string mutate(const std::string& original, Rng64& rng, bool binary) {
    std::string bytes = original;
    const int edits = uniform_int(rng, 1, 3);
    // The loop stops early once a truncation or deletion empties the string, because picking `at`
    // below would compute size - 1 on a size of zero.
    for (int k = 0; k < edits && !bytes.empty(); ++k) {
        const size_t size = bytes.size();
        const size_t at = uniform_int<size_t>(rng, 0, size - 1);
        // Cases 0 to 6 are listed; the default branch takes 7. A damage that cannot fit is skipped
        // but still counts as one of the edits.
        switch (uniform_int(rng, 0, 7)) {
            case 0:  // flip a bit
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << uniform_int(rng, 0, 7)));
                break;
            case 1:  // a random byte
                // The new byte may equal the old one, so this edit, like a swap with itself, can
                // leave the file unchanged.
                bytes[at] = static_cast<char>(uniform_int(rng, 0, 255));
                break;
            case 2: {  // a boundary value as a u32 or u64, aligned as the arrays are
                const size_t width = uniform_int(rng, 0, 1) == 0 ? 4 : 8;
                // For binary files the position is rounded down to the width, matching how the
                // arrays are laid out. For example, at = 13 with width 8 gives pos 8. Text keeps
                // the exact position.
                const size_t pos = binary ? at / width * width : at;
                // Skips a value that would run past the end. For example, size 10 with pos 8 and
                // width 8 needs 16 bytes.
                if (pos + width > size) break;
                const uint64_t value = boundary_value(rng, size);
                // Copies the first `width` bytes of the value's in-memory representation. With
                // width 4 only part of a 64-bit value is written.
                std::memcpy(bytes.data() + pos, &value, width);
                break;
            }
            case 3: {  // a hostile double
                // Text formats get a token inserted, which grows the file, instead of eight bytes
                // overwritten.
                if (!binary) {
                    const char* tokens[] = {"nan", "-1", "1e999", "-0", "99999999999999999999",
                                            "\"",  "<",  "]",     "{"};
                    bytes.insert(at, tokens[uniform_int<size_t>(rng, 0, std::size(tokens) - 1)]);
                    break;
                }
                // Doubles are always overwritten on 8-byte boundaries, whatever width case 2 would
                // pick.
                const size_t pos = at / 8 * 8;
                if (pos + 8 > size) break;
                const double value = boundary_double(rng);
                std::memcpy(bytes.data() + pos, &value, 8);
                break;
            }
            case 4:  // truncate
                // Since `at` is at most size - 1, truncation always removes at least one byte.
                // When `at` is 0 it empties the file and ends the edits.
                bytes.resize(at);
                break;
            case 5: {  // delete a range
                // The range is 1 to 64 bytes and never runs past the end. For example, size 100
                // with at = 90 allows 1 to 10 bytes.
                const size_t length = uniform_int<size_t>(rng, 1, std::min<size_t>(size - at, 64));
                bytes.erase(at, length);
                break;
            }
            case 6: {  // repeat a range
                const size_t length = uniform_int<size_t>(rng, 1, std::min<size_t>(size - at, 64));
                // The substring is copied before the insert, so the range ends up appearing twice
                // in a row.
                bytes.insert(at, bytes.substr(at, length));
                break;
            }
            default: {  // swap a byte with one further on
                // `other` may equal `at`, in which case the swap changes nothing.
                const size_t other = uniform_int<size_t>(rng, at, size - 1);
                std::swap(bytes[at], bytes[other]);
                break;
            }
        }
    }
    return bytes;
}

// The first value allows only std::runtime_error as a refusal. The second accepts any
// std::exception, except the two allocation errors, from formats parsed by another library.
enum class Refusal { runtime_error, any_library_error };

// Writes MUTANTS mutants of `original` to `path` and passes each to `read`,
// which reads it (and uses what it got). Returns how many were accepted.
// A refusal must be a std::runtime_error (or, for text formats read by
// another library, any std::exception but the allocation failures).
int run_mutants(const std::string& original, const std::string& path, uint64_t seed, bool binary,
                Refusal refusal, const std::function<void()>& read) {
    // One generator serves the whole loop. Calling this twice with the same seed and original
    // reproduces the same mutants, which lets two readers be compared mutant by mutant.
    Rng64 rng(seed);
    int accepted = 0;
    for (int i = 0; i < MUTANTS; ++i) {
        const std::string mutant = mutate(original, rng, binary);
        // Every mutant overwrites the same path, so `read` always opens whatever was written last.
        write_file(path, mutant);
        SCOPED_TRACE("mutant " + std::to_string(i) + " of seed " + std::to_string(seed));
        try {
            // A failed ASSERT inside `read` returns from it instead of throwing. Such a mutant is
            // counted as accepted here, and the HasFailure check below stops the loop.
            read();
            ++accepted;
        } catch (const std::bad_alloc&) {
            // Both handlers sit before the catch of std::exception, from which they derive. Either
            // error shows a reader sizing storage from an unchecked count.
            ADD_FAILURE() << "allocation failure";
        } catch (const std::length_error& e) {
            ADD_FAILURE() << "length_error: " << e.what();
        } catch (const std::runtime_error&) {
        } catch (const std::exception& e) {
            // A std::runtime_error refusal falls into the empty handler above and passes. Any
            // other exception is a failure only in runtime_error mode.
            if (refusal == Refusal::runtime_error) ADD_FAILURE() << "unexpected exception: " << e.what();
        }
        // HasFailure covers the whole test. So after the first failure, this run stops, and so
        // does any later run in the same test after its first mutant.
        if (::testing::Test::HasFailure()) return accepted;
    }
    return accepted;
}

// A 5 x 5 grid with coordinates, the graph of every fixture below.
ArrayGraph fixture_graph() {
    // A 5 x 5 grid gives 25 nodes.
    std::unique_ptr<ArrayGraph> g = make_grid_graph(5, 5);
    g->coords.resize(g->node_count());
    // Row is v / 5 and column is v % 5, spaced 0.001 degrees apart. For example, v = 7 sits at
    // (35.902, 14.402).
    for (uint32_t v = 0; v < g->node_count(); ++v)
        g->coords[v] = Coord{35.9 + 0.001 * (v / 5), 14.4 + 0.001 * (v % 5)};
    return std::move(*g);
}

void use_graph(const ArrayGraph& g) {
    // An empty string means no violation. A failed ASSERT returns early, before any search runs on
    // a broken array.
    ASSERT_EQ(csr_violation(g.offsets, g.targets, g.weights, g.coords), "");
    const uint32_t n = g.node_count();
    // Guards n - 1 below from wrapping when the loaded graph has no nodes.
    if (n == 0) return;
    std::vector<double> dist;
    dijkstra_distances(g, 0, dist);
    dijkstra_distances(g, n - 1, dist);
    // The test fails only on a negative distance. NaN and unreachable infinite distances both pass
    // this check.
    for (uint32_t v = 0; v < n; ++v) EXPECT_FALSE(dist[v] < 0.0);
}

// Checks a loaded hierarchy's own rules, then routes through it, then runs fragility if it pairs
// with `graph`.
void use_hierarchy(const ContractionResult& ch, const ArrayGraph& graph) {
    ASSERT_EQ(hierarchy_violation(ch), "");
    ASSERT_EQ(shortcut_map_violation(ch), "");
    const uint32_t n = ch.num_nodes;
    if (n == 0) return;
    // A route steps along original arcs only.
    std::unordered_set<uint64_t> original;
    // Arcs without a middle node are the ones not built as shortcuts. An upward arc stored at x
    // runs x to target; a downward arc stored at x runs target to x, so each key holds the true
    // direction.
    for (uint32_t x = 0; x < n; ++x)
        for (const bool up : {true, false}) {
            const HalfArcs h = half_arcs(ch, x, up);
            for (size_t e = 0; e < h.targets.size(); ++e)
                if (h.middles[e] == INVALID_NODE)
                    original.insert(up ? edge_key(x, h.targets[e]) : edge_key(h.targets[e], x));
        }
    CHQuery query(ch);
    // Nine source and target pairs. The values n / 2 and n / 3 stay in range because n is at least
    // 1 here.
    for (uint32_t s : {0u, n / 2, n - 1})
        for (uint32_t t : {0u, n / 3, n - 1}) {
            const RouteResult r = query.route(s, t);
            if (r.distance < INF) {
                ASSERT_FALSE(r.path.empty());
                EXPECT_EQ(r.path.front(), s);
                EXPECT_EQ(r.path.back(), t);
                for (uint32_t v : r.path) ASSERT_LT(v, n);
                // Every consecutive pair on the path must be a non-shortcut arc. This shows the
                // query expanded all shortcuts and did not step across a damaged one.
                for (size_t i = 1; i < r.path.size(); ++i)
                    ASSERT_TRUE(original.count(edge_key(r.path[i - 1], r.path[i])));
            }
        }
    // The index is built from the hierarchy alone, before the hierarchy is compared with the
    // graph.
    ShortcutIndex index(ch);
    // A hierarchy read from a file pairs with a graph its original arcs
    // describe; a mutant whose arcs were damaged is refused there.
    if (n == graph.node_count()) {
        try {
            // A hierarchy that does not match the graph is refused with std::invalid_argument.
            // `read` then returns normally, so that mutant still counts as accepted.
            check_hierarchy_graph(ch, graph);
        } catch (const std::invalid_argument&) {
            return;
        }
        // Fragility runs from node 0 to the last node and to a middle node. A replacement distance
        // may be infinite or NaN but never negative.
        for (uint32_t t : {n - 1, n / 2}) {
            const FragilityResult f = route_fragility(ch, index, graph, 0, t);
            for (const EdgeFragility& e : f.edge_fragilities) EXPECT_FALSE(e.replacement_distance < 0.0);
        }
    }
}

class MutatedFiles : public ::testing::Test {
protected:
    TempFolder folder;
    // Each test gets its own folder and a fresh copy of the grid.
    ArrayGraph graph = fixture_graph();
};

TEST_F(MutatedFiles, GraphFiles) {
    const std::string good = folder.file("good.sxg"), path = folder.file("mutant.sxg");
    save_graph(graph, good);
    const std::string original = read_file(good);
    const int stream =
        run_mutants(original, path, 101, true, Refusal::runtime_error, [&] { use_graph(*load_graph(path)); });
    // Seed 101 is the same as the stream run, so both readers see identical mutants and must
    // accept the same number.
    const int mapped = run_mutants(original, path, 101, true, Refusal::runtime_error,
                                   [&] { use_graph(*load_graph_mmap(path)); });
    // Both readers hold the same rules, and some damage is harmless (a
    // changed weight or coordinate), so some mutants load.
    EXPECT_EQ(stream, mapped);
    EXPECT_GT(stream, 0);
    // At least one mutant must be refused, otherwise the reader may not be checking anything.
    EXPECT_LT(stream, MUTANTS);
}

TEST_F(MutatedFiles, HierarchyFiles) {
    const std::string good = folder.file("good.sxch"), path = folder.file("mutant.sxch");
    save_ch(build_ch(graph), good);
    const std::string original = read_file(good);
    const int stream = run_mutants(original, path, 202, true, Refusal::runtime_error,
                                   [&] { use_hierarchy(load_ch(path), graph); });
    const int mapped = run_mutants(original, path, 202, true, Refusal::runtime_error,
                                   [&] { use_hierarchy(load_ch_mmap(path), graph); });
    EXPECT_EQ(stream, mapped);
    EXPECT_GT(stream, 0);
    EXPECT_LT(stream, MUTANTS);
}

TEST_F(MutatedFiles, ElevationFiles) {
    const std::string good = folder.file("good.sxel"), path = folder.file("mutant.sxel");
    std::vector<double> heights(graph.node_count());
    // Nodes 3, 10, 17 and 24 get NaN heights; every other node gets 10 times its index.
    for (size_t v = 0; v < heights.size(); ++v) heights[v] = v % 7 == 3 ? std::nan("") : 10.0 * double(v);
    save_elevation(elevation_from_array(heights), good);
    const int accepted = run_mutants(read_file(good), path, 303, true, Refusal::runtime_error, [&] {
        const ElevationData e = load_elevation(path);
        // Every arc of the fixture graph is queried against the loaded data, even if the mutant
        // describes a different number of nodes.
        for (uint32_t u = 0; u < graph.node_count(); ++u)
            for (uint32_t j = graph.offsets[u]; j < graph.offsets[u + 1]; ++j)
                (void)e.edge_max_elevation(u, graph.targets[j]);
    });
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, MUTANTS);
}

TEST_F(MutatedFiles, RegionAssignmentFiles) {
    const std::string good = folder.file("good.sxqd"), path = folder.file("mutant.sxqd");
    // West spans longitudes 14.3995 to 14.4015 and east spans 14.4015 to 14.4035, with both
    // covering latitudes 35.8995 to 35.9045. Grid columns 14.400 and 14.401 fall in west, 14.402
    // and 14.403 fall in east, and 14.404 falls in neither.
    const std::vector<RegionSpec> regions = load_regions_geojson_string(R"({"type": "FeatureCollection",
        "features": [
          {"type": "Feature", "properties": {"GEOID": "west", "NAMELSAD": "West"},
           "geometry": {"type": "Polygon", "coordinates": [[[14.3995, 35.8995], [14.4015, 35.8995],
                        [14.4015, 35.9045], [14.3995, 35.9045], [14.3995, 35.8995]]]}},
          {"type": "Feature", "properties": {"GEOID": "east", "NAMELSAD": "East"},
           "geometry": {"type": "Polygon", "coordinates": [[[14.4015, 35.8995], [14.4035, 35.8995],
                        [14.4035, 35.9045], [14.4015, 35.9045], [14.4015, 35.8995]]]}}]})");
    const RegionAssignment assignment = assign_nodes_to_regions(graph, regions);
    ASSERT_EQ(assignment.unassigned_count, 5u);  // the easternmost column lies outside both
    save_region_assignment(assignment, good);
    const int accepted = run_mutants(read_file(good), path, 404, true, Refusal::runtime_error, [&] {
        const RegionAssignment loaded = load_region_assignment(path);
        // Every loaded assignment holds the invariants the file promises.
        uint64_t counted = loaded.unassigned_count;
        for (uint32_t c : loaded.region_node_counts) counted += c;
        // Nodes counted per region plus unassigned nodes must equal the number of nodes the
        // assignment covers.
        ASSERT_EQ(counted, loaded.region_index.size());
        ASSERT_EQ(loaded.region_node_counts.size(), loaded.regions.size());
        // Looks up a region for every node. This must not fail for any index the loaded data
        // accepted.
        for (uint32_t v = 0; v < loaded.region_index.size(); ++v) (void)loaded.region_id_of(v);
        try {
            // A valid assignment whose node count differs from `graph` is refused here, before
            // border edges are computed over the graph.
            check_assignment_graph(loaded, graph);
        } catch (const std::invalid_argument&) {
            return;
        }
        (void)summarize_border_edges(graph, loaded);
        (void)boundary_nodes(graph, loaded);
    });
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, MUTANTS);
}

TEST_F(MutatedFiles, EdgeIndexFiles) {
    const std::string good = folder.file("good.sxrt"), path = folder.file("mutant.sxrt");
    // Builds the spatial index over the grid's arcs and saves it as the unmutated original.
    EdgeIndex::build(graph.coords, graph.offsets, graph.targets).save(good);
    const int accepted = run_mutants(read_file(good), path, 505, true, Refusal::runtime_error, [&] {
        const EdgeIndex index = EdgeIndex::load(path);
        ASSERT_EQ(rtree_violation(index), "");
        // Two points lie on the grid; the other two are far from it.
        for (const Coord p : {Coord{35.9, 14.4}, Coord{35.902, 14.403}, Coord{0.0, 0.0}, Coord{-89.0, 179.9}})
            for (uint64_t k : {1u, 3u, 1000u}) {
                const auto found = index.query_nearest(p, k);
                // Results must come back ordered nearest first, with ties allowed.
                for (size_t i = 1; i < found.size(); ++i)
                    EXPECT_LE(found[i - 1].distance_m, found[i].distance_m);
            }
    });
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, MUTANTS);
}

TEST_F(MutatedFiles, OpenStreetMapFiles) {
    std::vector<sontix::testing::FixtureNode> nodes;
    // Twelve nodes with ids 100 to 111, laid out in three rows of four.
    for (int i = 0; i < 12; ++i) nodes.push_back({100 + i, 35.9 + 0.001 * (i / 4), 14.4 + 0.001 * (i % 4)});
    // Way 3 joins ways 1 and 2 through nodes 100, 104 and 105. Way 4 meets way 1 at node 103. Only
    // way 2 carries a oneway tag.
    const std::string ways =
        "  <way id=\"1\"><nd ref=\"100\"/><nd ref=\"101\"/><nd ref=\"102\"/><nd ref=\"103\"/>"
        "<tag k=\"highway\" v=\"primary\"/></way>\n"
        "  <way id=\"2\"><nd ref=\"104\"/><nd ref=\"105\"/><nd ref=\"106\"/><nd ref=\"107\"/>"
        "<tag k=\"highway\" v=\"residential\"/><tag k=\"oneway\" v=\"yes\"/></way>\n"
        "  <way id=\"3\"><nd ref=\"100\"/><nd ref=\"104\"/><nd ref=\"108\"/><nd ref=\"109\"/><nd "
        "ref=\"105\"/>"
        "<tag k=\"highway\" v=\"service\"/><tag k=\"name\" v=\"Triq\"/></way>\n"
        "  <way id=\"4\"><nd ref=\"110\"/><nd ref=\"111\"/><nd ref=\"103\"/>"
        "<tag k=\"highway\" v=\"motorway\"/></way>\n";
    const std::string original = sontix::testing::osm_xml(nodes, ways);
    const std::string path = folder.file("mutant.osm");
    OSMConfig config;
    config.pbf_path = path;
    config.speed_profile = SpeedProfile::car();
    // Text edits are used here. Errors from the XML parsing library count as refusals.
    const int accepted = run_mutants(original, path, 606, false, Refusal::any_library_error, [&] {
        const std::unique_ptr<ArrayGraph> g = load_osm_graph(config);
        use_graph(*g);
        ASSERT_EQ(g->coords.size(), g->node_count());
        // Weights must be finite and non-negative.
        for (double w : g->weights) EXPECT_TRUE(std::isfinite(w) && w >= 0.0);
    });
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, MUTANTS);
}

TEST_F(MutatedFiles, GeoJsonRegions) {
    // The first ring closes after three corners. The second feature has a numeric GEOID and a
    // MultiPolygon whose rings do not close, one of them far from the grid.
    const std::string original = R"({"type": "FeatureCollection", "features": [
      {"type": "Feature", "properties": {"GEOID": "a", "NAMELSAD": "A"},
       "geometry": {"type": "Polygon", "coordinates": [[[14.3995, 35.8995], [14.4025, 35.8995],
                    [14.4025, 35.9045], [14.3995, 35.8995]]]}},
      {"type": "Feature", "properties": {"GEOID": 7, "NAMELSAD": "B"},
       "geometry": {"type": "MultiPolygon", "coordinates": [[[[14.4015, 35.8995], [14.4045, 35.8995],
                    [14.4045, 35.9045], [14.4015, 35.9045]]], [[[0, 0], [1, 0], [1, 1]]]]}}]})";
    const std::string path = folder.file("mutant.geojson");
    const int accepted = run_mutants(original, path, 707, false, Refusal::any_library_error, [&] {
        const std::vector<RegionSpec> regions = load_regions_geojson(path);
        const RegionAssignment a = assign_nodes_to_regions(graph, regions);
        ASSERT_EQ(a.region_index.size(), graph.node_count());
        // No catch here. A std::invalid_argument passes through and counts as a refusal under
        // any_library_error.
        check_assignment_graph(a, graph);
        (void)summarize_border_edges(graph, a);
    });
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, MUTANTS);
}

}  // namespace
