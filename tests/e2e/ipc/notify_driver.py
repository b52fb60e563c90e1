"""What the service drivers share: the program run as a service, with a
python3 NOTIFY_SOCKET listener standing in for systemd, and the closing
verdict."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from verdict import verdict  # noqa: E402,F401  (the drivers' callers take it from here)


def run_notified(program, root, signals, wanted, failures):
    """Runs the program with NOTIFY_SOCKET naming a listener in `root` and
    takes its first message, the one each of `signals` brings, then its last;
    adds to `failures` where what was heard is not `wanted`. The finished
    run's output, error output and exit code."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as listener:
        address = os.path.join(root, "notify")
        listener.bind(address)
        listener.settimeout(20)
        env = dict(os.environ, NOTIFY_SOCKET=address)
        run = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        heard = []
        try:
            heard.append(listener.recv(256).decode())
            for sent in signals:
                run.send_signal(sent)
                heard.append(listener.recv(256).decode())
            heard.append(listener.recv(256).decode())
        except socket.timeout:
            failures.append("the service went quiet")
        out, err = run.communicate(timeout=30)
    if heard != wanted:
        failures.append(f"systemd heard {heard}, expected {wanted}")
    return out, err, run.returncode
