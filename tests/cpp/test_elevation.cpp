// Heights from SRTM tiles written here, the elevation file, and closure-risk
// tiers along a path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/graph_file.h"
#include "geo/closure_risk.h"
#include "geo/elevation.h"
#include "test_support.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

// Checks SRTM heights by writing synthetic big-endian tiles into temporary folders and loading
// them for graphs built with points_graph. The tests cover exact bilinear values, NaN for
// coordinates outside any tile cell, validation of the tile directory, and which error is raised
// when several tiles are bad. They also round-trip the SXEL elevation file with save_elevation and
// load_elevation, requiring NaN bit patterns to survive and every truncated or altered file to be
// refused with a message naming the file. Finally, they check the highest closure-risk tier along
// a path and the seasonal weight multipliers per tier. One test changes the working directory and
// restores it before its assertions.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Writes an n x n tile of big-endian samples, row 0 north, sample(r, c).
template <class Sample>
void write_tile(const std::string& path, uint32_t n, Sample sample) {
    // Two bytes per sample, n × n samples, with size_t arithmetic so that n × n × 2 is not
    // computed in 32 bits.
    std::string bytes(size_t{n} * n * 2, '\0');
    for (uint32_t r = 0; r < n; ++r)
        for (uint32_t c = 0; c < n; ++c) {
            // The value is truncated to 16 bits and stored high byte first, as the .hgt format
            // requires.
            const auto v = static_cast<uint16_t>(sample(r, c));
            bytes[(size_t{r} * n + c) * 2] = static_cast<char>(v >> 8);
            bytes[(size_t{r} * n + c) * 2 + 1] = static_cast<char>(v & 0xFF);
        }
    write_file(path, bytes);
}

}  // namespace

TEST(Elevation, BilinearOnAPlaneIsExactAtEveryPoint) {
    // 100 + r + 2c: bilinear interpolation reproduces a plane, so every node
    // gets the plane's value at its fractional (row, col).
    TempFolder dir;
    // A 1201 × 1201 tile spaced 1/1200 degree apart; row 0 is latitude 47, column 0 is longitude
    // 7. The largest value, 100 + 1200 + 2400 = 3700, fits in 16 bits.
    write_tile(dir.file("N46E007.hgt"), 1201, [](uint32_t r, uint32_t c) { return 100 + r + 2 * c; });
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The first three points are the south-west corner, a point just inside the north-east corner,
    // and a point on the western edge.
    std::vector<Coord> coords{{46.0, 7.0}, {46.999999, 7.999999}, {46.5, 7.0}};
    for (int i = 0; i < 500; ++i) coords.push_back({46.0 + unit(rng), 7.0 + unit(rng)});
    const ElevationData e = load_srtm_elevation(points_graph(coords), dir.file(""));
    ASSERT_EQ(e.node_elevation.size(), coords.size());
    for (size_t i = 0; i < coords.size(); ++i) {
        // Rows count from the north edge: latitude 46.0 gives (47 − 46) × 1200 = row 1200.
        const double row = (47.0 - coords[i].lat) * 1200.0;
        const double col = (coords[i].lon - 7.0) * 1200.0;
        EXPECT_NEAR(e.node_elevation[i], 100.0 + row + 2.0 * col, 1e-9) << i;
    }
    // lat 46.0 is the southern row, lon 7.0 the western column.
    EXPECT_DOUBLE_EQ(e.node_elevation[0], 100.0 + 1200.0);
}

TEST(Elevation, CoordinatesWithoutACellStayUnknownAndReadNoTile) {
    // A tile exists for every cell these could name by wrapping or clamping;
    // none of them may be read.
    TempFolder dir;
    // NaN, huge, infinite, and just outside ±90 or ±180 degrees; only the last coordinate names a
    // real cell.
    const std::vector<Coord> coords{{NaN, 7.5},  {46.5, NaN},   {1e300, 7.5}, {46.5, -1e300}, {INF, 0.0},
                                    {90.5, 7.5}, {46.5, 180.5}, {-90.5, 7.5}, {46.5, -180.5}, {46.5, 7.5}};
    write_tile(dir.file("N46E007.hgt"), 1201, [](uint32_t, uint32_t) { return 500; });
    const ElevationData e = load_srtm_elevation(points_graph(coords), dir.file(""));
    // Every coordinate except the last stays NaN even though the tile exists, and the last one
    // reads the flat value 500.
    for (size_t i = 0; i + 1 < coords.size(); ++i) EXPECT_TRUE(std::isnan(e.node_elevation[i])) << i;
    EXPECT_EQ(e.node_elevation.back(), 500.0);
}

TEST(Elevation, DirectoryIsTouchedOnlyForNodesWithCoordinates) {
    // A name too long for the file system makes the existence query fail
    // (not "absent"), which shows whether it was asked at all.
    const std::string unreachable = "/tmp/" + std::string(5000, 'x');
    // Three nodes with no edges and no coordinates give three NaN heights without any query to the
    // unreachable directory.
    ArrayGraph no_coords(std::vector<uint32_t>(4, 0), {}, {}, {});
    const ElevationData e = load_srtm_elevation(no_coords, unreachable);
    ASSERT_EQ(e.node_elevation.size(), 3u);
    for (double h : e.node_elevation) EXPECT_TRUE(std::isnan(h));
    EXPECT_THROW(load_srtm_elevation(points_graph({{46.5, 7.5}}), unreachable),
                 std::filesystem::filesystem_error);
    // Nor is an absent one asked for tiles.
    EXPECT_EQ(load_srtm_elevation(no_coords, "/nonexistent/srtm").node_elevation.size(), 3u);
    // A directory string with an embedded NUL byte is refused with invalid_argument.
    EXPECT_THROW(load_srtm_elevation(points_graph({{46.5, 7.5}}), std::string("dir\0x", 5)),
                 std::invalid_argument);
}

// The tile folder must be an existing directory (a symbolic link to one
// counts); a tile missing from it leaves its nodes without a height.
TEST(Elevation, TileFolderMustBeADirectory) {
    TempFolder dir;
    std::filesystem::create_directory(dir.file("empty"));
    std::filesystem::create_directory(dir.file("tiles"));
    write_tile(dir.file("tiles/N46E007.hgt"), 1201, [](uint32_t, uint32_t) { return 500; });
    std::filesystem::create_directory_symlink(dir.file("tiles"), dir.file("link"));
    write_file(dir.file("file"), "not a folder");
    // A FIFO exists on disk but is not a directory, so it must be refused like a plain file.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
    const std::string no_folder = ": no such directory", not_folder = ": not a directory";
    struct Case {
        std::string srtm_dir;
        std::string error;        // suffix of the message; empty for success
        std::vector<double> got;  // heights of the two nodes on success
    };
    const std::vector<Case> cases{
        {dir.file("missing"), no_folder, {}},  {dir.file("missing/deeper"), no_folder, {}},
        {dir.file("dangling"), no_folder, {}}, {dir.file("file"), not_folder, {}},
        {dir.file("fifo"), not_folder, {}},    {dir.file("empty"), "", {NaN, NaN}},
        {dir.file("tiles"), "", {500.0, NaN}}, {dir.file("tiles") + "/", "", {500.0, NaN}},
        {dir.file("link"), "", {500.0, NaN}},
    };
    // The second node's tile is missing from the tiles directory, so on success its height stays
    // NaN.
    const ArrayGraph g = points_graph({{46.5, 7.5}, {45.5, 7.5}});  // tiles N46E007 and N45E007
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srtm_dir);
        try {
            const ElevationData e = load_srtm_elevation(g, c.srtm_dir);
            // A case that expects an error fails here if loading returned normally.
            EXPECT_EQ(c.error, "") << "no error";
            ASSERT_EQ(e.node_elevation.size(), 2u);
            for (size_t v = 0; v < 2; ++v) {
                if (std::isnan(c.got[v]))
                    EXPECT_TRUE(std::isnan(e.node_elevation[v])) << v;
                else
                    EXPECT_EQ(e.node_elevation[v], c.got[v]) << v;
            }
        } catch (const std::runtime_error& e) {
            // The message is the fixed prefix, the path as given, and the case's suffix;
            // filesystem_error also derives from runtime_error and is caught here.
            EXPECT_EQ(e.what(), "Cannot open SRTM directory: " + c.srtm_dir + c.error);
        }
    }
}

TEST(Elevation, EmptyDirectoryIsTheCurrentOne) {
    // Tiles in the working directory, read through "" (the root directory
    // holds none); a bad tile is named by its bare file name.
    TempFolder dir;
    write_tile(dir.file("N46E007.hgt"), 1201, [](uint32_t r, uint32_t c) { return 100 + r + 2 * c; });
    write_file(dir.file("N10E010.hgt"), "short");
    const std::vector<Coord> coords{{46.5, 7.25}, {46.1, 7.9}};
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory is restored before any assertion, so a failed check cannot leave the
    // later tests in the temporary folder.
    std::filesystem::current_path(dir.file(""));
    std::string message = "no error";
    ElevationData here;
    try {
        here = load_srtm_elevation(points_graph(coords), "");
        load_srtm_elevation(points_graph({{10.5, 10.5}}), "");
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(here.node_elevation, load_srtm_elevation(points_graph(coords), dir.file("")).node_elevation);
    ASSERT_EQ(here.node_elevation.size(), 2u);
    // Latitude 46.5 gives row 600 and longitude 7.25 gives column 300, so the height is 100 + 600
    // + 600 = 1300.
    EXPECT_DOUBLE_EQ(here.node_elevation[0], 100.0 + 600.0 + 2 * 300.0);
    EXPECT_EQ(message, "Unexpected HGT file size: N10E010.hgt");
}

TEST(Elevation, TilesThatCannotBeReadRaiseNamingThePath) {
    TempFolder dir;
    const std::vector<Coord> coords{{46.5, 7.5}};
    auto message_of = [&](const std::string& srtm_dir) -> std::string {
        try {
            load_srtm_elevation(points_graph(coords), srtm_dir);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    };
    const std::string tile = dir.file("N46E007.hgt");
    // One hundred bytes is not a valid tile size.
    write_file(tile, std::string(100, '\0'));
    EXPECT_EQ(message_of(dir.file("")), "Unexpected HGT file size: " + dir.file("") + "/N46E007.hgt");
    std::filesystem::remove(tile);
    // A directory where the tile should be cannot be opened as a file.
    std::filesystem::create_directory(tile);
    EXPECT_EQ(message_of(dir.file("")), "Cannot open HGT file: " + dir.file("") + "/N46E007.hgt");
    std::filesystem::remove(tile);
    ASSERT_EQ(::mkfifo(tile.c_str(), 0600), 0);  // would block a plain open
    EXPECT_EQ(message_of(dir.file("")), "Cannot open HGT file: " + dir.file("") + "/N46E007.hgt");
}

TEST(Elevation, FirstErrorIsThatOfTheFirstNodeById) {
    // Node 0 lies in a good tile, node 1 in a short one, node 2 in a
    // directory: node 1's tile is the first bad one by id.
    TempFolder dir;
    write_tile(dir.file("N46E007.hgt"), 1201, [](uint32_t, uint32_t) { return 1; });
    write_file(dir.file("N10E010.hgt"), "short");
    std::filesystem::create_directory(dir.file("S05W003.hgt"));
    // In order_a, node 1 has the short tile and node 2 the directory. order_b swaps them, so the
    // error follows node id order, not tile name order.
    const std::vector<Coord> order_a{{46.5, 7.5}, {10.5, 10.5}, {-4.5, -2.5}, {46.1, 7.1}};
    const std::vector<Coord> order_b{{46.5, 7.5}, {-4.5, -2.5}, {10.5, 10.5}};
    EXPECT_THROW(
        {
            try {
                load_srtm_elevation(points_graph(order_a), dir.file(""));
            } catch (const std::runtime_error& e) {
                const std::string expected = "Unexpected HGT file size: " + dir.file("") + "/N10E010.hgt";
                EXPECT_STREQ(e.what(), expected.c_str());
                // The rethrow lets EXPECT_THROW confirm the type after the message has been
                // checked.
                throw;
            }
        },
        std::runtime_error);
    try {
        load_srtm_elevation(points_graph(order_b), dir.file(""));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ("Cannot open HGT file: " + dir.file("") + "/S05W003.hgt").c_str());
    }
}

TEST(ElevationFile, RoundTripIsBitIdentical) {
    TempFolder dir;
    // A NaN with a payload and a negative NaN must come back with the same bit patterns.
    const double payload_nan = std::bit_cast<double>(uint64_t{0x7FF8000000001234});
    const double negative_nan = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
    const std::vector<std::vector<double>> cases{
        {}, {1250.5, NaN, -0.0, payload_nan, negative_nan, 1e308, -430.0}};
    for (const std::vector<double>& heights : cases) {
        const std::string path = dir.file("heights.sxel");
        save_elevation(elevation_from_array(heights), path);
        // The file is a 16-byte header followed by 8 bytes per height.
        EXPECT_EQ(std::filesystem::file_size(path), 16 + 8 * heights.size());
        const ElevationData back = load_elevation(path);
        ASSERT_EQ(back.node_elevation.size(), heights.size());
        for (size_t i = 0; i < heights.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(back.node_elevation[i]), std::bit_cast<uint64_t>(heights[i]))
                << i;
    }
}

TEST(ElevationFile, DamagedFilesRaiseRuntimeError) {
    TempFolder dir;
    const std::string path = dir.file("heights.sxel");
    save_elevation(elevation_from_array({1.0, 2.0, NaN}), path);
    const std::string good = read_file(path);
    const std::string damaged = dir.file("damaged.sxel");
    auto message_of = [&](const std::string& bytes) {
        write_file(damaged, bytes);
        return message_naming(damaged, [&] { load_elevation(damaged); });
    };
    // Every strict prefix of the 40-byte file must fail; a prefix of 39 bytes lacks only the last
    // byte of the data.
    for (size_t size = 0; size < good.size(); ++size)
        EXPECT_NE(message_of(good.substr(0, size)), "<no error>") << size;
    // Each message names the file it came from.
    EXPECT_EQ(message_of(good.substr(0, 2)), "Invalid magic: expected SXEL; in elevation file <path>");
    EXPECT_EQ(message_of(good.substr(0, 6)), "Failed to read uint32; in elevation file <path>");
    EXPECT_EQ(message_of(good.substr(0, 12)), "Failed to read vector size; in elevation file <path>");
    EXPECT_EQ(message_of(good.substr(0, 39)), "Failed to read vector data; in elevation file <path>");

    std::string version2 = good;
    version2[4] = 2;
    EXPECT_EQ(message_of(version2), "Unsupported elevation version: 2; in elevation file <path>");
    std::string huge = good;
    // A count of 2^61 values cannot be present in a 40-byte file, and it must be reported as a
    // data read failure.
    const uint64_t count = uint64_t{1} << 61;
    std::memcpy(huge.data() + 8, &count, 8);
    EXPECT_EQ(message_of(huge), "Failed to read vector data; in elevation file <path>");

    const std::string graph_path = dir.file("graph.sntx");
    save_graph(ArrayGraph(), graph_path);
    // A graph file starts with a different magic, so it is rejected as an elevation file.
    EXPECT_EQ(message_of(read_file(graph_path)), "Invalid magic: expected SXEL; in elevation file <path>");
    EXPECT_THROW(load_elevation(dir.file("absent.sxel")), std::runtime_error);
    // Saving into a directory that does not exist raises runtime_error.
    EXPECT_THROW(save_elevation(ElevationData{}, dir.file("absent/heights.sxel")), std::runtime_error);
}

TEST(ClosureRisk, HighestTierOnAPathSkipsIdsBeyondTheTiers) {
    ClosureRiskData risk{{ClosureRiskTier::LOW, ClosureRiskTier::HIGH, ClosureRiskTier::MODERATE}};
    // An empty path gives LOW.
    EXPECT_EQ(risk.max_tier_on_path({}), ClosureRiskTier::LOW);
    EXPECT_EQ(risk.max_tier_on_path({0, 2}), ClosureRiskTier::MODERATE);
    EXPECT_EQ(risk.max_tier_on_path({2, 1, 0}), ClosureRiskTier::HIGH);
    // Ids at or beyond the three tiers, including the largest uint32, are skipped, leaving LOW.
    EXPECT_EQ(risk.max_tier_on_path({3, 0xFFFFFFFFu}), ClosureRiskTier::LOW);
}

// A tier outside the members is refused by its position, not counted as LOW
// (factor 1.0).
TEST(ClosureRisk, SeasonalMultipliersRefuseTiersOutsideTheMembers) {
    ClosureRiskData risk{{ClosureRiskTier::SEVERE, ClosureRiskTier::LOW, ClosureRiskTier::HIGH}};
    // SEVERE maps to 3.0, LOW to 1.0 and HIGH to 1.5.
    EXPECT_EQ(seasonal_weight_multipliers(risk), (std::vector<double>{3.0, 1.0, 1.5}));
    for (int value : {4, 9, 255}) {
        // The value is cast through uint8_t so the enum holds a byte that no member has.
        risk.edge_tiers[1] = static_cast<ClosureRiskTier>(static_cast<uint8_t>(value));
        try {
            seasonal_weight_multipliers(risk);
            ADD_FAILURE() << value << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "seasonal_weight_multipliers: edge_tiers[1] is not a ClosureRiskTier member");
        }
    }
}
