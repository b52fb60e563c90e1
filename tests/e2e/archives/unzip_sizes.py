"""Driver of the unzip sizes case: deflated entries of many sizes, highly
compressible ones among them, in an archive written by python's zipfile
(ZIP_DEFLATED) and one written by zip, read through /ZipFile with reads of many sizes.
Every entry must read whole, as python's zipfile and unzip read it."""
import os
import random
import subprocess
import sys
import tempfile
import zipfile


def entries():
    noise = random.Random(5)
    return [
        ("z5100", b"z" * 5100),
        ("z270085", b"z" * 270085),
        ("z5000", b"z" * 5000),
        ("z16385", b"z" * 16385),
        ("empty", b""),
        ("one", b"1"),
        ("noise", bytes(noise.getrandbits(8) for _ in range(70001))),
        ("mixed", bytes(noise.getrandbits(8) for _ in range(20000)) + b"a" * 100000 + b"end"),
    ]


def main():
    program = sys.argv[1]
    samples = entries()
    names = [name for name, _ in samples]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "src")
        os.mkdir(source)
        for name, data in samples:
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        made = os.path.join(folder, "python.zip")
        with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as z:
            for name in names:
                z.write(os.path.join(source, name), name)
        zipped = os.path.join(folder, "zip.zip")
        subprocess.run(["zip", "-q", zipped] + names, cwd=source, check=True, timeout=60)
        for archive in (made, zipped):
            with zipfile.ZipFile(archive) as z:
                for name, data in samples:
                    unzipped = subprocess.run(["unzip", "-p", archive, name], capture_output=True, check=True,
                                              timeout=60).stdout
                    # zip stores what deflate would not shrink
                    deflated = z.getinfo(name).compress_type == zipfile.ZIP_DEFLATED or archive == zipped
                    if z.read(name) != data or unzipped != data or not deflated:
                        failures.append(f"{os.path.basename(archive)} {name}: the peers disagree")
            expected = "".join(f"{name} {len(data)}\n" for name, data in samples)
            for request in (5000, 3, 4096, 65536):
                out_file = os.path.join(folder, "out")
                done = subprocess.run([program, archive, out_file, str(request)], capture_output=True, timeout=60)
                out = done.stdout.decode("utf-8", "replace")
                with open(out_file, "rb") as f:
                    written = f.read()
                if done.returncode != 0 or out != expected or written != b"".join(data for _, data in samples):
                    failures.append(f"{os.path.basename(archive)}, reads of {request}: exit {done.returncode}, "
                                    f"output {out!r}, {len(written)} bytes written")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("sizes checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
