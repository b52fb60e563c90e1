"""Driver of the named-pipe case: two programs exchange bytes; a python3
AF_UNIX peer talks to a server program; a read blocked on a pipe that
another thread closes ends with -1, and a pipe left open is closed
when the program ends. Pipes live in a private
XDG_RUNTIME_DIR of the driver's."""
import os
import socket
import subprocess
import sys
import tempfile
import time

SERVER = ["server 1", "second 0", "bad 0", "bad 0", "bad 0", "open true",
          "byte 70", "byte 69", "byte 6E", "byte 67", "sent 4", "end -1"]
CLIENT = ["client 1", "open true", "sent 4", "read -1"]
BLOCKED = ["leftover 2", "open true", "blocked -1", "closed -1"]


def lines(run, failures, what):
    try:
        out, err = run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        out, err = run.communicate()
        failures.append(f"{what}: timed out")
    if run.returncode != 0:
        failures.append(f"{what}: exit code {run.returncode}, stderr {err.decode()!r}")
    return out.decode("utf-8", "replace").splitlines()


def connect(path):
    for _ in range(200):
        if os.path.exists(path):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(path)
            return peer
        time.sleep(0.05)
    raise RuntimeError(f"no socket at {path}")


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, XDG_RUNTIME_DIR=root)
        folder = os.path.join(root, "mrvm-pipes")
        start = lambda *args: subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE)

        # Two programs: the client may start first; it waits for the server.
        client = start("two")
        time.sleep(0.2)
        server = start("two", "s")
        got = lines(server, failures, "server")
        if got != SERVER:
            failures.append(f"server said {got}")
        got = lines(client, failures, "client")
        if got != CLIENT:
            failures.append(f"client said {got}")
        if os.path.exists(os.path.join(folder, "two")):
            failures.append("the server's socket stayed")
        if os.stat(folder).st_mode & 0o777 != 0o700:
            failures.append("the pipe folder is not private")

        # A python3 peer.
        server = start("py", "s")
        peer = connect(os.path.join(folder, "py"))
        peer.sendall(b"ping")
        answer = b""
        while len(answer) < 4:
            chunk = peer.recv(4 - len(answer))
            if not chunk:
                break
            answer += chunk
        peer.close()
        if answer != b"pong":
            failures.append(f"the peer heard {answer!r}")
        got = lines(server, failures, "server with a python peer")
        if got != SERVER:
            failures.append(f"server with a python peer said {got}")

        # A read blocked until another thread closes the pipe.
        server = start("blocked", "s", "b")
        peer = connect(os.path.join(folder, "blocked"))
        got = lines(server, failures, "blocked")
        peer.close()
        if got != BLOCKED:
            failures.append(f"blocked read said {got}")
        if os.path.exists(os.path.join(folder, "leftover")):
            failures.append("a pipe left open at the end kept its socket")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("pipes checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
