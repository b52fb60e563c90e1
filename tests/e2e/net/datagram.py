"""Driver of the /DatagramSocket case: a UDP peer on a loopback port waits
for the program's announcement, then sends it 100 bytes, 2000 bytes and an
empty datagram; a second port is left closed for the program's connected
socket."""
import socket
import subprocess
import sys
import threading

from net_driver import check_run, closed_port, verdict


def serve(peer, failures):
    peer.settimeout(30)
    try:
        _, program_address = peer.recvfrom(64)
    except OSError as error:
        failures.append(f"no announcement: {error}")
        return
    for size in (100, 2000, 0):
        peer.sendto(b"u" * size, program_address)


def main():
    program = sys.argv[1]
    failures = []
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    port = peer.getsockname()[1]
    closed = closed_port(socket.SOCK_DGRAM)
    worker = threading.Thread(target=serve, args=(peer, failures))
    worker.start()
    done = subprocess.run([program, str(port), str(closed)], capture_output=True, timeout=60)
    worker.join()
    expected = ["receive true", "length 100", "sender 127.0.0.1", f"sender port {port}", "too long", "empty false",
                "refused read -1"]
    check_run(done, expected, failures)
    return verdict(failures, "datagram socket checked")


if __name__ == "__main__":
    sys.exit(main())
