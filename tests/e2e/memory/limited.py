"""Driver of the out-of-memory cases: runs the program with its address
space limited to the megabytes given after the program's path, and passes
on its output and exit code (a signal as 128 + its number)."""
import resource
import subprocess
import sys


def main():
    program, megabytes = sys.argv[1], int(sys.argv[2])
    limit = megabytes << 20

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    done = subprocess.run([program], capture_output=True, timeout=60, preexec_fn=limit_memory)
    sys.stdout.write(done.stdout.decode("utf-8", "replace"))
    sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    return done.returncode if done.returncode >= 0 else 128 - done.returncode


if __name__ == "__main__":
    sys.exit(main())
