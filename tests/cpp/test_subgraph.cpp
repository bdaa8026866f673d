// Cutting a graph by a polygon, against a brute-force point_in_polygon filter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/generators.h"
#include "core/geometry.h"
#include "core/random.h"
#include "core/subgraph.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;

namespace {

Polygon rect(double lat0, double lon0, double lat1, double lon1) {
    return Polygon{{{lat0, lon0}, {lat0, lon1}, {lat1, lon1}, {lat1, lon0}}};
}

// rows x cols grid with coordinates lat = r * step, lon = c * step: many
// nodes share exactly the latitude of polygon vertices placed on the grid.
ArrayGraph grid_with_coords(uint32_t rows, uint32_t cols, double step) {
    ArrayGraph g = *make_grid_graph(rows, cols);
    g.coords.resize(g.node_count());
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) g.coords[r * cols + c] = Coord{r * step, c * step};
    return g;
}

// The subgraph rebuilt by brute force: every node tested on its own, every
// edge kept when both ends are kept, in input order.
void expect_equals_brute_force(const ArrayGraph& g, const Polygon& boundary) {
    SubgraphResult sub = extract_subgraph(g, boundary);
    ASSERT_NE(sub.graph, nullptr);
    std::vector<uint32_t> kept;
    for (uint32_t v = 0; v < g.node_count(); ++v)
        if (v < g.coords.size() && point_in_polygon(g.coords[v], boundary.vertices)) kept.push_back(v);
    ASSERT_EQ(sub.new_to_original, kept);
    ASSERT_EQ(sub.original_to_new.size(), kept.size());
    for (uint32_t k = 0; k < kept.size(); ++k) {
        ASSERT_EQ(sub.original_to_new.at(kept[k]), k);
        EXPECT_EQ(sub.graph->coords[k].lat, g.coords[kept[k]].lat);
        EXPECT_EQ(sub.graph->coords[k].lon, g.coords[kept[k]].lon);
    }
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<uint32_t> offsets{0};
    for (uint32_t v : kept) {
        for (uint32_t e = g.offsets[v]; e < g.offsets[v + 1]; ++e) {
            auto it = sub.original_to_new.find(g.targets[e]);
            if (it == sub.original_to_new.end()) continue;
            targets.push_back(it->second);
            weights.push_back(g.weights[e]);
        }
        offsets.push_back(static_cast<uint32_t>(targets.size()));
    }
    EXPECT_EQ(sub.graph->offsets, offsets);
    EXPECT_EQ(sub.graph->targets, targets);
    EXPECT_EQ(sub.graph->weights, weights);
    EXPECT_EQ(csr_violation(sub.graph->offsets, sub.graph->targets, sub.graph->weights, sub.graph->coords),
              "");
}

}  // namespace

TEST(ExtractSubgraph, SmallCases) {
    //  (2,0)-(2,1)-(2,2)      rows of a 3 x 3 grid, step 1.0
    //    |     |     |
    //  (1,0)-(1,1)-(1,2)      the polygon around (1,1) and (1,2) cuts every
    //    |     |     |        edge to the other seven nodes
    //  (0,0)-(0,1)-(0,2)
    ArrayGraph g = grid_with_coords(3, 3, 1.0);
    SubgraphResult two = extract_subgraph(g, rect(0.5, 0.5, 1.5, 2.5));
    EXPECT_EQ(two.new_to_original, (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(two.graph->offsets, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(two.graph->targets, (std::vector<uint32_t>{1, 0}));

    // Nothing inside: an empty graph, never a null one.
    SubgraphResult none = extract_subgraph(g, rect(10, 10, 11, 11));
    ASSERT_NE(none.graph, nullptr);
    EXPECT_EQ(none.graph->node_count(), 0u);
    EXPECT_EQ(none.graph->edge_count(), 0u);
    EXPECT_TRUE(none.new_to_original.empty());
    EXPECT_TRUE(none.original_to_new.empty());

    // Everything inside: the same graph with identity maps.
    SubgraphResult all = extract_subgraph(g, rect(-1, -1, 3, 3));
    EXPECT_EQ(all.graph->offsets, g.offsets);
    EXPECT_EQ(all.graph->targets, g.targets);
    EXPECT_EQ(all.graph->weights, g.weights);
    for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ(all.original_to_new.at(v), v);

    // An inside node that loses every edge is still kept.
    SubgraphResult lone = extract_subgraph(g, rect(0.5, 0.5, 1.5, 1.5));
    EXPECT_EQ(lone.new_to_original, (std::vector<uint32_t>{4}));
    EXPECT_EQ(lone.graph->edge_count(), 0u);
}

TEST(ExtractSubgraph, NoCoordinatesOrDegeneratePolygonKeepsNothing) {
    ArrayGraph bare = *make_grid_graph(3, 3);
    EXPECT_EQ(extract_subgraph(bare, rect(-1, -1, 3, 3)).graph->node_count(), 0u);

    ArrayGraph g = grid_with_coords(3, 3, 1.0);
    EXPECT_EQ(extract_subgraph(g, Polygon{}).graph->node_count(), 0u);
    EXPECT_EQ(extract_subgraph(g, Polygon{{{-1, -1}, {3, 3}}}).graph->node_count(), 0u);
    // Three vertices whose last repeats the first: a segment, no area.
    EXPECT_EQ(extract_subgraph(g, Polygon{{{-1, -1}, {3, 3}, {-1, -1}}}).graph->node_count(), 0u);

    // Coordinates only for the first four nodes: the others are never kept.
    ArrayGraph partial(g.offsets, g.targets, g.weights,
                       std::vector<Coord>(g.coords.begin(), g.coords.begin() + 4));
    EXPECT_EQ(extract_subgraph(partial, rect(-1, -1, 3, 3)).new_to_original,
              (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ExtractSubgraph, EqualsBruteForceOnManyRings) {
    // Grid nodes sit exactly on the latitudes and longitudes of many ring
    // vertices and edges, so ties of the even-odd test are exercised.
    ArrayGraph g = grid_with_coords(60, 70, 0.25);
    Rng64 rng(5);
    for (int trial = 0; trial < 40; ++trial) {
        // A star-shaped ring of 3 .. 400 vertices, half of them snapped to
        // the grid, sometimes closed by repeating the first vertex.
        uint32_t count = uniform_int<uint32_t>(rng, 3, 400);
        double clat = uniform_real(rng, 2.0, 13.0), clon = uniform_real(rng, 2.0, 15.0);
        Polygon ring;
        for (uint32_t i = 0; i < count; ++i) {
            double angle = 2.0 * M_PI * i / count;
            double radius = uniform_real(rng, 0.5, 8.0);
            Coord c{clat + radius * std::sin(angle), clon + radius * std::cos(angle)};
            if (uniform_int(rng, 0, 1) == 0) {
                c.lat = std::round(c.lat * 4.0) / 4.0;
                c.lon = std::round(c.lon * 4.0) / 4.0;
            }
            ring.vertices.push_back(c);
        }
        if (trial % 3 == 0) ring.vertices.push_back(ring.vertices.front());
        expect_equals_brute_force(g, ring);
    }
    // Self-intersecting ring (even-odd holes), and rings of huge finite
    // vertices.
    expect_equals_brute_force(g, Polygon{{{0, 0}, {14, 17}, {14, 0}, {0, 17}}});
    expect_equals_brute_force(g,
                              Polygon{{{-1e300, -1e300}, {-1e300, 1e300}, {1e300, 1e300}, {1e300, -1e300}}});
    expect_equals_brute_force(g, Polygon{{{-1e200, -1e200}, {1e200, 0}, {0, 1e200}}});
}

TEST(ExtractSubgraph, ARingWithAVertexThatIsNotFiniteIsRefused) {
    // The crossing arithmetic turns NaN, and the even-odd test keeps or
    // drops nodes at random.
    const ArrayGraph g = grid_with_coords(12, 12, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Polygon rings[] = {Polygon{{{0, 0}, {10, 0}, {nan, 5}, {10, 10}, {0, 10}}},
                             Polygon{{{-INF, -INF}, {-INF, INF}, {INF, INF}, {INF, -INF}}},
                             Polygon{{{0, 0}, {5, 0}, {5, -INF}}}};
    for (const Polygon& ring : rings) {
        EXPECT_THROW(extract_subgraph(g, ring), std::invalid_argument);
        EXPECT_THROW(extract_subgraph_around(g, ring, 0.0), std::invalid_argument);
    }
}

TEST(ExtractSubgraph, AroundAPlaceTakesLongitudesTheShorterWayRound) {
    // A 4 x 4 grid of 0.5 degree steps straddling the 180th meridian, and the
    // same grid turned half way round onto the prime meridian: a box around
    // each crossing keeps the same nodes.
    ArrayGraph across = grid_with_coords(4, 4, 0.5);
    ArrayGraph turned = across;
    for (size_t v = 0; v < across.coords.size(); ++v) {
        turned.coords[v].lon -= 0.75;                                                // -0.75 .. 0.75
        across.coords[v].lon = std::remainder(turned.coords[v].lon + 180.0, 360.0);  // 179.25 .. -179.25
    }
    const Polygon box_turned = rect(-0.1, -0.6, 1.6, 0.3);
    Polygon box_across = box_turned;
    for (Coord& c : box_across.vertices) c.lon += 180.0;  // 179.4 .. 180.3
    const SubgraphResult expected = extract_subgraph(turned, box_turned);
    ASSERT_EQ(expected.new_to_original.size(), 8u);
    for (double reference : {180.0, 179.9, 180.2}) {  // places inside the box
        const SubgraphResult got = extract_subgraph_around(across, box_across, reference);
        ASSERT_EQ(got.new_to_original, expected.new_to_original) << reference;
        EXPECT_EQ(got.graph->targets, expected.graph->targets);
        EXPECT_EQ(got.graph->coords[0].lon,
                  across.coords[got.new_to_original[0]].lon);  // its own coordinates
    }
    // The plain cut takes the box's longitudes as they are: only the nodes
    // east of 179.4 short of the meridian.
    EXPECT_EQ(extract_subgraph(across, box_across).new_to_original.size(), 4u);
    // Away from the meridian both cuts agree.
    EXPECT_EQ(extract_subgraph_around(turned, box_turned, 0.0).new_to_original, expected.new_to_original);
}

TEST(ExtractSubgraph, NonFiniteNodeCoordinatesAreOutside) {
    ArrayGraph g = grid_with_coords(2, 2, 1.0);
    g.coords[1].lat = std::numeric_limits<double>::quiet_NaN();
    g.coords[2].lon = INF;
    g.coords[3].lon = -INF;
    expect_equals_brute_force(g, rect(-5, -5, 5, 5));
}
