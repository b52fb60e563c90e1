"""What the remote-call drivers share: a free loopback port, connecting to
the server once it listens, ending the server and failing the run."""
import socket
import sys
import time


def free_port():
    """A loopback port nothing is bound to."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fail(text):
    """Reports the mismatch and ends the driver with exit code 1."""
    print("FAILED: " + text)
    sys.exit(1)


def connect(port, limit=10.0):
    """A connection to the port, tried until it succeeds or `limit` seconds pass (then OSError)."""
    end = time.time() + limit
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.settimeout(5)
            return s
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)


def wait_listening(port, limit=10.0):
    """Returns once a connection to the port succeeds (closing it again)."""
    try:
        connect(port, limit).close()
    except OSError:
        fail("server not listening")


def end_server(server):
    """Kills the server process if it is still running."""
    if server.poll() is None:
        server.kill()
        server.wait()
