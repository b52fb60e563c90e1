"""Driver of the descriptor-pressure case, over the long-running server
program. The program raises its soft descriptor limit to the hard one. At
a limit it cannot raise, clients that never finish their request head
(from a few addresses, below the per-address limit) and idle connections
(from many addresses) give way, the longest waiting first: a client with a
whole request is answered, a request already being served is not cut, and
the server answers again once the flood ends. Every wait is bounded: a
server that stops answering fails instead of hanging the case."""
import os
import resource
import select
import socket
import subprocess
import sys

from http_driver import checker, end_with_newline, free_port

# Bounds against hanging, not measures.
ANSWER_BOUND = 20
CONNECT_BOUND = 10
HELLO = b"GET /hello HTTP/1.1\r\nHost: local\r\nConnection: close\r\n\r\n"


def start(program, soft, hard):
    """The program serving on a free port under the descriptor limits; its port."""
    port = free_port()

    def limits():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    child = subprocess.Popen([program, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=limits)
    started = child.stdout.readline().decode().strip()
    if started != "started true":
        child.kill()
        child.communicate()
        raise RuntimeError(f"the server did not start: {started!r}")
    return child, port


def open_file_limit(pid):
    """The soft and hard 'Max open files' of the process."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                fields = line.split()
                return int(fields[3]), int(fields[4])
    return None


def connect(port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(CONNECT_BOUND)
    s.connect(("127.0.0.1", port))
    return s


def exchange(port, data=HELLO, source="127.0.0.1"):
    """Sends a whole request and reads until the server closes; what came,
    or None when nothing complete came within the bound."""
    try:
        with connect(port, source) as s:
            s.settimeout(ANSWER_BOUND)
            s.sendall(data)
            received = b""
            while chunk := s.recv(65536):
                received += chunk
            return received
    except (OSError, socket.timeout):
        return None


def answered(reply, body=b"hello"):
    return reply is not None and reply.startswith(b"HTTP/1.1 200") and reply.endswith(body)


def closed_by_server(s):
    """Whether the server has closed the socket (its end read, or reset), without waiting."""
    if not select.select([s], [], [], 0)[0]:
        return False
    try:
        return s.recv(1) == b""
    except OSError:
        return True


def close_all(sockets):
    for s in sockets:
        s.close()


def run_case(program, soft, hard, body, failures):
    """Runs `body(child, port, check)` against a server under the limits and ends it."""
    check = checker(failures)
    try:
        child, port = start(program, soft, hard)
    except (OSError, RuntimeError) as error:
        failures.append(f"limits {soft}/{hard}: {error!r}")
        return
    try:
        body(child, port, check)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        failures.append(f"limits {soft}/{hard}: exception {error!r}")
    output, errors = end_with_newline(child, failures)
    check(f"limits {soft}/{hard}: the program ends", child.returncode == 0 and b"long running checked" in output,
          (child.returncode, output[-200:], errors[-400:]))


def check_raised_limit(child, port, check):
    soft, hard = open_file_limit(child.pid)
    check("the soft descriptor limit is raised to the hard one", soft == hard, (soft, hard))
    check("served with the raised limit", answered(exchange(port)))


def websocket(port):
    """A socket upgraded at /echo, opened before the others."""
    s = connect(port, "127.0.0.1")
    s.settimeout(ANSWER_BOUND)
    s.sendall(b"GET /echo HTTP/1.1\r\nHost: local\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise RuntimeError("no upgrade")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise RuntimeError(f"no upgrade: {head!r}")
    return s


def echoes(s, text=b"still here"):
    """Whether the upgraded socket echoes a masked text frame."""
    key = b"\x11\x22\x33\x44"
    try:
        s.sendall(bytes([0x81, 0x80 | len(text)]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(text)))
        answer = b""
        while len(answer) < 2 + len(text):
            chunk = s.recv(2 + len(text) - len(answer))
            if not chunk:
                break
            answer += chunk
        return answer == bytes([0x81, len(text)]) + text
    except OSError:
        return False


def check_slow_heads(child, port, check):
    """More unfinished heads than the descriptors allow, from three addresses:
    the oldest are closed, the newest waits on; an upgraded connection, a
    request in service and a whole new request are served."""
    upgraded = websocket(port)
    in_service = connect(port, "127.0.0.1")
    slow = []
    try:
        in_service.sendall(b"GET /slow HTTP/1.1\r\nHost: local\r\nConnection: close\r\n\r\n")
        for i in range(150):
            s = connect(port, f"127.0.3.{1 + i % 3}")
            s.sendall(b"GET /hello HTTP/1.1\r\nHo")
            slow.append(s)
        reply = exchange(port)
        check("a whole request among unfinished heads", answered(reply), reply)
        check("the oldest unfinished head is closed", closed_by_server(slow[0]))
        check("the newest unfinished head waits on", not closed_by_server(slow[-1]))
        in_service.settimeout(ANSWER_BOUND)
        reply = b""
        while chunk := in_service.recv(65536):
            reply += chunk
        check("the request in service is answered", answered(reply, b"slow"), reply)
        check("the upgraded connection echoes", echoes(upgraded))
    finally:
        upgraded.close()
        in_service.close()
        close_all(slow)
    check("served after the slow clients", answered(exchange(port)))


def check_idle_flood(child, port, check):
    """300 idle connections from as many addresses under 64 descriptors: the
    server answers during the flood and after it."""
    idle = []
    try:
        for i in range(300):
            idle.append(connect(port, f"127.0.{4 + i // 200}.{1 + i % 200}"))
        reply = exchange(port)
        check("answered among idle connections", answered(reply), reply)
    finally:
        close_all(idle)
    check("answered after the idle connections", answered(exchange(port)))


def main():
    program = sys.argv[1]
    failures = []
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard == resource.RLIM_INFINITY or hard > 4096:
        hard = 4096
    if hard > 256:
        run_case(program, 256, hard, check_raised_limit, failures)
    run_case(program, 128, 128, check_slow_heads, failures)
    run_case(program, 64, 64, check_idle_flood, failures)
    for failure in failures:
        print("FAILED", failure)
    if failures:
        return 1
    print("descriptor pressure checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
