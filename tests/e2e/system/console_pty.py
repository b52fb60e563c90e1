"""Driver of the console case on a terminal: runs the program on a pseudo
terminal, types a line, then "se" and Enter while the program reads keys
with a mask, and checks that the keys were not echoed, the mask was shown,
the terminal was back to echo and CR-to-NL afterwards, and the last line
echoed as usual. A second run is ended by Ctrl-C during the masked read:
the terminal must be back to echo all the same."""
import signal
import os
import pty
import select
import sys
import termios
import time


def read_until(fd, wanted, seen, deadline=20.0):
    end = time.monotonic() + deadline
    while wanted not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no {wanted!r} in {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                raise TimeoutError(f"program ended before {wanted!r}: {seen!r}")
            if not chunk:
                raise TimeoutError(f"program ended before {wanted!r}: {seen!r}")
            seen += chunk.decode("utf-8", "replace").replace("\r", "")
    return seen


def wait_mode(fd, raw, deadline=20.0):
    """Waits until the terminal's echo is off (raw) or on again."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        attrs = termios.tcgetattr(fd)
        echo = bool(attrs[3] & termios.ECHO)
        crnl = bool(attrs[0] & termios.ICRNL)
        if raw and not echo and not crnl:
            return True
        if not raw and echo and crnl:
            return True
        time.sleep(0.01)
    return False


def start(program):
    """Runs `program` on a new pseudo terminal: (pid, fd of the terminal)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program, [program])
    return pid, fd


def reach_masked_read(fd, failures):
    """Types the first line and waits for the masked read to make the terminal
    raw; answers the output so far."""
    seen = read_until(fd, "read:", "")
    os.write(fd, b"ab\n")
    seen = read_until(fd, "mask:", seen)
    if not wait_mode(fd, raw=True):
        failures.append("the terminal never went raw")
    return seen


def interrupted(program):
    pid, fd = start(program)
    failures = []
    try:
        reach_masked_read(fd, failures)
        os.write(fd, b"s\x03")
    except TimeoutError as error:
        failures.append(str(error))
    _, status = os.waitpid(pid, 0)
    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGINT:
        failures.append(f"Ctrl-C ended the program with status {status}")
    if not wait_mode(fd, raw=False, deadline=2.0):
        failures.append("the terminal stayed raw after Ctrl-C")
    os.close(fd)
    return failures


def main():
    program = sys.argv[1]
    pid, fd = start(program)
    failures = []
    seen = ""
    try:
        seen = reach_masked_read(fd, failures)
        os.write(fd, b"se\r")
        seen = read_until(fd, "again:", seen)
        if not wait_mode(fd, raw=False):
            failures.append("echo did not come back")
        os.write(fd, b"cd\n")
        seen = read_until(fd, "cd\n3\n", seen)
    except TimeoutError as error:
        failures.append(str(error))
    _, status = os.waitpid(pid, 0)
    expected = "read:ab\n3\nmask:**2\n73\n65\nagain:cd\n3\n"
    if seen != expected:
        failures.append(f"output {seen!r}, expected {expected!r}")
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        failures.append(f"status {status}")
    failures += interrupted(program)
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("terminal checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
