"""WebSocket upgrade peer of the server tests: prints "ready", then connects
to the loopback port given as its first argument the moment it opens
(retrying for 20 s), sends an upgrade request for /ws and prints the status
line of the answer ("no connection" when the port never opened). With a
second argument it then sends that text as a message and reads until the
server closes the connection."""
import socket
import sys
import time

port = int(sys.argv[1])
print("ready", flush=True)
deadline = time.monotonic() + 20
while True:
    try:
        peer = socket.create_connection(("127.0.0.1", port), timeout=10)
        break
    except OSError:
        if time.monotonic() > deadline:
            print("no connection", flush=True)
            sys.exit(0)
        time.sleep(0.001)
peer.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
line = b""
while not line.endswith(b"\r\n"):
    byte = peer.recv(1)
    if not byte:
        break
    line += byte
print(line.decode("latin-1").strip(), flush=True)
if len(sys.argv) > 2:
    text = sys.argv[2].encode()
    key = b"\x11\x22\x33\x44"
    peer.sendall(bytes([0x81, 0x80 | len(text)]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(text)))
    peer.settimeout(60)
    while peer.recv(4096):
        pass
peer.close()
