"""Driver of the request-framing case, over the long-running server
program: requests whose body has no end a reader can trust (chunked and
counted, a last coding other than chunked, chunked twice) are refused with
400 at once, a chunked body under a coding the server does not decode with
501, and each connection is closed after the answer; plain chunked bodies
are served as before (python3 sockets)."""
import socket
import subprocess
import sys

from http_driver import checker, end_with_newline, free_port, pass_through

# A bound against hanging: a server still holding the connection after it fails the case.
READ_BOUND = 10

HEAD = b"POST /stream HTTP/1.1\r\nHost: local\r\nContent-Type: application/octet-stream\r\n"

# (what, request, expected start of the answer)
CASES = [
    ("chunked and counted", HEAD + b"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     b"HTTP/1.1 400 "),
    ("counted and chunked, GET", b"GET /hello HTTP/1.1\r\nHost: local\r\nContent-Length: 3\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", b"HTTP/1.1 400 "),
    ("gzip, chunked", HEAD + b"Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", b"HTTP/1.1 501 "),
    ("gzip and chunked headers", HEAD + b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"3\r\nabc\r\n0\r\n\r\n", b"HTTP/1.1 501 "),
    ("gzip, chunked to a file", b"GET /nothing HTTP/1.1\r\nHost: local\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
     b"3\r\nabc\r\n0\r\n\r\n", b"HTTP/1.1 501 "),
    ("gzip last", HEAD + b"Transfer-Encoding: chunked, gzip\r\n\r\nabc", b"HTTP/1.1 400 "),
    ("gzip alone", HEAD + b"Transfer-Encoding: gzip\r\n\r\nabc", b"HTTP/1.1 400 "),
    ("chunked twice", HEAD + b"Transfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", b"HTTP/1.1 400 "),
    ("chunk size over 64 bits", HEAD + b"Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc",
     b"HTTP/1.1 413 "),
]

# Well-formed chunked requests keep their answers: (what, request, answer body).
SERVED = [
    ("chunked", HEAD + b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n", b"3"),
    ("Chunked", HEAD + b"Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
     b"5"),
]


def exchange(port, data):
    """What the server sent before closing, or None when it kept the
    connection past the bound."""
    with socket.create_connection(("127.0.0.1", port), timeout=READ_BOUND) as s:
        s.sendall(data)
        received = b""
        try:
            while chunk := s.recv(65536):
                received += chunk
        except socket.timeout:
            return None
        except ConnectionResetError:
            pass
        return received


def main():
    program = sys.argv[1]
    failures = []
    check = checker(failures)
    port = free_port()
    child = subprocess.Popen([program, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        started = child.stdout.readline().decode().strip()
        if started != "started true":
            raise RuntimeError(f"the server did not start: {started!r}")
        for what, request, status in CASES:
            answer = exchange(port, request)
            check(f"{what}: answered and closed", answer is not None and answer.startswith(status), answer)
        for what, request, body in SERVED:
            answer = exchange(port, request)
            check(f"{what}: served", answer is not None and answer.startswith(b"HTTP/1.1 200 ")
                  and answer.endswith(b"\r\n\r\n" + body), answer)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        failures.append(f"exception {error!r}")
    finally:
        output, errors = end_with_newline(child, failures)
    return pass_through(child, output, errors, failures)


if __name__ == "__main__":
    sys.exit(main())
