"""Driver of the lookup case: in a user, mount and network namespace of its
own (unshare -rmn), a hosts file giving one name three addresses is bound
over /etc/hosts; the program looks up that name and one the file lacks."""
import os
import subprocess
import sys
import tempfile

HOSTS = "10.1.2.3 multihost\n10.1.2.1 multihost\n10.1.2.2 multihost\n"
EXPECTED = "10.1.2.3:0\n10.1.2.1:0\n10.1.2.2:0\nnull\n"


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as f:
            f.write(HOSTS)
        script = 'mount --bind "$1" /etc/hosts && shift && exec "$@"'
        done = subprocess.run(["unshare", "-rmn", "sh", "-c", script, "sh", hosts, program,
                               "multihost", "nosuchhost.invalid"], capture_output=True, timeout=60)
    out = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0 or out != EXPECTED:
        print(f"FAIL: exit {done.returncode}, output {out!r}, errors {done.stderr.decode('utf-8', 'replace')!r}")
        return 1
    print("lookup checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
