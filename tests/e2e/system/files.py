"""Driver of the path case: makes a.txt, b.txt and the folder sub in a
temporary folder, runs the program there and checks its answers against
stat and the folder's state: a.txt's mode as `stat -c %f` gives it, 444
after chmod, a.txt kept by the refused rename, sub kept, nothing made or
removed by the NUL paths, and b.txt renamed to c.txt at the end."""
import os
import subprocess
import sys
import tempfile


def stat(fmt, path):
    return subprocess.run(["stat", "-c", fmt, path], capture_output=True, text=True).stdout.strip()


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        a = os.path.join(root, "a.txt")
        with open(a, "w") as f:
            f.write("first")
        with open(os.path.join(root, "b.txt"), "w") as f:
            f.write("second")
        os.mkdir(os.path.join(root, "sub"))
        mode = int(stat("%f", a), 16) & 0xF1FF
        done = subprocess.run([program], capture_output=True, timeout=50, cwd=root)
        answers = done.stdout.decode().splitlines()
        expected = [str(mode), "true", "false", "false", "false", "false", "0", "false", "false", "true"]
        if answers != expected:
            failures.append(f"answers {answers}, expected {expected}")
        if stat("%a", a) != "444":
            failures.append(f"a.txt has mode {stat('%a', a)}")
        if open(a).read() != "first":
            failures.append("a.txt was replaced")
        if not os.path.isdir(os.path.join(root, "sub")):
            failures.append("sub went")
        names = sorted(os.listdir(root))
        if names != ["a.txt", "c.txt", "sub"]:
            failures.append(f"the folder holds {names}")
        if done.returncode != 0:
            failures.append(f"exit code {done.returncode}")
        os.chmod(a, 0o644)
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("paths checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
