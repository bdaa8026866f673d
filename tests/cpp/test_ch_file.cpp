// Hierarchy file: round trips through both readers, the older versions, and
// truncated or crafted files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::TempFolder;

namespace {

// Little builder of raw file bytes.
struct Bytes {
    std::vector<unsigned char> data;
    template <class T>
    Bytes& put(T value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        data.insert(data.end(), p, p + sizeof(T));
        return *this;
    }
    template <class T>
    Bytes& array(const std::vector<T>& values) {
        put<uint64_t>(values.size());
        for (const T& v : values) put(v);
        return *this;
    }
    Bytes& magic(const char* m) {
        data.insert(data.end(), m, m + 4);
        return *this;
    }
    void write(const std::string& path, size_t length = SIZE_MAX) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(std::min(length, data.size())));
    }
};

struct RecordV1 {
    uint32_t target;
    uint32_t padding;
    double weight;
};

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

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The hierarchy of the path 0 -> 1 -> 2 (weights 1, 2) contracted in the
// order 1, 0, 2, written in the layout of `version`.
//
//   levels 0:1 1:0 2:2   up: 0 -> 2 (3.0, via 1), 1 -> 2 (2.0)   down: 1 <- 0 (1.0)
//
Bytes path_file(uint32_t version) {
    Bytes b;
    b.magic("SXCH").put<uint32_t>(version).put<uint32_t>(3);
    auto half = [&](std::vector<uint32_t> offsets, std::vector<uint32_t> targets, std::vector<double> weights,
                    std::vector<uint32_t> middles) {
        b.array(offsets);
        if (version <= 2) {
            std::vector<RecordV1> records;
            for (size_t i = 0; i < targets.size(); ++i) records.push_back({targets[i], 0xABCDu, weights[i]});
            b.array(records);
        } else {
            b.array(targets).array(weights);
        }
        b.array(middles);
    };
    half({0, 1, 2, 2}, {2, 2}, {3.0, 2.0}, {1, INVALID_NODE});
    half({0, 0, 1, 1}, {0}, {1.0}, {INVALID_NODE});
    if (version <= 3)
        b.array(std::vector<uint16_t>{1, 0, 2});
    else
        b.array(std::vector<uint32_t>{1, 0, 2});
    b.array(std::vector<uint32_t>{1, 0, 2});
    if (version >= 2) {
        b.put<uint32_t>(4);
        b.put<uint64_t>(edge_key(0, 2)).put<uint32_t>(1);
        b.put<uint64_t>(edge_key(0, 1)).put<uint32_t>(INVALID_NODE);
        b.put<uint64_t>(edge_key(1, 2)).put<uint32_t>(INVALID_NODE);
        b.put<uint64_t>(edge_key(1, 2)).put<uint32_t>(INVALID_NODE);  // repeated key
    }
    return b;
}

}  // namespace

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

TEST(CHFile, EmptyHierarchyLayout) {
    TempFolder dir;
    ContractionResult empty = build_ch(ArrayGraph(0, {}));
    save_ch(empty, dir.file("e.ch"));
    Bytes expected;
    expected.magic("SXCH").put<uint32_t>(4).put<uint32_t>(0);
    for (int half = 0; half < 2; ++half) {
        expected.array(std::vector<uint32_t>{0});
        for (int k = 0; k < 3; ++k) expected.put<uint64_t>(0);
    }
    expected.put<uint64_t>(0).put<uint64_t>(0).put<uint32_t>(0);
    std::ifstream in(dir.file("e.ch"), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, expected.data);
    expect_equal(load_ch(dir.file("e.ch")), empty);
    expect_equal(load_ch_mmap(dir.file("e.ch")), empty);
}

TEST(CHFile, OlderVersionsLoad) {
    TempFolder dir;
    for (uint32_t version = 1; version <= 4; ++version) {
        std::string path = dir.file("v" + std::to_string(version) + ".ch");
        path_file(version).write(path);
        for (auto* load : {&load_ch, &load_ch_mmap}) {
            ContractionResult ch = load(path);
            EXPECT_EQ(ch.levels, (std::vector<uint32_t>{1, 0, 2})) << version;
            EXPECT_EQ(ch.up_targets, (std::vector<uint32_t>{2, 2}));
            EXPECT_EQ(ch.up_weights, (std::vector<double>{3.0, 2.0}));
            CHQuery q(ch);
            EXPECT_EQ(q.distance(0, 2), 3.0);
            if (version == 1) {
                EXPECT_TRUE(ch.shortcut_map.empty());
                EXPECT_EQ(q.route(0, 2).path, (std::vector<uint32_t>{0, 2}));
            } else {
                EXPECT_EQ(ch.shortcut_map.size(), 3u);
                EXPECT_EQ(q.route(0, 2).path, (std::vector<uint32_t>{0, 1, 2}));
            }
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
    for (const Case& c : cases) {
        c.bytes.write(dir.file("bad.ch"));
        EXPECT_EQ(message_of([&] { load_ch(dir.file("bad.ch")); }), c.stream_message + in_file);
        EXPECT_EQ(message_of([&] { load_ch_mmap(dir.file("bad.ch")); }), c.mapped_message + in_file);
    }
    EXPECT_EQ(message_of([&] { load_ch(dir.file("missing.ch")); }),
              "Cannot open file for reading: " + dir.file("missing.ch"));
}

TEST(CHFile, EveryTruncationFailsCleanly) {
    TempFolder dir;
    for (uint32_t version : {1u, 2u, 4u}) {
        Bytes full = path_file(version);
        for (size_t length = 0; length < full.data.size(); ++length) {
            full.write(dir.file("cut.ch"), length);
            // A version-1 file ends after `order`; the others fail anywhere.
            EXPECT_THROW(load_ch(dir.file("cut.ch")), std::runtime_error) << version << " " << length;
            EXPECT_THROW(load_ch_mmap(dir.file("cut.ch")), std::runtime_error) << version << " " << length;
        }
    }
    // Cut inside the map entries: the message of each reader.
    Bytes full = path_file(4);
    full.write(dir.file("cut.ch"), full.data.size() - 5);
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
    auto with_counts = [](uint64_t up_offsets_count) {
        Bytes b;
        b.magic("SXCH").put<uint32_t>(4).put<uint32_t>(3).put<uint64_t>(up_offsets_count);
        b.put<uint32_t>(0);
        return b;
    };
    auto patched = [](std::vector<uint32_t> up_targets, std::vector<uint32_t> up_middle,
                      std::vector<uint32_t> order, uint32_t map_middle, uint32_t map_count,
                      std::vector<uint32_t> up_offsets = {0, 1, 2, 2}, double weight = 3.0) {
        Bytes b;
        b.magic("SXCH").put<uint32_t>(4).put<uint32_t>(3);
        b.array(up_offsets).array(up_targets).array(std::vector<double>{weight, 2.0}).array(up_middle);
        b.array(std::vector<uint32_t>{0, 0, 1, 1}).array(std::vector<uint32_t>{0});
        b.array(std::vector<double>{1.0}).array(std::vector<uint32_t>{INVALID_NODE});
        b.array(std::vector<uint32_t>{1, 0, 2}).array(order);
        b.put<uint32_t>(map_count);
        if (map_count == 1) b.put<uint64_t>(edge_key(0, 2)).put<uint32_t>(map_middle);
        return b;
    };
    const std::vector<uint32_t> order = {1, 0, 2};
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
    for (const Case& c : cases) {
        c.make().write(dir.file("crafted.ch"));
        std::string stream = message_of([&] { load_ch(dir.file("crafted.ch")); });
        std::string mapped = message_of([&] { load_ch_mmap(dir.file("crafted.ch")); });
        EXPECT_NE(stream, "(no error)") << c.name;
        EXPECT_NE(mapped, "(no error)") << c.name;
        EXPECT_NE(stream.find(c.expected), std::string::npos) << c.name << ": " << stream;
        EXPECT_NE(mapped.find(c.expected), std::string::npos) << c.name << ": " << mapped;
    }
}

TEST(CHFile, FailedWritesNameThePath) {
    TempFolder dir;
    ContractionResult ch = build_ch(*make_grid_graph(3, 3));
    std::string missing = dir.file("no/such/dir/h.ch");
    EXPECT_EQ(message_of([&] { save_ch(ch, missing); }), "Cannot open file for writing: " + missing);
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(message_of([&] { save_ch(ch, "/dev/full"); }), "Failed to write file: /dev/full");
    }
}
