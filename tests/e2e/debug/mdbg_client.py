"""A small debugger for the agent's tests: connects over TCP, greets,
reads frames and sends commands (python3 only: socket, struct, json)."""
import json
import os
import socket
import struct
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import loopback  # noqa: E402

GREETING = b"MDEBUGGEE_V1 HELO\n"
ANSWER = b"MDEBUG_CLIENT_V1 RECV\n"
ALL_ONES = 0xFFFFFFFFFFFFFFFF


def frame(command, tag=0, body=b""):
    """The bytes of one frame; a dict body is sent as compact JSON."""
    if isinstance(body, dict):
        body = json.dumps(body, separators=(",", ":")).encode()
    return struct.pack("<BBHQI", 0xFF, 0xFE, command, tag, len(body)) + body


def connect(port, timeout=20.0):
    """A socket connected to the agent's port, retried while it starts."""
    return loopback.connect(port, limit=timeout, timeout=timeout)


class Client:
    """A session over one socket, or over two named-pipe sockets: the
    agent's read pipe (`out`, where the client writes) and its write pipe."""

    def __init__(self, peer, out=None):
        self.peer = peer
        self.out = out or peer
        self.pending = b""

    @classmethod
    def greet(cls, peer, out=None):
        client = cls(peer, out)
        client.out.sendall(GREETING)
        got = client.read_exact(len(ANSWER))
        if got != ANSWER:
            raise RuntimeError(f"greeting answered with {got!r}")
        return client

    @classmethod
    def attach(cls, port):
        """Connects and greets; fails unless the agent answers."""
        return cls.greet(connect(port))

    def read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.peer.recv(65536)
            if not chunk:
                raise EOFError("agent closed the connection")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def read_frame(self):
        """(command, tag, body) with the body parsed, None when empty."""
        head = self.read_exact(16)
        mark, mark2, command, tag, length = struct.unpack("<BBHQI", head)
        if (mark, mark2) != (0xFF, 0xFE):
            raise RuntimeError(f"not a frame: {head!r}")
        body = self.read_exact(length)
        return command, tag, json.loads(body) if body else None

    def wait_for(self, command, seen=None):
        """Reads frames up to the first with `command`; the others go to `seen`."""
        while True:
            got = self.read_frame()
            if got[0] == command:
                return got
            if seen is not None:
                seen.append(got)

    def send(self, command, tag=0, body=b""):
        self.out.sendall(frame(command, tag, body))

    def close(self):
        self.peer.close()
        if self.out is not self.peer:
            self.out.close()


def pipe_server(folder, name):
    """A listening socket for a named pipe of the runtime's pipe folder."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(folder, name))
    server.listen(1)
    server.settimeout(20)
    return server


def attach_pipes(folder, number):
    """Makes the pipes of `number`, accepts the agent on both and greets."""
    read_server = pipe_server(folder, f"MDEBUG_READ_{number}")
    write_server = pipe_server(folder, f"MDEBUG_WRITE_{number}")
    agent_reads, _ = read_server.accept()
    agent_writes, _ = write_server.accept()
    read_server.close()
    write_server.close()
    for conn in (agent_reads, agent_writes):
        conn.settimeout(20)
    return Client.greet(agent_writes, agent_reads)


def expect(failures, what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run_checks(checks, run, passed):
    """Runs run(check) for each check, a hung or broken one failing the case;
    prints the failures, or `passed` when there are none. The exit code."""
    failures = []
    for check in checks:
        try:
            run(check, failures)
        except Exception as error:
            lines = [f.lineno for f in traceback.extract_tb(error.__traceback__)]
            failures.append(f"{check.__name__}: {error!r} at lines {lines}")
    if failures:
        print("\n".join(failures))
        return 1
    print(passed)
    return 0
