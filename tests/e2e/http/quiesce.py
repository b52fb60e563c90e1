"""Driver of the quiesce case: counts the program's open descriptors
(/proc/PID/fd) after one start, quiesce and stop on a port, and again after
three more on the same port: the counts must be equal (a quiesced daemon's
listening socket is closed when it stops), every start must succeed and the
program must end with exit code 0."""
import os
import subprocess
import sys

from http_driver import free_port, verdict


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    program = sys.argv[1]
    child = subprocess.Popen([program, str(free_port())], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    failures = []
    try:
        first = child.stdout.readline().decode()
        before = descriptors(child.pid)
        child.stdin.write(b"\n")
        child.stdin.flush()
        second = child.stdout.readline().decode()
        after = descriptors(child.pid)
        child.stdin.write(b"\n")
        child.stdin.flush()
        out, err = child.communicate(timeout=30)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        child.kill()
        child.communicate()
        print(f"FAIL: {error!r}")
        return 1
    if first != "true ready\n" or second != "true true true done\n":
        failures.append(f"output {first!r} {second!r}")
    if before != after:
        failures.append(f"descriptors {before} before, {after} after three quiesced stops")
    if child.returncode != 0:
        failures.append(f"exit code {child.returncode}, errors {err!r}")
    return verdict(failures, "quiesce checked")


if __name__ == "__main__":
    sys.exit(main())
