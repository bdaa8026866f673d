// Tiled fragility: location fragility at the centre of every tile of a
// latitude/longitude box, and a summary of the resulting risk map.
//
// Tiles are squares of tile_size_meters: dlat = size / 111320 degrees and
// dlon = size / (111320 cos(middle latitude of the box)), one longitude scale
// for the whole box. rows = ceil(lat span / dlat) and cols = ceil(lon span /
// dlon), at least 1 each; tile row x cols + col (row 0 in the south, col 0 in
// the west) is centred at (min_lat + (row + 0.5) dlat, min_lon + (col + 0.5)
// dlon), so the last row and column may reach past the box. The grid does not
// wrap across +-180 degrees of longitude (a box across the 180th meridian is
// given with max_lon past 180); a tile centre past +-180 names the meridian
// of its remainder, and every tile's study area goes the shorter way round.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/location_fragility.h"
#include "core/contraction.h"
#include "core/graph.h"

namespace sontix {

// The most tiles one call takes. Every tile's result is allocated before
// the first tile runs (about 160 MB for this many), and each tile is a whole
// location analysis (milliseconds at the least, seconds at the default
// radius), so a larger grid is a tile size in the wrong unit, not a map.
inline constexpr uint64_t MAX_TILES = uint64_t{1} << 20;

struct TileConfig {
    double min_lat = 0.0;  // degrees
    double max_lat = 0.0;
    double min_lon = 0.0;
    double max_lon = 0.0;
    double tile_size_meters = 16000.0;
    LocationFragilityConfig location_config;  // every tile's options; `center` is replaced per tile
};

struct TileResult {
    Coord center;
    LocationFragilityResult fragility;  // location_fragility at `center`
};

struct TiledFragilityResult {
    std::vector<TileResult> tiles;  // rows x cols, row by row from the south-west corner
    uint32_t rows = 0;
    uint32_t cols = 0;
    double mean_isolation_risk = 0.0;
    double max_isolation_risk = 0.0;  // 0 when no tile's risk exceeds 0
    double min_isolation_risk = 1.0;  // 1 when no tile's risk is below 1
    Coord max_risk_location;  // centre of the first tile with the largest risk; (0, 0) if none exceeds 0
};

// Runs location_fragility at every tile centre with `config.location_config`.
// Before the first tile, throws std::invalid_argument (naming the field) for
// a bound or size that is not finite, tile_size_meters <= 0, min_lat >
// max_lat or min_lon > max_lon, a box over 360 degrees of longitude (which
// would cover ground twice), a latitude outside [-90, 90], rows or cols
// beyond 2^32 - 1, rows x cols beyond MAX_TILES (naming tile_size_meters),
// bad location options (check_location_config), a `ch` that is not the
// hierarchy of `graph`, and what the grid would keep above MAX_TABLE_ENTRIES
// values (core/count_bounds.h): rows x cols x angular_bins (naming
// "tiles x location_config.angular_bins"), or the curve levels of all tiles
// times monte_carlo_runs under MONTE_CARLO (a level counting at least one;
// "tiles x location_config.monte_carlo_runs x levels", else "tiles x
// levels"). The levels of a tile are known once its area is cut and
// searched: when the graph's arcs could give more than the bound, every
// tile's working graph is cut first (no search), and when its arcs could
// too, every tile's study is taken up to its K (no run); each count stops
// once past the bound.
//
// The tiles run on `thread_count` threads (0: every hardware thread), one
// tile at a time per thread, each writing its own slot; the summary is taken
// afterwards in tile order, so the result is the same for every thread count.
// An exception of any tile abandons the whole grid.
TiledFragilityResult tiled_fragility_analysis(const ArrayGraph& graph, const ContractionResult& ch,
                                              const TileConfig& config, uint32_t thread_count = 1);

}  // namespace sontix
