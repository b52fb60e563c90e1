#!/usr/bin/env python3
"""natives_reference.py --check against damaged copies of docs/: each fault
must fail the check with its message; the sound copy must pass.

  natives_reference_test.py NATIVES_REFERENCE_PY MRVM_NATIVES
"""
import os
import shutil
import subprocess
import sys
import tempfile

script, lister = sys.argv[1], sys.argv[2]
docs = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(script))), "..", "docs")


def run(folder, *extra):
    done = subprocess.run([sys.executable, script, "--docs", folder, "--program", "tessar=" + lister, *extra],
                          capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def edit(folder, name, change):
    path = os.path.join(folder, name)
    text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
    with open(path, "w", encoding="utf-8") as file:
        file.write(change(text))


def drop_line(start):
    return lambda text: "".join(line for line in text.splitlines(True) if not line.startswith(start))


cases = [
    # (what is damaged, file, change, text expected in the output)
    ("a generated file missing", "natives-tessar.md", None, "natives-tessar.md is missing"),
    ("a stale entry", "natives-tessar.md", lambda t: t.replace("| S0 | `abs(/int)` |", "| S0 | `abs(/long)` |"),
     "is stale"),
    ("a native without a description", "natives.txt", drop_line("/Math\tabs(/int)\t"),
     "/Math abs(/int): no description"),
    ("a description of no native", "natives.txt", lambda t: t + "/Math\tabsolutely\t(/int) /int\tNothing.\n",
     "/Math absolutely: no such native or class is registered"),
    ("an allow-listed native that has a description", "natives-undescribed.txt",
     lambda t: t + "/Math abs(/int)\n", "/Math abs(/int): described"),
    ("a signature that is not the entry's", "natives.txt",
     lambda t: t.replace("/Math\tabs(/int)\t(/int)", "/Math\tabs(/int)\t(/long)"), "does not start with (/int)"),
]

failures = 0
with tempfile.TemporaryDirectory() as scratch:
    sound = os.path.join(scratch, "sound")
    shutil.copytree(docs, sound)
    # Tessar alone: the reference of Tessar must match; Quillon's natives are not checked.
    code, output = run(sound, "--write")
    code, output = run(sound, "--check")
    if code != 0:
        print("the sound copy fails:\n" + output)
        failures += 1
    for what, name, change, expected in cases:
        folder = os.path.join(scratch, "case")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(sound, folder)
        if change is None:
            os.remove(os.path.join(folder, name))
        else:
            edit(folder, name, change)
        extra = ["--all-programs"] if "no such native" in expected else []
        code, output = run(folder, "--check", *extra)
        if code == 0 or expected not in output:
            print("%s: want a failure naming %r, got exit %d:\n%s" % (what, expected, code, output))
            failures += 1
print("ok" if failures == 0 else "%d failed" % failures)
sys.exit(1 if failures else 0)
