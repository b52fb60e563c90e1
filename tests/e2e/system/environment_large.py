"""Driver of the large environment case: runs the program with a
100,000-byte MRVM_E2E_BIG and checks the lengths it reports."""
import os
import subprocess
import sys


def main():
    env = dict(os.environ, MRVM_E2E_BIG="v" * 100000)
    done = subprocess.run([sys.argv[1]], capture_output=True, timeout=50, env=env)
    answers = done.stdout.decode().splitlines()
    expected = ["100000", "100000", "200001"]
    if answers != expected or done.returncode != 0:
        print(f"FAIL: answers {answers}, expected {expected}, exit code {done.returncode}")
        return 1
    print("large value checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
