#include "analysis/tiled_fragility.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The values the tiles keep, added up in tile order whichever thread
// counts each: tile i adds its own once tiles 0 to i - 1 have (the pool
// hands the tiles out in that order, so the tile waited for is always being
// worked on). The total after each tile, and the first tile that takes it
// past the limit, are then the same for every thread count. Once past the
// limit the ledger is closed: later tiles add nothing.
class TileLedger {
public:
    explicit TileLedger(uint64_t limit) : limit_(limit) {}

    // Adds `values` for tile `tile` once every tile before it has, and
    // returns the total so far; nothing once the ledger is closed.
    std::optional<uint64_t> add(size_t tile, uint64_t values) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (next_ != tile && !closed_) {
            // A waiting thread still answers an interrupt, and stops once
            // another tile has abandoned the job; never under the lock.
            if (turn_.wait_for(lock, WAIT_CHECK) == std::cv_status::timeout) {
                lock.unlock();
                check_interrupt();
                lock.lock();
            }
        }
        if (closed_) return std::nullopt;
        total_ += values;  // at most 2^29 + 2^20 runs x 2^32 levels: no overflow
        ++next_;
        closed_ = total_ > limit_;
        const uint64_t total = total_;
        lock.unlock();
        turn_.notify_all();
        return total;
    }

private:
    static constexpr std::chrono::milliseconds WAIT_CHECK{10};
    const uint64_t limit_;
    std::mutex mutex_;
    std::condition_variable turn_;
    size_t next_ = 0;  // the tile whose turn it is; under mutex_, as are the two below
    uint64_t total_ = 0;
    bool closed_ = false;
};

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

    // What the grid keeps of its curves is bounded as a whole: every level
    // of every tile, one value per Monte Carlo run (one under the greedy
    // strategies, and a level of no run counts one, for its own record).
    // When the most levels any study of the graph can have keeps the grid
    // within the bound, nothing is counted. Otherwise each tile's levels are
    // those of the study it prepares anyway, added to the ledger before its
    // runs: the grid is refused at the tile that takes it past the bound,
    // before any run keeps a value beyond it. A tile that keeps more than
    // MAX_EAGER_TILE_VALUES runs only once every tile is counted, from its
    // study prepared again: a grid refused never runs one, and beside its
    // runs a second preparation costs little.
    const LocationFragilityConfig& options = config.location_config;
    const bool runs = options.strategy == SelectionStrategy::MONTE_CARLO && options.monte_carlo_runs > 0;
    const uint64_t per_level = runs ? options.monte_carlo_runs : 1;
    // At most 2^20 runs x 2^32 levels per tile: no overflow.
    const bool counted = per_level * most_location_levels(graph, options) > MAX_TABLE_ENTRIES / count;
    TileLedger ledger(MAX_TABLE_ENTRIES);
    std::vector<uint8_t> later(count, 0);  // 1: the tile runs once every tile is counted

    result.tiles.resize(count);
    pool.run(
        count,
        [&](uint32_t t, size_t i) {
            check_interrupt();
            TileResult& tile = result.tiles[i];
            const LocationFragilityConfig location = tile_config(i);
            tile.center = location.center;
            LocationStudy study = prepare_location_study(graph, queries[t], location, &nodes);
            if (counted) {
                const uint64_t values = per_level * curve_levels(study);
                const std::optional<uint64_t> total = ledger.add(i, values);
                if (!total) return;  // a tile before took the grid past the bound
                if (*total > MAX_TABLE_ENTRIES)
                    reject(std::string(runs ? "tiles x location_config.monte_carlo_runs x levels"
                                            : "tiles x levels") +
                           " must be at most " + std::to_string(MAX_TABLE_ENTRIES) + ", not " +
                           std::to_string(*total) + (i + 1 < count ? " or more" : ""));
                if (values > MAX_EAGER_TILE_VALUES) {
                    later[i] = 1;
                    return;
                }
            }
            tile.fragility = location_fragility_of(std::move(study), location);
        },
        1);
    std::vector<size_t> waiting;
    for (size_t i = 0; i < count; ++i)
        if (later[i]) waiting.push_back(i);
    pool.run(
        waiting.size(),
        [&](uint32_t t, size_t j) {
            check_interrupt();
            const size_t i = waiting[j];
            result.tiles[i].fragility = location_fragility_with(graph, queries[t], tile_config(i), &nodes);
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
