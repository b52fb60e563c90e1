"""Driver of the /Process argv case: the program starts a python3 child
with the arguments a, b, an empty text, "x y" and "x y\" and a stdout pipe.
The child checks that it got exactly those, that only descriptors 0-2 are
open (the program itself holds an inheritable one the driver gave it) and
that its unpiped streams are /dev/null; the program copies its verdict."""
import os
import subprocess
import sys
import tempfile

CHILD = r'''
import os, sys
problems = []
if sys.argv[1:] != ["a", "b", "", "x y", "x y\\"]:
    problems.append("argv %r" % (sys.argv[1:],))
extra = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        extra.append(fd)
    except OSError:
        pass
if extra:
    problems.append("extra descriptors %r" % (extra,))
for fd in (0, 2):
    target = os.readlink("/proc/self/fd/%d" % fd)
    if target != "/dev/null":
        problems.append("fd %d is %s" % (fd, target))
print("child " + ("; ".join(problems) if problems else "ok"))
'''


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        script = os.path.join(root, "child.py")
        with open(script, "w") as f:
            f.write(CHILD)
        inherited = os.open(os.devnull, os.O_RDONLY)
        os.set_inheritable(inherited, True)
        done = subprocess.run([program, "argv", sys.executable, script], capture_output=True, timeout=50,
                              pass_fds=(inherited,))
        os.close(inherited)
    out = done.stdout.decode("utf-8", "replace")
    expected = "create true\nchild ok\nwaitFor true\ncode 0\n"
    if out != expected or done.returncode != 0:
        print(f"FAIL: exit code {done.returncode}, output {out!r}, expected {expected!r}")
        print(done.stderr.decode("utf-8", "replace"))
        return 1
    print("argv checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
