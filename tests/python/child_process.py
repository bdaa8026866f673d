"""Test code run in a fresh interpreter, so that a crash, a hang or a memory
cap fails one test instead of the whole run; and the signal helpers that
such code uses (it runs in this folder, so it imports them from here)."""

import dis
import os
import signal
import subprocess
import sys
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Seconds after which a child, or anything else a test waits for, is taken
# for hung: a guard that keeps a hang from stalling the run, never a measure
# of speed. Far above what any of them needs with every core of the machine
# busy (the slowest children take about 10 s alone, and several times that
# beside a few busy processes per core).
HANG_GUARD = 1200


def run_child(code, *args, timeout=HANG_GUARD, env=None):
    """Runs `code` (dedented) in a fresh interpreter in this folder, with
    `args` as sys.argv[1:] and `env` added to the environment; returns its
    stdout. A crash (a signal or a non-zero exit) fails the calling test
    with the child's output, and so does a child still running after
    `timeout` seconds (subprocess.TimeoutExpired)."""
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


def during(call, handler, first, every):
    """call() with `handler` on SIGALRM, first after `first` seconds, then
    every `every` seconds, for the signals taken inside the call that ends
    `call` (its outermost: f in `lambda: f(g(x))`, a call of the module,
    whose interrupt checks run the handler). A signal the interpreter takes
    anywhere else is dropped and a later one comes: before that call starts
    (on a busy machine the time from setting the timer to the call can
    exceed `first`), after it has returned (the interpreter takes pending
    signals on its way out of the call, where the frame looks as it does
    inside: the return, as sys.monitoring reports it, tells the two apart),
    while the handler runs, and in the calls the handler makes. So the
    handler acts on the running call however slowly the machine runs, and
    a handler that ran has run inside the call; the call holds its
    arguments by its first check, but for the numeric arrays of Graph,
    which it reads in place with checks. Timer, handler and monitoring are
    gone on the way out."""
    code = call.__code__
    at_call = [i.offset for i in dis.get_instructions(call) if i.opname in ("CALL", "CALL_KW", "CALL_FUNCTION_EX")][-1]
    returned = []

    def inside(signum, frame):
        # While the call runs, the innermost Python frame is `call`'s own,
        # stopped at that call's instruction.
        if not returned and frame is not None and frame.f_code is code and frame.f_lasti == at_call:
            handler(signum, frame)

    def on_return(returning_code, offset, callable, arg0):
        if returning_code is code and offset == at_call:
            returned.append(True)

    monitoring = sys.monitoring
    tool = next(i for i in range(6) if monitoring.get_tool(i) is None)
    events = monitoring.events
    monitoring.use_tool_id(tool, "during")
    try:
        monitoring.register_callback(tool, events.CALL, lambda *args: None)  # C_RETURN and C_RAISE come with it
        monitoring.register_callback(tool, events.C_RETURN, on_return)
        monitoring.register_callback(tool, events.C_RAISE, on_return)
        monitoring.set_local_events(tool, code, events.CALL | events.C_RETURN | events.C_RAISE)
        signal.signal(signal.SIGALRM, inside)
        signal.setitimer(signal.ITIMER_REAL, first, every)
        try:
            return call()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, signal.SIG_IGN)
    finally:
        monitoring.set_local_events(tool, code, 0)
        for event in (events.CALL, events.C_RETURN, events.C_RAISE):
            monitoring.register_callback(tool, event, None)
        monitoring.free_tool_id(tool)


# The Ctrl-C of interrupt_latency: a second process that reads the CPU clock
# of the process `pid` (all its threads), waits until it reaches the value
# given on stdin, sends SIGINT and prints the clock read right after sending.
SENDER = r"""
import ctypes
import os
import signal
import sys
import time

pid = int(sys.argv[1])
clock = ctypes.c_int()
if ctypes.CDLL(None, use_errno=True).clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
    sys.exit(f"no CPU clock for process {pid}")
print("ready", flush=True)
due = float(sys.stdin.readline())
while time.clock_gettime(clock.value) < due:
    time.sleep(0.0005)
os.kill(pid, signal.SIGINT)
print(time.clock_gettime(clock.value), flush=True)
"""


def interrupt_latency(call, delay=0.2):
    """Runs call() and sends it SIGINT, as Ctrl-C does, once the process has
    spent `delay` seconds of CPU in it; a handler of its own raises
    KeyboardInterrupt at the next check of the call. Returns the CPU seconds
    the process spent from the signal to the KeyboardInterrupt (0 when the
    clock puts the exception first), or "finished" when call() returned first
    (a signal after that is ignored).

    Both ends are read on the process's CPU clock (user and system time of
    all its threads), which a busy machine does not stretch as it stretches
    wall time. The signal comes from another process (SENDER), which reads
    this process's clock right after sending it: the time from that reading
    to the exception never exceeds the true latency, however late the sender
    runs, unlike a CPU-time timer, whose expiry a process with many threads
    passes by tenths of a second. The time of worker threads counts too, so
    for a call on several threads the figure bounds the calling thread's own
    from above."""
    armed = False

    def handler(signum, frame):
        if armed:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    sender = subprocess.Popen(
        [sys.executable, "-c", SENDER, str(os.getpid())],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        if sender.stdout.readline() != "ready\n":
            raise RuntimeError(f"the SIGINT sender did not start: {sender.stderr.read()}")
        sender.stdin.write(f"{time.process_time() + delay!r}\n")
        sender.stdin.flush()
        armed = True
        try:
            call()
            armed = False
            result = "finished"
        except KeyboardInterrupt:
            end = time.process_time()
            armed = False
            result = max(0.0, end - float(sender.stdout.readline()))
    finally:
        armed = False
        sender.kill()
        sender.wait()
        sender.stdin.close()
        sender.stdout.close()
        sender.stderr.close()
        signal.signal(signal.SIGINT, previous)
    return result
