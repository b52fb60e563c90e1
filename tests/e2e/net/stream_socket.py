"""Driver of the /StreamSocket case: serves one connection on a loopback
port. It reads the program's int and answers 7; then sends nothing and
times how long the program waits before its one-byte note (its 500 ms
receive time-out); then closes. A second port is left closed: the program
connects to it with a 20000 ms time-out, which must fail at once: a run that
waited that long is told apart from one slowed by a loaded machine."""
import socket
import subprocess
import sys
import threading
import time

from net_driver import check_run, closed_port, verdict

EXPECTED = ["connected true", "int 7", "timeout status 0", "timed out", "after close read 0", "available -1",
            "closed port false"]


def serve(server, failures):
    connection, _ = server.accept()
    with connection:
        data = b""
        while len(data) < 4:
            data += connection.recv(4 - len(data))
        if data != b"\x01\x02\x03\x04":
            failures.append(f"int bytes {data!r}")
        connection.sendall((7).to_bytes(4, "big"))
        sent = time.monotonic()
        note = connection.recv(1)
        waited = time.monotonic() - sent
        if note != b"\x00" or not 0.4 <= waited <= 1.5:
            failures.append(f"note {note!r} after {waited:.3f} s")


def main():
    program = sys.argv[1]
    failures = []
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    closed = closed_port()
    worker = threading.Thread(target=serve, args=(server, failures))
    worker.start()
    started = time.monotonic()
    done = subprocess.run([program, str(server.getsockname()[1]), str(closed)], capture_output=True, timeout=60)
    took = time.monotonic() - started
    worker.join()
    check_run(done, EXPECTED, failures)
    if took > 15:
        failures.append(f"the run took {took:.3f} s: the refused connect waited")
    return verdict(failures, "stream socket checked")


if __name__ == "__main__":
    sys.exit(main())
