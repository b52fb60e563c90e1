"""Driver of the gunzip sources case: gzip data made by python and by gzip
(a short line, several blocks, a highly compressible text, two members, an
empty member) decompressed through /GZipInputStream over every kind of
source: a file stream, a byte array holding exactly the data, a window of a
larger array, a loopback socket whose peer closes after the last byte; each
read whole and in small pieces. Every run must end normally with what gzip
-dc and python's gzip module read. Last, a socket whose peer keeps the
connection open until it hears back: one read of exactly the text's size
must answer without waiting for more."""
import gzip
import os
import socket
import subprocess
import sys
import tempfile
import threading

FILE, ARRAY, WINDOW, SOCKET, SOCKET_OPEN = range(5)
KIND_NAMES = ["file", "array to its end", "window inside an array", "socket", "socket left open"]


def sample(size, seed):
    lines = []
    while sum(map(len, lines)) < size:
        seed = (seed * 1103515245 + 12345) % 2**32
        lines.append(b"line %d of the sample text\n" % (seed % 1000))
    return b"".join(lines)[:size]


def gzip_tool(data):
    return subprocess.run(["gzip", "-c"], input=data, capture_output=True, check=True, timeout=60).stdout


def serve(server, packed, keep_open, heard):
    """Sends the data on one connection; closes at once, or after the
    program's one byte (waiting at most 10 s for it)."""
    try:
        connection, _ = server.accept()
    except OSError:
        return
    with connection:
        connection.sendall(packed)
        if keep_open:
            connection.settimeout(10)
            try:
                heard.append(connection.recv(1))
            except OSError:
                heard.append(b"")


def run(program, folder, kind, packed, request):
    """The program's exit code, output and written bytes, and what a peer heard."""
    source = os.path.join(folder, "in.gz")
    unpacked = os.path.join(folder, "out")
    with open(source, "wb") as f:
        f.write(packed)
    heard = []
    worker = None
    where = source
    if kind in (SOCKET, SOCKET_OPEN):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(30)
        where = str(server.getsockname()[1])
        worker = threading.Thread(target=serve, args=(server, packed, kind == SOCKET_OPEN, heard))
        worker.start()
    done = subprocess.run([program, str(kind), where, unpacked, str(request)], capture_output=True, timeout=60)
    if worker:
        worker.join()
        server.close()
    with open(unpacked, "rb") as f:
        written = f.read()
    return done, written, heard


def main():
    program = sys.argv[1]
    text = sample(300000, 1)
    hello = gzip.compress(b"hello, gzip\n")
    payloads = [
        ("python's short line", hello),
        ("gzip's blocks", gzip_tool(text)),
        ("python's 270085 z", gzip.compress(b"z" * 270085)),
        ("two members", hello + gzip_tool(text[:20000])),
        ("an empty member", gzip.compress(b"")),
    ]
    failures = []
    if len(hello) != 32:
        failures.append(f"python's gzip of the line is {len(hello)} bytes, not 32")
    with tempfile.TemporaryDirectory() as folder:
        for name, packed in payloads:
            expected = subprocess.run(["gzip", "-dc"], input=packed, capture_output=True, check=True,
                                      timeout=60).stdout
            if gzip.decompress(packed) != expected:
                failures.append(f"{name}: the peers disagree")
                continue
            for kind in (FILE, ARRAY, WINDOW, SOCKET):
                for request in (64, 5, 65536):
                    done, written, _ = run(program, folder, kind, packed, request)
                    out = done.stdout.decode("utf-8", "replace")
                    if done.returncode != 0 or out != f"{len(expected)}\n" or written != expected:
                        failures.append(f"{name} over {KIND_NAMES[kind]}, reads of {request}: exit "
                                        f"{done.returncode}, output {out!r}, {len(written)} of {len(expected)} "
                                        f"bytes, equal: {written == expected}, "
                                        f"{done.stderr.decode('utf-8', 'replace')[:300]!r}")
        for name, data in (("the short line", b"hello, gzip\n"), ("270085 z", b"z" * 270085)):
            done, written, heard = run(program, folder, SOCKET_OPEN, gzip.compress(data), len(data))
            out = done.stdout.decode("utf-8", "replace")
            if done.returncode != 0 or out != f"{len(data)}\n" or written != data or heard != [data[:1]]:
                failures.append(f"{name} over a socket left open: exit {done.returncode}, output {out!r}, "
                                f"{len(written)} bytes, heard {heard!r}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("sources checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
