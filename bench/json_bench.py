"""CPython side of the JSON benchmark: json.loads and compact json.dumps (the
C accelerator) of the document mrvm_json_bench wrote.

Usage: json_bench.py DIR RUNS
Prints one line per task: task, median seconds, number of values in the tree.
Freeing the previous tree is kept out of the time.
"""
import json
import statistics
import sys
import time


def count(value):
    if isinstance(value, dict):
        return 1 + sum(count(v) for v in value.values())
    if isinstance(value, list):
        return 1 + sum(count(v) for v in value)
    return 1


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    with open(folder + "/doc.json", encoding="utf-8") as f:
        text = f.read()
    times = []
    tree = None
    for _ in range(runs):
        tree = None
        start = time.perf_counter()
        tree = json.loads(text)
        times.append(time.perf_counter() - start)
    parse = statistics.median(times)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        printed = json.dumps(tree, separators=(",", ":"), ensure_ascii=False)
        times.append(time.perf_counter() - start)
        del printed
    values = count(tree)
    print(f"parse\t{parse:.6f}\t{values}")
    print(f"print\t{statistics.median(times):.6f}\t{values}")


if __name__ == "__main__":
    main()
