"""Driver of the raw-handle case: a file holding "12345" and a socat
pseudo-terminal pair. The program sets the port's rate and stop bits (a
pseudo-terminal refuses parity) and sends "ping"; the driver answers "pong" from the other end, then checks
the program's answers and that stty reads the same settings."""
import os
import select
import subprocess
import sys
import tempfile
import time

EXPECTED = [
    "excl -1", "truncated 0", "second -1", "wrote 5", "whence5 5", "seek 1", "read0 0", "read 4", "at 5",
    "index raised", "close true", "again false", "stale -1",
    "baud 19200", "parity -1", "stop 2", "stop1.5 -1", "baud? 19200", "parity? 0", "stop? 2", "bufsize 4096",
    "sent 4", "byte 70", "byte 6F", "byte 6E", "byte 67",
]


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        with open(data, "w") as f:
            f.write("12345")
        port, peer = os.path.join(root, "port"), os.path.join(root, "peer")
        socat = subprocess.Popen(["socat", f"pty,rawer,link={port}", f"pty,rawer,link={peer}"],
                                 stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(port) and os.path.exists(peer):
                    break
                time.sleep(0.05)
            other = os.open(peer, os.O_RDWR | os.O_NOCTTY)
            run = subprocess.Popen([program, data, port], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            heard = b""
            deadline = time.time() + 30
            while len(heard) < 4 and time.time() < deadline:
                ready, _, _ = select.select([other], [], [], 0.5)
                if ready:
                    heard += os.read(other, 16)
            if heard != b"ping":
                failures.append(f"the port heard {heard!r}")
            os.write(other, b"pong")
            out, err = run.communicate(timeout=30)
            lines = out.decode("utf-8", "replace").splitlines()
            if lines != EXPECTED:
                failures.append(f"answers {lines}, expected {EXPECTED}; stderr {err.decode()!r}")
            if run.returncode != 0:
                failures.append(f"exit code {run.returncode}")
            settings = subprocess.run(["stty", "-F", port, "-a"], capture_output=True, text=True).stdout
            for wanted in ("speed 19200 baud", " -parenb ", " cstopb ", " -icanon ", " -echo "):
                if wanted not in " " + settings.replace("\n", " ").replace(";", " ") + " ":
                    failures.append(f"stty lacks {wanted.strip()!r}: {settings!r}")
            os.close(other)
        finally:
            socat.kill()
            socat.wait()
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("handles checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
