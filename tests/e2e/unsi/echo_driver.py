"""Drives the /Unsi echo server (echo.masm) with python3 clients: 100
clients x 1000 messages each, answered in order.

Usage: echo_driver.py PROGRAM [ARGS...] SCENARIO; the scenario is the last
argument: echo, idle, blacklist, whitelist, open_at_exit. Prints what it
checked; exits non-zero on the first mismatch.
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import connect, free_port  # noqa: E402


def recv_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def start(program, port, mode, idle, rounds):
    return subprocess.Popen([program, str(port), str(mode), str(idle), str(rounds)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(p, limit=10):
    out, err = p.communicate(timeout=limit)
    return out, err, p.returncode


def quit_server(port):
    q = connect(port)
    q.sendall(b"q")
    return q


def echo(program, clients, messages):
    port = free_port()
    p = start(program, port, -1, 0, 1200)
    errors = []

    def client(n, s):
        for i in range(messages):
            message = b"client %d message %d;" % (n, i)
            s.sendall(message)
            if recv_exactly(s, len(message)) != message:
                errors.append("client %d message %d" % (n, i))
                return
        s.close()

    sockets = [connect(port) for _ in range(clients)]
    threads = [threading.Thread(target=client, args=(n, s)) for n, s in enumerate(sockets)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        fail("echo mismatch: " + errors[0])
    quit_server(port)
    out, err, code = finish(p)
    if code != 0 or "bye" not in out:
        fail("server ended with %s: %r %r" % (code, out, err))
    print("echoed %d clients x %d messages in order" % (clients, messages))


def idle(program):
    port = free_port()
    p = start(program, port, -1, 300, 100)
    s = connect(port)
    begun = time.time()
    if s.recv(1) != b"":
        fail("idle connection got data")
    elapsed = time.time() - begun
    if elapsed < 0.45:
        fail("closed after %.2f s, before the second question" % elapsed)
    quit_server(port)
    out, err, code = finish(p)
    if code != 0 or out.count("idle") < 2:
        fail("idle questions: %r %r %s" % (out, err, code))
    print("idle connection asked again, then closed")


def listed(program, mode):
    port = free_port()
    p = start(program, port, mode, 0, 20)
    s = connect(port)
    try:
        closed = s.recv(1) == b""
    except ConnectionResetError:
        closed = True
    if not closed:
        fail("listed connection stayed open")
    out, err, code = finish(p)
    if code != 0:
        fail("server ended with %s: %r" % (code, err))
    print("connection closed by the accept list")


def open_at_exit(program, clients):
    port = free_port()
    p = start(program, port, -1, 0, 400)
    sockets = [connect(port) for _ in range(clients)]
    for s in sockets[:10]:
        s.sendall(b"hello")
        if recv_exactly(s, 5) != b"hello":
            fail("no echo before the exit")
    begun = time.time()
    quit_server(port)
    out, err, code = finish(p)
    elapsed = time.time() - begun
    if code != 0 or elapsed > 2.0:
        fail("exit %s after %.2f s: %r" % (code, elapsed, err))
    for s in sockets:
        try:
            if s.recv(1) != b"":
                fail("a connection stayed open after the exit")
        except ConnectionResetError:
            pass
    print("main returned with %d connections open: exit 0" % clients)


def main():
    program, scenario = sys.argv[1], sys.argv[-1]
    if scenario == "echo":
        echo(program, 100, 1000)
    elif scenario == "idle":
        idle(program)
    elif scenario == "blacklist":
        listed(program, 0)
    elif scenario == "whitelist":
        listed(program, 1)
    elif scenario == "open_at_exit":
        open_at_exit(program, 200)
    else:
        fail("unknown scenario " + scenario)


main()
