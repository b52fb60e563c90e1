"""Driver of the long-running server case. Leaks are counted, never timed:
the program's resident memory, threads and descriptors (from /proc) after
a warm-up and again after many more requests of one shape. Servlets that
throw (with and without FLAG_LOGERROR), parsed and streamed POSTs and a
servlet that catches its own exception keep memory and threads where they
were. A body on GET, PUT, DELETE or HEAD is read and the request answered."""
import http.client
import os
import subprocess
import sys
import tempfile

from http_driver import checker, end_with_newline, free_port, pass_through

# Requests of a shape before its first count, and between its two counts.
WARM_UP = 1000
ROUNDS = 5000
# Memory growth allowed over ROUNDS requests: well below 100 bytes a request.
GROWTH_LIMIT_KB = 300
# Threads that may come and go between counts: the server keeps a few
# streamed-POST threads waiting for the next body.
THREAD_SLACK = 4


def sanitized(program):
    """Whether the program runs under a sanitizer, whose allocator keeps freed
    memory for a while: its resident size says nothing about leaks."""
    with open(program, "rb") as f:
        data = f.read()
    return b"AddressSanitizer" in data or b"ThreadSanitizer" in data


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
                check(f"{name}: memory", after["memory"] - before["memory"] < GROWTH_LIMIT_KB, (before, after))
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
        check_repeated_shapes(port, usage, check, not sanitized(program))
        check_bodies_are_answered(port, check)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        failures.append(f"exception {error!r}")
    finally:
        output, errors = end_with_newline(child, failures)
        work.cleanup()
    return pass_through(child, output, errors, failures)


if __name__ == "__main__":
    sys.exit(main())
