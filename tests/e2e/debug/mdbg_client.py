"""A small debugger for the agent's tests: connects over TCP, greets,
reads frames and sends commands (python3 only: socket, struct, json)."""
import json
import os
import socket
import struct
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import loopback  # noqa: E402

GREETING = b"MDEBUGGEE_V1 HELO\n"
ANSWER = b"MDEBUG_CLIENT_V1 RECV\n"
ALL_ONES = 0xFFFFFFFFFFFFFFFF


def frame(command, tag=0, body=b""):
    """The bytes of one frame; a dict body is sent as compact JSON."""
    if isinstance(body, dict):
        body = json.dumps(body, separators=(",", ":")).encode()
    return struct.pack("<BBHQI", 0xFF, 0xFE, command, tag, len(body)) + body


def connect(port, timeout=20.0):
    """A socket connected to the agent's port, retried while it starts."""
    return loopback.connect(port, limit=timeout, timeout=timeout)


class Client:
    """A session over one socket, or over two named-pipe sockets: the
    agent's read pipe (`out`, where the client writes) and its write pipe."""

    def __init__(self, peer, out=None):
        self.peer = peer
        self.out = out or peer
        self.pending = b""

    @classmethod
    def greet(cls, peer, out=None):
        client = cls(peer, out)
        client.out.sendall(GREETING)
        got = client.read_exact(len(ANSWER))
        if got != ANSWER:
            raise RuntimeError(f"greeting answered with {got!r}")
        return client

    @classmethod
    def attach(cls, port):
        """Connects and greets; fails unless the agent answers."""
        return cls.greet(connect(port))

    def read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.peer.recv(65536)
            if not chunk:
                raise EOFError("agent closed the connection")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def read_frame(self):
        """(command, tag, body) with the body parsed, None when empty."""
        head = self.read_exact(16)
        mark, mark2, command, tag, length = struct.unpack("<BBHQI", head)
        if (mark, mark2) != (0xFF, 0xFE):
            raise RuntimeError(f"not a frame: {head!r}")
        body = self.read_exact(length)
        return command, tag, json.loads(body) if body else None

    def wait_for(self, command, seen=None):
        """Reads frames up to the first with `command`; the others go to `seen`."""
        while True:
            got = self.read_frame()
            if got[0] == command:
                return got
            if seen is not None:
                seen.append(got)

    def send(self, command, tag=0, body=b""):
        self.out.sendall(frame(command, tag, body))

    def close(self):
        self.peer.close()
        if self.out is not self.peer:
            self.out.close()


def pipe_server(folder, name):
    """A listening socket for a named pipe of the runtime's pipe folder."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(folder, name))
    server.listen(1)
    server.settimeout(20)
    return server


def attach_pipes(folder, number):
    """Makes the pipes of `number`, accepts the agent on both and greets."""
    read_server = pipe_server(folder, f"MDEBUG_READ_{number}")
    write_server = pipe_server(folder, f"MDEBUG_WRITE_{number}")
    agent_reads, _ = read_server.accept()
    agent_writes, _ = write_server.accept()
    read_server.close()
    write_server.close()
    for conn in (agent_reads, agent_writes):
        conn.settimeout(20)
    return Client.greet(agent_writes, agent_reads)


def finish_process(process, failures, what, code):
    """Waits up to 30 s for a program under test to end (killing it after):
    its output; a time-out or an exit code other than `code` is a failure."""
    try:
        out, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        failures.append(f"{what}: timed out")
    if process.returncode != code:
        failures.append(f"{what}: exit code {process.returncode}, stderr {err.decode()!r}")
    return out.decode("utf-8", "replace")


def expect(failures, what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run_checks(checks, run, passed):
    """Runs run(check) for each check, a hung or broken one failing the case;
    prints the failures, or `passed` when there are none. The exit code."""
    failures = []
    for check in checks:
        try:
            run(check, failures)
        except Exception as error:
            lines = [f.lineno for f in traceback.extract_tb(error.__traceback__)]
            failures.append(f"{check.__name__}: {error!r} at lines {lines}")
    if failures:
        print("\n".join(failures))
        return 1
    print(passed)
    return 0


# ---------------------------------------------------------------------------
# Command line: a session from a script or from the arguments.

USAGE = """\
python3 mdbg_client.py --port PORT [options] [COMMAND ...]

A small debugger for a program started with -mdbn:PORT (it listens on that
port of 127.0.0.1 and holds the program until a debugger has greeted). It
connects, greets, then runs the commands: those given as arguments (one
argument a command), else the lines of --script FILE ("-" for standard
input). Each command prints what it got; -v also prints every frame read.

Commands ("#" starts a comment; NUMBER is the protocol's command number):
  wait module          read up to the next module-loaded event (30); the
                       loader waits for "ack"; set the module's breakpoints first
  wait start           read up to the start frame (24): the program is loaded
                       and waits for "release"; set its breakpoints first
  wait stop            read up to the next stop of a thread (event 1: action 8
                       at a breakpoint, 4 on an exception, 0 after a step or
                       a pause); that thread becomes the current one
  wait end             read up to the end frame (24): main has returned and the
                       program waits for "release" before it ends
  wait NUMBER          read up to the next frame with that command number
  ack                  30   let the loader go on after "wait module"
  release              24   let the program start (after "wait start") or
                            end (after "wait end")
  break FILE LINE      6    set a breakpoint; it lands on LINE or on the
                            nearest line before it that has code
  clear FILE LINE      6    clear it
  threads              15   the thread count, and the threads events named
  stack                     the current thread's frames, from its stop
  locals [FRAME]       18   the receiver and locals of a frame of the current
                            thread (0 the innermost, 1 its caller, ...)
  watch NAME ...       23   watch these names (locals, fields, globals,
                            registers) and show their values
  continue             2    resume the current thread
  step | next | out    3, 4, 5   step into, over, out of the current call
  pause THREAD         1    stop a running thread
  thread ID                 make thread ID the current one
  send NUMBER [TAG] [JSON]  any command; TAG "current" is the current thread
  kill                 34   end the program at once (exit code 1)

Lines count from 1, as in the editor and in an exception's report (the
frames' "line" counts from 0; this client adds and takes off the 1).
A thread is shown as NAME#ID, ID the tag its commands carry.
See docs/guides/debugger.md for a whole session."""

STOP_ACTIONS = {0: "stopped", 4: "stopped on an exception", 8: "stopped at a breakpoint"}


def where(frame_record):
    """FILE:LINE:COLUMN (from 1) in METHOD+OFFSET of a frame record; its
    address when it has no line entry."""
    text = f"ip {frame_record.get('ip', 0):#x}"
    if "source" in frame_record:
        text = f"{frame_record['source']}:{frame_record['line'] + 1}:{frame_record['column'] + 1}"
    if "method" in frame_record:
        offset = int(frame_record.get("moffset", "0"))
        text += f" in {frame_record['method']}+{offset:#x}"
    return text


def shown_value(entry):
    """The rendered value of a locals or watch entry, and its type."""
    value = entry.get("value")
    kind = entry.get("type")
    if isinstance(value, str) and value.startswith("{"):
        try:  # a rendering object, written as JSON text
            value = json.loads(value)
        except ValueError:
            pass
    if isinstance(value, dict):  # a rendering: its text, or an array's length
        kind = value.get("type", kind)
        if "length" in value:
            return f"{kind} of length {value['length']}"
        value = value.get("value")
    if isinstance(value, (dict, list)):
        value = json.dumps(value, separators=(",", ":"))
    return f"{value} ({kind})"


class Session:
    """Runs commands over a greeted Client and prints their results."""

    def __init__(self, client, out=sys.stdout, verbose=False):
        self.client = client
        self.out = out
        self.verbose = verbose
        self.backlog = []  # frames read but not yet taken by a command
        self.current = None  # the thread of the last stop, or one chosen
        self.stop = None  # that stop's thread record
        self.names = {}  # thread id -> name, from the threads events

    def say(self, text):
        print(text, file=self.out, flush=True)

    def name(self, thread):
        return f"{self.names.get(thread) or '?'}#{thread}"

    def read(self):
        frame_read = self.client.read_frame()
        command, tag, body = frame_read
        if command == 1 and body:
            for record in body.get("threads", []):
                if body.get("action") == 2:
                    self.names.pop(record["id"], None)
                elif record.get("name"):
                    self.names[record["id"]] = record["name"]
                else:
                    self.names.setdefault(record["id"], "")
        if self.verbose:
            self.say(f"  frame {command} tag {tag:#x} {json.dumps(body, separators=(',', ':'))}")
        self.backlog.append(frame_read)
        return frame_read

    def take(self, match, drop_before):
        """The first frame that `match` takes, from the backlog or read;
        with `drop_before` the frames before it are dropped too."""
        index = 0
        while True:
            while index >= len(self.backlog):
                self.read()
            if match(self.backlog[index]):
                found = self.backlog[index]
                if drop_before:
                    del self.backlog[:index + 1]
                else:
                    del self.backlog[index]
                return found
            index += 1

    def reply(self, command):
        return self.take(lambda f: f[0] == command, False)

    def event(self, command):
        return self.take(lambda f: f[0] == command, True)

    def thread_tag(self):
        if self.current is None:
            raise RuntimeError("no current thread: \"wait stop\" or \"thread ID\" first")
        return self.current

    # The commands: each takes its words after the command name.

    def do_wait(self, what):
        if what in ("module", "30"):
            _, _, body = self.event(30)
            flag = "with" if body.get("symbol") else "without"
            self.say(f"module {body.get('module')} loaded ({flag} debug tables), waiting for ack")
        elif what in ("start", "end", "24"):
            self.event(24)
            self.say("the program waits for release" + (" to start" if what == "start" else
                                                        " to end" if what == "end" else ""))
        elif what == "stop":
            def stopped(f):
                return (f[0] == 1 and f[2] and f[2].get("threads")
                        and f[2]["threads"][0].get("interrupt") and f[2]["action"] in STOP_ACTIONS)
            _, tag, body = self.take(stopped, True)
            record = body["threads"][0]
            self.current, self.stop = tag, record
            self.say(f"{self.name(tag)} {STOP_ACTIONS[body['action']]}: {where(record['stack'][0])}")
            if "exception" in record:
                exception = record["exception"]
                self.say(f"  exception {exception.get('name')}: {exception.get('msg')}")
        else:
            _, tag, body = self.event(int(what))
            self.say(f"frame {what} tag {tag:#x} {json.dumps(body, separators=(',', ':'))}")

    def do_ack(self):
        self.client.send(30)
        self.say("module acknowledged")

    def do_release(self):
        self.client.send(24)
        self.say("released")

    def breakpoint(self, file, line, on):
        self.client.send(6, body={"file": file, "line": int(line) - 1, "set": on})
        _, _, body = self.reply(6)
        if body["error"] != 0:
            self.say(f"no code at or above {file}:{line}")
        elif on:
            self.say(f"breakpoint at {file}:{body['realine'] + 1}")
        else:
            self.say(f"breakpoint cleared at {file}:{body['realine'] + 1}")

    def do_break(self, file, line):
        self.breakpoint(file, line, True)

    def do_clear(self, file, line):
        self.breakpoint(file, line, False)

    def do_threads(self):
        self.client.send(15)
        _, _, body = self.reply(15)
        known = ", ".join(self.name(thread) for thread in sorted(self.names))
        self.say(f"{body['count']} threads: {known}")

    def do_stack(self):
        self.thread_tag()
        for number, record in enumerate(self.stop.get("stack", [])):
            self.say(f"#{number} {where(record)}")

    def do_locals(self, frame_number="0"):
        self.client.send(18, self.thread_tag(), {"frame": int(frame_number)})
        _, _, body = self.reply(18)
        if body["error"] != 0:
            self.say(f"no locals: {self.name(self.current)} runs, or frame {frame_number} has none")
            return
        for entry in body["stack"]:
            self.say(f"{entry['name']} = {shown_value(entry)}")

    def do_watch(self, *names):
        self.client.send(23, self.thread_tag(), {"names": list(names), "frame": 0})
        _, _, body = self.reply(23)
        for entry in body["watch"]:
            if entry.get("error") == 0:
                self.say(f"{entry['name']} = {shown_value(entry)}")
            else:
                self.say(f"{entry['name']}: not found")

    def resume(self, command, what):
        self.client.send(command, self.thread_tag())
        _, _, body = self.reply(command)
        self.say(f"{self.name(self.current)} {what}" if body["error"] == 0 else
                 f"{self.name(self.current)} is not a thread of the program")
        self.stop = None

    def do_continue(self):
        self.resume(2, "continues")

    def do_step(self):
        self.resume(3, "steps into")

    def do_next(self):
        self.resume(4, "steps over")

    def do_out(self):
        self.resume(5, "steps out")

    def do_pause(self, thread):
        self.client.send(1, int(thread))
        self.say(f"pause asked of {self.name(int(thread))}")

    def do_thread(self, thread):
        self.current, self.stop = int(thread), None
        self.say(f"current thread {self.name(self.current)}")

    def do_send(self, number, tag="0", *body):
        tag = self.thread_tag() if tag == "current" else int(tag, 0)
        self.client.send(int(number), tag, json.loads(" ".join(body)) if body else b"")
        self.say(f"sent {number}")

    def do_kill(self):
        self.client.send(34)
        self.say("killed")

    def run(self, line):
        """Runs one command line; a comment or blank line does nothing."""
        words = line.split("#", 1)[0].split()
        if not words:
            return
        handler = getattr(self, "do_" + words[0], None)
        if handler is None:
            raise ValueError(f"unknown command {words[0]!r} (see --help)")
        try:
            handler(*words[1:])
        except TypeError as error:
            raise ValueError(f"{line.strip()}: wrong arguments (see --help)") from error


def main(argv=None):
    import argparse

    parser = argparse.ArgumentParser(prog="mdbg_client.py", usage=USAGE, add_help=False)
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--port", type=int)
    parser.add_argument("--script")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("-v", "--verbose", action="store_true")
    parser.add_argument("commands", nargs="*")
    options = parser.parse_args(argv)
    if options.help:
        print(USAGE)
        return 0
    if options.port is None or (options.script and options.commands):
        print(USAGE, file=sys.stderr)
        return 2
    if options.script:
        with (sys.stdin if options.script == "-" else open(options.script)) as script:
            lines = script.read().splitlines()
    else:
        lines = options.commands
    client = Client.greet(connect(options.port, options.timeout))
    session = Session(client, verbose=options.verbose)
    session.say("connected")
    try:
        for line in lines:
            session.run(line)
    except (ValueError, RuntimeError, EOFError, OSError) as error:
        print(f"mdbg_client: {error}", file=sys.stderr)
        return 1
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
