// Graph file: round trips, version 1, and hostile files through both readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "core/binary_io.h"
#include "core/generators.h"
#include "core/graph_file.h"
#include "test_support.h"

using namespace sontix;
using namespace sontix::testing;
namespace fs = std::filesystem;

namespace {

// Appends the sizeof(T) raw bytes of value in the host's byte order, with no length prefix or
// padding, so a uint32_t adds 4 bytes and a double adds 8; the crafted files below are built from
// these pieces.
template <class T>
void append(std::string& s, const T& value) {
    s.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Writes a vector record as a uint64_t element count followed by the elements back to back, so {0,
// 1, 2} as uint32_t takes 8 + 3 * 4 = 20 bytes.
template <class T>
void append_array(std::string& s, const std::vector<T>& v) {
    append<uint64_t>(s, v.size());
    for (const T& x : v) append(s, x);
}

// Offsets and targets compare by value, but weights and coordinates compare by memcmp, so the bit
// patterns must match and not only the numbers: -0.0 and 0.0 would differ. The sizes are asserted
// first so memcmp never reads past the shorter array, and the empty check skips memcmp on vectors
// that may have no data pointer.
void expect_equal(const ArrayGraph& a, const ArrayGraph& b) {
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.targets, b.targets);
    ASSERT_EQ(a.weights.size(), b.weights.size());
    if (!a.weights.empty()) {
        EXPECT_EQ(std::memcmp(a.weights.data(), b.weights.data(), a.weights.size() * 8), 0);
    }
    ASSERT_EQ(a.coords.size(), b.coords.size());
    if (!a.coords.empty()) {
        EXPECT_EQ(std::memcmp(a.coords.data(), b.coords.data(), a.coords.size() * sizeof(Coord)), 0);
    }
}

// Returns the message of a std::runtime_error thrown by f, or "<no error>" if f returns. Other
// exception types, such as std::invalid_argument, are not caught and escape to fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Node v gets a coordinate shifted by v * 1e-3 from its neighbours, so node 10 gets {42.51, 1.49}.
// Every node's pair differs, and a reader that drops or reorders entries fails the bitwise
// comparison.
ArrayGraph graph_with_coords() {
    auto g = make_random_graph(50, 120, 0.5, 9.5, 3);
    std::vector<Coord> coords;
    for (uint32_t v = 0; v < g->node_count(); ++v) coords.push_back({42.5 + v * 1e-3, 1.5 - v * 1e-3});
    return ArrayGraph(g->offsets, g->targets, g->weights, coords);
}

}  // namespace

TEST(GraphFile, RoundTripsBitForBitThroughBothReaders) {
    TempFolder dir;
    auto plain = make_random_graph(30, 80, 1.0, 100.0, 11);
    ArrayGraph with_coords = graph_with_coords();
    ArrayGraph empty(0, {});
    // Each graph overwrites the same path, so each pass reads back only the file it just wrote.
    // The empty graph exercises arrays with zero elements.
    for (const ArrayGraph* g : {plain.get(), &with_coords, &empty}) {
        std::string path = dir.file("g.sntx");
        save_graph(*g, path);
        expect_equal(*load_graph(path), *g);
        expect_equal(*load_graph_mmap(path), *g);
        // Saving the loaded graph reproduces the file byte for byte.
        std::string again = dir.file("again.sntx");
        // The copy is saved from what the stream reader returned, so the byte comparison also
        // shows that loading keeps everything the writer puts on disk.
        save_graph(*load_graph(path), again);
        EXPECT_EQ(read_file(path), read_file(again));
    }
    save_graph(empty, dir.file("e"));
    // An empty graph takes 40 bytes. These are 4 for the magic, 4 for the version and 4 for the
    // flag word. Then come 8 for the offsets count and 4 for its single 0 offset, and 8 each for
    // the empty target and weight counts. No coordinate array is written.
    EXPECT_EQ(read_file(dir.file("e")).size(), 4u + 4 + 4 + 8 + 4 + 8 + 8);
}

// A version 1 file stores arcs as one counted array of 16-byte records, each holding a uint32_t
// target, 4 padding bytes and a double weight. A version 2 file, built further down, stores
// separate target and weight arrays.
TEST(GraphFile, ReadsVersionOneRecordsAndIgnoresHighFlagBits) {
    TempFolder dir;
    // 0 -> 1 (2.5), 1 -> 0 (7.0), with coordinates.
    std::string v1 = "SNTX";
    append<uint32_t>(v1, 1);
    append<uint32_t>(v1, 1);
    append_array<uint32_t>(v1, {0, 1, 2});
    append<uint64_t>(v1, 2);
    append<uint32_t>(v1, 1);
    // The readers must skip these bytes unread. The second record pads with 0, so the two records
    // differ only in content.
    append<uint32_t>(v1, 0xDEADBEEF);  // padding, any value
    append<double>(v1, 2.5);
    append<uint32_t>(v1, 0);
    append<uint32_t>(v1, 0);
    append<double>(v1, 7.0);
    append_array<Coord>(v1, {{1.0, 2.0}, {3.0, 4.0}});
    write_file(dir.file("v1"), v1);
    for (auto& g : {load_graph(dir.file("v1")), load_graph_mmap(dir.file("v1"))}) {
        EXPECT_EQ(g->targets, (std::vector<uint32_t>{1, 0}));
        EXPECT_EQ(g->weights, (std::vector<double>{2.5, 7.0}));
        ASSERT_EQ(g->coords.size(), 2u);
        EXPECT_EQ(g->coords[1].lon, 4.0);
    }
    // has_coords = 2: bit 0 clear, so no coordinate array is read.
    std::string v2 = "SNTX";
    append<uint32_t>(v2, 2);
    append<uint32_t>(v2, 2);
    // Offsets {0, 0} describe one node with no arcs, which matches the empty target and weight
    // arrays that follow.
    append_array<uint32_t>(v2, {0, 0});
    append_array<uint32_t>(v2, {});
    append_array<double>(v2, {});
    write_file(dir.file("v2"), v2);
    EXPECT_TRUE(load_graph(dir.file("v2"))->coords.empty());
    EXPECT_TRUE(load_graph_mmap(dir.file("v2"))->coords.empty());
}

TEST(GraphFile, EveryTruncationFailsCleanly) {
    TempFolder dir;
    std::string full_path = dir.file("full");
    save_graph(graph_with_coords(), full_path);
    std::string bytes = read_file(full_path);
    std::string cut = dir.file("cut");
    // Every proper prefix, from 0 bytes up to one short of the full file, must make both readers
    // throw. Streaming len into the assertion names the failing prefix.
    for (size_t len = 0; len < bytes.size(); ++len) {
        write_file(cut, bytes.substr(0, len));
        EXPECT_THROW(load_graph(cut), std::runtime_error) << len;
        EXPECT_THROW(load_graph_mmap(cut), std::runtime_error) << len;
    }
    // Each message names the file it came from.
    auto error_naming_cut = [&](const std::function<void()>& f) { return message_naming(cut, f); };
    // The same 2-byte cut gives different texts: the stream reader fails on the magic check, while
    // the mapped reader reports running out of bytes.
    write_file(cut, bytes.substr(0, 2));
    EXPECT_EQ(error_naming_cut([&] { load_graph(cut); }),
              "Invalid magic: expected SNTX; in graph file <path>");
    EXPECT_EQ(error_naming_cut([&] { load_graph_mmap(cut); }), "mmap: unexpected EOF; in graph file <path>");
    // At 15 bytes the 12-byte header is whole, but only 3 of the 8 bytes of the offsets count are
    // present. At 30 bytes, the 8-byte count is complete, but only 10 bytes of the offsets data
    // follow it.
    write_file(cut, bytes.substr(0, 15));
    EXPECT_EQ(error_naming_cut([&] { load_graph(cut); }), "Failed to read vector size; in graph file <path>");
    write_file(cut, bytes.substr(0, 30));
    EXPECT_EQ(error_naming_cut([&] { load_graph(cut); }), "Failed to read vector data; in graph file <path>");
    EXPECT_EQ(error_naming_cut([&] { load_graph_mmap(cut); }), "mmap: unexpected EOF; in graph file <path>");
    write_file(cut, "");
    // For an empty file the mapped reader's text carries no "; in graph file" suffix.
    EXPECT_EQ(error_of([&] { load_graph_mmap(cut); }), "MappedFile: file is empty: " + cut);
    EXPECT_EQ(error_of([&] { load_graph(dir.file("missing")); }),
              "Cannot open file for reading: " + dir.file("missing"));
    // Only the prefix is checked, since the rest of the text depends on the system's error.
    EXPECT_NE(error_of([&] { load_graph_mmap(dir.file("missing")); }).find("MappedFile: cannot open"),
              std::string::npos);
}

TEST(GraphFile, CraftedHeadersAndContentsAreRejected) {
    TempFolder dir;
    std::string path = dir.file("crafted");
    // The header is the magic, the given version and a zero flag word, so no coordinate array is
    // expected.
    auto header = [](uint32_t version) {
        std::string s = "SNTX";
        append<uint32_t>(s, version);
        append<uint32_t>(s, 0);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // substring expected from both readers
    };
    std::vector<Case> cases;
    cases.push_back({"version 3", header(3), "Unsupported graph version: 3"});
    {
        std::string s = "SNTY";
        append<uint32_t>(s, 2);
        cases.push_back({"magic", s, "magic"});
    }
    {
        std::string s = header(2);
        append<uint64_t>(s, std::numeric_limits<uint64_t>::max() / 2);  // huge count, no data
        // The empty expected text matches any message. The case checks only that a runtime_error
        // naming the path is thrown, and not another exception such as a failed allocation, which
        // error_of would not catch.
        cases.push_back({"huge count", s, ""});
    }
    {
        std::string s = header(2);
        append_array<uint32_t>(s, {0, 1});
        append_array<uint32_t>(s, {5});  // target beyond the node count
        append_array<double>(s, {1.0});
        cases.push_back({"target range", s, "Invalid graph file"});
    }
    {
        std::string s = header(2);
        // One node needs offsets {0, 1} for its one target, so a last offset of 3 points past the
        // targets.
        append_array<uint32_t>(s, {0, 3});  // last offset != target count
        append_array<uint32_t>(s, {0});
        append_array<double>(s, {1.0});
        cases.push_back({"offsets", s, "Invalid graph file"});
    }
    {
        std::string s = header(2);
        append_array<uint32_t>(s, {0, 1});
        append_array<uint32_t>(s, {0});
        append_array<double>(s, {-1.0});
        cases.push_back({"negative weight", s, "Invalid graph file"});
    }
    {
        std::string s = "SNTX";
        append<uint32_t>(s, 2);
        append<uint32_t>(s, 1);
        // The flag word is 1 here, so a coordinate array is read. Offsets {0, 0, 0} give two
        // nodes, which need two coordinates.
        append_array<uint32_t>(s, {0, 0, 0});
        append_array<uint32_t>(s, {});
        append_array<double>(s, {});
        append_array<Coord>(s, {{0, 0}});  // one coordinate for two nodes
        cases.push_back({"coords", s, "Invalid graph file"});
    }
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        std::string stream_error = error_of([&] { load_graph(path); });
        std::string mapped_error = error_of([&] { load_graph_mmap(path); });
        EXPECT_NE(stream_error, "<no error>") << c.name;
        EXPECT_NE(mapped_error, "<no error>") << c.name;
        EXPECT_NE(stream_error.find(c.message), std::string::npos) << c.name << ": " << stream_error;
        EXPECT_TRUE(stream_error.ends_with("; in graph file " + path)) << c.name << ": " << stream_error;
        EXPECT_TRUE(mapped_error.ends_with("; in graph file " + path)) << c.name << ": " << mapped_error;
        // Only the mapped reader's substring check is skipped for the bad magic. Both readers must
        // still fail and end their messages with the path.
        if (std::strcmp(c.name, "magic") != 0) {
            EXPECT_NE(mapped_error.find(c.message), std::string::npos) << c.name << ": " << mapped_error;
        }
    }
}

TEST(GraphFile, FailedWritesNameThePath) {
    TempFolder dir;
    ArrayGraph g = graph_with_coords();
    EXPECT_EQ(error_of([&] { save_graph(g, dir.file("no/such/dir/g")); }),
              "Cannot open file for writing: " + dir.file("no/such/dir/g"));
    // The test is skipped where /dev/full is absent. There every write fails with ENOSPC, and the
    // message must append the system's text for that error.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(error_of([&] { save_graph(g, "/dev/full"); }),
                  std::string("Failed to write file: /dev/full: ") + std::strerror(ENOSPC));
    }
}

TEST(GraphFile, PathsThatAreNotRegularFilesOrHoldNulAreRefused) {
    TempFolder dir;
    ArrayGraph g = graph_with_coords();
    save_graph(g, dir.file("g"));
    // A NUL would cut the name short: another file would be written or read.
    const std::string cut = dir.file("g") + std::string(1, '\0') + "x";
    // A NUL in the path raises std::invalid_argument rather than a runtime_error, so EXPECT_THROW
    // checks it directly.
    EXPECT_THROW(save_graph(g, cut), std::invalid_argument);
    EXPECT_THROW(load_graph(cut), std::invalid_argument);
    EXPECT_THROW(load_graph_mmap(cut), std::invalid_argument);
    // A directory, a FIFO (opening it would wait for a writer) and an endless
    // device fail at once.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Paths absent on this system are skipped. /dev/zero never reaches end of file, so a reader
    // that tried to read it to the end would not stop.
    for (const std::string& path : {dir.file(""), fifo, std::string("/dev/zero")}) {
        if (!fs::exists(path)) continue;
        EXPECT_EQ(error_of([&] { load_graph(path); }),
                  "Cannot open file for reading: " + path + ": not a regular file");
        EXPECT_EQ(error_of([&] { load_graph_mmap(path); }),
                  "MappedFile: cannot open " + path + ": not a regular file");
    }
    // The regular file saved earlier still loads, so the refusals come from the path type and not
    // from the folder.
    EXPECT_NO_THROW(load_graph(dir.file("g")));
}

TEST(MappedFile, MoveLeavesSourceEmpty) {
    TempFolder dir;
    write_file(dir.file("x"), "abcdef");
    MappedFile a = MappedFile::open(dir.file("x"));
    EXPECT_EQ(a.size, 6u);
    // After the move constructor the source's data is null, so its destructor cannot release the
    // mapping that b now holds.
    MappedFile b = std::move(a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.size, 6u);
    MappedFile c;
    // Move assignment into a default-constructed MappedFile carries the mapping, so c still reads
    // the original six bytes.
    c = std::move(b);
    EXPECT_EQ(std::memcmp(c.data, "abcdef", 6), 0);
}
