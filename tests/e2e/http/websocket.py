"""Driver of the WebSocket echo case. With python3-websockets: a ping
carrying abc comes back as a pong, a 20 KiB text and a 20 KiB binary
message and a message sent in three fragments come back whole, and a
close is answered with 1000; an exception thrown by onMessage of a servlet
built with FLAG_LOGERROR comes back as its trace text, twice on one
connection. With raw sockets: the sample handshake of the
protocol's text gets its accept value, a frame sent with the handshake is
echoed, an unmasked frame earns close 1002 and bad UTF-8 close 1007, with
no event. A message to /stop makes that servlet stop the server from the
WebSocket task: the open connection gets close 1001, the program prints one
"open" per echo connection and one "close" (the websockets client's) and
ends with 0."""
import asyncio
import os
import socket
import struct
import subprocess
import sys
import time

from http_driver import free_port, verdict, wait_for

try:
    import websockets
except ImportError:
    # The Debian package installs into the system interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
SAMPLE_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="


def client_frame(first, payload, masked=True):
    head = bytes([first])
    mask_bit = 0x80 if masked else 0
    if len(payload) <= 125:
        head += bytes([mask_bit | len(payload)])
    else:
        head += bytes([mask_bit | 126]) + struct.pack(">H", len(payload))
    if not masked:
        return head + payload
    key = b"\x11\x22\x33\x44"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def raw_handshake(port, extra=b"", key_header="Sec-WebSocket-Key"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall((f"GET /echo HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\n{key_header}: {SAMPLE_KEY}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode() + extra)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    return s, head.decode("latin-1")


async def library_checks(port, failures):
    async with websockets.connect(f"ws://127.0.0.1:{port}/echo", max_size=None) as ws:
        pong = await ws.ping(b"abc")
        await asyncio.wait_for(pong, 10)
        text = "x" * 20480
        await ws.send(text)
        if await ws.recv() != text:
            failures.append("20 KiB text not echoed whole")
        data = bytes(range(256)) * 80
        await ws.send(data)
        if await ws.recv() != data:
            failures.append("20 KiB binary not echoed whole")
        await ws.send(iter(["one ", "two ", "three"]))
        if await ws.recv() != "one two three":
            failures.append("fragmented message not echoed whole")
        await ws.close()
        if ws.close_code != 1000:
            failures.append(f"close answered with {ws.close_code}")
    # An exception in onMessage comes back as the trace text; the connection stays.
    async with websockets.connect(f"ws://127.0.0.1:{port}/boom") as ws:
        for _ in range(2):
            await ws.send("x")
            report = await asyncio.wait_for(ws.recv(), 10)
            if "boom in onMessage" not in report:
                failures.append(f"exception report {report!r}")


async def stop_checks(port, failures):
    async with websockets.connect(f"ws://127.0.0.1:{port}/stop") as ws:
        await ws.send("stop")
        try:
            await asyncio.wait_for(ws.recv(), 10)
        except websockets.ConnectionClosed:
            pass
        if ws.close_code != 1001:
            failures.append(f"stop closed the connection with {ws.close_code}")


def raw_checks(port, failures):
    s, head = raw_handshake(port, client_frame(0x81, b"early"))
    if not head.startswith("HTTP/1.1 101") or f"Sec-WebSocket-Accept: {SAMPLE_ACCEPT}" not in head:
        failures.append(f"handshake answer {head!r}")
    if read_exactly(s, 7) != b"\x81\x05early":
        failures.append("frame sent with the handshake not echoed")
    s.sendall(client_frame(0x81, b"hi", masked=False))
    if read_exactly(s, 4) != b"\x88\x02\x03\xea":
        failures.append("unmasked frame not answered with 1002")
    s.close()
    # Header names are matched in any case.
    s, head = raw_handshake(port, key_header="sec-websocket-KEY")
    if not head.startswith("HTTP/1.1 101"):
        failures.append(f"handshake with a lower-case key header answered {head!r}")
    s.sendall(client_frame(0x81, b"\xc0\xaf"))
    if read_exactly(s, 4) != b"\x88\x02\x03\xef":
        failures.append("bad UTF-8 not answered with 1007")
    s.close()


def main():
    program = sys.argv[1]
    port = free_port()
    child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    failures = []
    try:
        if not wait_for(port):
            raise RuntimeError("server did not start")
        asyncio.run(library_checks(port, failures))
        raw_checks(port, failures)
        time.sleep(0.3)
        asyncio.run(stop_checks(port, failures))
        out, err = child.communicate(timeout=30)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        child.kill()
        out, err = child.communicate()
        print(f"FAIL: {error!r}; output {out!r}; errors {err!r}")
        return 1
    lines = out.decode().split("\n")
    if lines.count("open") != 3 or lines.count("close") != 1 or "started true" not in lines:
        failures.append(f"output {out!r}")
    if child.returncode != 0:
        failures.append(f"exit code {child.returncode}, errors {err!r}")
    return verdict(failures, "websocket checked")


if __name__ == "__main__":
    sys.exit(main())
