"""Test code run in a fresh interpreter, so that a crash, a hang or a memory
cap fails one test instead of the whole run; and the signal helpers that
such code uses (it runs in this folder, so it imports them from here)."""

import os
import signal
import subprocess
import sys
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_child(code, *args, timeout=120, env=None):
    """Runs `code` (dedented) in a fresh interpreter in this folder, with
    `args` as sys.argv[1:] and `env` added to the environment; returns its
    stdout. A crash (a signal or a non-zero exit) fails the calling test
    with the child's output."""
    import pytest

    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
        cwd=HERE,
        env=dict(os.environ, **(env or {})),
    )
    if proc.returncode != 0:
        pytest.fail(f"child exited with {proc.returncode}\nstdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
    return proc.stdout


def outcomes_of(call, values, scope):
    """For each of `values`, the outcome of eval(call) in `scope` with
    `value` bound to it: "ok", or the exception's type and message (a child
    prints them as JSON for the test to read)."""
    outcomes = []
    for value in values:
        try:
            eval(call, scope, {"value": value})
            outcomes.append("ok")
        except Exception as e:
            outcomes.append(f"{type(e).__name__}: {e}")
    return outcomes


def during(call, handler, first, every=0.0):
    """call() with `handler` on SIGALRM, first after `first` seconds, then
    every `every` seconds; timer and handler are gone on the way out."""
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, first, every)
    try:
        return call()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_IGN)


def interrupt_latency(call, delay=0.2):
    """Runs call() under a CPU-time timer (ITIMER_PROF) that signals once the
    process has spent `delay` seconds of CPU in it; a handler of its own
    raises KeyboardInterrupt, as Ctrl-C does, at the next check of the call.
    Returns the CPU seconds the process spent from the signal to the
    KeyboardInterrupt (0 when the clocks, sampled apart, put it a little
    before), or "finished" when call() returned first (a signal after that
    is ignored).

    Both ends are read on the process's CPU clock (user and system time of
    all its threads), which a busy machine does not stretch as it stretches
    wall time: the timer fires when the clock passes `delay` (within a clock
    tick), and the clock is read again when the exception arrives. The time
    of worker threads counts too, so for a call on several threads the
    figure bounds the calling thread's own from above."""
    armed = True

    def handler(signum, frame):
        if armed:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGPROF, handler)
    start = time.process_time()
    signal.setitimer(signal.ITIMER_PROF, delay)
    try:
        call()
        result = "finished"
    except KeyboardInterrupt:
        result = max(0.0, time.process_time() - (start + delay))
    finally:
        armed = False
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
    return result
