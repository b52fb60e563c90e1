"""The Python side of the text engine benchmark (see bench/text_bench.cpp).

Usage: text_bench.py DIR RUNS
Reads the inputs mrvm_text_bench wrote into DIR and prints, per task, the
median time of RUNS runs and a checksum, in the driver's format.
"""
import statistics
import sys
import time


def timed(name, runs, task, after=lambda: None):
    """`after` runs untimed behind each run (the results are freed there)."""
    seconds = []
    checksum = None
    for _ in range(runs):
        start = time.perf_counter()
        checksum = task()
        seconds.append(time.perf_counter() - start)
        after()
    print(f"{name}\t{statistics.median(seconds):.6f}\t{checksum}", flush=True)


def main():
    folder, runs = sys.argv[1], max(1, int(sys.argv[2]))
    with open(f"{folder}/ints.txt") as f:
        integers = f.read().split("\n")[:-1]
    with open(f"{folder}/floats.txt") as f:
        floats = f.read().split("\n")[:-1]
    with open(f"{folder}/text.txt") as f:
        text = f.read()
    timed("int", runs, lambda: str(sum(map(int, integers))))
    timed("float", runs, lambda: f"{sum(map(float, floats)):.6e}")
    kept = []

    def keep(result):
        kept.append(result)
        return str(len(result))

    timed("split", runs, lambda: keep(text.split(", ")), kept.clear)
    timed("replace", runs, lambda: keep(text.replace("ab", "xyz")), kept.clear)


if __name__ == "__main__":
    main()
