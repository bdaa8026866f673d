// CSV edge-list loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/csv_loader.h"

using namespace sontix;
namespace fs = std::filesystem;

namespace {

struct CsvFile {
    explicit CsvFile(const std::string& text)
        : path((fs::temp_directory_path() / ("sontix_csv_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter++) + ".csv"))
                   .string()) {
        std::ofstream(path, std::ios::binary) << text;
    }
    ~CsvFile() { fs::remove(path); }
    static inline int counter = 0;
    std::string path;
};

std::unique_ptr<ArrayGraph> load(const std::string& text, CSVConfig config = {}) {
    CsvFile file(text);
    config.path = file.path;
    return load_csv_graph(config);
}

// (source, target, weight) triples, CSR order.
std::vector<std::tuple<uint32_t, uint32_t, double>> edges_of(const ArrayGraph& g) {
    std::vector<std::tuple<uint32_t, uint32_t, double>> out;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) out.emplace_back(u, g.targets[e], g.weights[e]);
    return out;
}

std::string error_of(const std::string& text, CSVConfig config = {}) {
    try {
        load(text, config);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(Csv, LabelsNumberedInOrderOfFirstAppearance) {
    auto g = load("source,target,weight\na,b,1.5\nb,c,2\n");
    EXPECT_EQ(g->node_count(), 3u);
    EXPECT_EQ(edges_of(*g), (std::vector<std::tuple<uint32_t, uint32_t, double>>{{0, 1, 1.5}, {1, 2, 2.0}}));
}

TEST(Csv, ColumnsFoundByTrimmedNameAnywhere) {
    // The source cell (y) is numbered before the target cell (x).
    auto g = load(" weight , target , source \n3km,x,y\n");
    EXPECT_EQ(edges_of(*g), (std::vector<std::tuple<uint32_t, uint32_t, double>>{{0, 1, 3.0}}));
}

TEST(Csv, RowsTooShortAndEmptyLinesSkippedExtraCellsUsed) {
    auto g = load("source,target,weight\n\na,b\na,b,1,extra\n");
    EXPECT_EQ(g->edge_count(), 1u);
}

TEST(Csv, NoHeaderBidirectionalAndQuotesAreOrdinary) {
    CSVConfig config;
    config.has_header = false;
    config.bidirectional = true;
    auto g = load("a,b,4\nb,c,1\n", config);
    EXPECT_EQ(g->edge_count(), 4u);
    EXPECT_EQ(load("", config)->node_count(), 0u);
    // "x,y" splits into two cells, each keeping its quote: labels "x and y".
    auto q = load("\"x,y\",7\n", config);
    EXPECT_EQ(q->node_count(), 2u);
    EXPECT_EQ(q->weights[0], 7.0);
}

TEST(Csv, WindowsLineEndsStayInTheLastCell) {
    EXPECT_EQ(error_of("source,target,weight\r\na,b,1\r\n"), "Weight column not found: weight");
    CSVConfig config;
    config.weight_col = "weight\r";
    auto g = load("source,target,weight\r\na,b,1\r\n", config);
    EXPECT_EQ(edges_of(*g), (std::vector<std::tuple<uint32_t, uint32_t, double>>{{0, 1, 1.0}}));
}

TEST(Csv, Errors) {
    EXPECT_EQ(error_of(""), "Empty CSV file");
    EXPECT_EQ(error_of("a,target,weight\n"), "Source column not found: source");
    EXPECT_EQ(error_of("source,b,weight\n"), "Target column not found: target");
    EXPECT_EQ(error_of("source,target,w\n"), "Weight column not found: weight");
    EXPECT_THROW(load("source,target,weight\na,b,heavy\n"), std::invalid_argument);
    EXPECT_THROW(load("source,target,weight\na,b,1e999\n"), std::out_of_range);
    EXPECT_NE(error_of("source,target,weight\na,b,-2\n").find("Invalid weight in CSV line 2"), std::string::npos);
    EXPECT_NE(error_of("source,target,weight\na,b,nan\n").find("Invalid weight"), std::string::npos);
    CSVConfig config;
    config.path = "/nonexistent/x.csv";
    try {
        load_csv_graph(config);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open CSV file: /nonexistent/x.csv");
    }
}
