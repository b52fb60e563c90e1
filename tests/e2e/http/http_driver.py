"""What the HTTP server drivers share: a free loopback port, waiting for the
server to listen, the check that collects failures, ending a program that
waits for a line on its standard input, and the closing verdict."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port, wait_listening as wait_for  # noqa: E402,F401  (the drivers take them from here)
from verdict import verdict  # noqa: E402,F401  (the drivers' callers take it from here)


def checker(failures):
    """A check(what, condition, detail="") that adds to `failures` where the condition does not hold."""
    def check(what, condition, detail=""):
        if not condition:
            failures.append(f"{what}: {detail}")
    return check


def end_with_newline(child, failures):
    """Sends the line the program waits for to end; its output and errors.
    A program that does not end is killed and counted as a failure."""
    try:
        child.stdin.write(b"\n")
        child.stdin.flush()
        return child.communicate(timeout=20)
    except (subprocess.TimeoutExpired, BrokenPipeError):
        child.kill()
        output, errors = child.communicate()
        failures.append("the program did not end")
        return output, errors


def pass_through(child, output, errors, failures):
    """Echoes the program's output and errors and lists the failures; the
    program's exit code when there are none, else 1."""
    sys.stdout.write(output.decode("utf-8", "replace"))
    sys.stderr.write(errors.decode("utf-8", "replace"))
    for failure in failures:
        print("FAILED", failure)
    return child.returncode if not failures else 1
