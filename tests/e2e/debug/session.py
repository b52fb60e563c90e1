"""Driver of the debugger cases: runs the program under "-mdbn:<port>",
attaches mdbg_client, checks the start events, a log record and a message,
junk and bad frames, command replies, reconnection (also at once, and
behind a client that never greets), command 34 and the port failures."""
import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port  # noqa: E402
from mdbg_client import ALL_ONES, Client, connect, expect, finish_process, frame, run_checks  # noqa: E402

PORT_FAILURE = "mdbg:can't open debug port\n"


class Run:
    def __init__(self, program, *options):
        self.process = subprocess.Popen([program, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def go(self):
        """The line the program waits for before it logs."""
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()

    def finish(self, failures, what, code):
        return finish_process(self.process, failures, what, code)


def listening_address(port):
    """The local address of the socket listening on the port, from /proc/net/tcp."""
    for _ in range(400):
        with open("/proc/net/tcp") as table:
            for line in table.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, number = local.split(":")
                if state == "0A" and int(number, 16) == port:
                    return socket.inet_ntoa(struct.pack("<I", int(address, 16)))
        time.sleep(0.05)
    return None


def full_session(program, failures):
    """Greeting, start events, junk, commands, the program's events, the end."""
    port = free_port()
    run = Run(program, f"-mdbn:{port}")
    expect(failures, "listens on loopback only", listening_address(port), "127.0.0.1")
    client = Client.attach(port)
    command, tag, body = client.read_frame()
    expect(failures, "first frame", (command, tag, body.get("action"), body.get("error")), (1, 0, 0, 0))
    # The imported module: announced, and loading waits for command 30.
    seen = []
    command, tag, body = client.wait_for(30, seen)
    expect(failures, "module frame", (tag, body["module"].endswith("debug_util.mrl"), body["symbol"]),
           (ALL_ONES, True, False))
    expect(failures, "module messages", [f[2]["message"] for f in seen if f[0] == 26][-1:],
           ["Library:[debug_util.mrl] Already Loaded!"])
    client.send(30)
    expect(failures, "start frame", client.read_frame(), (24, 0, None))

    # Junk, a body that is not JSON, a length over the limit: each reported, the session kept.
    client.peer.sendall(b"junk" + frame(15))
    seen = []
    command, tag, body = client.wait_for(15, seen)
    expect(failures, "count reply", (tag, body), (0, {"error": 0, "count": 0}))
    expect(failures, "junk reported", [f[2]["message"].startswith("mdbg: dropped frame") for f in seen
                                       if f[0] == 26], [True])
    client.send(15, body=b"abc")
    client.peer.sendall(struct.pack("<BBHQI", 0xFF, 0xFE, 15, 0, 2**31))
    client.send(0)
    client.send(7)
    client.send(49)
    client.send(15, tag=5, body=b"  {}")
    seen = []
    command, tag, body = client.wait_for(15, seen)
    expect(failures, "drops reported", [(f[0], f[1]) for f in seen], [(26, ALL_ONES), (26, ALL_ONES)])
    expect(failures, "count reply tag", tag, 0)
    expect(failures, "drop texts", [f[2]["message"] for f in seen],
           ["mdbg: dropped frame: body is not JSON", "mdbg: dropped frame: body length over 1 MiB"])

    # Release the start: the program runs.
    client.send(24)
    run.go()
    seen = []
    client.wait_for(24, seen)
    kinds = [f[0] for f in seen]
    logs = [f for f in seen if f[0] == 21]
    expect(failures, "log record", [(f[1], f[2]["content"], f[2]["tag"], f[2]["level"], f[2]["thread"])
                                    for f in logs], [(ALL_ONES, "hello debugger", "dbg", 8, "MainThread")])
    expect(failures, "message", [f[2] for f in seen if f[0] == 26], [{"message": "note for the debugger"}])
    started = [f for f in seen if f[0] == 1 and f[2]["action"] == 1]
    expect(failures, "thread started", "MainThread" in [f[2]["threads"][0]["name"] for f in started], True)
    expect(failures, "thread started tag", all(f[1] == f[2]["threads"][0]["id"] for f in started), True)
    client.send(24)
    # Shutdown goes on: the collector's messages, then the agent closes.
    seen = []
    try:
        client.wait_for(0, seen)
    except EOFError:
        pass
    kinds = [f[0] for f in seen]
    if 33 not in kinds:
        failures.append(f"no collector message in {kinds}")
    out = run.finish(failures, "full session", 7)
    expect(failures, "program output", out, "program ran\n")
    client.close()


def reconnect(program, failures):
    """A split greeting is refused; while the program waits for its input,
    debuggers come and go: each gets the greeting answer first and a new
    threads event. Leaving in the end wait lets the program end."""
    port = free_port()
    run = Run(program, f"-mdbn:{port}", "-gp")
    first = connect(port)
    first.sendall(b"MDEBUGGEE_V1")
    time.sleep(0.3)
    try:
        first.sendall(b" HELO\n")
        closed = first.recv(100) == b""
    except OSError:
        closed = True
    expect(failures, "split greeting closed", closed, True)
    first.close()
    for attempt in range(4):
        client = Client.attach(port)
        expect(failures, f"event 1 after greeting {attempt}", client.read_frame()[0], 1)
        expect(failures, f"profile frame {attempt}", client.read_frame(), (43, 0, None))
        if attempt == 0:
            client.wait_for(30)
            client.send(30)
            expect(failures, "start frame", client.wait_for(24), (24, 0, None))
            client.send(24)
            client.send(15)
            client.wait_for(15)
        if attempt < 3:
            client.close()
            continue
        run.go()
        client.send(43)
        client.send(15)
        # The reply to 15 and the program's end frame may come in either order.
        seen = []
        while not {15, 24} <= {f[0] for f in seen}:
            seen.append(client.read_frame())
        expect(failures, "command 43 answered", [f for f in seen if f[0] == 43], [(43, 0, None)])
        client.close()  # gone during the end wait
    out = run.finish(failures, "reconnect", 7)
    expect(failures, "reconnect output", out, "program ran\n")


def back_at_once(program, failures):
    """A debugger that connects again as it leaves is served each time, the
    connect made once (the port stays open between sessions); clients that
    never greet do not hold up a debugger that connects behind them: it is
    served while they still wait, and they are closed after a while."""
    port = free_port()
    run = Run(program, f"-mdbn:{port}")
    client = Client.attach(port)
    client.read_frame()
    for attempt in range(20):
        client.close()
        peer = socket.create_connection(("127.0.0.1", port), timeout=20)
        peer.settimeout(20)
        client = Client.greet(peer)
        expect(failures, f"threads event after coming back {attempt}", client.read_frame()[0], 1)
    client.close()
    silent = [connect(port) for _ in range(5)]
    client = Client.attach(port)
    expect(failures, "served behind silent clients", client.read_frame()[0], 1)
    still_open = []
    for peer in silent:
        peer.setblocking(False)
        try:
            still_open.append(peer.recv(100) != b"")
        except BlockingIOError:
            still_open.append(True)
        peer.settimeout(20)
    expect(failures, "silent clients still waiting when the debugger is served", still_open, [True] * 5)
    for peer in silent:
        expect(failures, "silent client closed", peer.recv(100), b"")
        peer.close()
    client.close()
    run.go()
    expect(failures, "output after the sessions", run.finish(failures, "back at once", 7), "program ran\n")


def terminate(program, failures):
    """Command 34 ends the process at once with exit code 1, even while the
    loader waits for the module acknowledgement."""
    port = free_port()
    run = Run(program, f"-mdbn:{port}")
    client = Client.attach(port)
    client.wait_for(30)
    client.send(34)
    expect(failures, "terminated output", run.finish(failures, "terminate", 1), "")
    client.close()


def port_failures(program, failures):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        out = Run(program, f"-mdbn:{busy.getsockname()[1]}").finish(failures, "busy port", 0)
        expect(failures, "busy port message", out, PORT_FAILURE)
    out = Run(program, "-mdbn:70000").finish(failures, "port 70000", 0)
    expect(failures, "port 70000 message", out, PORT_FAILURE)


# Connects as another user, greets and prints what came back.
FOREIGN_CLIENT = """
import socket, sys, time
for _ in range(400):
    try:
        peer = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
        break
    except OSError:
        time.sleep(0.05)
peer.sendall(b"MDEBUGGEE_V1 HELO\\n")
try:
    print(peer.recv(100))
except OSError as error:
    print(error)
"""


def foreign_user(program, failures):
    """A debugger of another user (uid 65534) is closed without an answer;
    one of ours is served afterwards."""
    port = free_port()
    run = Run(program, f"-mdbn:{port}")
    foreign = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
                              FOREIGN_CLIENT, str(port)], capture_output=True, timeout=30)
    expect(failures, "foreign user closed", foreign.stdout.decode().strip(), "b''")
    client = Client.attach(port)
    client.wait_for(30)
    client.send(30)
    client.wait_for(24)
    client.send(24)
    run.go()
    client.wait_for(24)
    client.send(24)
    expect(failures, "served after the foreign user", run.finish(failures, "foreign user", 7), "program ran\n")
    client.close()


def main():
    program = sys.argv[1]
    return run_checks((full_session, reconnect, back_at_once, terminate, port_failures, foreign_user),
                      lambda check, failures: check(program, failures), "debugger checked")


if __name__ == "__main__":
    sys.exit(main())
