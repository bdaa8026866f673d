"""Threads of parallel calls: at most the CPUs the process may run on (its
affinity mask) and at most SONTIX_NUM_THREADS, read at import; values that
are not positive integers keep the default; results are the same for every
cap.

Each case runs in a child process. The call holds the interpreter lock
throughout, so the child cannot watch itself: this process samples the
child's thread count in /proc/<pid>/status while each call runs (a call's
worker threads live as long as the call). The child announces each call and
waits for a go-ahead, so every sample belongs to a known call."""

import os
import queue
import subprocess
import sys
import threading
import time

import pytest

from child_process import HANG_GUARD

if not os.path.exists("/proc/self/status"):
    pytest.skip("thread counts are read from /proc", allow_module_level=True)

CHILD = r"""
import hashlib, os, sys, tempfile

if os.environ.get("PIN_TO_ONE_CPU"):
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import _sontix as sx


def digest(*parts):
    return hashlib.sha256(repr(parts).encode()).hexdigest()


def betweenness():
    r = sx.edge_betweenness(sx.make_grid_graph(45, 45))
    return digest(list(r.edge_scores), list(r.node_scores), r.sources_used)


def hierarchy_build():
    config = sx.CHBuildConfig()
    config.parallel = True
    ch = sx.build_ch_with_config(sx.make_grid_graph(60, 60), config)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "grid.ch")
        ch.save(path)
        with open(path, "rb") as f:
            return digest(f.read())


def landmarks():
    n = 150 * 150
    data = sx.precompute_landmarks(sx.make_grid_graph(150, 150), 64)
    return digest([data.lower_bound(s, (s * 7919 + 13) % n) for s in range(0, n, 97)])


CALLS = {"betweenness": betweenness, "hierarchy_build": hierarchy_build, "landmarks": landmarks}
for name in sys.argv[1:]:
    print("begin", name, flush=True)
    sys.stdin.readline()
    print("result", name, CALLS[name](), flush=True)
"""


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no Threads line")


def run_calls(calls, num_threads=None, pin_to_one_cpu=False, timeout=HANG_GUARD):
    """Runs the named calls in a child; returns {call: (extra threads seen
    during the call, result digest)}."""
    env = {k: v for k, v in os.environ.items() if k not in ("SONTIX_NUM_THREADS", "PIN_TO_ONE_CPU")}
    if num_threads is not None:
        env["SONTIX_NUM_THREADS"] = num_threads
    if pin_to_one_cpu:
        env["PIN_TO_ONE_CPU"] = "1"
    proc = subprocess.Popen(
        [sys.executable, "-c", CHILD, *calls],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
        cwd=os.path.dirname(__file__),
    )
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put(line)
        lines.put(None)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    seen = {}
    current, before, peak = None, 0, 0
    deadline = time.monotonic() + timeout
    try:
        while True:
            if time.monotonic() > deadline:
                pytest.fail(f"calls {calls} did not finish in {timeout} s")
            if current is not None:
                try:
                    peak = max(peak, threads_of(proc.pid))
                except (FileNotFoundError, ProcessLookupError):
                    pass
            try:
                line = lines.get(block=current is None, timeout=1)
            except queue.Empty:
                continue
            if line is None:
                break
            word, name, *rest = line.split()
            if word == "begin":
                current = name
                before = peak = threads_of(proc.pid)  # waiting for the go-ahead: no call running
                proc.stdin.write("go\n")
                proc.stdin.flush()
            elif word == "result":
                seen[name] = (peak - before, rest[0])
                current = None
    finally:
        if proc.poll() is None and current is not None and time.monotonic() > deadline:
            proc.kill()
        proc.stdin.close()
        stderr = proc.stderr.read()
        proc.wait()
    if proc.returncode != 0 or set(seen) != set(calls):
        pytest.fail(f"child exited with {proc.returncode}, results of {sorted(seen)}\nstderr:\n{stderr}")
    return seen


def skip_without_workers(extra):
    if extra == 0:
        pytest.skip("no worker threads start in this process (one CPU in its mask or quota)")


@pytest.fixture(scope="module")
def uncapped():
    """The betweenness call without a cap: its extra threads and its result."""
    extra, result = run_calls(["betweenness"])["betweenness"]
    skip_without_workers(extra)
    return extra, result


# SONTIX_NUM_THREADS, pinned to one CPU, most threads beyond the calling one
# (None: as many as without a cap).
CAPS = [
    ("1", False, 0),
    (None, True, 0),
    ("4", True, 0),  # the mask bounds a larger cap
    ("2", False, 1),
    (" 3\n", False, 2),
    ("100000", False, None),
    # Not positive integers: the default stays.
    ("0", False, None),
    ("-3", False, None),
    ("abc", False, None),
    ("", False, None),
    ("2.5", False, None),
]


@pytest.mark.parametrize("num_threads, pin_to_one_cpu, most_extra", CAPS)
def test_betweenness_threads_keep_to_the_cap_with_the_same_scores(uncapped, num_threads, pin_to_one_cpu, most_extra):
    default_extra, default_result = uncapped
    extra, result = run_calls(["betweenness"], num_threads, pin_to_one_cpu)["betweenness"]
    assert extra == (default_extra if most_extra is None else min(default_extra, most_extra))
    assert result == default_result


def test_other_threaded_calls_start_no_thread_under_a_cap_of_one():
    calls = ["hierarchy_build", "landmarks"]
    free = run_calls(calls)
    skip_without_workers(max(extra for extra, _ in free.values()))
    for call in calls:
        assert free[call][0] >= 1, f"{call} starts worker threads without a cap"
    for capped in (run_calls(calls, "1"), run_calls(calls, pin_to_one_cpu=True)):
        for call in calls:
            assert capped[call] == (0, free[call][1]), call
