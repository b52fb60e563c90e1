"""Driver of the thread-control cases: breakpoints (placement, folding,
clearing), steps over, into and out of a call and out of main, the
exception stop of command 48 and resume, a debugger leaving a thread at a
breakpoint; with "pause", pausing a running
thread (spin.masm); with "thread", a breakpoint in a /Thread (threaded.masm).
Usage: stepping.py PROGRAM [pause|thread]."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdbg_client import Client, expect, run_checks  # noqa: E402
from session import Run, free_port  # noqa: E402

NO_LINE = 4294967295
RUNS = []  # every program started, killed at the end if still running


def start(program):
    """Runs the program under a fresh port and greets; the threads event read."""
    port = free_port()
    run = Run(program, f"-mdbn:{port}")
    RUNS.append(run)
    client = Client.attach(port)
    first = client.read_frame()
    if first[0] != 1:
        raise RuntimeError(f"first frame {first!r}")
    return run, client


def main_thread(seen):
    """The id of MainThread from the thread-started events among `seen`."""
    for command, tag, body in seen:
        if command == 1 and body["action"] == 1 and body["threads"][0]["name"] == "MainThread":
            return tag
    return None


def wait_stop(client, seen=None):
    """The next event 1 of a stopped thread: (action, tag, its record)."""
    while True:
        command, tag, body = client.read_frame()
        if command == 1 and body["threads"] and body["threads"][0].get("interrupt"):
            return body["action"], tag, body["threads"][0]
        if seen is not None:
            seen.append((command, tag, body))


def where(record):
    """(line, depth) of a stopped thread's record."""
    return record["stack"][0].get("line"), len(record["stack"])


def breakpoint(client, body):
    client.send(6, body=body)
    return client.wait_for(6)


def steps(program, failures):
    run, client = start(program)
    client.wait_for(24)
    expect(failures, "line 12 lands on 10", breakpoint(client, {"file": "stepping.m", "line": 12, "set": True}),
           (6, 0, {"error": 0, "file": "stepping.m", "realine": 10, "reqline": 12, "set": True}))
    folded = "x\\..\\.\\stepping.m"
    expect(failures, "folded path", breakpoint(client, {"FILE": folded, "line": 31, "set": True})[2],
           {"error": 0, "file": folded, "realine": 31, "reqline": 31, "set": True})
    expect(failures, "cleared without set", breakpoint(client, {"file": "./stepping.m", "line": 31})[2]["set"], False)
    expect(failures, "below the first line", breakpoint(client, {"file": "stepping.m", "line": 3, "set": 1})[2]
           ["realine"], 10)
    expect(failures, "unknown file", breakpoint(client, {"file": "other.m", "line": 3, "set": True})[2],
           {"error": -1, "file": "other.m", "realine": NO_LINE, "reqline": 3, "set": True})
    client.send(6, body={"line": 10, "set": True})  # no file: no reply
    client.send(15)
    expect(failures, "no reply without a file", client.read_frame()[0], 15)

    client.send(24)
    seen = []
    action, tag, record = wait_stop(client, seen)
    expect(failures, "stopped at the breakpoint", (action, tag, record.get("sender"), where(record)[0]),
           (8, main_thread(seen), True, 10))
    expect(failures, "frame of main", (record["stack"][0]["column"], record["stack"][0]["source"],
                                       record["stack"][0]["method"]), (4, "stepping.m", "main"))
    thread = tag
    depth = where(record)[1]
    # Over, over the call, into, into the call, out of it.
    for command, line, deeper in ((4, 15, 0), (4, 16, 0), (3, 17, 0), (3, 30, 1), (5, 18, 0)):
        client.send(command, tag=thread)
        # The reply and the thread's stop may come in either order.
        replies, stop = [], None
        while stop is None or not replies:
            got = client.read_frame()
            if got[0] == command:
                replies.append(got)
            elif got[0] == 1 and got[2]["threads"][0].get("interrupt"):
                stop = got
        action, tag, record = stop[2]["action"], stop[1], stop[2]["threads"][0]
        expect(failures, f"step {command} to {line}", (action, tag, where(record)),
               (0, thread, (line, depth + deeper)))
        expect(failures, f"step {command} reply", replies, [(command, 0, {"error": 0})])
    # Out of the outermost method: no stop at all, the program ends.
    client.send(5, tag=thread)
    seen = []
    client.wait_for(24, seen)
    expect(failures, "no stop after stepping out of main",
           [f for f in seen if f[0] == 1 and f[2]["threads"][0].get("interrupt")], [])
    client.send(24)
    # Shutdown detaches the thread: its end event.
    rest = []
    try:
        while True:
            rest.append(client.read_frame())
    except EOFError:
        pass
    expect(failures, "thread ended", (1, thread, 2) in [(f[0], f[1], f[2].get("action")) for f in rest], True)
    run.finish(failures, "steps", 20)
    client.close()


def left_at_a_breakpoint(program, failures):
    """A debugger that goes while a thread is stopped at a breakpoint lets
    it run on: the program ends by itself."""
    run, client = start(program)
    client.wait_for(24)
    breakpoint(client, {"file": "stepping.m", "line": 15, "set": True})
    client.send(24)
    action, tag, record = wait_stop(client)
    expect(failures, "stopped before leaving", (action, where(record)[0]), (8, 15))
    client.close()
    run.finish(failures, "left at a breakpoint", 20)


def exception_stop(program, failures):
    """48 with rt 1: a raised exception stops its thread before the handler
    search; resumed, the handler takes it."""
    run, client = start(program)
    client.wait_for(24)
    client.send(48, body={"rt": 1})
    client.send(24)
    seen = []
    action, tag, record = wait_stop(client, seen)
    # The exception's brief rendering: an object's is its type text alone.
    expect(failures, "exception stop", (action, record.get("sender"), list(record["exception"]),
                                        record["exception"]["name"], record["exception"]["msg"]),
           (4, True, ["name", "address", "msg"], "IllegalArgumentException", "negative amount"))
    messages = [f[2]["message"] for f in seen if f[0] == 26]
    expect(failures, "exception message", [m.split(" at address:0x")[0] for m in messages],
           ["Exception: IllegalArgumentException"])
    client.send(2, tag=tag)
    # The program may reach its end frame before the reply goes out.
    seen = []
    expect(failures, "resumed", client.wait_for(2, seen), (2, tag, {"error": 0}))
    if 24 not in [f[0] for f in seen]:
        client.wait_for(24)
    client.send(24)
    run.finish(failures, "exception stop", 20)
    client.close()


def pause(program, failures):
    """A running thread stops at its next instruction; a second pause sends
    its state again; unknown threads get error -1 (or nothing, for 1)."""
    run, client = start(program)
    seen = []
    client.wait_for(24, seen)
    client.send(24)  # MainThread starts next
    while main_thread(seen) is None:
        seen.append(client.read_frame())
    thread = main_thread(seen)
    # The thread may still be on its way to the loop: resumed until it
    # stops there.
    for _ in range(100):
        client.send(1, tag=thread)
        action, tag, record = wait_stop(client)
        if where(record)[0] == 5:
            break
        client.send(2, tag=thread)
        # Running again once it says so; a pause before that keeps it stopped.
        while True:
            command, tag, body = client.read_frame()
            if command == 1 and tag == thread and not body["threads"][0]["interrupt"]:
                break
    expect(failures, "paused", (action, tag, where(record)), (0, thread, (5, 2)))
    expect(failures, "sender", record.get("sender"), True)
    client.send(1, tag=thread)
    action, tag, record = wait_stop(client)
    expect(failures, "paused again", (action, tag, where(record)[0]), (0, thread, 5))
    client.send(1, tag=thread + 100000)
    client.send(2, tag=thread + 100000)
    expect(failures, "resume unknown", client.wait_for(2), (2, thread + 100000, {"error": -1}))
    client.send(4, tag=thread + 100000)
    expect(failures, "step unknown", client.wait_for(4), (4, 0, {"error": -1}))
    client.send(34)
    run.finish(failures, "pause", 1)
    client.close()


def thread(program, failures):
    """A breakpoint in a /Thread's run method stops that thread, not main;
    it steps on its own and its end is reported."""
    run, client = start(program)
    client.wait_for(24)
    expect(failures, "breakpoint in run", breakpoint(client, {"file": "threaded.m", "line": 40, "set": True})[2]
           ["realine"], 40)
    client.send(24)
    seen = []
    action, worker, record = wait_stop(client, seen)
    started = [f[1] for f in seen if f[0] == 1 and f[2]["action"] == 1]
    expect(failures, "worker stopped", (action, worker in started, worker != main_thread(seen), where(record),
                                        record["stack"][0].get("method")), (8, True, True, (40, 1), "run"))
    client.send(15)
    expect(failures, "two threads", client.wait_for(15)[2], {"error": 0, "count": 2})
    client.send(4, tag=worker)
    action, tag, record = wait_stop(client)
    expect(failures, "worker stepped", (action, tag, where(record)), (0, worker, (41, 1)))
    client.send(2, tag=worker)
    seen = []
    client.wait_for(24, seen)
    expect(failures, "worker ended", (1, worker, 2) in [(f[0], f[1], f[2].get("action")) for f in seen], True)
    client.send(24)
    run.finish(failures, "thread", 6)
    client.close()


def main():
    program = sys.argv[1]
    checks = {"pause": (pause,), "thread": (thread,)}.get(sys.argv[2] if len(sys.argv) > 2 else "",
                                                          (steps, left_at_a_breakpoint, exception_stop))
    try:
        return run_checks(checks, lambda check, failures: check(program, failures), "stepping checked")
    finally:
        for run in RUNS:  # a check that failed half-way leaves its program running
            if run.process.poll() is None:
                run.process.kill()


if __name__ == "__main__":
    sys.exit(main())
