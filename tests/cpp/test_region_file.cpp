// The region-assignment file: round trips, the layout byte for byte, every
// truncation, crafted headers and contents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "geo/region_file.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::read_file;
using sontix::testing::TempFolder;

namespace {

class RegionFile : public ::testing::Test {
protected:
    std::string path(const char* name) const { return folder_.file(name); }

    static std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

    std::string error_of(const std::string& bytes) {
        const std::string crafted = folder_.write("crafted.sxqd", bytes);
        try {
            load_region_assignment(crafted);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }

    const TempFolder folder_;
};

RegionAssignment sample() {
    RegionAssignment a;
    a.region_index = {0, -1, 1, 1, 2, -1, 0};
    a.regions = {RegionSpec{"AD-02", "Canillo", Polygon{{{1, 2}, {3, 4}, {5, 6}}}}, RegionSpec{"", "", {}},
                 RegionSpec{"Sant Julià", "", {}}};
    a.region_node_counts = {2, 2, 1};
    a.unassigned_count = 2;
    return a;
}

}  // namespace

TEST_F(RegionFile, RoundTripAndLayout) {
    const RegionAssignment a = sample();
    save_region_assignment(a, path("a.sxqd"));
    const RegionAssignment b = load_region_assignment(path("a.sxqd"));
    EXPECT_EQ(b.region_index, a.region_index);
    EXPECT_EQ(b.region_node_counts, a.region_node_counts);
    EXPECT_EQ(b.unassigned_count, a.unassigned_count);
    ASSERT_EQ(b.regions.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(b.regions[r].region_id, a.regions[r].region_id);
        EXPECT_EQ(b.regions[r].label, a.regions[r].label);
        EXPECT_TRUE(b.regions[r].boundary.vertices.empty());
    }

    // The layout, byte for byte.
    std::string expected = "SXQD" + u32(1) + u32(7) + u32(3) + u32(2);
    for (int32_t r : a.region_index) expected += u32(static_cast<uint32_t>(r));
    for (uint32_t c : a.region_node_counts) expected += u32(c);
    for (const RegionSpec& r : a.regions)
        expected += u32(static_cast<uint32_t>(r.region_id.size())) + r.region_id +
                    u32(static_cast<uint32_t>(r.label.size())) + r.label;
    EXPECT_EQ(read_file(path("a.sxqd")), expected);

    // No regions, nothing assigned: a 20-byte header and N values of -1.
    RegionAssignment empty;
    empty.region_index.assign(3, -1);
    empty.unassigned_count = 3;
    save_region_assignment(empty, path("empty.sxqd"));
    EXPECT_EQ(read_file(path("empty.sxqd")),
              "SXQD" + u32(1) + u32(3) + u32(0) + u32(3) + std::string(12, '\xff'));
    EXPECT_EQ(load_region_assignment(path("empty.sxqd")).region_index, empty.region_index);
}

TEST_F(RegionFile, EveryTruncationFails) {
    save_region_assignment(sample(), path("a.sxqd"));
    const std::string bytes = read_file(path("a.sxqd"));
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_NE(error_of(bytes.substr(0, cut)), "no error") << cut;
}

TEST_F(RegionFile, CraftedFiles) {
    const std::string p = path("crafted.sxqd");
    const std::string invalid = "Invalid region assignment file: " + p;
    auto header = [&](uint32_t n, uint32_t r, uint32_t unassigned) {
        return "SXQD" + u32(1) + u32(n) + u32(r) + u32(unassigned);
    };
    const std::string two_regions = u32(1) + "a" + u32(0) + u32(1) + "b" + u32(0);
    // Index 5 with R = 2.
    EXPECT_EQ(error_of(header(2, 2, 0) + u32(0) + u32(5) + u32(1) + u32(1) + two_regions), invalid);
    // Index -2.
    EXPECT_EQ(error_of(header(2, 2, 0) + u32(0) + u32(0xFFFFFFFE) + u32(1) + u32(1) + two_regions), invalid);
    // Counts that disagree with region_index, and an unassigned count that does.
    EXPECT_EQ(error_of(header(2, 2, 0) + u32(0) + u32(1) + u32(2) + u32(0) + two_regions), invalid);
    EXPECT_EQ(error_of(header(2, 2, 1) + u32(0) + u32(1) + u32(1) + u32(1) + two_regions), invalid);
    // N = 2^32 - 1, R = 2^32 - 1 and a string length of 2^32 - 1 in short files.
    EXPECT_EQ(error_of(header(0xFFFFFFFF, 0, 0)), invalid);
    EXPECT_EQ(error_of(header(0, 0xFFFFFFFF, 0)), invalid);
    EXPECT_EQ(error_of(header(0, 1, 0) + u32(0) + u32(0xFFFFFFFF) + "abc"), invalid);
    // The same file made valid loads.
    EXPECT_EQ(error_of(header(2, 2, 0) + u32(0) + u32(1) + u32(1) + u32(1) + two_regions), "no error");

    EXPECT_EQ(error_of("SXQ"), "Invalid region assignment file (bad magic): " + p);
    EXPECT_EQ(error_of("SNTX" + u32(1)), "Invalid region assignment file (bad magic): " + p);
    EXPECT_EQ(error_of("SXQD" + u32(2) + u32(0) + u32(0) + u32(0)),
              "Unsupported version 2; in region assignment file " + p);
    EXPECT_EQ(error_of("SXQD" + u32(0xFFFFFFFF)),
              "Unsupported version 4294967295; in region assignment file " + p);
}

TEST_F(RegionFile, IdsAndLabelsMustBeUtf8) {
    const std::string p = path("crafted.sxqd");
    // One region holding no node, with the given id and label.
    auto file = [&](const std::string& id, const std::string& label) {
        return "SXQD" + u32(1) + u32(0) + u32(1) + u32(0) + u32(0) + u32(static_cast<uint32_t>(id.size())) +
               id + u32(static_cast<uint32_t>(label.size())) + label;
    };
    // Well-formed: ASCII, two-, three- and four-byte forms at the edges of
    // their ranges, and U+FFFF.
    for (const std::string& text : std::vector<std::string>{
             "", "AD-02", "Sant Juli\xC3\xA0", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
             "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", std::string(1, '\0')}) {
        EXPECT_EQ(error_of(file(text, "")), "no error") << text;
        EXPECT_EQ(error_of(file("", text)), "no error") << text;
    }
    // A lone continuation byte, 0xFF, overlong forms, surrogates, code points
    // above U+10FFFF, and forms cut short (at the end and before ASCII).
    const std::string refused =
        "Invalid region assignment file (region 0 has an id or label that is not UTF-8): " + p;
    for (const std::string& text :
         std::vector<std::string>{"\x80", "a\xFF", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
                                  "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                  "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82x", "\xC3\xC3\xA0"}) {
        EXPECT_EQ(error_of(file(text, "")), refused) << text;
        EXPECT_EQ(error_of(file("", text)), refused) << text;
    }
}

// Ids name the regions in what is built from an assignment: a file whose
// regions share an id is refused as it is read; regions without an id ("")
// may be many. The files are written here byte by byte.
TEST_F(RegionFile, RegionsSharingAnIdAreRefused) {
    const std::string p = path("crafted.sxqd");
    // Regions holding no node, with these ids (and empty labels).
    auto file = [&](const std::vector<std::string>& ids) {
        std::string bytes = "SXQD" + u32(1) + u32(0) + u32(static_cast<uint32_t>(ids.size())) + u32(0);
        for (size_t r = 0; r < ids.size(); ++r) bytes += u32(0);
        for (const std::string& id : ids) bytes += u32(static_cast<uint32_t>(id.size())) + id + u32(0);
        return bytes;
    };
    const std::string in_this_file = "; region ids must be distinct; in region assignment file " + p;
    struct Case {
        std::vector<std::string> ids;
        std::string error;  // "no error" when the file loads
    };
    const std::vector<Case> cases{
        {{"W", "W"}, "regions 0 and 1 have the id \"W\"" + in_this_file},
        {{"A", "W", "B", "W", "W"}, "regions 1 and 3 have the id \"W\"" + in_this_file},
        {{"AD-02", "X", "X", "AD-02"}, "regions 1 and 2 have the id \"X\"" + in_this_file},
        {{"Sant Juli\xC3\xA0", "Sant Juli\xC3\xA0"},
         "regions 0 and 1 have the id \"Sant Juli\xC3\xA0\"" + in_this_file},
        {{"", "", "W", ""}, "no error"},  // unnamed regions
        {{"W", "w", "W ", " W"}, "no error"},
        {{std::string(1, '\0'), std::string(2, '\0')}, "no error"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(file(c.ids)), c.error) << c.ids.size();

    // The writer does not write a file its reader refuses.
    RegionAssignment twice = sample();
    twice.regions[2].region_id = twice.regions[0].region_id;
    EXPECT_THROW(save_region_assignment(twice, path("twice.sxqd")), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(path("twice.sxqd")));
    twice.regions[0].region_id = twice.regions[2].region_id = "";  // three unnamed regions
    save_region_assignment(twice, path("twice.sxqd"));
    EXPECT_EQ(load_region_assignment(path("twice.sxqd")).regions.size(), 3u);
}

TEST_F(RegionFile, OpenAndWriteFailures) {
    const std::string missing = path("no/such/dir/a.sxqd");
    try {
        load_region_assignment(missing);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open for reading: " + missing);
    }
    try {
        save_region_assignment(sample(), missing);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open for writing: " + missing);
    }
    if (std::filesystem::exists("/dev/full")) {
        try {
            save_region_assignment(sample(), "/dev/full");
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
        }
    }
    RegionAssignment short_counts = sample();
    short_counts.region_node_counts.pop_back();
    EXPECT_THROW(save_region_assignment(short_counts, path("b.sxqd")), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(path("b.sxqd")));
}
