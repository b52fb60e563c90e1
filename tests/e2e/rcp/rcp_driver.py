"""What the remote-call drivers share: starting the server of pipe.masm on a
free loopback port, connecting to it, ending it and failing the run."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import connect, free_port  # noqa: E402,F401  (the drivers take them from here)


def fail(text):
    """Reports the mismatch and ends the driver with exit code 1."""
    print("FAILED: " + text)
    sys.exit(1)


def start_server(program, rounds, variant):
    """The server of pipe.masm listening on a free port, once it has written
    "ready", and the port. A port picked free can be taken by another process
    before the server binds it: the server then ends and another port is tried."""
    for _ in range(5):
        port = free_port()
        server = subprocess.Popen([program, "0", str(port), str(rounds), variant], stdout=subprocess.PIPE,
                                  text=True)
        if server.stdout.readline() == "ready\n":
            return server, port
        end_server(server)
    fail("server not listening")


def end_server(server):
    """Kills the server process if it is still running."""
    if server.poll() is None:
        server.kill()
        server.wait()
