"""Drives the remote-call client of pipe.masm from a python3 server speaking
the packet wire form: after the handshake the client calls `slow` and waits.
A reply to no call is dropped and the right reply still answers the call;
packets a client must not receive (the reserved id, a handshake, a call of a
function it lacks) drop the connection, failing the waiting call with
"RCP FATAL:0xFF000000".

Usage: client_driver.py PROGRAM [ARGS...]. Prints what it checked; exits
non-zero on the first mismatch.
"""
import socket
import subprocess
import sys

from rcp_driver import fail
from server_driver import CLIENT_CALL, RESERVED, REPLY, packet, param_int, read_packet

HANDSHAKE = 0xF000000F
SLOW = 12


def serve_one(program, misdeed):
    """Runs the client against one connection: answers the handshake, sends
    `misdeed` (a function of the slow call's packet id) and then the slow
    call's reply. The client's output."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        port = listener.getsockname()[1]
        client = subprocess.Popen([program, "1", str(port), "3"], stdout=subprocess.PIPE, text=True)
        try:
            s, _ = listener.accept()
            s.settimeout(10)
            handshake = read_packet(s)
            if handshake is None or handshake[1] != HANDSHAKE:
                fail("no handshake: %r" % (handshake,))
            s.sendall(packet(handshake[0], HANDSHAKE, [param_int(7)], REPLY))
            call = read_packet(s)
            if call is None or call[1] != CLIENT_CALL | SLOW or call[4] != param_int(5):
                fail("no slow call: %r" % (call,))
            if (call[0] >> 32) != 7:
                fail("call id %x does not carry the token" % call[0])
            s.sendall(misdeed(call[0]))
            try:
                s.sendall(packet(call[0], CLIENT_CALL | SLOW, [param_int(6)], REPLY))
            except OSError:
                pass
            out, _ = client.communicate(timeout=20)
            s.close()
            if client.returncode != 0:
                fail("client ended with %d" % client.returncode)
            return out
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()


def main():
    program = sys.argv[1]
    answered = "established 0\nslow 6\nbye\n"
    failed = "established 0\nslow RCP FATAL:0xFF000000\nbye\n"
    cases = [
        ("unknown reply id", lambda pid: packet(pid + 1000, CLIENT_CALL | SLOW, [param_int(9)], REPLY), answered),
        ("reserved id", lambda pid: packet(pid + 1000, RESERVED, []), failed),
        ("a handshake to the client", lambda pid: packet(pid + 1000, HANDSHAKE, []), failed),
        ("a function the client lacks", lambda pid: packet(pid + 1000, 0xF0000, [param_int(1)]), failed),
    ]
    for name, misdeed, expected in cases:
        out = serve_one(program, misdeed)
        if out != expected:
            fail("%s: client printed %r" % (name, out))
        print("%s: %s" % (name, "dropped, the call answered" if expected == answered else "connection dropped"))
    print("ok")


if __name__ == "__main__":
    main()
