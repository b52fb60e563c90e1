#!/usr/bin/env python3
"""Runs a program of the end-to-end tests and checks its exit code and output.

    run_case.py --program P --exit N [--embed TOOL BASE IMAGE]
                [--stdout FILE] [--contains TEXT]
                [--stderr-contains TEXT] [--cwd DIR] [--mask] [--driver SCRIPT]
                [-- ARGS...]
    run_case.py --corrupt IN OUT     (writes IN with its last byte inverted)

With --mask the parts of a report that change from run to run (thread ids,
absolute addresses, the program's path) are replaced before the output is
compared with the --stdout file: "Thread N", "0xADDRESS[", "[0xADDRESS]"
(a frame with a source position repeats its address), "@PROGRAM]".
Output a sanitizer prints fails the case whatever the exit code.
With --driver the python3 SCRIPT runs in the program's place, given the
program's path and then ARGS; it runs the program itself and checks what a
plain run cannot (files it made, peers it talks to).
With --embed the program is made for the run: TOOL puts IMAGE into a copy of
the program BASE, named as P's file in a folder of its own beside P, which is
removed when the case ends.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def corrupt(source, target):
    data = bytearray(open(source, "rb").read())
    data[-1] ^= 0xFF
    open(target, "wb").write(data)
    return 0


def mask(text, program):
    text = re.sub(r"Thread \d+", "Thread N", text)
    text = re.sub(r"0x[0-9A-F]{8}-[0-9A-F]{8}\[", "0xADDRESS[", text)
    text = re.sub(r"\[0x[0-9A-F]{8}-[0-9A-F]{8}\]", "[0xADDRESS]", text)
    return text.replace("@" + program + "]", "@PROGRAM]")


def run(options):
    if not options.embed:
        return run_program(options)
    tool, base, image = options.embed
    folder = os.path.dirname(options.program)
    os.makedirs(folder, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=os.path.basename(options.program) + "-", dir=folder)
    try:
        options.program = os.path.join(folder, os.path.basename(options.program))
        made = subprocess.run([tool, base, image, options.program], capture_output=True)
        if made.returncode != 0:
            print("FAIL: cannot embed the image: " + made.stderr.decode("utf-8", "replace"))
            return 1
        return run_program(options)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_program(options):
    env = dict(os.environ)
    for setting in options.env:
        name, _, value = setting.partition("=")
        env[name] = value
    try:
        given = {} if options.stdin is None else {"input": options.stdin.encode()}
        command = [options.program] + options.args
        if options.driver:
            command = [sys.executable, options.driver] + command
        done = subprocess.run(command, capture_output=True, timeout=options.limit, cwd=options.cwd, env=env,
                              **given)
    except subprocess.TimeoutExpired:
        print(f"FAIL: the program did not end within {options.limit} s")
        return 1
    out = done.stdout.decode("utf-8", "replace")
    err = done.stderr.decode("utf-8", "replace")
    failures = []
    if done.returncode != options.exit:
        failures.append(f"exit code {done.returncode}, expected {options.exit}")
    if options.stdout is not None:
        expected = open(options.stdout, encoding="utf-8").read()
        if (mask(out, options.program) if options.mask else out) != expected:
            failures.append(f"stdout differs; expected:\n{expected!r}")
    if options.contains is not None and options.contains not in out:
        failures.append(f"stdout lacks {options.contains!r}")
    if options.stderr_contains is not None and options.stderr_contains not in err:
        failures.append(f"stderr lacks {options.stderr_contains!r}")
    if "Sanitizer" in err or "runtime error: " in err:
        failures.append("sanitizer report on stderr")
    if failures:
        print("FAIL: " + "\n      ".join(failures))
        print(f"--- stdout\n{out}--- stderr\n{err}---")
        return 1
    print("PASS")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--exit", type=int, default=0)
    parser.add_argument("--stdout")
    parser.add_argument("--contains")
    parser.add_argument("--stderr-contains")
    parser.add_argument("--cwd")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE set for the program")
    parser.add_argument("--stdin", help="text given to the program as its standard input")
    parser.add_argument("--mask", action="store_true")
    parser.add_argument("--driver")
    parser.add_argument("--limit", type=int, default=60, help="seconds the program may run")
    parser.add_argument("--embed", nargs=3, metavar=("TOOL", "BASE", "IMAGE"))
    parser.add_argument("--corrupt", nargs=2)
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()
    if options.corrupt:
        return corrupt(*options.corrupt)
    return run(options)


if __name__ == "__main__":
    sys.exit(main())
