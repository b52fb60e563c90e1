"""Driver of the debugger guide's session (docs/guides/debugger.md): the
guide shows guide/banner.masm, guide/countdown.masm, guide/session.mdbg and
the client's output guide/session.out, each as one block. Builds them as
the guide does (mrvm-asm --lines, --map; for Quillon with --profile
quillon), runs countdown under -mdbn:PORT and mdbg_client.py --script
session.mdbg beside it, and compares the client's output with the guide's
(thread ids aside), then once more with the guide's commands given as
arguments; the map's offsets match the method offsets the debugger showed.
Usage: guide_session.py PROGRAM-BARE MRVM-ASM MRVM-EMBED GUIDE."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from loopback import free_port  # noqa: E402
from mdbg_client import expect, run_checks  # noqa: E402

FILES = ("banner.masm", "countdown.masm", "session.mdbg", "session.out")


def masked(text):
    return re.sub(r"#\d+", "#ID", text)


def read_map(path):
    """Label -> offset, from the lines "0xHIGH-LOW name" of mrvm-asm --map."""
    labels = {}
    with open(path) as lines:
        for line in lines:
            offset, name = line.split()
            high, low = offset[2:].split("-")
            labels[name] = int(high, 16) << 32 | int(low, 16)
    return labels


def guide_matches(tools, failures):
    """Every file is in the guide as one fenced block, byte for byte."""
    with open(tools["guide"]) as guide:
        text = guide.read()
    blocks = re.findall(r"^```[a-z]*\n(.*?)^```$", text, re.S | re.M)
    for name in FILES:
        with open(os.path.join(HERE, "guide", name)) as file:
            expect(failures, f"{name} in the guide", file.read() in blocks, True)
    through = " ".join(f'"{c}"' if " " in c else c for c in THROUGH)
    expect(failures, "the run through in the guide",
           f"mdbg_client.py --port 4711 {through}\n" in "".join(blocks), True)


# The guide's run without a stop, the commands given as arguments.
THROUGH = ["wait module", "ack", "wait start", "release", "wait end", "release"]
THROUGH_OUT = """connected
module banner.mrl loaded (with debug tables), waiting for ack
module acknowledged
the program waits for release to start
released
the program waits for release to end
released
"""


def session(tools, failures):
    folder = tempfile.mkdtemp(prefix="mdbg_guide_")
    try:
        for name in FILES:
            shutil.copy(os.path.join(HERE, "guide", name), folder)

        def run(*command):
            done = subprocess.run(command, cwd=folder, capture_output=True, timeout=60)
            if done.returncode != 0:
                raise RuntimeError(f"{command}: {done.stderr.decode()}")

        profile = ["--profile", "quillon"] if "quillon" in os.path.basename(tools["bare"]).lower() else []
        run(tools["asm"], *profile, "--lines", "banner.masm", "banner.mrl")
        run(tools["asm"], *profile, "--lines", "--map", "countdown.map", "countdown.masm", "countdown.mrl")
        run(tools["embed"], tools["bare"], "countdown.mrl", "countdown")
        def debugged(*commands):
            """Runs countdown under the client with these arguments: the client's output."""
            port = free_port()
            program = subprocess.Popen(["./countdown", f"-mdbn:{port}"], cwd=folder, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            client = subprocess.run([sys.executable, os.path.join(HERE, "mdbg_client.py"), "--port", str(port),
                                     *commands], cwd=folder, capture_output=True, timeout=60)
            try:
                out, _ = program.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                program.kill()
                out, _ = program.communicate()
            expect(failures, f"client exit code {commands[:1]}", (client.returncode, client.stderr.decode()),
                   (0, ""))
            expect(failures, f"program {commands[:1]}", (program.returncode, out.decode()),
                   (0, "countdown\n3\n2\n1\nliftoff\n"))
            return client.stdout.decode()

        client_out = debugged("--script", "session.mdbg")
        with open(os.path.join(folder, "session.out")) as wanted:
            expect(failures, "client output", masked(client_out), masked(wanted.read()))
        expect(failures, "run through", debugged(*THROUGH), THROUGH_OUT)

        # "in main+0x58" where show returns: main's offset in the map plus
        # 0x58 is the offset of the label back, on that instruction.
        labels = read_map(os.path.join(folder, "countdown.map"))
        returns = re.findall(r"stopped: countdown\.masm:\d+:\d+ in main\+(0x[0-9a-f]+)", client_out)
        expect(failures, "return offset against the map",
               [labels["main"] + int(offset, 16) for offset in returns], [labels["back"]])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    tools = dict(zip(("bare", "asm", "embed", "guide"), sys.argv[1:5]))
    return run_checks((guide_matches, session), lambda check, failures: check(tools, failures),
                      "guide session checked")


if __name__ == "__main__":
    sys.exit(main())
