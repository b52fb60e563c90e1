"""Driver of the debugger's named-pipe cases, in a private XDG_RUNTIME_DIR:
"-mdbg:7" holds the program until the test debugger has made the pipes of
7 and greeted; with "-gp" alone the attach pipe answers "MDONE", the agent
comes to the pipes of 33276 and the program starts on command 24."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdbg_client import ALL_ONES, attach_pipes, expect, run_checks  # noqa: E402


def start(program, env, *options):
    return subprocess.Popen([program, *options], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(run, failures, what, code):
    try:
        out, err = run.communicate(b"go\n", timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        out, err = run.communicate()
        failures.append(f"{what}: timed out")
    if run.returncode != code:
        failures.append(f"{what}: exit code {run.returncode}, stderr {err.decode()!r}")
    return out.decode("utf-8", "replace")


def numbered(program, env, folder, failures):
    run = start(program, env, "-mdbg:7")
    client = attach_pipes(folder, 7)
    expect(failures, "threads event", client.read_frame()[0], 1)
    client.wait_for(30)
    client.send(30)
    expect(failures, "start frame", client.wait_for(24), (24, 0, None))
    client.send(15)
    expect(failures, "count", client.wait_for(15)[2]["error"], 0)
    client.send(24)
    run.stdin.write(b"go\n")
    run.stdin.flush()
    seen = []
    client.wait_for(24, seen)
    expect(failures, "log record", [f[2]["content"] for f in seen if f[0] == 21], ["hello debugger"])
    client.send(24)
    # Shutdown goes on over the pipes as over TCP: the collector's messages
    # reach the debugger before the agent closes them.
    seen = []
    try:
        client.wait_for(0, seen)
    except EOFError:
        pass
    expect(failures, "last collector message", [f[2]["message"] for f in seen if f[0] == 33][-1:],
           ["GC: all objects have been collected."])
    expect(failures, "numbered output", finish(run, failures, "numbered", 7), "program ran\n")
    client.close()


def attached(program, env, folder, failures):
    run = start(program, env, "-gp")
    path = os.path.join(folder, f"mdbg_attach_{run.pid}")
    for _ in range(400):
        if os.path.exists(path):
            break
        time.sleep(0.05)
    attach = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    attach.settimeout(20)
    attach.connect(path)
    expect(failures, "attach answer", attach.recv(16), b"MDONE")
    attach.close()
    client = attach_pipes(folder, 33276)
    expect(failures, "threads event", client.read_frame()[0], 1)
    expect(failures, "profile frame", client.read_frame(), (43, 0, None))
    # The program waits for command 24 of a debugger that came through the
    # attach pipe; one that came before the wait is sent the start frame
    # too. Each 24 is answered, the one after the log record ends the run.
    client.send(24)
    run.stdin.write(b"go\n")
    run.stdin.flush()
    logs = []
    while True:
        command, tag, body = client.read_frame()
        if command == 21:
            logs.append((tag, body["content"]))
        elif command == 30:
            client.send(30)
        elif command == 24:
            client.send(24)
            if logs:
                break
    expect(failures, "log record", logs, [(ALL_ONES, "hello debugger")])
    out = finish(run, failures, "attached", 7)
    expect(failures, "attached output", out, "program ran\n")
    expect(failures, "attach pipe removed", os.path.exists(path), False)
    client.close()


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, XDG_RUNTIME_DIR=root)
        folder = os.path.join(root, "mrvm-pipes")
        os.mkdir(folder, 0o700)
        return run_checks((numbered, attached), lambda check, failures: check(program, env, folder, failures),
                          "pipes checked")


if __name__ == "__main__":
    sys.exit(main())
