"""Calls that cannot be answered: a server whose handler keeps the default
onNewInstance refuses the client's connection, and a server killed while it
runs a call; either way the client's waiting call fails with
"RCP FATAL:0xFF000000" and the client goes on to its end.

Usage: failure_driver.py PROGRAM [ARGS...]. Prints what it checked; exits
non-zero on the first mismatch.
"""
import subprocess
import sys

from rcp_driver import end_server, fail, start_server

FAILED_CALL = "slow RCP FATAL:0xFF000000\nbye\n"


def default_handler(program):
    """The refused connection: the handshake and the call fail."""
    server, port = start_server(program, 20, "1")
    try:
        client = subprocess.run([program, "1", str(port), "3"], capture_output=True, text=True, timeout=30)
        expected = "established -16777216\n" + FAILED_CALL
        # The server closes the refused connection at once: when its reset
        # reaches the client before the client's engine has seen the connect
        # complete (a loaded machine), the connect itself fails and the
        # client never has a connection to call through.
        refused_first = client.stdout == "no connection\n" and client.returncode == 4
        if not refused_first and (client.stdout != expected or client.returncode != 0):
            fail("default handler: client ended with %d: %r %r" % (client.returncode, client.stdout, client.stderr))
        out, _ = server.communicate(timeout=20)
        if out != "" or server.returncode != 0:
            fail("default handler: server ended with %d: %r" % (server.returncode, out))
    finally:
        end_server(server)
    print("default handler: connection refused, the call failed")


def server_killed(program):
    """The server dies inside `slow`: the waiting caller is woken with the failure."""
    server, port = start_server(program, 400, "0")
    client = None
    try:
        client = subprocess.Popen([program, "1", str(port), "3"], stdout=subprocess.PIPE, text=True)
        # The server flushes its output once `slow` runs.
        line = server.stdout.readline()
        if line != "slow\n":
            fail("server killed: server printed %r" % line)
        end_server(server)
        out, _ = client.communicate(timeout=20)
        if out != "established 0\n" + FAILED_CALL or client.returncode != 0:
            fail("server killed: client ended with %d: %r" % (client.returncode, out))
    finally:
        end_server(server)
        if client is not None:
            end_server(client)
    print("server killed mid-call: the call failed")


def main():
    default_handler(sys.argv[1])
    server_killed(sys.argv[1])
    print("ok")


if __name__ == "__main__":
    main()
