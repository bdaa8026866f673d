// Load time and peak memory of the OpenStreetMap loaders against a bare
// reading pass of the same file with node locations (a handler that does
// nothing), run side by side. Each measurement runs in a fresh child process,
// so peak resident memory (ru_maxrss) belongs to that task alone and the
// reading library's thread pool starts cold every time.
//
// Usage: bench_osm [file.osm.pbf] [rounds]   (default data/andorra.osm.pbf, 7)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/dummy.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "geo/osm_loader.h"

using sontix::bench::median;

namespace {

using PositiveIndex = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
using NegativeIndex = osmium::index::map::Dummy<osmium::unsigned_object_id_type, osmium::Location>;

// One measurement from one child process: its wall time, timed inside the child, and its peak
// resident memory, read by the parent from `wait4`. `result` is the number the task returned.
struct Sample {
    double seconds;
    // Holds `ru_maxrss` as returned by `wait4`; the report divides it by 1024 to print MiB.
    long max_rss_kb;
    long result;  // edges loaded, to show the work was done
};

// Runs `task` in a child; the child sends back its wall time and result.
Sample in_child(const std::function<long()>& task) {
    // The pipe carries exactly two doubles from the child to the parent. Without a pipe there is
    // no way to get the timing back, so the process aborts.
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) std::abort();
    pid_t pid = fork();
    // Child branch: the task runs here, so the parent's memory peak stays out of the measurement.
    if (pid == 0) {
        close(pipe_fd[0]);
        // The clock starts after `fork`, so the time does not include creating the process.
        auto start = std::chrono::steady_clock::now();
        long result = task();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Both values are packed as doubles so that a single `write` of a fixed size sends them.
        // The parent converts the result back to `long`.
        double message[2] = {seconds, static_cast<double>(result)};
        // `_exit` skips the stdio flushing and exit handlers that the child inherited from the
        // parent. Exit code 2 marks a short write, which the parent treats as a failure.
        if (write(pipe_fd[1], message, sizeof message) != sizeof message) _exit(2);
        _exit(0);
    }
    // The parent closes its write end. Then, if the child dies without writing, `read` sees end of
    // file and returns fewer bytes than `sizeof message`.
    close(pipe_fd[1]);
    double message[2] = {0, 0};
    ssize_t got = read(pipe_fd[0], message, sizeof message);
    close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    // `wait4` reports the resource usage of this child alone, so `ru_maxrss` is the peak of this
    // one task. The idle task gives the baseline that a bare forked process already shows.
    wait4(pid, &status, 0, &usage);
    // A short read, death by a signal or a nonzero exit status each end the whole benchmark, so no
    // row is printed from partial data.
    if (got != sizeof message || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child failed\n");
        std::exit(1);
    }
    return Sample{message[0], usage.ru_maxrss, static_cast<long>(message[1])};
}

// Reads the file with a node location index: positive IDs go into FlexMem and negative IDs go into
// the Dummy map. Its cost is the floor that the loaders are compared against. It returns 0 because
// it builds no edges.
long bare_pass(const std::string& path) {
    PositiveIndex positive;
    NegativeIndex negative;
    osmium::handler::NodeLocationsForWays<PositiveIndex, NegativeIndex> locations(positive, negative);
    osmium::handler::Handler nothing;
    osmium::io::Reader reader(osmium::io::File(path, ""));
    // `apply` hands each buffer first to `locations`, so ways receive their node coordinates, and
    // then to the handler that does nothing.
    osmium::apply(reader, locations, nothing);
    reader.close();
    return 0;
}

// Both loaders get this same car configuration, so their rows differ only in what each loader
// builds.
sontix::OSMConfig car(const std::string& path) {
    sontix::OSMConfig config;
    config.pbf_path = path;
    config.speed_profile = sontix::SpeedProfile::car();
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/andorra.osm.pbf";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

    // Gathers one time per round, the largest peak seen in any round and the result of the last
    // round.
    struct Task {
        const char* name;
        std::function<long()> run;
        std::vector<double> seconds;
        long max_rss_kb = 0;
        long result = 0;
    };
    // The order matters. Row 0 must be the idle process and row 1 the bare pass, because the
    // ratios below read `tasks[0]` and `tasks[1]`, and `tasks[2]` supplies the edge count.
    std::vector<Task> tasks = {
        {"idle process", [] { return 0L; }, {}},
        {"bare pass (node locations, empty handler)", [&] { return bare_pass(path); }, {}},
        {"load_osm_graph",
         [&] { return static_cast<long>(sontix::load_osm_graph(car(path))->edge_count()); },
         {}},
        {"load_osm_graph_with_labels",
         [&] { return static_cast<long>(sontix::load_osm_graph_with_labels(car(path)).first->edge_count()); },
         {}},
    };
    // Rounds are interleaved across tasks, so a slow spell on the machine spreads over every task
    // instead of distorting a single one.
    for (int round = 0; round < rounds; ++round)
        for (Task& task : tasks) {
            Sample s = in_child(task.run);
            task.seconds.push_back(s.seconds);
            // Time is reported as a median, but memory as the largest peak over all rounds.
            task.max_rss_kb = std::max(task.max_rss_kb, s.max_rss_kb);
            task.result = s.result;
        }

    const Task& idle = tasks[0];
    const Task& bare = tasks[1];
    std::printf("file: %s, %d rounds, median wall time, largest peak RSS\n", path.c_str(), rounds);
    std::printf("%-44s %9s %9s %11s %7s %9s %12s\n", "task", "ms", "peak MiB", "above idle", "time x",
                "memory x", "(above idle)");
    for (const Task& task : tasks) {
        double ms = median(task.seconds) * 1e3;
        // Example: with idle at 10 MiB, the bare pass at 60 and a loader at 110, `above` is 100
        // and `bare_above` is 50, so the last column prints 2.00. The idle row always prints 0
        // above idle.
        double above = static_cast<double>(task.max_rss_kb - idle.max_rss_kb) / 1024.0;
        double bare_above = static_cast<double>(bare.max_rss_kb - idle.max_rss_kb) / 1024.0;
        std::printf(
            "%-44s %9.1f %9.1f %11.1f %7.2f %9.2f %12.2f\n", task.name, ms,
            static_cast<double>(task.max_rss_kb) / 1024.0, above, median(task.seconds) / median(bare.seconds),
            static_cast<double>(task.max_rss_kb) / static_cast<double>(bare.max_rss_kb), above / bare_above);
    }
    // The edge count of `load_osm_graph` from the last round.
    std::printf("edges loaded: %ld\n", tasks[2].result);
    return 0;
}
