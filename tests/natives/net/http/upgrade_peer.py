"""WebSocket upgrade peer of the server tests: prints "ready", then connects
to the loopback port given as its argument the moment it opens (retrying
for 20 s), sends an upgrade request for /ws and prints the status line of
the answer ("no connection" when the port never opened)."""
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
peer.close()
