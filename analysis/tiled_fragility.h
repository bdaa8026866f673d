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

// The most values (levels x runs) a tile's curve may keep and still run as
// soon as the tile is counted, before the tiles after it are: all that a grid
// refused for what it keeps may have run (65,536 values of Malta's roads
// are a fifth of a second of runs). A tile that keeps more runs once every
// tile is counted, from its study prepared a second time, which costs little
// beside its runs (a study 1 km around costs what about 540 values do).
inline constexpr uint64_t MAX_EAGER_TILE_VALUES = uint64_t{1} << 16;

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
// hierarchy of `graph`, and rows x cols x angular_bins above
// MAX_TABLE_ENTRIES values (core/count_bounds.h; naming "tiles x
// location_config.angular_bins").
//
// What the curves of all tiles keep is bounded too: their levels times
// monte_carlo_runs under MONTE_CARLO (a level counting at least one), at
// most MAX_TABLE_ENTRIES values. A tile's levels are known once its study
// has cut and searched its area. When the graph's arcs alone keep the grid
// within the bound nothing is counted; otherwise each tile's levels are
// added up in tile order, after its study is prepared and before its runs,
// and the tile that takes the total past the bound throws
// std::invalid_argument "tiles x location_config.monte_carlo_runs x levels
// must be at most 536870912, not <total so far>" ("tiles x levels" when
// nothing runs; " or more" after the total when tiles follow), the same
// for every thread count. Tiles before it may have run, but none keeping
// more than MAX_EAGER_TILE_VALUES: such a tile runs only once the whole grid
// is counted (its study prepared again). No run keeps a value past the bound.
//
// The tiles run on `thread_count` threads (0: every hardware thread), one
// tile at a time per thread, each writing its own slot; the summary is taken
// afterwards in tile order, so the result is the same for every thread count.
// An exception of any tile abandons the whole grid.
TiledFragilityResult tiled_fragility_analysis(const ArrayGraph& graph, const ContractionResult& ch,
                                              const TileConfig& config, uint32_t thread_count = 1);

}  // namespace sontix
