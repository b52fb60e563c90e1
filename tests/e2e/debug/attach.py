"""Driver of the attach-pipe cases (attach.masm), in a private
XDG_RUNTIME_DIR: every run without a channel number offers
"mdbg_attach_<pid>". Without options a client reads "MDONE", a debugger
comes to the pipes of 33276 and the program is not held; with "-gp",
"-mdbg:0" or "-mdbn:0" the program starts only once a debugger has come
through the attach pipe and sent command 24. However a run ends (main's
answer, exit, an uncaught exception, a signal), the pipe's socket goes; one
a killed run left is swept by the next run."""
import fcntl
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdbg_client import Client, attach_pipes, expect, finish_process, run_checks  # noqa: E402

ATTACH_CHANNEL = 33276
# Runs that serve TCP port 33276 after an attach take turns through this lock.
PORT_LOCK = "/tmp/mrvm-debug-port-33276.lock"


def default_signals():
    """The child's ending signals at their default action, whatever the
    test runner left ignored."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


class Run:
    def __init__(self, program, env, folder, *args):
        self.folder = folder
        self.process = subprocess.Popen([program, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=default_signals)
        self.path = os.path.join(folder, f"mdbg_attach_{self.process.pid}")

    def wait_for_pipe(self):
        for _ in range(400):
            if os.path.exists(self.path):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def output_waiting(self):
        """Whether the program has written anything yet (without waiting)."""
        return bool(select.select([self.process.stdout], [], [], 0)[0])

    def read_line(self):
        ready = select.select([self.process.stdout], [], [], 30)[0]
        return self.process.stdout.readline().decode() if ready else None

    def go(self):
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()

    def finish(self, failures, what, code):
        return finish_process(self.process, failures, what, code)


def attach(run):
    """Connects to the run's attach pipe: what it answers before it closes."""
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.settimeout(20)
    peer.connect(run.path)
    answer = b""
    while True:
        chunk = peer.recv(16)
        if not chunk:
            break
        answer += chunk
    peer.close()
    return answer


def pipes_debugger(folder):
    """The test debugger on the pipes of 33276; their socket files go at once."""
    client = attach_pipes(folder, ATTACH_CHANNEL)
    for name in (f"MDEBUG_READ_{ATTACH_CHANNEL}", f"MDEBUG_WRITE_{ATTACH_CHANNEL}"):
        os.unlink(os.path.join(folder, name))
    return client


def gone(path):
    for _ in range(400):
        if not os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def left_behind(folder):
    """What a run left in the pipe folder and among the locks of its names."""
    locks = os.path.join(folder, ".locks")
    names = [name for name in os.listdir(folder) if name != ".locks"]
    if os.path.isdir(locks):
        names += [".locks/" + name for name in os.listdir(locks)]
    return sorted(names)


def answer_until(client, command, seen):
    """Reads frames up to `command`, acknowledging module frames on the way."""
    while True:
        got = client.read_frame()
        if got[0] == command:
            return got
        if got[0] == 30:
            client.send(30)
        seen.append(got)


def not_held(program, env, folder, failures):
    """No option: the attach pipe answers "MDONE" and goes; the debugger that
    comes to the pipes of 33276 is served, and the program runs on without
    waiting for it: no start or end frame."""
    run = Run(program, env, folder)
    expect(failures, "attach pipe offered", run.wait_for_pipe(), True)
    expect(failures, "started at once", run.read_line(), "started\n")
    expect(failures, "attach answer", attach(run), b"MDONE")
    expect(failures, "attach pipe gone after the attach", gone(run.path), True)
    client = pipes_debugger(folder)
    expect(failures, "threads event", client.read_frame()[0], 1)
    client.send(15)
    seen = []
    expect(failures, "count reply", answer_until(client, 15, seen)[2]["error"], 0)
    run.go()
    try:
        while True:
            seen.append(client.read_frame())
    except EOFError:
        pass
    expect(failures, "no start or end frame", [f for f in seen if f[0] == 24], [])
    expect(failures, "output", run.finish(failures, "not held", 7), "program ran\n")
    expect(failures, "nothing left", left_behind(folder), [])
    client.close()


def released(run, client):
    """Sends command 24 and reads what the program says first; a start frame
    (the debugger came before the program began to wait) is answered too."""
    client.send(24)
    while True:
        if not client.pending:
            ready = select.select([run.process.stdout, client.peer], [], [], 30)[0]
            if not ready:
                return None
            if run.process.stdout in ready:
                return run.process.stdout.readline().decode()
        if client.read_frame()[0] == 24:
            client.send(24)


def held(program, env, folder, failures, option):
    """With `option` the program waits before it starts until a debugger has
    come through the attach pipe and sent command 24."""
    run = Run(program, env, folder, option)
    expect(failures, f"{option}: attach pipe offered", run.wait_for_pipe(), True)
    expect(failures, f"{option}: held before the attach", run.output_waiting(), False)
    expect(failures, f"{option}: attach answer", attach(run), b"MDONE")
    if option == "-mdbn:0":
        client = Client.attach(ATTACH_CHANNEL)
    else:
        client = pipes_debugger(folder)
    expect(failures, f"{option}: threads event", client.read_frame()[0], 1)
    if option == "-gp":
        expect(failures, f"{option}: profile frame", client.read_frame(), (43, 0, None))
    client.send(15)
    answer_until(client, 15, [])
    expect(failures, f"{option}: held after the greeting", run.output_waiting(), False)
    expect(failures, f"{option}: started after command 24", released(run, client), "started\n")
    # Each 24 is answered: the one of the program's end lets the run end.
    run.go()
    try:
        while True:
            if client.read_frame()[0] == 24:
                client.send(24)
    except (EOFError, OSError):
        pass
    out = run.finish(failures, option, 7)
    expect(failures, f"{option}: output", out, "program ran\n")
    expect(failures, f"{option}: nothing left", left_behind(folder), [])
    client.close()


def held_runs(program, env, folder, failures):
    for option in ("-gp", "-mdbg:0"):
        held(program, env, folder, failures, option)
    with open(PORT_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        held(program, env, folder, failures, "-mdbn:0")


def endings(program, env, folder, failures):
    """Nobody attaches: the socket goes with the process however it ends,
    and nothing keeps the process alive."""
    cases = [
        ("main's answer", (), None, 7),
        ("exit", ("one",), None, 3),
        ("uncaught exception", ("one", "two"), None, 1),
        ("SIGTERM", (), signal.SIGTERM, -signal.SIGTERM),
        ("SIGINT", (), signal.SIGINT, -signal.SIGINT),
    ]
    for what, args, ending, code in cases:
        run = Run(program, env, folder, *args)
        expect(failures, f"{what}: started", run.read_line(), "started\n")
        expect(failures, f"{what}: attach pipe offered", os.path.exists(run.path), True)
        if ending:
            run.process.send_signal(ending)
        else:
            run.go()
        run.finish(failures, what, code)
        expect(failures, f"{what}: nothing left", left_behind(folder), [])
    # Killed, the run cannot take its pipe away: the next run does.
    run = Run(program, env, folder)
    expect(failures, "SIGKILL: started", run.read_line(), "started\n")
    killed = run.path
    run.process.kill()
    run.finish(failures, "SIGKILL", -signal.SIGKILL)
    expect(failures, "SIGKILL: left", os.path.exists(killed), True)
    run = Run(program, env, folder)
    expect(failures, "after SIGKILL: started", run.read_line(), "started\n")
    expect(failures, "killed run's pipe swept", os.path.exists(killed), False)
    run.go()
    run.finish(failures, "after SIGKILL", 7)
    expect(failures, "after SIGKILL: nothing left", left_behind(folder), [])
    # Held for a debugger that never comes, then ended.
    run = Run(program, env, folder, "-gp")
    expect(failures, "held: attach pipe offered", run.wait_for_pipe(), True)
    run.process.send_signal(signal.SIGTERM)
    run.finish(failures, "held and ended", -signal.SIGTERM)
    expect(failures, "held: nothing left", left_behind(folder), [])


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, XDG_RUNTIME_DIR=root)
        folder = os.path.join(root, "mrvm-pipes")
        os.mkdir(folder, 0o700)
        return run_checks((not_held, held_runs, endings),
                          lambda check, failures: check(program, env, folder, failures), "attach checked")


if __name__ == "__main__":
    sys.exit(main())
