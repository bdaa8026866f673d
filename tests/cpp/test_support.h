// What every C++ test, fixture header and benchmark shares: the one infinity,
// graphs built from arc lists, and a temporary folder that removes itself.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/graph.h"

namespace sontix::testing {

// +infinity: the library's one "unreachable" (INF_WEIGHT), and the infinite
// value of the tables of bad input. Tests compare results with it exactly.
inline constexpr double INF = INF_WEIGHT;
static_assert(INF == std::numeric_limits<double>::infinity(), "unreachable is +infinity");

// An arc (source, target, weight).
using Arc = std::tuple<uint32_t, uint32_t, double>;
using Arcs = std::vector<Arc>;
// Arcs or roads as (u, v) node pairs.
using EdgePairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The graph of `arcs` over n nodes; the arcs of one source keep their order.
inline ArrayGraph graph_of(uint32_t n, const Arcs& arcs) {
    std::vector<Edge> edges;
    edges.reserve(arcs.size());
    for (const auto& [u, v, w] : arcs) edges.push_back({u, v, w});
    return ArrayGraph(n, std::move(edges));
}

// The arcs of g as (source, target, weight), per node in CSR order.
inline Arcs arcs_of(const ArrayGraph& g) {
    Arcs arcs;
    arcs.reserve(g.edge_count());
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            arcs.emplace_back(u, g.targets[e], g.weights[e]);
    return arcs;
}

// The graph of the arcs u -> v of `arcs`, each of weight 1.
inline ArrayGraph unit_graph(uint32_t n, const EdgePairs& arcs) {
    std::vector<Edge> edges;
    edges.reserve(arcs.size());
    for (const auto& [u, v] : arcs) edges.push_back({u, v, 1.0});
    return ArrayGraph(n, std::move(edges));
}

// Appends a two-way road: u -> v, then v -> u, both of weight w (to a list
// of Edge or of Arc).
template <class List>
void add_two_way(List& list, uint32_t u, uint32_t v, double w) {
    list.push_back({u, v, w});
    list.push_back({v, u, w});
}

// The graph of the two-way roads {u, v} of `roads`, each of weight 1.
inline ArrayGraph two_way_graph(uint32_t n, const EdgePairs& roads) {
    std::vector<Edge> edges;
    edges.reserve(2 * roads.size());
    for (const auto& [u, v] : roads) add_two_way(edges, u, v, 1.0);
    return ArrayGraph(n, std::move(edges));
}

// The path 0 - 1 - ... - (n - 1) of two-way roads of weight 1.
inline ArrayGraph two_way_path(uint32_t n) {
    EdgePairs roads;
    for (uint32_t v = 0; v + 1 < n; ++v) roads.emplace_back(v, v + 1);
    return two_way_graph(n, roads);
}

// Nodes at `coords`, no edges.
inline ArrayGraph points_graph(std::vector<Coord> coords) {
    const auto n = static_cast<uint32_t>(coords.size());
    return ArrayGraph(std::vector<uint32_t>(n + 1, 0), {}, {}, std::move(coords));
}

// Replaces the contents of the file at `path` by `bytes`.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of the file at `path` (empty when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of the std::runtime_error that `call` throws ("<no error>" when
// it throws none), every occurrence of `path` written "<path>": the messages of
// a reader name its file, at a path that differs from run to run.
inline std::string message_naming(const std::string& path, const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        for (size_t at; !path.empty() && (at = message.find(path)) != std::string::npos;)
            message.replace(at, path.size(), "<path>");
        return message;
    }
    return "<no error>";
}

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes. Its name holds the process id and a counter,
// so tests running side by side in several processes never share one.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("sontix_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes `bytes` to the file `name` (replacing it); returns its full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = file(name);
        write_file(path, bytes);
        return path;
    }

private:
    std::filesystem::path path_;
};

}  // namespace sontix::testing
