"""Driver of the service case: the program runs as a service talking to a
python3 NOTIFY_SOCKET listener (ready, paused by SIGTSTP, stopping after its
SIGTERM handler, answer 1); without NOTIFY_SOCKET it answers 0 at once.
Then it installs itself through a fake systemctl into a unit folder of the
driver's, whose unit systemd-analyze verifies, and removes itself."""
import os
import signal
import subprocess
import sys
import tempfile

from notify_driver import run_notified, verdict


def verify(unit, root, failures):
    """systemd-analyze verify of the unit, when it works here at all."""
    control = os.path.join(root, "control.service")
    with open(control, "w") as f:
        f.write("[Unit]\nDescription=control\n\n[Service]\nType=notify\nExecStart=/bin/true\n")
    try:
        plain = subprocess.run(["systemd-analyze", "verify", control], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        print(f"skipping systemd-analyze verify: {error}")
        return
    if plain.returncode != 0:
        print(f"skipping systemd-analyze verify: it fails here on a plain unit: {plain.stderr.strip()}")
        return
    done = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, timeout=30)
    if done.returncode != 0 or done.stderr.strip():
        failures.append(f"systemd-analyze verify: {done.returncode} {done.stderr.strip()!r}")


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as root:
        wanted = ["READY=1\nSTATUS=running", "STATUS=paused", "STATUS=stopped", "STOPPING=1"]
        out, err, returncode = run_notified(program, root, (signal.SIGTSTP, signal.SIGTERM), wanted, failures)
        lines = out.decode().splitlines()
        if lines != ["handler 20", "handler 15", "run 1"] or returncode != 0:
            failures.append(f"service said {lines} ({returncode}, {err.decode()!r})")

        plain = dict(os.environ)
        plain.pop("NOTIFY_SOCKET", None)
        done = subprocess.run([program], env=plain, capture_output=True, timeout=30)
        if done.stdout.decode().splitlines() != ["run 0"]:
            failures.append(f"without systemd: {done.stdout!r}")

        bin_folder = os.path.join(root, "bin")
        units = os.path.join(root, "units")
        os.mkdir(bin_folder)
        os.mkdir(units)
        log = os.path.join(root, "log")
        fake = os.path.join(bin_folder, "systemctl")
        with open(fake, "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> {log}\n')
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATH=bin_folder + ":" + os.environ.get("PATH", ""), MRVM_SYSTEMD_UNIT_DIR=units)
        done = subprocess.run([program, "install", "mrvm-demo"], env=env, capture_output=True, timeout=30)
        lines = done.stdout.decode().splitlines()
        if lines != ["install true", "again false", "installed true", "bad false", "bad false", "bad false"]:
            failures.append(f"install said {lines} ({done.stderr.decode()!r})")
        unit = os.path.join(units, "mrvm-demo.service")
        if sorted(os.listdir(units)) != ["mrvm-demo.service"]:
            failures.append(f"units {os.listdir(units)}")
        else:
            text = open(unit).read()
            for wanted in ("Type=notify\n", f'ExecStart="{program}"\n', "Description=Demo service\n"):
                if wanted not in text:
                    failures.append(f"the unit lacks {wanted!r}: {text!r}")
            verify(unit, root, failures)
        if open(log).read() != "daemon-reload\nenable mrvm-demo.service\n":
            failures.append(f"systemctl ran {open(log).read()!r}")
        os.remove(log)

        done = subprocess.run([program, "uninstall", "mrvm-demo", "u"], env=env, capture_output=True, timeout=30)
        lines = done.stdout.decode().splitlines()
        if lines != ["uninstall true", "installed false", "again false"]:
            failures.append(f"uninstall said {lines}")
        if os.listdir(units):
            failures.append(f"left behind: {os.listdir(units)}")
        if open(log).read() != "disable --now mrvm-demo.service\ndaemon-reload\n":
            failures.append(f"systemctl ran {open(log).read()!r}")
    return verdict(failures, "service checked")


if __name__ == "__main__":
    sys.exit(main())
