"""Driver of the service-numbers case: the program runs as a service talking
to a python3 NOTIFY_SOCKET listener and is paused (SIGTSTP), continued
(SIGCONT) and stopped (SIGTERM); its handler prints the number each request
arrives as: Tessar's 20, 18, 15, Quillon's 2, 3, 4 (the program's file name
says which it is)."""
import os
import signal
import sys
import tempfile

from notify_driver import run_notified, verdict

NUMBERS = {"tessar": ["20", "18", "15"], "quillon": ["2", "3", "4"]}


def main():
    program = os.path.abspath(sys.argv[1])
    which = "quillon" if ".quillon" in os.path.basename(program) else "tessar"
    failures = []
    with tempfile.TemporaryDirectory() as root:
        wanted = ["READY=1\nSTATUS=running", "STATUS=paused", "STATUS=running", "STATUS=stopped", "STOPPING=1"]
        signals = (signal.SIGTSTP, signal.SIGCONT, signal.SIGTERM)
        out, err, returncode = run_notified(program, root, signals, wanted, failures)
        lines = out.decode().splitlines()
        expected = ["handler " + n for n in NUMBERS[which]] + ["run 1"]
        if lines != expected or returncode != 0:
            failures.append(f"{which} said {lines}, expected {expected} ({returncode}, {err.decode()!r})")
    return verdict(failures, "service numbers checked")


if __name__ == "__main__":
    sys.exit(main())
