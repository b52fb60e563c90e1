"""Drives udp_connect.masm: a datagram echoed with the sender's id, and a
refused connect out reported as notify(1, false, 77) without newInstance.

Usage: udp_connect_driver.py PROGRAM
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port  # noqa: E402


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


program = sys.argv[1]
udp_port = free_port(socket.SOCK_DGRAM)
closed_port = free_port(socket.SOCK_STREAM)
p = subprocess.Popen([program, str(udp_port), str(closed_port), "200"],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client.bind(("127.0.0.1", 0))
client.settimeout(0.2)
echoed = None
end = time.time() + 10
while echoed is None and time.time() < end:
    client.sendto(b"ping", ("127.0.0.1", udp_port))
    try:
        echoed, sender = client.recvfrom(100)
    except socket.timeout:
        pass
if echoed != b"ping":
    fail("no echo: %r" % (echoed,))
client.sendto(b"q", ("127.0.0.1", udp_port))
out, err = p.communicate(timeout=15)
if p.returncode != 0:
    fail("exit %s: %r" % (p.returncode, err))
port = client.getsockname()[1]
# The id: the port as stored (network order) low, the address word high.
expected = (0x0100007F << 32) | int.from_bytes(port.to_bytes(2, "big"), "little")
lines = out.splitlines()
if lines.count("started 1") != 2:
    fail("engines: %r" % out)
if "datagram from %d" % expected not in [l.strip() for l in lines]:
    fail("sender id %d missing: %r" % (expected, out))
if "notify 1 false 77" not in [l.strip() for l in lines]:
    fail("refused connect not reported: %r" % out)
if any(l.startswith("newInstance") for l in lines):
    fail("refused connect announced: %r" % out)
print("udp echo with the sender's id; refused connect reported")
