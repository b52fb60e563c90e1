"""A packet that arrives a byte every 50 ms, against the server of pipe.masm
in stream mode: when the program set its /Unsi idle time-out to 300 ms
(through create, or through config) that is the time a packet may take,
and the connection is dropped long before the packet is whole (the bytes
keep it from being idle); when the program set none the default limit
holds, and a packet trickled for 1.5 s is served. Either way a packet sent
whole on another connection is answered as before.

Usage: read_limit_driver.py PROGRAM [ARGS...]. Prints what it checked; exits
non-zero on the first mismatch.
"""
import select
import sys
import time

from rcp_driver import connect, end_server, fail, start_server
from server_driver import CLIENT_CALL, ECHO, STOP, packet, param_string, read_packet

TEXT = bytes(range(32, 127)) * 4
CALL = packet(7, CLIENT_CALL | ECHO, [param_string(TEXT)])
STEP = 0.05


def dropped(s):
    """Whether the server closed the connection; it answers nothing before a packet is whole."""
    if not select.select([s], [], [], 0)[0]:
        return False
    try:
        if s.recv(1):
            fail("an answer to a packet not yet whole")
    except OSError:
        pass
    return True


def trickle(s, count):
    """Sends the call's first ten bytes, then `count` more one at a time;
    how many went before the server closed the connection (None: it did not)."""
    s.sendall(CALL[:10])
    for n in range(count):
        time.sleep(STEP)
        try:
            s.sendall(CALL[10 + n:11 + n])
        except OSError:
            return n
        if dropped(s):
            return n + 1
    return None


def echoed(s):
    reply = read_packet(s)
    return reply is not None and reply[0] == 7 and reply[4] == param_string(TEXT)


def run(program, variant, name):
    server, port = start_server(program, 400, variant)
    try:
        s = connect(port)
        if variant == "0":
            # 1.5 s of trickling, five times what a set limit would allow.
            if trickle(s, 30) is not None:
                fail("%s: the connection was dropped" % name)
            s.sendall(CALL[40:])
            if not echoed(s):
                fail("%s: the trickled call was not answered" % name)
            print("%s: a packet trickled for 1.5 s is served" % name)
        else:
            sent = trickle(s, 200)
            if sent is None:
                fail("%s: still open after %d bytes in %.0f s" % (name, 200, 200 * STEP))
            print("%s: dropped before the packet was whole" % name)
        s.close()
        whole = connect(port)
        whole.sendall(CALL)
        if not echoed(whole):
            fail("%s: a whole packet was not answered" % name)
        whole.sendall(packet(8, CLIENT_CALL | STOP, []))
        out, _ = server.communicate(timeout=20)
        if server.returncode != 0 or out != "":
            fail("%s: server ended with %d: %r" % (name, server.returncode, out))
        whole.close()
    finally:
        end_server(server)


def main():
    program = sys.argv[1]
    for variant, name in [("0", "no idle time-out set"), ("5", "idle time-out 300 ms by create"),
                          ("6", "idle time-out 300 ms by config")]:
        run(program, variant, name)
    print("ok")


if __name__ == "__main__":
    main()
