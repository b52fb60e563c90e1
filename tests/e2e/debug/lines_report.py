"""Driver of the line-table case: assembles lines_report.masm with
mrvm-asm --lines --map (for Quillon with --profile quillon), embeds it into
the bare program and runs it beside its source: the uncaught exception's
report names the .masm file, the throw's line and column and shows the
line marked; built without --lines, its offsets are those of the map's
labels raise and back.
Usage: lines_report.py PROGRAM-BARE MRVM-ASM MRVM-EMBED."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from guide_session import read_map  # noqa: E402
from mdbg_client import expect, run_checks  # noqa: E402


def build_and_run(tools, folder, options, name):
    """Assembles with `options` and --map into program `name`, embeds, runs:
    (exit code, output, map). Each build gets its own name: a program that
    has just ended may briefly still keep its file from being rewritten."""
    profile = ["--profile", "quillon"] if "quillon" in os.path.basename(tools["bare"]).lower() else []
    for command in ([tools["asm"], *profile, *options, "--map", name + ".map", "lines_report.masm", name + ".mrl"],
                    [tools["embed"], tools["bare"], name + ".mrl", name]):
        subprocess.run(command, cwd=folder, check=True, capture_output=True, timeout=60)
    done = subprocess.run(["./" + name], cwd=folder, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), read_map(os.path.join(folder, name + ".map"))


def report(tools, failures):
    folder = tempfile.mkdtemp(prefix="mrvm_lines_")
    try:
        shutil.copy(os.path.join(HERE, "lines_report.masm"), folder)
        # Without line entries the report gives image offsets: the map's.
        code, out, labels = build_and_run(tools, folder, [], "prog")
        expect(failures, "exit code", code, 1)
        offsets = [int(found, 16) for found in re.findall(r"\[0x[0-9A-F]{8}-([0-9A-F]{8})@", out)]
        expect(failures, "offsets of the report", offsets[:2], [labels["raise"], labels["back"]])
        # With them it names the source lines; the code stays where it was.
        code, out, lined = build_and_run(tools, folder, ["--lines"], "lined")
        expect(failures, "exit code with lines", code, 1)
        expect(failures, "same map with lines", lined, labels)
        for what, text in (("raising line", "lines_report.masm \nline:27 column:5\n"),
                           ("marked line", "0027 :===>      ->> throw %e\n"),
                           ("caller's line", "lines_report.masm line:16 column:5\n"),
                           ("caller's marked line", "0016 :===>      ->> mov r0, 0\n")):
            expect(failures, what, text in out, True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    tools = dict(zip(("bare", "asm", "embed"), sys.argv[1:4]))
    return run_checks((report,), lambda check, failures: check(tools, failures), "line tables checked")


if __name__ == "__main__":
    sys.exit(main())
