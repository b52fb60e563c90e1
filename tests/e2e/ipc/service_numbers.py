"""Driver of the service-numbers case: the program runs as a service talking
to a python3 NOTIFY_SOCKET listener and is paused (SIGTSTP), continued
(SIGCONT) and stopped (SIGTERM); its handler prints the number each request
arrives as: Tessar's 20, 18, 15, Quillon's 2, 3, 4 (the program's file name
says which it is)."""
import os
import signal
import socket
import subprocess
import sys
import tempfile

NUMBERS = {"tessar": ["20", "18", "15"], "quillon": ["2", "3", "4"]}


def main():
    program = os.path.abspath(sys.argv[1])
    which = "quillon" if ".quillon" in os.path.basename(program) else "tessar"
    failures = []
    with tempfile.TemporaryDirectory() as root:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        address = os.path.join(root, "notify")
        listener.bind(address)
        listener.settimeout(20)
        env = dict(os.environ, NOTIFY_SOCKET=address)
        run = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        heard = []
        try:
            heard.append(listener.recv(256).decode())
            for sent in (signal.SIGTSTP, signal.SIGCONT, signal.SIGTERM):
                run.send_signal(sent)
                heard.append(listener.recv(256).decode())
            heard.append(listener.recv(256).decode())
        except socket.timeout:
            failures.append("the service went quiet")
        out, err = run.communicate(timeout=30)
        wanted = ["READY=1\nSTATUS=running", "STATUS=paused", "STATUS=running", "STATUS=stopped", "STOPPING=1"]
        if heard != wanted:
            failures.append(f"systemd heard {heard}, expected {wanted}")
        lines = out.decode().splitlines()
        expected = ["handler " + n for n in NUMBERS[which]] + ["run 1"]
        if lines != expected or run.returncode != 0:
            failures.append(f"{which} said {lines}, expected {expected} ({run.returncode}, {err.decode()!r})")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("service numbers checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
