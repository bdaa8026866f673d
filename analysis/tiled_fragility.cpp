#include "analysis/tiled_fragility.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

#include "analysis/location_study.h"
#include "core/ch_query.h"
#include "core/count_bounds.h"
#include "core/geometry.h"
#include "core/interrupt.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

constexpr double METERS_PER_DEGREE = 111320.0;

[[noreturn]] void reject(const std::string& what) {
    throw std::invalid_argument("tiled_fragility_analysis: " + what);
}

void check_finite(double value, const char* field) {
    if (!std::isfinite(value)) reject(std::string(field) + " must be finite");
}

void check_latitude(double value, const char* field) {
    if (value < -90.0 || value > 90.0) reject(std::string(field) + " must be within [-90, 90]");
}

// Tiles along one axis: ceil(span / step), at least 1, checked against the
// 32-bit count before the conversion.
uint32_t tile_count(double span, double step, const char* field) {
    if (span == 0.0) return 1;
    const double count = std::ceil(span / step);
    if (!(count <= 4294967295.0)) reject(std::string(field) + " must not exceed 4294967295");
    return count < 1.0 ? 1 : static_cast<uint32_t>(count);
}

// What the grid keeps of its curves, bounded as a whole before the first
// run: every level of every tile, one value per Monte Carlo run (one under
// the greedy strategies, and a level of no run counts one, for its own
// record). A tile's levels are known once its area is cut and searched, so
// the count goes from the cheapest bound on to the exact levels, each step
// only when the one before leaves the grid over the bound: the most levels
// any study of the graph can have (no work); the tiles' working graphs
// (`most_levels_at(thread, tile)`, no search); then each tile's study up to
// its K (`levels_at`). The counts over the tiles run on the pool and stop
// once past the bound.
template <class MostLevelsAt, class LevelsAt>
void check_kept_values(const ArrayGraph& graph, const LocationFragilityConfig& location, uint64_t tiles,
                       WorkerPool& pool, const MostLevelsAt& most_levels_at, const LevelsAt& levels_at) {
    const bool runs = location.strategy == SelectionStrategy::MONTE_CARLO && location.monte_carlo_runs > 0;
    const uint64_t per_level = runs ? location.monte_carlo_runs : 1;
    // At most 2^20 runs x 2^32 levels per tile: no overflow.
    if (per_level * most_location_levels(graph, location) <= MAX_TABLE_ENTRIES / tiles) return;
    std::atomic<uint64_t> kept{0}, counted{0};
    auto count = [&](const auto& levels_of) {
        kept = 0;
        counted = 0;
        pool.run(
            tiles,
            [&](uint32_t t, size_t i) {
                check_interrupt();
                if (kept.load(std::memory_order_relaxed) > MAX_TABLE_ENTRIES) return;
                kept.fetch_add(per_level * levels_of(t, i), std::memory_order_relaxed);
                counted.fetch_add(1, std::memory_order_relaxed);
            },
            1);
        return kept.load() <= MAX_TABLE_ENTRIES;
    };
    if (count(most_levels_at) || count(levels_at)) return;
    reject(std::string(runs ? "tiles x location_config.monte_carlo_runs x levels" : "tiles x levels") +
           " must be at most " + std::to_string(MAX_TABLE_ENTRIES) + ", not " + std::to_string(kept.load()) +
           (counted.load() < tiles ? " or more" : ""));
}

}  // namespace

TiledFragilityResult tiled_fragility_analysis(const ArrayGraph& graph, const ContractionResult& ch,
                                              const TileConfig& config, uint32_t thread_count) {
    check_finite(config.min_lat, "min_lat");
    check_finite(config.max_lat, "max_lat");
    check_finite(config.min_lon, "min_lon");
    check_finite(config.max_lon, "max_lon");
    check_finite(config.tile_size_meters, "tile_size_meters");
    if (!(config.tile_size_meters > 0.0)) reject("tile_size_meters must be positive");
    check_latitude(config.min_lat, "min_lat");
    check_latitude(config.max_lat, "max_lat");
    if (config.min_lat > config.max_lat) reject("min_lat must not exceed max_lat");
    if (config.min_lon > config.max_lon) reject("min_lon must not exceed max_lon");
    // A wider box would cover the same ground again, tile by tile.
    if (config.max_lon - config.min_lon > 360.0) reject("max_lon - min_lon must not exceed 360 degrees");
    check_location_config(config.location_config);
    check_hierarchy_graph(ch, graph);

    TiledFragilityResult result;
    const double dlat = config.tile_size_meters / METERS_PER_DEGREE;
    const double dlon =
        config.tile_size_meters /
        (METERS_PER_DEGREE * std::cos(((config.min_lat + config.max_lat) * 0.5) * DEG_TO_RAD));
    result.rows = tile_count(config.max_lat - config.min_lat, dlat, "rows");
    result.cols = tile_count(config.max_lon - config.min_lon, dlon, "cols");
    const uint64_t count = static_cast<uint64_t>(result.rows) * result.cols;
    if (count > MAX_TILES)
        reject("tile_size_meters must give at most " + std::to_string(MAX_TILES) + " tiles, not " +
               std::to_string(result.rows) + " x " + std::to_string(result.cols));
    // Every tile that reaches a curve keeps one value per sector.
    check_count("tiled_fragility_analysis", "tiles x location_config.angular_bins",
                count * config.location_config.angular_bins, MAX_TABLE_ENTRIES);

    WorkerPool pool(static_cast<uint32_t>(
        std::min<uint64_t>(thread_count == 0 ? hardware_threads() : thread_count, count)));
    const EdgeIndex nodes = node_index(graph);  // finds every tile's centre node
    std::vector<CHQuery> queries;               // one per thread: the workspaces are reused from tile to tile
    queries.reserve(pool.thread_count());
    for (uint32_t t = 0; t < pool.thread_count(); ++t) queries.emplace_back(ch);
    const uint32_t cols = result.cols;
    auto tile_config = [&](size_t i) {
        const uint64_t row = i / cols, col = i % cols;
        LocationFragilityConfig location = config.location_config;
        location.center = Coord{config.min_lat + (static_cast<double>(row) + 0.5) * dlat,
                                config.min_lon + (static_cast<double>(col) + 0.5) * dlon};
        return location;
    };
    check_kept_values(
        graph, config.location_config, count, pool,
        [&](uint32_t t, size_t i) {
            return most_location_levels_at(graph, queries[t], tile_config(i), &nodes);
        },
        [&](uint32_t t, size_t i) { return location_levels(graph, queries[t], tile_config(i), &nodes); });

    result.tiles.resize(count);
    pool.run(
        count,
        [&](uint32_t t, size_t i) {
            check_interrupt();
            TileResult& tile = result.tiles[i];
            const LocationFragilityConfig location = tile_config(i);
            tile.center = location.center;
            tile.fragility = location_fragility_with(graph, queries[t], location, &nodes);
        },
        1);

    double sum = 0.0;
    for (const TileResult& tile : result.tiles) {
        const double r = tile.fragility.isolation_risk;
        sum += r;
        if (r > result.max_isolation_risk) {
            result.max_isolation_risk = r;
            result.max_risk_location = tile.center;
        }
        if (r < result.min_isolation_risk) result.min_isolation_risk = r;
    }
    result.mean_isolation_risk = sum / static_cast<double>(count);
    return result;
}

}  // namespace sontix
