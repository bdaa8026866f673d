// Saves replace their file whole. For each of the five writers: a save that
// is interrupted or fails (a file-size limit standing in for a full disk)
// leaves the file that was there byte for byte and nothing beside it; a save
// from inside another one (as a signal handler's) leaves one whole file. A
// symbolic link is followed to the file it names; a FIFO whose reader stops
// reading still stops at an interrupt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ch_file.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/graph_file.h"
#include "core/interrupt.h"
#include "geo/edge_index.h"
#include "geo/elevation.h"
#include "geo/region_file.h"
#include "geo/regions.h"
#include "interrupt_fixtures.h"
#include "test_support.h"

using namespace sontix;
using namespace sontix::testing;
namespace fs = std::filesystem;

namespace {

// A grid of side x side nodes with coordinates and every weight `scale`.
ArrayGraph scaled_grid(uint32_t side, double scale) {
    auto grid = make_grid_graph(side, side);
    std::vector<double> weights(grid->weights.size(), scale);
    std::vector<Coord> coords(grid->node_count());
    for (uint32_t v = 0; v < coords.size(); ++v) coords[v] = {(v / side) * 1e-3, (v % side) * 1e-3 * scale};
    return ArrayGraph(grid->offsets, grid->targets, std::move(weights), std::move(coords));
}

RegionAssignment assignment_of(uint32_t nodes, int32_t index) {
    RegionAssignment a;
    a.regions = {RegionSpec{"r", "Region", {}}};
    a.region_index.assign(nodes, index);
    a.region_node_counts = {index == 0 ? nodes : 0};
    a.unassigned_count = index == 0 ? 0 : nodes;
    return a;
}

// A writer saving either of two values (0 and 1) of one shape and different
// contents. Each file is several slices long, so that an interrupt or a
// failure can come after part of it was written.
struct Writer {
    const char* name;
    std::function<void(int which, const std::string& path)> save;
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> table = [] {
        constexpr uint32_t nodes = 1'500'000;
        auto graphs = std::make_shared<std::vector<ArrayGraph>>();
        graphs->push_back(scaled_grid(400, 1.0));
        graphs->push_back(scaled_grid(400, 2.0));
        auto hierarchies = std::make_shared<std::vector<ContractionResult>>();
        for (double scale : {1.0, 2.0}) hierarchies->push_back(build_ch(scaled_grid(150, scale)));
        auto heights = std::make_shared<std::vector<ElevationData>>();
        for (double base : {10.0, 20.0})
            heights->push_back(elevation_from_array(std::vector<double>(nodes, base)));
        auto indexes = std::make_shared<std::vector<EdgeIndex>>();
        for (double scale : {1.0, 2.0}) {
            const ArrayGraph g = scaled_grid(300, scale);
            indexes->push_back(EdgeIndex::build(g.coords, g.offsets, g.targets));
        }
        auto assignments = std::make_shared<std::vector<RegionAssignment>>();
        for (int32_t index : {-1, 0}) assignments->push_back(assignment_of(nodes, index));
        return std::vector<Writer>{
            {"save_graph", [graphs](int k, const std::string& p) { save_graph((*graphs)[k], p); }},
            {"save_ch", [hierarchies](int k, const std::string& p) { save_ch((*hierarchies)[k], p); }},
            {"save_elevation", [heights](int k, const std::string& p) { save_elevation((*heights)[k], p); }},
            {"EdgeIndex::save", [indexes](int k, const std::string& p) { (*indexes)[k].save(p); }},
            {"save_region_assignment",
             [assignments](int k, const std::string& p) { save_region_assignment((*assignments)[k], p); }},
        };
    }();
    return table;
}

// The names in `dir`.
std::set<std::string> listing(const TempFolder& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(dir.file(""))))
        names.insert(entry.path().filename());
    return names;
}

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Saves value 0 at dir/"file" and value 1 at dir/"new" (the bytes a save of
// it gives), removes "new", and returns both byte strings.
std::pair<std::string, std::string> old_and_new(const Writer& w, const TempFolder& dir) {
    w.save(0, dir.file("file"));
    w.save(1, dir.file("new"));
    std::pair<std::string, std::string> bytes{read_file(dir.file("file")), read_file(dir.file("new"))};
    fs::remove(dir.file("new"));
    EXPECT_NE(bytes.first, bytes.second) << w.name;
    return bytes;
}

}  // namespace

TEST(BinaryWriter, AnInterruptedSaveLeavesTheOldFileAndNothingBesideIt) {
    for (const Writer& w : writers()) {
        TempFolder dir;
        const std::string path = dir.file("file");
        const auto [old_bytes, new_bytes] = old_and_new(w, dir);
        long checks = 0;
        {
            InterruptAfter counting(1L << 40);
            w.save(1, dir.file("counted"));
            checks = (1L << 40) - calls_left.load();
            fs::remove(dir.file("counted"));
        }
        ASSERT_GT(checks, 2) << w.name;
        for (long after : {1L, checks / 2, checks}) {
            {
                InterruptAfter check(after);
                EXPECT_THROW(w.save(1, path), Interrupted) << w.name << " at check " << after;
            }
            EXPECT_TRUE(read_file(path) == old_bytes) << w.name << " at check " << after;
            EXPECT_EQ(listing(dir), std::set<std::string>{"file"}) << w.name << " at check " << after;
        }
        w.save(1, path);  // and a save that completes puts the whole new file there
        EXPECT_TRUE(read_file(path) == new_bytes) << w.name;
        EXPECT_EQ(listing(dir), std::set<std::string>{"file"}) << w.name;
    }
}

TEST(BinaryWriter, AFailedSaveLeavesTheOldFileAndNothingBesideIt) {
    // A full disk, for which a file-size limit stands in (the message gives the
    // system's reason, "File too large"): in a child process,
    // which ignores the limit's signal (as the Python interpreter does) and
    // so sees the write fail.
    for (const Writer& w : writers()) {
        TempFolder dir;
        const std::string path = dir.file("file");
        const auto [old_bytes, new_bytes] = old_and_new(w, dir);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{new_bytes.size() / 2, new_bytes.size() / 2};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
            const std::string message = message_of([&] { w.save(1, path); });
            _exit(message == "Failed to write file: " + path + ": " + std::strerror(EFBIG) ? 0
                  : message == "<no error>"                                                ? 3
                                                                                           : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w.name << ": status " << status;
        EXPECT_TRUE(read_file(path) == old_bytes) << w.name;
        EXPECT_EQ(listing(dir), std::set<std::string>{"file"}) << w.name;
    }
}

TEST(BinaryWriter, AFailedWriteToADeviceNamesIt) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const Writer& w : writers())
        EXPECT_EQ(message_of([&] { w.save(0, "/dev/full"); }),
                  std::string("Failed to write file: /dev/full: ") + std::strerror(ENOSPC))
            << w.name;
}

namespace {

// An interrupt check that, at its `nested_at`-th call, saves value 1 to the
// same path, as a signal handler run by the check would, and lets the outer
// save go on.
const Writer* nested_writer = nullptr;
std::string nested_path;
long nested_at = 0;

void saving_check() {
    if (--nested_at == 0) nested_writer->save(1, nested_path);
}

}  // namespace

TEST(BinaryWriter, ASaveDuringASaveToTheSamePathLeavesOneWholeFile) {
    for (const Writer& w : writers()) {
        TempFolder dir;
        const std::string path = dir.file("file");
        const auto [zero_bytes, one_bytes] = old_and_new(w, dir);
        fs::remove(path);
        long checks = 0;
        {
            InterruptAfter counting(1L << 40);
            w.save(0, path);
            checks = (1L << 40) - calls_left.load();
        }
        for (long at : {1L, checks / 2, checks}) {
            nested_writer = &w;
            nested_path = path;
            nested_at = at;
            set_interrupt_check(&saving_check);
            w.save(0, path);
            set_interrupt_check(nullptr);
            EXPECT_LT(nested_at, 0) << w.name << ": the nested save never ran";
            // The outer save puts its file in place last.
            EXPECT_TRUE(read_file(path) == zero_bytes) << w.name << " nested at check " << at;
            EXPECT_EQ(listing(dir), std::set<std::string>{"file"}) << w.name;
        }
    }
}

TEST(BinaryWriter, ASaveThroughASymbolicLinkReplacesTheFileItNames) {
    TempFolder dir;
    ArrayGraph old_graph = scaled_grid(5, 1.0), new_graph = scaled_grid(5, 2.0);
    save_graph(new_graph, dir.file("expected"));
    const std::string expected = read_file(dir.file("expected"));
    fs::remove(dir.file("expected"));
    fs::create_directory(dir.file("sub"));
    save_graph(old_graph, dir.file("real"));
    fs::create_symlink("real", dir.file("link"));                 // relative, same folder
    fs::create_symlink("link", dir.file("chain"));                // a link to a link
    fs::create_symlink("../real", dir.file("sub/up"));            // relative to the link's own folder
    fs::create_symlink(dir.file("real"), dir.file("sub/whole"));  // an absolute one
    for (const char* name : {"link", "chain", "sub/up", "sub/whole"}) {
        save_graph(old_graph, dir.file("real"));
        save_graph(new_graph, dir.file(name));
        EXPECT_TRUE(read_file(dir.file("real")) == expected) << name;
        EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name;
        EXPECT_EQ(listing(dir), (std::set<std::string>{"real", "link", "chain", "sub"})) << name;
    }
    EXPECT_EQ(fs::read_symlink(dir.file("link")), "real");
    EXPECT_EQ(fs::read_symlink(dir.file("chain")), "link");

    // A dangling link names the file to create; a link to itself names none.
    fs::create_symlink("sub/made", dir.file("dangling"));
    save_graph(new_graph, dir.file("dangling"));
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));
    EXPECT_TRUE(read_file(dir.file("sub/made")) == expected);
    fs::create_symlink("loop", dir.file("loop"));
    EXPECT_EQ(message_of([&] { save_graph(new_graph, dir.file("loop")); }),
              "Cannot open file for writing: " + dir.file("loop"));
    EXPECT_EQ(listing(dir), (std::set<std::string>{"real", "link", "chain", "sub", "dangling", "loop"}));
}

TEST(BinaryWriter, PathsThatNameNoFileAreRefusedAndLeaveNothing) {
    TempFolder dir;
    const ArrayGraph g = scaled_grid(3, 1.0);
    fs::create_directory(dir.file("folder"));
    for (const std::string& path :
         {std::string(), dir.file("folder"), dir.file("folder/"), dir.file("name/"), dir.file("missing/g")})
        EXPECT_EQ(message_of([&] { save_graph(g, path); }), "Cannot open file for writing: " + path) << path;
    EXPECT_EQ(message_of([&] { save_region_assignment(assignment_of(3, 0), dir.file("missing/a")); }),
              "Cannot open for writing: " + dir.file("missing/a"));
    EXPECT_EQ(listing(dir), std::set<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

TEST(BinaryWriter, ASavedFileHasTheModeOfAPlainCreateOrOfTheFileItReplaces) {
    TempFolder dir;
    const ArrayGraph g = scaled_grid(3, 1.0);
    const mode_t previous = umask(027);
    save_graph(g, dir.file("new"));
    umask(previous);
    EXPECT_EQ(fs::status(dir.file("new")).permissions(), fs::perms(0640));
    save_graph(g, dir.file("kept"));
    fs::permissions(dir.file("kept"), fs::perms(0604));
    save_graph(g, dir.file("kept"));
    EXPECT_EQ(fs::status(dir.file("kept")).permissions(), fs::perms(0604));
    if (geteuid() != 0) {  // the superuser writes any file
        fs::permissions(dir.file("kept"), fs::perms(0444));
        const std::string before = read_file(dir.file("kept"));
        EXPECT_EQ(message_of([&] { save_graph(scaled_grid(3, 2.0), dir.file("kept")); }),
                  "Cannot open file for writing: " + dir.file("kept"));
        EXPECT_TRUE(read_file(dir.file("kept")) == before);
        // A writable file in a folder that is not: the new file cannot be
        // made beside it, and the file is left as it was.
        fs::permissions(dir.file("kept"), fs::perms(0666));
        fs::permissions(dir.file(""), fs::perms(0555));
        EXPECT_EQ(message_of([&] { save_graph(scaled_grid(3, 2.0), dir.file("kept")); }),
                  "Cannot open file for writing: " + dir.file("kept"));
        fs::permissions(dir.file(""), fs::perms(0755));
        EXPECT_TRUE(read_file(dir.file("kept")) == before);
    }
    EXPECT_EQ(listing(dir), (std::set<std::string>{"new", "kept"}));
}

namespace {

// An interrupt check that throws once the FIFO read at `stalled_reader` has
// no page left free (its pages hold the bytes of separate writes, so a full
// one holds a little less than its capacity), so that only a write waiting
// on its reader can see it throw.
int stalled_reader = -1;

void throw_when_full() {
    int queued = 0;
    const long capacity = fcntl(stalled_reader, F_GETPIPE_SZ);
    if (ioctl(stalled_reader, FIONREAD, &queued) == 0 && capacity > 0 &&
        queued > capacity - sysconf(_SC_PAGESIZE))
        throw Interrupted();
}

}  // namespace

TEST(BinaryWriter, AnInterruptStopsASaveToAFifoWhoseReaderStoppedReading) {
    // The reader opens the FIFO and never reads. A save blocked in a write
    // without checking would wait for it for ever (the test run's timeout
    // ends that).
    TempFolder dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    stalled_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stalled_reader, 0);
    set_interrupt_check(&throw_when_full);
    EXPECT_THROW(save_graph(scaled_grid(200, 1.0), fifo), Interrupted);
    set_interrupt_check(nullptr);
    ::close(stalled_reader);
    EXPECT_EQ(listing(dir), std::set<std::string>{"fifo"});
}
