"""CPython side of the JSON benchmark: json.loads and compact json.dumps (the
C accelerator) of the document mrvm_json_bench wrote.

Usage: json_bench.py DIR RUNS
Prints one line per task: task, median seconds, number of values in the tree.
Freeing the previous tree is kept out of the time.
"""
import json
import sys

from bench_support import time_parse_and_print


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
    parse, dump, tree = time_parse_and_print(
        runs, lambda: json.loads(text), lambda tree: json.dumps(tree, separators=(",", ":"), ensure_ascii=False))
    values = count(tree)
    print(f"parse\t{parse:.6f}\t{values}")
    print(f"print\t{dump:.6f}\t{values}")


if __name__ == "__main__":
    main()
