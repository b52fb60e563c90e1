"""Driver of the long-running server case. Leaks are counted, never timed:
the program's resident memory, threads and descriptors (from /proc) after
a warm-up and again after many more requests of one shape. Servlets that
throw (with and without FLAG_LOGERROR), parsed and streamed POSTs and a
servlet that catches its own exception keep memory and threads where they
were. A body on GET, PUT, DELETE or HEAD is read and the request answered.
Two disagreeing Content-Length headers are refused with 400. By default
one address holds at most 128 connections; a program that sets its own
limits is served by them, and with its 1-second read limit a silent head
and uploads cut off (half-closed or silent) are closed, their upload files
removed and the descriptors back, while a servlet working longer than the
limit still answers. A WebSocket client that never reads its echoes
delays no other client's and is closed past the server's bound."""
import http.client
import os
import select
import subprocess
import socket
import struct
import sys
import tempfile
import time

from http_driver import checker, end_with_newline, free_port, pass_through

# Requests of a shape before its first count, and between its two counts.
WARM_UP = 1000
ROUNDS = 5000
# Memory growth allowed over ROUNDS requests: well below 100 bytes a request.
GROWTH_LIMIT_KB = 300
# Connections one address may hold, and the seconds a silent connection
# lives, with the server's defaults.
ADDRESS_LIMIT = 128
DEFAULT_LIMIT = 30
# Threads that may come and go between counts: the server keeps a few
# streamed-POST threads waiting for the next body.
THREAD_SLACK = 4
# Resident memory one such thread may add while it lives (its stack's
# touched pages, its allocator arena): a loaded machine leaves more of them
# alive at the second count.
THREAD_MEMORY_KB = 128


def sanitized(program):
    """Whether the program runs under a sanitizer, whose allocator keeps freed
    memory for a while: its resident size says nothing about leaks."""
    with open(program, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


class Usage:
    """Resident memory (KiB), threads and descriptors of a running process."""

    def __init__(self, pid):
        self.pid = pid

    def now(self):
        fields = dict(line.split(":", 1) for line in open(f"/proc/{self.pid}/status").read().splitlines())
        return {
            "memory": int(fields["VmRSS"].split()[0]),
            "threads": int(fields["Threads"]),
            "descriptors": len(os.listdir(f"/proc/{self.pid}/fd")),
        }


class Client:
    """One kept-alive connection, made again when the server closes it."""

    def __init__(self, port):
        self.port = port
        self.connection = None

    def ask(self, method, path, body=None, headers=None):
        if self.connection is None:
            self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        self.connection.request(method, path, body=body, headers=headers or {})
        answer = self.connection.getresponse()
        data = answer.read()
        if answer.getheader("Connection", "").lower() == "close":
            self.connection.close()
            self.connection = None
        return answer.status, data

    def close(self):
        if self.connection:
            self.connection.close()


# The shapes whose repetition must leave nothing behind: (name, method,
# path, body, headers, expected status, expected body).
SHAPES = [
    ("hello", "GET", "/hello", None, None, 200, b"hello"),
    ("servlet that throws", "GET", "/boom", None, None, 200, b""),
    ("servlet that throws, log flag", "GET", "/boomlog", None, None, 500, None),
    ("servlet that catches", "GET", "/catch", None, None, 200, b"caught"),
    ("parsed form", "POST", "/form", "a=1", {"Content-Type": "application/x-www-form-urlencoded"}, 200, b"1"),
    ("form servlet, body of no form", "POST", "/form", "a=1", {"Content-Type": "text/plain"}, 200, b"null"),
    ("streamed POST", "POST", "/stream", "x" * 2500, {"Content-Type": "application/octet-stream"}, 200, b"2500"),
]


def check_repeated_shapes(port, usage, check, measure_memory):
    client = Client(port)
    try:
        for name, method, path, body, headers, status, expected in SHAPES:
            def run(times):
                for _ in range(times):
                    got = client.ask(method, path, body, headers)
                    if got[0] != status or (expected is not None and got[1] != expected):
                        return got
                return None
            wrong = run(WARM_UP)
            before = usage.now()
            wrong = wrong or run(ROUNDS)
            after = usage.now()
            check(f"{name}: answer", wrong is None, wrong)
            if measure_memory:
                allowed = GROWTH_LIMIT_KB + max(0, after["threads"] - before["threads"]) * THREAD_MEMORY_KB
                check(f"{name}: memory", after["memory"] - before["memory"] < allowed, (before, after))
            check(f"{name}: threads", after["threads"] <= before["threads"] + THREAD_SLACK, (before, after))
            check(f"{name}: descriptors", after["descriptors"] <= before["descriptors"], (before, after))
    finally:
        client.close()


def check_bodies_are_answered(port, check):
    """A body on a request whose method does not use it is read and dropped;
    the answer comes, and the connection serves the next request."""
    cases = [
        ("GET", "/hello", 200, b"hello"),
        ("PUT", "/hello", 200, b""),
        ("DELETE", "/hello", 200, b""),
        ("HEAD", "/hello", 200, b""),
        ("GET", "/nothing", 404, None),
        ("PUT", "/nothing", 404, None),
    ]
    for method, path, status, expected in cases:
        client = Client(port)
        try:
            got = client.ask(method, path, "x" * 3000, {"Content-Type": "text/plain"})
            check(f"{method} {path} with a body", got[0] == status and expected in (None, got[1]), got)
            got = client.ask("GET", "/hello")
            check(f"after {method} {path} with a body", got == (200, b"hello"), got)
        except (OSError, http.client.HTTPException) as error:
            check(f"{method} {path} with a body", False, repr(error))
        finally:
            client.close()


def raw_exchange(data, port, source="127.0.0.1", half_close=False, wait=10):
    """Sends the bytes from the source address and reads until the server
    closes; what came, or None when the server kept the connection open
    past `wait` seconds (a bound against hanging, not a measure)."""
    with socket.socket() as s:
        s.bind((source, 0))
        s.settimeout(wait)
        s.connect(("127.0.0.1", port))
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        received = b""
        try:
            while chunk := s.recv(65536):
                received += chunk
        except socket.timeout:
            return None
        except ConnectionResetError:
            pass
        return received


def wait_until(condition, bound=15):
    """Whether the condition comes true within the bound (a guard against
    hanging: the server acts on its own time limit)."""
    end = time.monotonic() + bound
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


def check_conflicting_lengths(port, check):
    """Two Content-Length headers that disagree are refused, whatever the case
    of their names; equal ones are one length."""
    cases = [
        ("Content-Length", "3", "Content-Length", "4", b"HTTP/1.1 400"),
        ("Content-Length", "3", "Content-Length", "3", b"HTTP/1.1 200"),
        ("content-length", "3", "CONTENT-LENGTH", "4", b"HTTP/1.1 400"),
    ]
    for first_name, first, second_name, second, status in cases:
        answer = raw_exchange(b"POST /form HTTP/1.1\r\nHost: local\r\nConnection: close\r\n"
                              b"Content-Type: application/x-www-form-urlencoded\r\n" +
                              f"{first_name}: {first}\r\n{second_name}: {second}\r\n\r\na=1x".encode(), port)
        check(f"{first_name} {first} and {second_name} {second}", answer is not None and answer.startswith(status),
              answer)


def check_default_address_limit(port, check):
    """By default one address holds at most ADDRESS_LIMIT connections: the
    next is closed unanswered while another address is served."""
    held = [Client(port) for _ in range(ADDRESS_LIMIT)]
    try:
        answered = sum(1 for client in held if client.ask("GET", "/hello") == (200, b"hello"))
        check("connections of one address", answered == ADDRESS_LIMIT, answered)
        answer = raw_exchange(b"GET /hello HTTP/1.1\r\nHost: local\r\n\r\n", port)
        check("one connection too many", answer == b"", answer)
        answer = raw_exchange(b"GET /hello HTTP/1.1\r\nHost: local\r\nConnection: close\r\n\r\n", port,
                              source="127.0.0.2")
        check("another address", answer is not None and answer.startswith(b"HTTP/1.1 200"), answer)
    finally:
        for client in held:
            client.close()
    # The server sees the closes on its own time: the address is served again.
    check("address served again", wait_until(lambda: raw_exchange(
        b"GET /hello HTTP/1.1\r\nHost: local\r\nConnection: close\r\n\r\n", port).startswith(b"HTTP/1.1 200")))


def multipart_start(files):
    """The head of a multipart POST to /upload announcing far more body than
    comes, and the first part of each file."""
    body = b""
    for name in files:
        body += (b"--zz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name.encode() +
                 b"\"\r\n\r\n" + b"u" * 3000 + b"\r\n")
    return (b"POST /upload HTTP/1.1\r\nHost: local\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
            b"Content-Length: 1000000\r\n\r\n" + body)


def check_settings_and_time_limit(program, work, check):
    """A program that sets no address limit and a 1-second read limit: more
    connections of one address than the default are served; a silent request
    head and cut-off or silent uploads are closed and their files removed; a
    servlet working longer than the limit still answers. A WebSocket client that never reads its echoes
delays no other client's and is closed past the server's bound."""
    port = free_port()
    child = subprocess.Popen([program, str(port), "0", "1"], cwd=work, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    failures = []
    try:
        started = child.stdout.readline().decode().strip()
        if started != "started true":
            raise RuntimeError(f"the server with settings did not start: {started!r}")
        usage = Usage(child.pid)
        start = usage.now()
        held = [Client(port) for _ in range(ADDRESS_LIMIT + 2)]
        answered = sum(1 for client in held if client.ask("GET", "/hello") == (200, b"hello"))
        check("no address limit", answered == ADDRESS_LIMIT + 2, answered)
        for client in held:
            client.close()

        answer = raw_exchange(b"GET /slow HTTP/1.1\r\nHost: local\r\nConnection: close\r\n\r\n", port)
        check("a servlet at work is not timed", answer is not None and answer.endswith(b"slow"), answer)
        answer = raw_exchange(b"GET /hello HTTP/1.1\r\nHost: local\r\n", port)
        check("a silent request head is closed", answer == b"", answer)

        temp = os.path.join(work, "temp")
        for half_close in (True, True, False):
            answer = raw_exchange(multipart_start(["a.txt", "b.txt"]), port, half_close=half_close)
            check(f"cut-off upload closed (half-close {half_close})", answer is not None, answer)
        check("upload files removed", wait_until(lambda: os.listdir(temp) == []), os.listdir(temp))
        check("descriptors back", wait_until(lambda: usage.now()["descriptors"] <= start["descriptors"]),
              (start, usage.now()))
    except Exception as error:  # noqa: BLE001 - any failure is reported
        failures.append(f"exception {error!r}")
    finally:
        output, errors = end_with_newline(child, failures)
    for failure in failures:
        check("server with settings", False, failure)
    check("server with settings ends", child.returncode == 0 and b"long running checked" in output, (output, errors))


def client_frame(payload, opcode=0x1):
    """A masked, unfragmented client frame."""
    key = b"\x11\x22\x33\x44"
    size = len(payload)
    if size <= 125:
        head = bytes([0x80 | opcode, 0x80 | size])
    elif size <= 0xFFFF:
        head = bytes([0x80 | opcode, 0x80 | 126]) + struct.pack(">H", size)
    else:
        head = bytes([0x80 | opcode, 0x80 | 127]) + struct.pack(">Q", size)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def websocket(port):
    """A socket upgraded at /echo."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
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


def check_websocket_reader_that_never_reads(port, check):
    """A client that sends but never reads its echoes delays no other
    client's, and is closed once its unread echoes pass the server's bound."""
    silent = websocket(port)
    other = websocket(port)
    try:
        frame = client_frame(b"s" * 60000)
        silent.setblocking(False)
        sent = 0
        while sent < 16 << 20:
            if not select.select([], [silent], [], 1)[1]:
                break  # the server stopped reading this client
            try:
                sent += silent.send(frame[sent % len(frame):])
            except BlockingIOError:
                continue
            except OSError:
                break  # the server closed it
        # Half the hub's former wait on a stuck peer: an echo held up behind
        # the silent client does not come in time.
        other.settimeout(5)
        for i in range(20):
            text = f"ping{i}".encode()
            other.sendall(client_frame(text))
            answer = b""
            while len(answer) < 2 + len(text):
                chunk = other.recv(2 + len(text) - len(answer))
                if not chunk:
                    break
                answer += chunk
            if answer != bytes([0x81, len(text)]) + text:
                check("another client's echo", False, (i, answer))
                break
        silent.setblocking(True)
        silent.settimeout(10)
        ended = False
        try:
            while silent.recv(1 << 20):
                pass
            ended = True
        except ConnectionResetError:
            ended = True
        except socket.timeout:
            pass
        check("a client that never reads is closed", ended)
    except (OSError, RuntimeError) as error:
        check("WebSocket reader that never reads", False, repr(error))
    finally:
        silent.close()
        other.close()


def main():
    program = sys.argv[1]
    failures = []
    check = checker(failures)
    port = free_port()
    work = tempfile.TemporaryDirectory()
    child = subprocess.Popen([program, str(port)], cwd=work.name, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        started = child.stdout.readline().decode().strip()
        if started != "started true":
            raise RuntimeError(f"the server did not start: {started!r}")
        usage = Usage(child.pid)
        check_default_address_limit(port, check)
        start = usage.now()
        # Uploads cut off (half-closed, then closed) and one left silent: the
        # default time limit ends them while the other checks run.
        cut_off = []
        for half_close in (True, True, False):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(multipart_start(["a.txt", "b.txt"]))
            if half_close:
                s.shutdown(socket.SHUT_WR)
                s.close()
            else:
                cut_off.append(s)
        check_conflicting_lengths(port, check)
        check_repeated_shapes(port, usage, check, not sanitized(program))
        check_bodies_are_answered(port, check)
        check_websocket_reader_that_never_reads(port, check)
        with tempfile.TemporaryDirectory() as other:
            check_settings_and_time_limit(program, other, check)
        temp = os.path.join(work.name, "temp")
        check("default limit: upload files removed", wait_until(lambda: os.listdir(temp) == [], DEFAULT_LIMIT + 15),
              os.listdir(temp))
        check("default limit: descriptors back",
              wait_until(lambda: usage.now()["descriptors"] <= start["descriptors"], 5), (start, usage.now()))
        for s in cut_off:
            s.close()
    except Exception as error:  # noqa: BLE001 - any failure is reported
        failures.append(f"exception {error!r}")
    finally:
        output, errors = end_with_newline(child, failures)
        work.cleanup()
    return pass_through(child, output, errors, failures)


if __name__ == "__main__":
    sys.exit(main())
