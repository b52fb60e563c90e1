"""Loopback ports for the drivers: a free port, and connecting to a server
that may still be starting.

Ports come from below the range the system draws port 0 and outgoing
connections from, and each is reserved for this machine's test runs for a
while, so that neither another driver running beside this one nor a unit
test binding port 0 takes it between the pick and the server's bind."""
import os
import random
import socket
import tempfile
import time

RESERVATIONS = os.path.join(tempfile.gettempdir(), "mrvm-test-ports-%d" % os.getuid())
RESERVED_SECONDS = 600


def ephemeral_start():
    """The lowest port the system hands out on its own."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def reserve(port):
    """Whether `port` was free of recent reservations and is now ours."""
    mark = os.path.join(RESERVATIONS, str(port))
    try:
        os.close(os.open(mark, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        return True
    except FileExistsError:
        try:
            if time.time() - os.stat(mark).st_mtime < RESERVED_SECONDS:
                return False
            os.utime(mark)  # a stale reservation: taken over
            return True
        except OSError:
            return False
    except OSError:
        return False


def bindable(port, kind):
    """Whether nothing holds `port` for sockets of this kind on the loopback address."""
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def make_reservations():
    """Whether the folder of reservations exists (made when missing)."""
    try:
        os.makedirs(RESERVATIONS, exist_ok=True)
        return True
    except OSError:
        return False


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port nothing is bound to, of the given socket kind."""
    end = ephemeral_start()
    start = max(1024, end - 12000)
    if end - start >= 1000 and make_reservations():
        for _ in range(100):
            port = random.randrange(start, end)
            if reserve(port) and bindable(port, kind):
                return port
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, limit=10.0, timeout=5.0):
    """A socket connected to the server on `port`, tried until it succeeds or
    `limit` seconds pass (then OSError); its operations time out after `timeout`."""
    end = time.time() + limit
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
            s.settimeout(timeout)
            return s
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)


def wait_listening(port, limit=5.0):
    """Whether a server accepts a connection on `port` within `limit` seconds."""
    try:
        connect(port, limit, timeout=1.0).close()
        return True
    except OSError:
        return False
