"""Driver of the files and gzip guide: writes a text, runs the program on
it and reads its output file back with `gzip -d`: the word counts, in the
map's order (shorter keys first, then by bytes)."""
import collections
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from verdict import verdict  # noqa: E402

TEXT = "The cat and the dog\nthe end  of the CAT\n\nA dog, a cat.\n" * 50


def main():
    program = sys.argv[1]
    failures = []
    words = collections.Counter(TEXT.lower().replace("\n", " ").split())
    order = sorted(words, key=lambda w: (len(w), w.encode()))
    expected = "".join(f"{w} {words[w]}\n" for w in order)
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "words.txt"), os.path.join(folder, "counts.gz")
        with open(source, "w") as f:
            f.write(TEXT)
        done = subprocess.run([program, source, target], capture_output=True, timeout=60)
        if done.returncode != 0 or done.stdout.decode() != f"{len(words)} distinct words\n":
            failures.append(f"exit {done.returncode}, output {done.stdout!r}, errors {done.stderr!r}")
        unpacked = subprocess.run(["gzip", "-dc", target], capture_output=True, timeout=60)
        if unpacked.returncode != 0 or unpacked.stdout.decode() != expected:
            failures.append(f"gzip -d: {unpacked.returncode} {unpacked.stdout!r} {unpacked.stderr!r}")
    return verdict(failures, "word counts checked")


if __name__ == "__main__":
    sys.exit(main())
