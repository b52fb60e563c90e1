"""Drives the remote-call server of pipe.masm whose handler frames and
XOR-codes its bytes (a 16-bit big-endian length, then the bytes XOR 0x5A):
a call whose frame comes in two deliveries is completed from the kept
bytes, a frame holding two calls answers both, and the replies come back
coded the same way.

Usage: codec_driver.py PROGRAM [ARGS...]. Prints what it checked; exits
non-zero on the first mismatch.
"""
import struct
import sys
import time

from rcp_driver import connect, end_server, fail, start_server
from server_driver import ADD, CLIENT_CALL, ECHO, STOP, packet, param_int, param_long, param_string, TWICE

KEY = 0x5A


def code(data):
    return bytes(b ^ KEY for b in data)


def frame(data):
    return struct.pack(">H", len(data)) + code(data)


def receive(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            fail("connection closed")
        data += chunk
    return data


def read_frame(s):
    """The decoded packet of the next frame: (packet id, first parameter)."""
    (length,) = struct.unpack(">H", receive(s, 2))
    data = code(receive(s, length))
    packet_id, _, count, _, total, _ = struct.unpack("<QIBBHQ", data[:24])
    if total != len(data):
        fail("frame of %d bytes holds a packet of %d" % (len(data), total))
    return packet_id, data[24:] if count else None


def main():
    program = sys.argv[1]
    server, port = start_server(program, 400, "2")
    try:
        s = connect(port)
        # One frame in two deliveries: cut inside the length, then inside the packet.
        data = frame(packet(1, CLIENT_CALL | ADD, [param_int(40), param_int(2)]))
        for part in (data[:1], data[1:10], data[10:]):
            s.sendall(part)
            time.sleep(0.2)
        if read_frame(s) != (1, param_int(42)):
            fail("split frame not answered")
        print("a frame in three deliveries: answered")

        # Two calls in one frame, then two frames in one send.
        s.sendall(frame(packet(2, CLIENT_CALL | TWICE, [param_long(21)]) +
                        packet(3, CLIENT_CALL | ECHO, [param_string(b"xor")])) +
                  frame(packet(4, CLIENT_CALL | ADD, [param_int(1), param_int(1)])))
        replies = sorted(read_frame(s) for _ in range(3))
        if replies != [(2, param_long(42)), (3, param_string(b"xor")), (4, param_int(2))]:
            fail("replies %r" % replies)
        print("two calls in one frame, two frames in one send: all answered")

        s.sendall(frame(packet(5, CLIENT_CALL | STOP, [])))
        out, _ = server.communicate(timeout=20)
        if out != "" or server.returncode != 0:
            fail("server ended with %d: %r" % (server.returncode, out))
        print("server stopped")
        s.close()
    finally:
        end_server(server)
    print("ok")


if __name__ == "__main__":
    main()
