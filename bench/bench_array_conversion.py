"""The conversion of Graph(offsets, targets, weights)'s arrays, one kind of
input per run, for counting instructions with callgrind.

    python bench/bench_array_conversion.py KIND [--size 200000] [--calls 5]

KIND is one of KINDS below: node ids (offsets and targets) given as an object
array of Python ints, an int64 array, a float64 array of whole values, a
list of Python ints or a list of NumPy int64 scalars, with float64 weights;
or weights given as a float64 array, a list of Python floats or a list of
Python ints, with uint32 ids. The graph is a ring of SIZE nodes, one edge per
node. Or one of NUMBERS: single numbers where a float is taken, SIZE of them
(int weights of Graph.from_edges, which builds the graph too; heights of
elevation_from_array as Python ints, NumPy float32 or int64 scalars). The
inputs are made before the first call; each of CALLS calls converts them all
(and builds the graph, the same work for every kind). Without callgrind the
script prints the median wall time of a call.

Instruction counts of the conversion alone: run under callgrind collecting
only inside the call's dispatch and leaving out the graph's checked
construction, for example

    valgrind --tool=callgrind --collect-atstart=no \\
        --toggle-collect='pybind11::cpp_function::dispatcher(_object*, _object*, _object*)' \\
        --toggle-collect='sontix::make_checked_graph*' \\
        .venv/bin/python bench/bench_array_conversion.py ids-object --calls 3

(the second toggle turns collection off again inside the first) on a module
built unstripped (cmake -DCMAKE_STRIP=/bin/true, Release, the module found
through PYTHONPATH), and read the total; each count divided by CALLS. To
compare two builds, run the same kind, SIZE and CALLS under each module:
instruction counts vary little from run to run, so the ratio of two counts
is the change.
"""

import argparse
import statistics
import time

import numpy as np

import _sontix as sx


def ids(size, kind):
    """offsets and targets of the ring, as `kind`."""
    offsets = list(range(size + 1))
    targets = [(i + 1) % size for i in range(size)]
    if kind == "object":
        return np.array(offsets, dtype=object), np.array(targets, dtype=object)
    if kind == "int64":
        return np.array(offsets, dtype=np.int64), np.array(targets, dtype=np.int64)
    if kind == "float64":
        return np.array(offsets, dtype=np.float64), np.array(targets, dtype=np.float64)
    if kind == "uint32":
        return np.array(offsets, dtype=np.uint32), np.array(targets, dtype=np.uint32)
    if kind == "list-int64":
        return [np.int64(v) for v in offsets], [np.int64(v) for v in targets]
    return offsets, targets


def weights(size, kind):
    values = [1.0 + i % 7 for i in range(size)]
    if kind == "list-int":
        return [int(v) for v in values]
    return values if kind == "list" else np.array(values)


KINDS = {
    "ids-object": ("object", "float64"),
    "ids-int64": ("int64", "float64"),
    "ids-float64": ("float64", "float64"),
    "ids-list": ("list", "float64"),
    "ids-list-int64": ("list-int64", "float64"),
    "weights-float64": ("uint32", "float64"),
    "weights-list": ("uint32", "list"),
    "weights-list-int": ("uint32", "list-int"),
}


# Single numbers where a float parameter or a list of floats is taken: each
# builds its input of SIZE values, and the call that converts it.
def edges_with_int_weights(size):
    edges = [(i, (i + 1) % size, 1 + i % 7) for i in range(size)]
    return lambda: sx.Graph.from_edges(size, edges)


def heights(values):
    return lambda: sx.elevation_from_array(values)


NUMBERS = {
    "edges-int-weights": edges_with_int_weights,
    "heights-ints": lambda size: heights([i % 3000 for i in range(size)]),
    "heights-float32": lambda size: heights([np.float32(i % 3000) for i in range(size)]),
    "heights-int64": lambda size: heights([np.int64(i % 3000) for i in range(size)]),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=[*KINDS, *NUMBERS])
    parser.add_argument("--size", type=int, default=200_000)
    parser.add_argument("--calls", type=int, default=5)
    args = parser.parse_args()
    if args.kind in NUMBERS:
        call = NUMBERS[args.kind](args.size)
    else:
        id_kind, weight_kind = KINDS[args.kind]
        offsets, targets = ids(args.size, id_kind)
        w = weights(args.size, weight_kind)

        def call():
            g = sx.Graph(offsets, targets, w)
            assert g.edge_count == args.size

    times = []
    for _ in range(args.calls):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    print(f"{args.kind}: {args.calls} calls, median {statistics.median(times) * 1e3:.2f} ms a call")


if __name__ == "__main__":
    main()
