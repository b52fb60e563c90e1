"""What the socket drivers share: a loopback port nothing listens on, the
check of the program's finished run, and the closing verdict."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port as closed_port  # noqa: E402,F401  (the drivers take it from here)
from verdict import verdict  # noqa: E402,F401  (the drivers' callers take it from here)


def check_run(done, expected, failures):
    """Adds to `failures` where the run's output lines or exit code are not those expected."""
    out = done.stdout.decode("utf-8", "replace").splitlines()
    if out != expected:
        failures.append(f"output {out}, expected {expected}; errors {done.stderr.decode('utf-8', 'replace')!r}")
    if done.returncode != 0:
        failures.append(f"exit code {done.returncode}")
