"""Driver of the /File case: makes a folder tree (a file, a 3 GiB sparse
file, a folder, a link to the folder), runs the program over it and checks
its listing against os.scandir, the large length, that the link went and its
target stayed, and the answers for a missing path."""
import os
import subprocess
import sys
import tempfile


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "sub"))
        open(os.path.join(root, "a"), "w").close()
        big = os.path.join(root, "big")
        with open(big, "w") as f:
            f.truncate(3 * 1024 ** 3)
        link = os.path.join(root, "link")
        os.symlink(os.path.join(root, "sub"), link)

        expected = sorted(("dir " if entry.is_dir() else "entry ") + entry.name for entry in os.scandir(root))
        done = subprocess.run([program, root, big, link, os.path.join(root, "missing")],
                              capture_output=True, timeout=50)
        out = done.stdout.decode("utf-8", "replace").splitlines()
        listed = sorted(line for line in out if line.startswith(("dir ", "entry ")))
        if listed != expected:
            failures.append(f"listing {listed}, expected {expected}")
        rest = [line for line in out if not line.startswith(("dir ", "entry "))]
        wanted = ["length 3221225472", "removed true", "time -11644473600000", "raised can't access file"]
        if rest != wanted:
            failures.append(f"answers {rest}, expected {wanted}")
        if done.returncode != 0:
            failures.append(f"exit code {done.returncode}")
        if os.path.lexists(link):
            failures.append("the link is still there")
        if not os.path.isdir(os.path.join(root, "sub")):
            failures.append("the link's target went too")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("tree checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
