#include "geo/elevation.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <unordered_map>

#include "core/binary_io.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr char MAGIC[] = "SXEL";
constexpr uint32_t VERSION = 1;
constexpr int16_t VOID_SAMPLE = -32768;
constexpr uint64_t SMALL_TILE_BYTES = 2ull * 1201 * 1201;
constexpr uint64_t LARGE_TILE_BYTES = 2ull * 3601 * 3601;

// One SRTM tile in memory: n x n samples, row 0 north, column 0 west.
struct HgtTile {
    int32_t lat_floor = 0;
    int32_t lon_floor = 0;
    uint32_t samples_per_side = 0;
    std::vector<int16_t> heights;
};

// "N46E007.hgt", "S01W071.hgt".
std::string tile_name(int32_t lat_floor, int32_t lon_floor) {
    char name[32];
    std::snprintf(name, sizeof name, "%c%02d%c%03d.hgt", lat_floor >= 0 ? 'N' : 'S',
                  lat_floor >= 0 ? lat_floor : -lat_floor, lon_floor >= 0 ? 'E' : 'W',
                  lon_floor >= 0 ? lon_floor : -lon_floor);
    return name;
}

// Reads the tile at `path`, which the file system reported as existing.
// Anything but a regular file counts as a tile that cannot be opened (a FIFO
// would block the call, a directory has no samples).
void read_tile(const std::string& path, const std::filesystem::file_status& status, HgtTile& tile) {
    if (!std::filesystem::is_regular_file(status)) throw std::runtime_error("Cannot open HGT file: " + path);
    BinaryReader in(path, "Cannot open HGT file: ");
    const uint64_t size = in.bytes_left();
    uint32_t n = 0;
    if (size == SMALL_TILE_BYTES)
        n = 1201;
    else if (size == LARGE_TILE_BYTES)
        n = 3601;
    else
        throw std::runtime_error("Unexpected HGT file size: " + path);

    tile.samples_per_side = n;
    tile.heights.assign(size_t{n} * n, 0);
    const std::string read_error = "Failed to read HGT file: " + path;
    in.read_bytes(tile.heights.data(), tile.heights.size() * sizeof(int16_t), read_error.c_str());
    if constexpr (std::endian::native == std::endian::little) {
        for (int16_t& h : tile.heights) {
            const auto raw = static_cast<uint16_t>(h);
            h = static_cast<int16_t>(static_cast<uint16_t>((raw >> 8) | (raw << 8)));
        }
    }
}

// Bilinear height at (lat, lon) inside the tile; where one of the four
// samples is void, the corner sample, or the first non-void of the others.
double interpolate(const HgtTile& tile, double lat, double lon) {
    const uint32_t n = tile.samples_per_side;
    const double row = (tile.lat_floor + 1 - lat) * (n - 1);
    const double col = (lon - tile.lon_floor) * (n - 1);
    // lat lies in [lat_floor, lat_floor + 1) and lon in [lon_floor,
    // lon_floor + 1), so row lies in (0, n - 1] and col in [0, n - 1).
    const auto r0 = static_cast<uint32_t>(row);
    const auto c0 = static_cast<uint32_t>(col);
    const uint32_t r1 = std::min(r0 + 1, n - 1);
    const uint32_t c1 = std::min(c0 + 1, n - 1);
    const int16_t* h = tile.heights.data();
    const int16_t s00 = h[size_t{r0} * n + c0];
    const int16_t s01 = h[size_t{r0} * n + c1];
    const int16_t s10 = h[size_t{r1} * n + c0];
    const int16_t s11 = h[size_t{r1} * n + c1];
    if (s00 != VOID_SAMPLE) {
        if (s01 == VOID_SAMPLE || s10 == VOID_SAMPLE || s11 == VOID_SAMPLE) return s00;
        const double fr = row - r0;
        const double fc = col - c0;
        return (s00 * (1 - fc) + s01 * fc) * (1 - fr) + (s10 * (1 - fc) + s11 * fc) * fr;
    }
    if (s01 != VOID_SAMPLE) return s01;
    if (s10 != VOID_SAMPLE) return s10;
    if (s11 != VOID_SAMPLE) return s11;
    return std::numeric_limits<double>::quiet_NaN();
}

// A coordinate whose cell can be named: floor() of anything else does not fit
// a 32-bit integer (NaN, infinities, 1e300 from an unchecked graph file).
bool has_cell(const Coord& c) {
    return std::isfinite(c.lat) && std::isfinite(c.lon) && c.lat >= -90.0 && c.lat <= 90.0 &&
           c.lon >= -180.0 && c.lon <= 180.0;
}

// The tile folder must be an existing directory: a mistyped path, or a file,
// would otherwise read as a folder without tiles and give every node an
// unknown height. "" is the current directory. Errors of the file system
// other than the path's absence propagate, as for the tiles.
void check_tile_directory(const std::string& srtm_dir) {
    const std::filesystem::file_status status = std::filesystem::status(srtm_dir.empty() ? "." : srtm_dir);
    if (!std::filesystem::exists(status))
        throw std::runtime_error("Cannot open SRTM directory: " + srtm_dir + ": no such directory");
    if (!std::filesystem::is_directory(status))
        throw std::runtime_error("Cannot open SRTM directory: " + srtm_dir + ": not a directory");
}

}  // namespace

ElevationData load_srtm_elevation(const ArrayGraph& graph, const std::string& srtm_dir) {
    if (srtm_dir.find('\0') != std::string::npos)
        throw std::invalid_argument("srtm_dir must not contain a NUL character");
    const uint32_t node_count = graph.node_count();
    ElevationData result;
    result.node_elevation.assign(node_count, std::numeric_limits<double>::quiet_NaN());
    if (!graph.has_coords()) return result;
    check_tile_directory(srtm_dir);

    // Group the nodes by cell: cells numbered in the order of their first node,
    // nodes of a cell in id order (a counting pass). Reading the cells in that
    // order raises the same first error as a walk over the nodes by id.
    constexpr uint32_t NO_CELL = 0xFFFFFFFFu;
    std::unordered_map<int64_t, uint32_t> cell_of_key;
    std::vector<HgtTile> cells;  // floors only; samples are loaded one cell at a time
    std::vector<uint32_t> node_cell(node_count, NO_CELL);
    for (uint32_t v = 0; v < node_count; ++v) {
        const std::optional<Coord> c = graph.node_coordinate(v);
        if (!c || !has_cell(*c)) continue;
        const auto lat_floor = static_cast<int32_t>(std::floor(c->lat));
        const auto lon_floor = static_cast<int32_t>(std::floor(c->lon));
        const int64_t key = int64_t{lat_floor} * 1000 + lon_floor;
        auto [it, added] = cell_of_key.try_emplace(key, static_cast<uint32_t>(cells.size()));
        if (added) cells.push_back(HgtTile{lat_floor, lon_floor, 0, {}});
        node_cell[v] = it->second;
    }
    std::vector<uint32_t> cell_offsets(cells.size() + 1, 0);
    for (uint32_t cell : node_cell)
        if (cell != NO_CELL) ++cell_offsets[cell + 1];
    for (size_t i = 0; i < cells.size(); ++i) cell_offsets[i + 1] += cell_offsets[i];
    std::vector<uint32_t> cell_nodes(cell_offsets.back());
    {
        std::vector<uint32_t> fill(cell_offsets.begin(), cell_offsets.end() - 1);
        for (uint32_t v = 0; v < node_count; ++v)
            if (node_cell[v] != NO_CELL) cell_nodes[fill[node_cell[v]]++] = v;
    }
    node_cell = {};

    HgtTile tile;
    for (size_t i = 0; i < cells.size(); ++i) {
        check_interrupt();
        // An empty directory is the current one, not the root.
        const std::string name = tile_name(cells[i].lat_floor, cells[i].lon_floor);
        const std::string path = srtm_dir.empty() ? name : srtm_dir + "/" + name;
        const std::filesystem::file_status status = std::filesystem::status(path);
        if (!std::filesystem::exists(status)) continue;
        tile.lat_floor = cells[i].lat_floor;
        tile.lon_floor = cells[i].lon_floor;
        read_tile(path, status, tile);
        for (uint32_t j = cell_offsets[i]; j < cell_offsets[i + 1]; ++j) {
            const uint32_t v = cell_nodes[j];
            const Coord c = graph.coords[v];
            result.node_elevation[v] = interpolate(tile, c.lat, c.lon);
        }
    }
    return result;
}

ElevationData elevation_from_array(std::vector<double> elevations) {
    return ElevationData{std::move(elevations)};
}

void save_elevation(const ElevationData& elevation, const std::string& path) {
    BinaryWriter out(path);
    out.write_magic(MAGIC);
    out.write_u32(VERSION);
    out.write_vector(elevation.node_elevation);
    out.finish();
}

ElevationData load_elevation(const std::string& path) {
    BinaryReader in(path);
    return reading_file("elevation file", path, [&] {
        in.read_magic(MAGIC);
        const uint32_t version = in.read_u32();
        if (version != VERSION)
            throw std::runtime_error("Unsupported elevation version: " + std::to_string(version));
        return ElevationData{in.read_vector<double>()};
    });
}

}  // namespace sontix
