// CSV edge-list loader.
#include <gtest/gtest.h>

#include "core/csv_loader.h"
#include "test_support.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

std::unique_ptr<ArrayGraph> load(const std::string& text, CSVConfig config = {}) {
    const TempFolder folder;
    config.path = folder.write("edges.csv", text);
    return load_csv_graph(config);
}

// The message of loading `text`, the file's path written "<path>".
std::string error_of(const std::string& text, CSVConfig config = {}) {
    const TempFolder folder;
    config.path = folder.write("edges.csv", text);
    return message_naming(config.path, [&] { load_csv_graph(config); });
}

}  // namespace

TEST(Csv, LabelsNumberedInOrderOfFirstAppearance) {
    auto g = load("source,target,weight\na,b,1.5\nb,c,2\n");
    EXPECT_EQ(g->node_count(), 3u);
    EXPECT_EQ(arcs_of(*g), (Arcs{{0, 1, 1.5}, {1, 2, 2.0}}));
}

TEST(Csv, ColumnsFoundByTrimmedNameAnywhere) {
    // The source cell (y) is numbered before the target cell (x).
    auto g = load(" weight , target , source \n3,x,y\n");
    EXPECT_EQ(arcs_of(*g), (Arcs{{0, 1, 3.0}}));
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

TEST(Csv, WindowsLineEndsAndByteOrderMarkAreNotPartOfTheText) {
    // Header and rows with CRLF line ends, with and without a UTF-8 byte
    // order mark: the last header name matches and labels are the same as
    // with LF ends.
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        auto g = load(mark + "source,target,weight\r\na,b,1\r\nb,a,2\r\n");
        EXPECT_EQ(g->node_count(), 2u);
        EXPECT_EQ(arcs_of(*g), (Arcs{{0, 1, 1.0}, {1, 0, 2.0}}));
        CSVConfig plain;
        plain.has_header = false;
        auto h = load(mark + "x,y,3\r\ny,x,4", plain);
        EXPECT_EQ(h->node_count(), 2u);
        EXPECT_EQ(arcs_of(*h), (Arcs{{0, 1, 3.0}, {1, 0, 4.0}}));
    }
    // Only a whole mark is dropped.
    EXPECT_EQ(error_of("\xEF\xBBsource,target,weight\n"),
              "Source column not found: source; in CSV file <path>");
}

TEST(Csv, WeightsMustBeWholeNumbersInRange) {
    const std::string header = "source,target,weight\n";
    for (const char* weight : {"heavy", "1.5abc", "\"1.5\"", "3km", " ", "--1", "+-1", "0x10"}) {
        const std::string message = error_of(header + "a,b," + weight + "\n");
        EXPECT_EQ(message.rfind("Invalid weight in CSV line 2: ", 0), 0u) << weight << ": " << message;
    }
    for (const char* weight : {"1e999", "-1e999", "1e-400"})
        EXPECT_NE(error_of(header + "x,y,1\na,b," + weight + "\n")
                      .find("line 3: " + std::string(weight) + " (out of range)"),
                  std::string::npos)
            << weight;
    for (const char* weight : {"-2", "nan", "-0.5"})
        EXPECT_NE(error_of(header + "a,b," + weight + "\n").find("Invalid weight in CSV line 2"),
                  std::string::npos);
    // Subnormal values, infinity, a leading '+' and surrounding white space load.
    auto g = load(header + "a,b,1e-320\na,c,inf\nb,c,+2.5\nc,a,\t7 \n");
    EXPECT_EQ(g->weights, (std::vector<double>{1e-320, INF, 2.5, 7.0}));
}

TEST(Csv, Errors) {
    // Every message names the file, once.
    EXPECT_EQ(error_of(""), "Empty CSV file; in CSV file <path>");
    EXPECT_EQ(error_of("a,target,weight\n"), "Source column not found: source; in CSV file <path>");
    EXPECT_EQ(error_of("source,b,weight\n"), "Target column not found: target; in CSV file <path>");
    EXPECT_EQ(error_of("source,target,w\n"), "Weight column not found: weight; in CSV file <path>");
    EXPECT_EQ(error_of("source,target,weight\na,b,heavy\n"),
              "Invalid weight in CSV line 2: heavy (not a number); in CSV file <path>");
    // Every row skipped for too few cells: an error that counts them (a file
    // with a header and no rows is an empty graph).
    EXPECT_EQ(error_of("source,target,weight\na,b\n\nc\n"),
              "No edges in CSV file <path>: all 2 rows were skipped for having fewer than 3 cells");
    EXPECT_EQ(load("source,target,weight\n")->node_count(), 0u);
    // A line longer than 1 MiB names its number.
    EXPECT_EQ(error_of("source,target,weight\na,b,1\n" + std::string((1 << 20) + 1, 'x') + "\n"),
              "CSV line 3 is longer than 1048576 bytes; in CSV file <path>");
    CSVConfig config;
    config.path = "/nonexistent/x.csv";
    try {
        load_csv_graph(config);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open CSV file: /nonexistent/x.csv");
    }
}
