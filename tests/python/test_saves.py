"""Saves replace their file whole: Ctrl-C during a save leaves the old file
loading as it did; two processes saving one path at once, or a signal
handler saving during a save, leave one of the two saves whole; Ctrl-C stops
a save to a FIFO whose reader stopped reading. Each runs in a child process.
The oracle of a whole file is the bytes the same writer saves alone."""

import os
import subprocess
import sys
import textwrap

from child_process import HANG_GUARD, HERE, run_child

# Graphs of n nodes and 2n arcs, whose files have one length (about 80 MB):
# a file made of the start of one and the rest of another loads. With
# `alternate` the nodes have 3 and 1 arcs in turn, else 2 each, so that the
# files differ from the first array on. Each arc leads to one of the next
# nodes round a ring.
RING_GRAPHS = """
    import numpy as np

    import _sontix as sx


    def ring_graph(weight, alternate=False, n=3_000_000):
        degrees = np.tile([3, 1] if alternate else [2, 2], n // 2)
        offsets = np.concatenate([[0], np.cumsum(degrees)]).astype(np.uint32)
        sources = np.repeat(np.arange(n), degrees)
        targets = (sources + 1 + np.arange(2 * n) - offsets[sources]) % n
        return sx.Graph(offsets, targets.astype(np.uint32), np.full(2 * n, weight))
"""


def test_ctrl_c_during_a_save_leaves_the_old_file(tmp_path):
    # A save that truncated its file first would leave part of the new one at
    # Ctrl-C, which the reader refuses. A CPU-time timer signals a few milliseconds into
    # the save (which spends tens of them writing).
    out = run_child(
        f"""
        import os

        import _sontix as sx
        from child_process import interrupt_latency

        folder = {str(tmp_path)!r}
        small, large = sx.make_grid_graph(3, 3), sx.make_grid_graph(1000, 1000)
        writers = {{
            "Graph.save": (lambda p: small.save(p), lambda p: large.save(p), sx.Graph.load),
            "save_elevation": (
                lambda p: sx.save_elevation(sx.elevation_from_array([1.5, -2.0, 8848.0]), p),
                lambda p, heights=sx.elevation_from_array([3.0] * 8_000_000): sx.save_elevation(heights, p),
                sx.load_elevation,
            ),
        }}
        done = []
        for name, (save_old, save_new, load) in writers.items():
            path = os.path.join(folder, name)
            done.append(name)
            save_old(path)
            with open(path, "rb") as f:
                old = f.read()
            latency = interrupt_latency(lambda: save_new(path), 0.005)
            with open(path, "rb") as f:
                kept = f.read() == old
            load(path)
            print(name, latency != "finished", kept, sorted(os.listdir(folder)) == done)
        grid = sx.Graph.load(os.path.join(folder, "Graph.save"))
        print([sx.outgoing_edges(grid, v) for v in (0, 4)])
        print(sx.load_elevation(os.path.join(folder, "save_elevation")).node_elevation)
    """,
    )
    lines = out.split("\n")
    assert lines[:2] == ["Graph.save True True True", "save_elevation True True True"]
    # The 3 x 3 grid's corner and centre, as the old file held them.
    assert lines[2] == "[[(1, 1.0), (3, 1.0)], [(1, 1.0), (3, 1.0), (5, 1.0), (7, 1.0)]]"
    assert lines[3] == "[1.5, -2.0, 8848.0]"


def test_two_processes_saving_one_path_at_once_leave_one_whole_file(tmp_path):
    # Two saves of graphs of one shape writing into one file side by side
    # would leave a mix of both weights, which loads. Each process saves
    # its graph alone first: the file must equal one of these after a round.
    saver = textwrap.dedent(RING_GRAPHS) + textwrap.dedent(
        """
        import sys

        weight, alone, shared = float(sys.argv[1]), sys.argv[2], sys.argv[3]
        g = ring_graph(weight)
        g.save(alone)
        print("ready", flush=True)
        for line in sys.stdin:
            g.save(shared)
            print("saved", flush=True)
        """
    )
    shared = tmp_path / "shared.sntx"
    savers = [
        subprocess.Popen(
            [sys.executable, "-c", saver, str(weight), str(tmp_path / f"alone{weight}"), str(shared)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            cwd=HERE,
        )
        for weight in (1.0, 2.0)
    ]
    try:
        for p in savers:
            assert p.stdout.readline() == "ready\n"
        whole = {(tmp_path / "alone1.0").read_bytes(), (tmp_path / "alone2.0").read_bytes()}
        assert len(whole) == 2
        outcomes = []
        for _ in range(6):
            for p in savers:  # both start at once
                p.stdin.write("go\n")
                p.stdin.flush()
            for p in savers:
                assert p.stdout.readline() == "saved\n"
            outcomes.append(shared.read_bytes() in whole)
    finally:
        for p in savers:
            p.stdin.close()
            p.wait(timeout=HANG_GUARD)
    assert outcomes == [True] * 6
    assert sorted(os.listdir(tmp_path)) == ["alone1.0", "alone2.0", "shared.sntx"]
    assert [p.returncode for p in savers] == [0, 0]


def test_a_save_from_a_signal_handler_during_a_save_leaves_one_whole_file(tmp_path):
    # A handler run by the save's interrupt checks saves another graph to the
    # same path: each save replaces the file whole, so the file never holds
    # the start of that one and the rest of the outer one. The handler saves at
    # its third call inside the save (child_process.during), a few
    # milliseconds after its first: the first can come at the save's first
    # check, before anything was written.
    out = run_child(
        textwrap.dedent(RING_GRAPHS)
        + textwrap.dedent(
            f"""
            import os

            from child_process import during

            folder = {str(tmp_path)!r}
            path = os.path.join(folder, "shared.sntx")
            outer, inner = ring_graph(1.0), ring_graph(2.0, alternate=True)
            whole = []
            for name, g in (("outer", outer), ("inner", inner)):
                g.save(os.path.join(folder, name))
                with open(os.path.join(folder, name), "rb") as f:
                    whole.append(f.read())
            for _ in range(3):
                calls = []

                def handler(signum, frame):
                    calls.append(1)
                    if len(calls) == 3:
                        inner.save(path)

                during(lambda: outer.save(path), handler, 0.002, 0.002)
                with open(path, "rb") as f:
                    saved = f.read()
                print(len(calls) >= 3, saved in whole, sorted(os.listdir(folder)))
            """
        ),
    )
    assert out.split("\n")[:-1] == ["True True ['inner', 'outer', 'shared.sntx']"] * 3


def test_ctrl_c_stops_a_save_to_a_fifo_whose_reader_stopped_reading(tmp_path):
    # The reader takes a little, stops reading and sends Ctrl-C, then waits
    # up to 300 s for the writer to finish. The blocked write is retried with
    # a check for Ctrl-C between tries, so KeyboardInterrupt comes while the
    # reader still waits, not once it gives up. The child
    # sets Python's own Ctrl-C handler: a run started in the background (a
    # shell's "&", nohup) hands its children SIGINT ignored, and Python then
    # installs none, so the signal would be dropped and the save end only as
    # the reader leaves.
    out = run_child(
        f"""
        import os
        import signal
        import subprocess
        import sys
        import textwrap

        import _sontix as sx

        signal.signal(signal.SIGINT, signal.default_int_handler)
        fifo = {str(tmp_path / "fifo")!r}
        os.mkfifo(fifo)
        reader = '''
        import os, select, signal, sys
        fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
        print("ready", flush=True)
        got = 0
        while got < 1 << 16:
            select.select([fd], [], [])
            try:
                got += len(os.read(fd, (1 << 16) - got))
            except BlockingIOError:
                pass
        os.kill(os.getppid(), signal.SIGINT)
        select.select([sys.stdin], [], [], 300)
        '''
        child = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(reader), fifo], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        g = sx.make_grid_graph(300, 300)
        child.stdout.readline()
        try:
            g.save(fifo)
            print("saved")
        except KeyboardInterrupt:
            print("interrupted", "while the reader waits" if child.poll() is None else "after the reader left")
        child.stdin.close()
        child.wait()
    """,
    )
    assert out.split("\n")[:-1] == ["interrupted while the reader waits"]


def test_a_save_through_a_link_of_proc_writes_what_the_link_leads_to(tmp_path):
    # /dev/stdout and /proc/self/fd/N lead to an open pipe or file whose link
    # text ("pipe:[N]", "/x (deleted)") names no file. Following the text, a
    # save to a pipe would be refused, and one to a deleted file would create
    # a file named "x (deleted)". Each is written in place; the oracle is the
    # same graph saved to a file.
    out = run_child(
        f"""
        import os

        import _sontix as sx

        folder = {str(tmp_path)!r}
        g = sx.make_grid_graph(3, 3)  # a few hundred bytes: the pipe holds them all
        g.save(os.path.join(folder, "reference"))
        with open(os.path.join(folder, "reference"), "rb") as f:
            reference = f.read()
        os.remove(os.path.join(folder, "reference"))

        saved_stdout = os.dup(1)

        def through_pipe(name_of):
            r, w = os.pipe()
            g.save(name_of(w))
            os.dup2(saved_stdout, 1)
            os.close(w)
            with os.fdopen(r, "rb") as f:
                return f.read()

        def stdout(w):
            os.dup2(w, 1)
            return "/dev/stdout"

        cases = {{"pipe": through_pipe(lambda w: f"/proc/self/fd/{{w}}"), "stdout": through_pipe(stdout)}}
        fd = os.open(os.path.join(folder, "x"), os.O_RDWR | os.O_CREAT)
        os.remove(os.path.join(folder, "x"))
        g.save(f"/proc/self/fd/{{fd}}")
        cases["deleted file"] = os.pread(fd, 1 << 16, 0)
        for name, saved in cases.items():
            print(name, saved == reference)
        print(os.listdir(folder))
    """
    )
    assert out.split("\n")[:-1] == ["pipe True", "stdout True", "deleted file True", "[]"]


def test_a_failed_save_gives_the_systems_reason_and_keeps_the_old_file(tmp_path):
    # A failed write gives the system's reason after "Failed to write file:
    # <path>", so that a full disk and a file-size limit can be told apart.
    # Oracle: os.strerror of
    # the error the system gives for each (ENOSPC for /dev/full, EFBIG for a
    # file past the limit, whose signal Python ignores). The limit is set in
    # a child, whose saves replace files of a few bytes.
    out = run_child(
        f"""
        import errno
        import os
        import pathlib
        import resource

        import numpy as np
        import _sontix as sx
        from region_fixtures import load_assignment

        folder = pathlib.Path({str(tmp_path)!r})
        grid = sx.make_grid_graph(2, 2)
        big = sx.make_grid_graph(100, 100)
        assignment = load_assignment(folder, [0, 1], ["a", "b"])
        big_assignment = load_assignment(folder, np.zeros(90_000), ["a"], name="big.sxqd")
        writers = {{
            "Graph.save": (grid.save, big.save),
            "CH.save": (sx.build_ch(grid).save, sx.build_ch(big).save),
            "save_elevation": (
                lambda p: sx.save_elevation(sx.elevation_from_array([1.0]), p),
                lambda p: sx.save_elevation(sx.elevation_from_array([2.0] * 90_000), p),
            ),
            "save_region_assignment": (
                lambda p: sx.save_region_assignment(assignment, p),
                lambda p: sx.save_region_assignment(big_assignment, p),
            ),
        }}
        messages = []
        for name, (save_small, save_big) in writers.items():
            try:
                save_small("/dev/full")
            except RuntimeError as e:
                messages.append(str(e) == "Failed to write file: /dev/full: " + os.strerror(errno.ENOSPC))
            path = os.path.join({str(tmp_path)!r}, name)
            save_small(path)
            with open(path, "rb") as f:
                old = f.read()
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY))
            try:
                save_big(path)
            except RuntimeError as e:
                messages.append(str(e) == f"Failed to write file: {{path}}: " + os.strerror(errno.EFBIG))
            finally:
                resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            with open(path, "rb") as f:
                messages.append(f.read() == old)
        print(messages, sorted(os.listdir({str(tmp_path)!r})))
        """
    )
    names = ["CH.save", "Graph.save", "assignment.sxqd", "big.sxqd", "save_elevation", "save_region_assignment"]
    assert out == f"{[True] * 12} {names}\n"
