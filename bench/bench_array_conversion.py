"""The conversion of Graph(offsets, targets, weights)'s arrays, one kind of
input per run, for counting instructions with callgrind.

    python bench/bench_array_conversion.py KIND [--size 200000] [--calls 5]

KIND is one of KINDS below: node ids (offsets and targets) given as an object
array of Python ints, an int64 array, a float64 array of whole values, or a
list of Python ints, with float64 weights; or weights given as a float64
array or a list of Python floats, with uint32 ids. The graph is a ring of
SIZE nodes, one edge per node. The inputs are made before the first call;
each of CALLS calls converts them all (and builds the graph, the same work
for every kind). Without callgrind the script prints the median wall time
of a call.

Instruction counts of the conversion alone: run under callgrind collecting
only inside the constructor's dispatch and leaving out the graph's checked
construction, for example

    valgrind --tool=callgrind --collect-atstart=no \\
        --toggle-collect='pybind11::cpp_function::dispatcher*' \\
        --toggle-collect='sontix::make_checked_graph*' \\
        .venv/bin/python bench/bench_array_conversion.py ids-object

(the second toggle turns collection off again inside the first) on a module
built unstripped (cmake -DCMAKE_STRIP=/bin/true, Release, the module found
through PYTHONPATH), and read the total; each count divided by CALLS.

Instructions a call, 200,000 entries, CALLS 3 (the conversions of the
constructor, the graph's construction left out), against the module of
commit 74d3a0f, which converted every list and object array through NumPy:

    kind              74d3a0f         now    ratio
    ids-object    142,950,883  20,947,095    0.147
    ids-int64       9,742,951   8,547,643    0.877
    ids-float64    18,143,071  15,347,920    0.846
    ids-list      167,743,021  16,941,760    0.101
    weights-float64 6,542,382   6,546,687    1.001
    weights-list   65,944,554   8,544,104    0.130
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
    return offsets, targets


def weights(size, kind):
    values = [1.0 + i % 7 for i in range(size)]
    return values if kind == "list" else np.array(values)


KINDS = {
    "ids-object": ("object", "float64"),
    "ids-int64": ("int64", "float64"),
    "ids-float64": ("float64", "float64"),
    "ids-list": ("list", "float64"),
    "weights-float64": ("uint32", "float64"),
    "weights-list": ("uint32", "list"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=KINDS)
    parser.add_argument("--size", type=int, default=200_000)
    parser.add_argument("--calls", type=int, default=5)
    args = parser.parse_args()
    id_kind, weight_kind = KINDS[args.kind]
    offsets, targets = ids(args.size, id_kind)
    w = weights(args.size, weight_kind)
    times = []
    for _ in range(args.calls):
        start = time.perf_counter()
        g = sx.Graph(offsets, targets, w)
        times.append(time.perf_counter() - start)
    assert g.edge_count == args.size
    print(f"{args.kind}: {args.calls} calls, median {statistics.median(times) * 1e3:.2f} ms a call")


if __name__ == "__main__":
    main()
