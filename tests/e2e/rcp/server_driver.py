"""Drives the remote-call server (pipe.masm) as a python3 peer speaking the
packet wire form: calls with each argument type come back as sent, a void
call is acknowledged and run, packets up to the format's 16-bit length go
both ways, a call whose reply cannot be sent loses its connection instead
of leaving its caller waiting, a reply to no call is dropped, and malformed
or misdirected packets are dropped or not run while other connections go on
being served.

Usage: server_driver.py PROGRAM [ARGS...]. Prints what it checked; exits
non-zero on the first mismatch.
"""
import socket
import struct
import sys

from rcp_driver import connect, end_server, fail, start_server

CLIENT_CALL = 0xF00000  # calls a client sends: the server's functions
ACK = 0xF0000010
RESERVED = 0xF0000020
REPLY = 0x10  # flags of a reply
ADD, TWICE, ECHO, BYTES, INTS, NOTE, STOP = range(7)
GROW = 13

BLOB, STRING, BYTE, SHORT, INT, LONG = 1, 2, 3, 4, 5, 6


def param_int(v):
    return bytes([INT]) + struct.pack("<i", v)


def param_long(v):
    return bytes([LONG]) + struct.pack("<q", v)


def param_string(text):
    return bytes([STRING]) + struct.pack("<I", len(text)) + text


def param_blob(element, payload):
    return bytes([element << 4 | BLOB]) + struct.pack("<I", len(payload)) + payload


def packet(packet_id, call_id, params, flags=0):
    body = b"".join(params)
    total = 24 + len(body)
    return struct.pack("<QIBBHQ", packet_id, call_id, len(params), flags, total, 0) + body


def read_packet(s):
    head = b""
    while len(head) < 24:
        chunk = s.recv(24 - len(head))
        if not chunk:
            return None
        head += chunk
    packet_id, call_id, count, flags, total, _ = struct.unpack("<QIBBHQ", head)
    body = b""
    while len(body) < total - 24:
        chunk = s.recv(total - 24 - len(body))
        if not chunk:
            return None
        body += chunk
    return packet_id, call_id, count, flags, body


def call(s, packet_id, function, params):
    s.sendall(packet(packet_id, CLIENT_CALL | function, params))
    reply = read_packet(s)
    if reply is None:
        fail("no reply to function %d" % function)
    if reply[0] != packet_id:
        fail("reply id %x for %x" % (reply[0], packet_id))
    return reply


def first_param(reply):
    _, _, count, _, body = reply
    return body if count else None


def closed(s):
    try:
        return s.recv(1) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


def main():
    program = sys.argv[1]
    server, port = start_server(program, 400, "0")
    try:
        s = connect(port)

        cases = [
            ("int", ADD, [param_long(1), param_int(40), param_int(2)], param_int(42)),
            ("long", TWICE, [param_long(1), param_long(1 << 40)], param_long(2 << 40)),
            ("String", ECHO, [param_long(1), param_string(b"h\xc3\xa9llo")], param_string(b"h\xc3\xa9llo")),
            ("byte[]", BYTES, [param_long(1), param_blob(BYTE, b"\x00\x01\xff")], param_blob(BYTE, b"\x00\x01\xff")),
            ("int[]", INTS, [param_long(1), param_blob(INT, struct.pack("<3i", 1, -2, 3))],
             param_blob(INT, struct.pack("<3i", 1, -2, 3))),
        ]
        # The handle goes as the first argument on the caller's side only:
        # the wire carries the function's own parameters.
        for n, (name, function, params, expected) in enumerate(cases):
            reply = call(s, 100 + n, function, params[1:])
            if first_param(reply) != expected:
                fail("%s: %r" % (name, first_param(reply)))
            print("%s as sent" % name)

        # Past one send of the socket engine (8192 bytes), up to the 16-bit total.
        text = (bytes(range(32, 127)) * 700)[:65000]
        reply = call(s, 150, ECHO, [param_string(text)])
        if first_param(reply) != param_string(text):
            fail("a 65000-byte text came back as %d bytes" % len(first_param(reply) or b""))
        print("a 65000-byte text as sent")

        # A reply that cannot go out (past the 16-bit total): the connection
        # is dropped, so its caller fails rather than waits; others go on.
        reply = call(s, 151, GROW, [param_int(60000)])
        if first_param(reply) != param_blob(BYTE, bytes(60000)):
            fail("60000 bytes answered as %d" % len(first_param(reply) or b""))
        big = connect(port)
        big.sendall(packet(152, CLIENT_CALL | GROW, [param_int(70000)]))
        if not closed(big):
            fail("a reply that could not be sent left its caller waiting")
        big.close()
        reply = call(s, 153, ADD, [param_int(20), param_int(22)])
        if first_param(reply) != param_int(42):
            fail("after an unsendable reply: %r" % (reply,))
        print("an unsendable reply: its connection dropped, others served")

        # Wrong arity or types: not run, an empty reply.
        for n, (name, params) in enumerate([("one argument too few", [param_int(1)]),
                                            ("a long for an int", [param_long(1), param_int(2)])]):
            reply = call(s, 200 + n, ADD, params)
            if first_param(reply) is not None:
                fail("%s ran" % name)
            print("%s: not run" % name)

        # A void call: acknowledged with its call id, and run.
        s.sendall(packet(300, CLIENT_CALL | NOTE, [param_int(7)]))
        ack = read_packet(s)
        if ack is None or ack[1] != ACK or first_param(ack) != param_int(CLIENT_CALL | NOTE):
            fail("void call: %r" % (ack,))
        print("void call acknowledged")

        # A void call that does not match: run nowhere, no acknowledgement.
        s.sendall(packet(301, CLIENT_CALL | NOTE, [param_string(b"x")]))
        reply = call(s, 302, ADD, [param_int(1), param_int(1)])
        if first_param(reply) != param_int(2):
            fail("mismatched void call: %r" % (reply,))
        print("mismatched void call: no acknowledgement")

        # A reply to no call of the server's: dropped, the connection served on.
        s.sendall(packet(999, CLIENT_CALL | ADD, [param_int(1)], REPLY))
        reply = call(s, 303, ADD, [param_int(2), param_int(2)])
        if first_param(reply) != param_int(4):
            fail("after an unknown reply: %r" % (reply,))
        print("unknown reply id: dropped, the connection served on")

        # Misdirected and malformed packets drop their connection only.
        for name, data in [("junk", b"\xff" * 40),
                           ("reserved id", packet(400, RESERVED, [])),
                           ("unknown function", packet(401, CLIENT_CALL | 99, [])),
                           ("a server's function id", packet(402, 0xF0000 | ADD, [param_int(1), param_int(2)]))]:
            bad = connect(port)
            bad.sendall(data)
            if not closed(bad):
                fail("%s kept the connection" % name)
            bad.close()
            reply = call(s, 500, ADD, [param_int(2), param_int(3)])
            if first_param(reply) != param_int(5):
                fail("after %s: %r" % (name, reply))
            print("%s: dropped, others served" % name)
        s.sendall(packet(600, CLIENT_CALL | STOP, []))
        out, _ = server.communicate(timeout=20)
        # The output shows once the program ends: one void call ran, the mismatched one did not.
        if out.split() != ["note", "7"]:
            fail("server printed %r" % out)
        if server.returncode != 0:
            fail("server ended with %d" % server.returncode)
        print("void call ran once; server stopped")
        s.close()
    finally:
        end_server(server)
    print("ok")


if __name__ == "__main__":
    main()
