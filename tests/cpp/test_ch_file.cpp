// Hierarchy file: round trips through both readers, the older versions, and
// truncated or crafted files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/hierarchy.h"
#include "hierarchy_fixtures.h"
#include "random_graphs.h"
#include "test_support.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

// Compares each stored field one at a time, so a failure names the array that differs instead of
// reporting the whole result as unequal.
void expect_equal(const ContractionResult& a, const ContractionResult& b) {
    EXPECT_EQ(a.num_nodes, b.num_nodes);
    EXPECT_EQ(a.up_offsets, b.up_offsets);
    EXPECT_EQ(a.up_targets, b.up_targets);
    EXPECT_EQ(a.up_weights, b.up_weights);
    EXPECT_EQ(a.up_middle, b.up_middle);
    EXPECT_EQ(a.down_offsets, b.down_offsets);
    EXPECT_EQ(a.down_targets, b.down_targets);
    EXPECT_EQ(a.down_weights, b.down_weights);
    EXPECT_EQ(a.down_middle, b.down_middle);
    EXPECT_EQ(a.levels, b.levels);
    EXPECT_EQ(a.order, b.order);
    EXPECT_EQ(a.shortcut_map, b.shortcut_map);
}

// The message of the Error that f throws (a file refused: runtime_error).
template <class Error = std::runtime_error>
std::string message_of(const std::function<void()>& f) {
    // Only exceptions of type Error are caught; any other type escapes and fails the test. A call
    // that returns normally yields the "(no error)" text, which the tests compare against.
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The message of the std::invalid_argument that f throws (a graph refused).
std::string refusal_of(const std::function<void()>& f) { return message_of<std::invalid_argument>(f); }

// The hierarchy of the path 0 -> 1 -> 2 (weights 1, 2) contracted in the
// order 1, 0, 2, written in the layout of `version`, its map with a repeated
// key.
//
//   levels 0:1 1:0 2:2   up: 0 -> 2 (3.0, via 1), 1 -> 2 (2.0)   down: 1 <- 0 (1.0)
//
ContractionResult path_hierarchy() {
    // Each arc is {source, target, weight, middle}. The shortcut 0 -> 2 weighs 3.0, exactly its
    // halves 1.0 + 2.0, which the loaders require of a shortcut (see the "lighter" and "heavier
    // than its halves" cases below).
    return make_hierarchy({1, 0, 2}, {{0, 2, 3.0, 1}, {1, 2, 2.0, INVALID_NODE}, {0, 1, 1.0, INVALID_NODE}});
}

// The entry for 1 -> 2 is listed twice. Versions 2 to 4 must therefore accept a repeated key with
// the same middle and still load the map equal to path_hierarchy's.
std::string path_file(uint32_t version) {
    return hierarchy_file(path_hierarchy(), version,
                          {{edge_key(0, 2), 1},
                           {edge_key(0, 1), INVALID_NODE},
                           {edge_key(1, 2), INVALID_NODE},
                           {edge_key(1, 2), INVALID_NODE}});
}

}  // namespace

// A 200-node, 500-edge random graph with seed 9 is saved once. It is then read by both readers and
// compared field by field, and routes from node 3 to every node must match those of the in-memory
// hierarchy.
TEST(CHFile, RoundTripThroughBothReaders) {
    TempFolder dir;
    auto g = make_random_graph(200, 500, 1.0, 50.0, 9);
    ContractionResult ch = build_ch(*g);
    save_ch(ch, dir.file("h.ch"));
    expect_equal(load_ch(dir.file("h.ch")), ch);
    expect_equal(load_ch_mmap(dir.file("h.ch")), ch);
    CHQuery q(ch);
    ContractionResult loaded = load_ch_mmap(dir.file("h.ch"));
    CHQuery ql(loaded);
    for (uint32_t t = 0; t < 200; ++t) ASSERT_EQ(ql.route(3, t).path, q.route(3, t).path);
}

// Byte-exact layout of version 4 for zero nodes. The header is 4 magic bytes, the version and the
// node count (12 bytes). Each half takes 36 bytes: a one-element offsets array (8 + 4) and three
// empty arrays (24). The levels, order and map count add 8 + 8 + 4. The total is 12 + 72 + 20 =
// 104 bytes.
TEST(CHFile, EmptyHierarchyLayout) {
    TempFolder dir;
    ContractionResult empty = build_ch(ArrayGraph(0, {}));
    save_ch(empty, dir.file("e.ch"));
    Bytes expected;
    expected.magic("SXCH").put<uint32_t>(4).put<uint32_t>(0);
    // The up half is written, then the down half. With n nodes the offsets hold n + 1 entries, so
    // zero nodes still store a single 0. The targets, weights and middles follow as empty arrays,
    // each just a 64-bit count.
    for (int half = 0; half < 2; ++half) {
        expected.array(std::vector<uint32_t>{0});
        for (int k = 0; k < 3; ++k) expected.put<uint64_t>(0);
    }
    // The empty levels and order arrays come next, then the 32-bit count of map entries, with no
    // entries after it.
    expected.put<uint64_t>(0).put<uint64_t>(0).put<uint32_t>(0);
    EXPECT_EQ(read_file(dir.file("e.ch")), expected.data);
    expect_equal(load_ch(dir.file("e.ch")), empty);
    expect_equal(load_ch_mmap(dir.file("e.ch")), empty);
}

TEST(CHFile, OlderVersionsLoad) {
    TempFolder dir;
    // Every layout from 1 to 4 is written with path_file and read by both readers. The same
    // hierarchy must come back from each.
    for (uint32_t version = 1; version <= 4; ++version) {
        std::string path = dir.file("v" + std::to_string(version) + ".ch");
        write_file(path, path_file(version));
        // Both readers take a path and return a ContractionResult, so one pointer loop runs the
        // same checks on each.
        for (auto* load : {&load_ch, &load_ch_mmap}) {
            ContractionResult ch = load(path);
            EXPECT_EQ(ch.levels, (std::vector<uint32_t>{1, 0, 2})) << version;
            EXPECT_EQ(ch.up_targets, (std::vector<uint32_t>{2, 2}));
            EXPECT_EQ(ch.up_weights, (std::vector<double>{3.0, 2.0}));
            CHQuery q(ch);
            // The distance uses the shortcut 0 -> 2 of weight 3.0, which equals the path 1.0 +
            // 2.0.
            EXPECT_EQ(q.distance(0, 2), 3.0);
            // Version 1 stores no map: the arcs' middles give it, so its
            // shortcuts unpack as those of the others.
            EXPECT_EQ(ch.shortcut_map, path_hierarchy().shortcut_map) << version;
            // Unpacking the shortcut 0 -> 2 through middle 1 yields the full path 0, 1, 2.
            EXPECT_EQ(q.route(0, 2).path, (std::vector<uint32_t>{0, 1, 2})) << version;
        }
    }
}

TEST(CHFile, RejectedHeaders) {
    TempFolder dir;
    struct Case {
        Bytes bytes;
        const char* stream_message;
        const char* mapped_message;
    };
    // v5 lies above and v0 below the versions accepted, and wrong has another magic. six_magic is
    // the right magic followed by only 2 bytes, so reading the 32-bit version runs out. six_other
    // has the same length but a wrong magic, and the expected message shows the magic is checked
    // before the version is read.
    Bytes v5, v0, wrong, six_magic, six_other;
    v5.magic("SXCH").put<uint32_t>(5).put<uint32_t>(0);
    v0.magic("SXCH").put<uint32_t>(0).put<uint32_t>(0);
    wrong.magic("SNTX").put<uint32_t>(4).put<uint32_t>(0);
    six_magic.magic("SXCH").put<uint16_t>(4);
    six_other.magic("SXCX").put<uint16_t>(4);
    const Case cases[] = {
        {v5, "Unsupported CH version: 5", "Unsupported CH version: 5"},
        {v0, "Unsupported CH version: 0", "Unsupported CH version: 0"},
        {wrong, "Invalid magic: expected SXCH", "mmap CH: invalid magic"},
        {six_magic, "Failed to read uint32", "mmap CH: unexpected EOF"},
        {six_other, "Invalid magic: expected SXCH", "mmap CH: invalid magic"},
    };
    // Each message names the file it came from.
    const std::string in_file = "; in hierarchy file " + dir.file("bad.ch");
    // All cases reuse one path. The two readers word the same fault differently, and both append
    // "; in hierarchy file " and the path.
    for (const Case& c : cases) {
        write_file(dir.file("bad.ch"), c.bytes.data);
        EXPECT_EQ(message_of([&] { load_ch(dir.file("bad.ch")); }), c.stream_message + in_file);
        EXPECT_EQ(message_of([&] { load_ch_mmap(dir.file("bad.ch")); }), c.mapped_message + in_file);
    }
    // A file that cannot be opened puts the path right after the message, without the in-file
    // suffix; only the stream reader is checked here.
    EXPECT_EQ(message_of([&] { load_ch(dir.file("missing.ch")); }),
              "Cannot open file for reading: " + dir.file("missing.ch"));
}

TEST(CHFile, EveryTruncationFailsCleanly) {
    TempFolder dir;
    // Every strict prefix of each layout, from 0 bytes up to one byte short, must raise
    // std::runtime_error from both readers rather than return a partial hierarchy.
    for (uint32_t version : {1u, 2u, 4u}) {
        const std::string full = path_file(version);
        for (size_t length = 0; length < full.size(); ++length) {
            write_file(dir.file("cut.ch"), full.substr(0, length));
            // A version-1 file ends after `order`; the others fail anywhere.
            EXPECT_THROW(load_ch(dir.file("cut.ch")), std::runtime_error) << version << " " << length;
            EXPECT_THROW(load_ch_mmap(dir.file("cut.ch")), std::runtime_error) << version << " " << length;
        }
    }
    // Cut inside the map entries: the message of each reader.
    const std::string full = path_file(4);
    // A map entry is a 64-bit key plus a 32-bit middle (12 bytes), as the patched layout below
    // writes it. Dropping the last 5 bytes leaves 7 bytes of the final entry, so the cut falls
    // inside the map and not between sections.
    write_file(dir.file("cut.ch"), full.substr(0, full.size() - 5));
    const std::string in_file = "; in hierarchy file " + dir.file("cut.ch");
    EXPECT_EQ(message_of([&] { load_ch(dir.file("cut.ch")); }), "Failed to read shortcut map" + in_file);
    EXPECT_EQ(message_of([&] { load_ch_mmap(dir.file("cut.ch")); }), "mmap CH: unexpected EOF" + in_file);
}

TEST(CHFile, CraftedFilesAreRejected) {
    TempFolder dir;
    // Patches of the version-4 path file, each breaking one rule.
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* expected;  // substring of both readers' messages
    };
    // The header declares 3 nodes and an up_offsets count of 2^61, followed by one 32-bit value.
    // Both readers must refuse the count instead of trying to read or allocate that many elements.
    auto with_counts = [](uint64_t up_offsets_count) {
        Bytes b;
        b.magic("SXCH").put<uint32_t>(4).put<uint32_t>(3).put<uint64_t>(up_offsets_count);
        b.put<uint32_t>(0);
        return b;
    };
    // Builds a complete version-4 file of the 3-node path hierarchy with the given up arrays,
    // order, offsets and first up weight substituted. Every other section keeps its valid value,
    // so each case breaks exactly one rule.
    auto patched = [](std::vector<uint32_t> up_targets, std::vector<uint32_t> up_middle,
                      std::vector<uint32_t> order, uint32_t map_middle, uint32_t map_count,
                      std::vector<uint32_t> up_offsets = {0, 1, 2, 2}, double weight = 3.0) {
        Bytes b;
        b.magic("SXCH").put<uint32_t>(4).put<uint32_t>(3);
        b.array(up_offsets).array(up_targets).array(std::vector<double>{weight, 2.0}).array(up_middle);
        // Down offsets {0, 0, 1, 1} give node 1 the single down arc to 0 with weight 1.0 and no
        // middle.
        b.array(std::vector<uint32_t>{0, 0, 1, 1}).array(std::vector<uint32_t>{0});
        b.array(std::vector<double>{1.0}).array(std::vector<uint32_t>{INVALID_NODE});
        b.array(std::vector<uint32_t>{1, 0, 2}).array(order);
        // Exactly one map entry, 0 -> 2 through map_middle, is written only when the count is 1.
        // The huge-count case therefore claims 4294967295 entries with none present.
        b.put<uint32_t>(map_count);
        if (map_count == 1) b.put<uint64_t>(edge_key(0, 2)).put<uint32_t>(map_middle);
        return b;
    };
    const std::vector<uint32_t> order = {1, 0, 2};
    // An empty expected substring matches any message, because find("") returns 0. For the two
    // huge counts only a refusal is required. In the last case middle 2 has level 2, equal to end
    // 2's level, whereas the valid middle 1 has level 0, below both ends' levels 1 and 2.
    const Case cases[] = {
        {"huge array count", [&] { return with_counts(uint64_t{1} << 61); }, ""},
        {"huge map count", [&] { return patched({2, 2}, {1, INVALID_NODE}, order, 1, 0xFFFFFFFFu); }, ""},
        {"target beyond node count", [&] { return patched({7, 2}, {1, INVALID_NODE}, order, 1, 1); },
         "beyond the node count"},
        {"middle beyond node count", [&] { return patched({2, 2}, {9, INVALID_NODE}, order, 1, 1); },
         "beyond the node count"},
        {"order not a permutation", [&] { return patched({2, 2}, {1, INVALID_NODE}, {1, 1, 2}, 1, 1); },
         "permutation"},
        {"offsets decrease", [&] { return patched({2, 2}, {1, INVALID_NODE}, order, 1, 1, {0, 2, 1, 2}); },
         "decrease"},
        {"offsets end early", [&] { return patched({2, 2}, {1, INVALID_NODE}, order, 1, 1, {0, 1, 1, 1}); },
         "offsets end"},
        {"negative weight",
         [&] { return patched({2, 2}, {1, INVALID_NODE}, order, 1, 1, {0, 1, 2, 2}, -1.0); }, "negative"},
        {"map middle above its ends (a cycle when unpacking)",
         [&] { return patched({2, 2}, {1, INVALID_NODE}, order, 2, 1); }, "not below both ends"},
    };
    // Both readers must refuse each file, and each message must contain the case's substring.
    for (const Case& c : cases) {
        write_file(dir.file("crafted.ch"), c.make().data);
        std::string stream = message_of([&] { load_ch(dir.file("crafted.ch")); });
        std::string mapped = message_of([&] { load_ch_mmap(dir.file("crafted.ch")); });
        EXPECT_NE(stream, "(no error)") << c.name;
        EXPECT_NE(mapped, "(no error)") << c.name;
        EXPECT_NE(stream.find(c.expected), std::string::npos) << c.name << ": " << stream;
        EXPECT_NE(mapped.find(c.expected), std::string::npos) << c.name << ": " << mapped;
    }
}

// A path inside a missing folder fails at open. /dev/full accepts the open but fails the write
// with ENOSPC, and the message ends with that error's text. That check runs only where /dev/full
// exists.
TEST(CHFile, FailedWritesNameThePath) {
    TempFolder dir;
    ContractionResult ch = build_ch(*make_grid_graph(3, 3));
    std::string missing = dir.file("no/such/dir/h.ch");
    EXPECT_EQ(message_of([&] { save_ch(ch, missing); }), "Cannot open file for writing: " + missing);
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(message_of([&] { save_ch(ch, "/dev/full"); }),
                  std::string("Failed to write file: /dev/full: ") + std::strerror(ENOSPC));
    }
}

namespace {

// Hierarchies that builds make, of every shape the map rules must accept:
// parallel edges and self-loops, zero weights, shortcuts that lowered an
// original edge, no witnesses at all, the parallel build.
struct BuiltCase {
    // Printed with each failure to identify the case.
    const char* name;
    ArrayGraph graph;
    // A default config stands for the default build.
    CHBuildConfig config;
};

std::vector<BuiltCase> built_cases() {
    // no_witness sets both settle limits to 0, short_witness stops witness searches after 1
    // settled node, and parallel builds with 3 threads.
    CHBuildConfig no_witness, short_witness, parallel;
    no_witness.witness_settle_limit = 0;
    no_witness.priority_settle_limit = 0;
    short_witness.witness_settle_limit = 1;
    parallel.parallel = true;
    parallel.thread_count = 3;
    std::vector<BuiltCase> cases;
    cases.push_back({"multigraph", random_multigraph(300, 700, 5), {}});
    cases.push_back({"multigraph, zero weights", random_multigraph(200, 500, 6, 2.0), short_witness});
    cases.push_back({"multigraph, no witnesses", random_multigraph(120, 300, 7), no_witness});
    cases.push_back({"grid, parallel build", random_grid(15, 8), parallel});
    cases.push_back({"grid, no witnesses", random_grid(9, 9), no_witness});
    // Zero nodes, so every array is empty and the routing loop below does not run.
    cases.push_back({"empty", ArrayGraph(0, {}), {}});
    return cases;
}

}  // namespace

// Each built hierarchy is written in all four layouts and read by both readers. The arcs must
// survive unchanged, the map must be the built one or its loopless part, the graph must still pair
// and routes must match.
TEST(CHFile, EveryBuiltHierarchyLoadsInEveryVersion) {
    TempFolder dir;
    const std::string path = dir.file("h.ch");
    for (BuiltCase& c : built_cases()) {
        const ContractionResult built = build_ch(c.graph, c.config);
        CHQuery q(built);
        // The map without its self-loops: what version 1 rebuilds.
        auto loopless = built.shortcut_map;
        // Drops every key whose source equals its target, since the version-1 map rebuilt from the
        // arcs has no self-loop entries.
        std::erase_if(loopless,
                      [](const auto& entry) { return key_source(entry.first) == key_target(entry.first); });
        for (uint32_t version = 1; version <= 4; ++version) {
            write_file(path, hierarchy_file(built, version));
            for (auto* load : {&load_ch, &load_ch_mmap}) {
                const ContractionResult loaded = load(path);
                EXPECT_EQ(loaded.up_targets, built.up_targets) << c.name;
                EXPECT_EQ(loaded.down_weights, built.down_weights) << c.name;
                EXPECT_EQ(loaded.shortcut_map, version == 1 ? loopless : built.shortcut_map)
                    << c.name << " version " << version;
                EXPECT_NO_THROW(check_hierarchy_graph(loaded, c.graph)) << c.name << " version " << version;
                CHQuery ql(loaded);
                const uint32_t n = built.num_nodes;
                // Routes from node 0 to every seventh node, which keeps the many version and
                // reader combinations quick.
                for (uint32_t t = 0; t < n; t += 7)
                    ASSERT_EQ(ql.route(0, t).path, q.route(0, t).path) << c.name;
            }
        }
    }
}

TEST(CHFile, MapsThatDisagreeWithTheArcsAreRefused) {
    TempFolder dir;
    const std::string path = dir.file("crafted.ch");
    // `ch` (by default the path hierarchy) with `edit` applied.
    auto edited = [](const std::function<void(ContractionResult&)>& edit,
                     ContractionResult ch = path_hierarchy()) {
        edit(ch);
        return ch;
    };
    // The map of doubling_hierarchy(24, 24, false) is kept over a hierarchy with the single arc 22
    // -> 23 through 21, so its entries name pairs that have no arc.
    ContractionResult one_arc = doubling_hierarchy(24, 24, false);
    {
        ContractionResult arc = make_hierarchy(one_arc.levels, {{22, 23, 1.0, 21}});
        arc.shortcut_map = one_arc.shortcut_map;
        one_arc = arc;
    }
    // The grid hierarchy's shortcut arcs keep their middles but lose every map entry.
    ContractionResult emptied = build_ch(*make_grid_graph(8, 8));
    emptied.shortcut_map.clear();
    // Parallel arcs 0 -> 2: an original edge of weight 1 and a heavier
    // shortcut, which no build makes (a shortcut only ever lowers the
    // lightest arc): the map names the lighter, whose middle differs.
    const ContractionResult heavier_shortcut = make_hierarchy(
        {1, 0, 2},
        {{0, 2, 3.0, 1}, {0, 2, 1.0, INVALID_NODE}, {1, 2, 2.0, INVALID_NODE}, {0, 1, 1.0, INVALID_NODE}});
    struct Case {
        const char* name;
        ContractionResult ch;
        std::vector<uint32_t> versions;
        const char* expected;
    };
    // Each case lists the layouts it is written in, and each of those must be refused by both
    // readers.
    const Case cases[] = {
        {"nested map over no arcs, wrapping the index's counts",
         wrapping_hierarchy(),
         {2, 4},
         "that is no arc"},
        {"nested map, one arc", one_arc, {4}, "that is no arc"},
        {"nested map, every pair an arc",
         doubling_hierarchy(24, 24, true),
         {1, 4},
         "unpacks into more edges than the 46 original arcs"},
        {"8 x 8 grid, map emptied", emptied, {2, 4}, "has no shortcut map entry"},
        {"entry without an arc",
         edited([](ContractionResult& ch) { ch.shortcut_map[edge_key(2, 0)] = INVALID_NODE; }),
         {4},
         "entry 2 -> 0 joins no arc"},
        {"entry with a middle over an original arc",
         edited([](ContractionResult& ch) { ch.shortcut_map[edge_key(0, 2)] = 1; },
                make_hierarchy(
                    {1, 0, 2},
                    {{0, 2, 1.0, INVALID_NODE}, {1, 2, 2.0, INVALID_NODE}, {0, 1, 1.0, INVALID_NODE}})),
         {4},
         "entry 0 -> 2 through 1 is no arc of the hierarchy"},
        {"shortcut arc whose entry has no middle",
         edited([](ContractionResult& ch) { ch.shortcut_map[edge_key(0, 2)] = INVALID_NODE; }),
         {4},
         "upward arc 0 -> 2 has middle 1 but its map entry none"},
        {"self-loop with a middle",
         edited([](ContractionResult& ch) { ch.shortcut_map[edge_key(2, 2)] = 1; }),
         {4},
         "self-loop with middle 1"},
        {"half that is no arc",
         make_hierarchy({1, 0, 2}, {{0, 2, 3.0, 1}, {1, 2, 2.0, INVALID_NODE}}),
         {1, 4},
         "half that is no arc (0 -> 1)"},
        {"heavier parallel shortcut", heavier_shortcut, {1, 4}, "upward arc 0 -> 2 has middle 1"},
        // The map names the heavier of the parallel arcs: the route through
        // 1 would weigh 3 where the distance is 1.
        {"map through a shortcut heavier than an original arc",
         edited([](ContractionResult& ch) { ch.shortcut_map[edge_key(0, 2)] = 1; }, heavier_shortcut),
         {4},
         "shortcut 0 -> 2 through 1 weighs 1.0, its halves 3.0"},
        {"shortcut lighter than its halves",
         make_hierarchy({1, 0, 2}, {{0, 2, 2.5, 1}, {1, 2, 2.0, INVALID_NODE}, {0, 1, 1.0, INVALID_NODE}}),
         {1, 4},
         "shortcut 0 -> 2 through 1 weighs 2.5, its halves 3.0"},
        {"shortcut heavier than its halves",
         make_hierarchy(
             {1, 0, 2},
             {{0, 2, 3.0000000000000004, 1}, {1, 2, 2.0, INVALID_NODE}, {0, 1, 1.0, INVALID_NODE}}),
         {1, 4},
         "shortcut 0 -> 2 through 1 weighs 3.0000000000000004, its halves 3.0"},
    };
    // Every message must start with "Invalid CH file: ", carry the case's text and name the path.
    for (const Case& c : cases)
        for (uint32_t version : c.versions) {
            write_file(path, hierarchy_file(c.ch, version));

            for (auto* load : {&load_ch, &load_ch_mmap}) {
                const std::string message = message_of([&] { load(path); });
                EXPECT_EQ(message.rfind("Invalid CH file: ", 0), 0u) << c.name << ": " << message;
                EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
                EXPECT_NE(message.find(path), std::string::npos) << c.name << ": " << message;
            }
        }
}

TEST(CHFile, ALoadedHierarchyPairsOnlyWithTheGraphItsOriginalArcsDescribe) {
    TempFolder dir;
    const std::string path = dir.file("h.ch");
    // Graph seed 11. The count below checks that this graph contains the case the pairing rule has
    // to handle.
    const ArrayGraph graph = random_multigraph(200, 500, 11);
    const ContractionResult built = build_ch(graph);
    save_ch(built, path);
    // The case of a lowered edge is present: a pair with edges whose
    // lightest arc is a shortcut.
    size_t lowered = 0;
    // For each map entry with a middle, counts the graph's edges with the same source and target.
    // A positive total proves some pair's lightest arc in the hierarchy is a shortcut lower than
    // its original edge.
    for (const auto& [key, middle] : built.shortcut_map)
        if (middle != INVALID_NODE)
            for (uint32_t v : graph.outgoing_targets(key_source(key))) lowered += v == key_target(key);
    ASSERT_GT(lowered, 0u);

    // Variants of the graph's arcs, each with whether the hierarchy describes it.
    const Arcs arcs = arcs_of(graph);
    // Copies the arc list, applies the edit and builds a graph with the same node count, so every
    // variant passes the node-count check and only its arcs decide.
    auto with = [&](const std::function<void(Arcs&)>& edit) {
        Arcs changed = arcs;
        edit(changed);
        return graph_of(graph.node_count(), changed);
    };
    struct Case {
        const char* name;
        ArrayGraph graph;
        bool described;
    };
    const Case cases[] = {
        {"itself", graph, true},
        {"edges of each node in reverse order", with([](Arcs& a) { std::reverse(a.begin(), a.end()); }),
         true},
        {"a self-loop more (never on a route)", with([](Arcs& a) { a.emplace_back(3, 3, 1.0); }), true},
        {"weights doubled", with([](Arcs& a) {
             // Doubling every weight keeps all routes the same but no longer matches the weights
             // the hierarchy holds.
             for (auto& arc : a) std::get<2>(arc) *= 2.0;
         }),
         false},
        {"one weight 1 heavier", with([](Arcs& a) { std::get<2>(a[a.size() / 2]) += 1.0; }), false},
        {"one edge fewer", with([](Arcs& a) { a.erase(a.begin() + 17); }), false},
        {"a parallel edge more", with([](Arcs& a) {
             // A copy of the first non-loop arc, 50 heavier, adds a parallel edge that never lies
             // on a shortest route but is still refused.
             const Arc arc = *std::find_if(a.begin(), a.end(),
                                           [](const Arc& x) { return std::get<0>(x) != std::get<1>(x); });
             a.emplace_back(std::get<0>(arc), std::get<1>(arc), std::get<2>(arc) + 50.0);
         }),
         false},
    };
    for (const Case& c : cases) {
        // Each case loads afresh, so it starts from a hierarchy that has not been paired yet.
        const ContractionResult loaded = load_ch(path);
        const std::string refused = refusal_of([&] { check_hierarchy_graph(loaded, c.graph); });
        if (c.described) {
            EXPECT_EQ(refused, "(no error)") << c.name;
            continue;
        }
        // A refused variant gets the message that begins with this prefix. Afterwards the same
        // hierarchy still pairs with its own graph and refuses the variant exactly as the built
        // hierarchy does.
        EXPECT_EQ(refused.rfind("the graph is not the one the hierarchy was built on (its edges ", 0), 0u)
            << c.name << ": " << refused;
        // A graph refused is not remembered: the hierarchy's own graph
        // still pairs, and from then on only a graph of the same identity.
        EXPECT_NO_THROW(check_hierarchy_graph(loaded, graph)) << c.name;
        EXPECT_EQ(refusal_of([&] { check_hierarchy_graph(loaded, c.graph); }),
                  refusal_of([&] { check_hierarchy_graph(built, c.graph); }))
            << c.name;
    }
    // Once paired, even a graph the arcs describe is compared by identity,
    // as the built hierarchy compares it; a copy of the graph pairs.
    const ContractionResult loaded = load_ch_mmap(path);
    // The copy is taken before loaded is paired with graph on the next line. The checks after that
    // see the copy accept a copy of graph and refuse the reordered variant with the built
    // hierarchy's message.
    const ContractionResult copy = loaded;
    check_hierarchy_graph(loaded, graph);
    const ArrayGraph same = graph;
    EXPECT_NO_THROW(check_hierarchy_graph(copy, same));
    const ArrayGraph reordered = cases[1].graph;
    EXPECT_EQ(refusal_of([&] { check_hierarchy_graph(copy, reordered); }),
              refusal_of([&] { check_hierarchy_graph(built, reordered); }));
    // Another node count keeps its own message.
    EXPECT_EQ(refusal_of([&] { check_hierarchy_graph(load_ch(path), *make_grid_graph(3, 3)); }),
              "graph has 9 nodes but the hierarchy has 200");
}

TEST(CHFile, FirstPairingsFromSeveralThreadsAgree) {
    TempFolder dir;
    const std::string path = dir.file("h.ch");
    const ArrayGraph graph = random_multigraph(300, 800, 12);
    const ArrayGraph other = random_multigraph(300, 800, 13);
    save_ch(build_ch(graph), path);
    const ContractionResult loaded = load_ch(path);
    // Each thread writes only its own slot. -1 marks a thread that recorded nothing.
    std::vector<int> outcome(8, -1);
    std::vector<std::thread> threads;
    // Even threads pair with graph and odd ones with other, all at once.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            try {
                check_hierarchy_graph(loaded, t % 2 == 0 ? graph : other);
                outcome[t] = 1;
            } catch (const std::invalid_argument&) {
                outcome[t] = 0;
            }
        });
    for (std::thread& thread : threads) thread.join();
    // other's arcs are not those the hierarchy describes, so it is refused whichever thread runs
    // first, and graph pairs every time.
    EXPECT_EQ(outcome, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
    // After the race, the stored pairing must hold graph's identity.
    ASSERT_TRUE(loaded.paired && loaded.paired->identity);
    EXPECT_EQ(*loaded.paired->identity, graph.identity());
}
