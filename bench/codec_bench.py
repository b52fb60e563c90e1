"""The Python side of the codec benchmark (see bench/codec_bench.cpp).

Usage: codec_bench.py DIR RUNS
Reads the inputs mrvm_codec_bench wrote into DIR and prints, per task, the
median time of RUNS runs and a CRC-32 of the result, in the driver's format.
"""
import base64
import re
import statistics
import sys
import time
import zlib


def timed(name, runs, task):
    seconds = []
    result = None
    for _ in range(runs):
        result = None  # the previous result is freed untimed
        start = time.perf_counter()
        result = task()
        seconds.append(time.perf_counter() - start)
    print(f"{name}\t{statistics.median(seconds):.6f}\t{zlib.crc32(result)}", flush=True)
    return result


def main():
    folder, runs = sys.argv[1], max(1, int(sys.argv[2]))
    with open(f"{folder}/data.bin", "rb") as f:
        data = f.read()
    text = timed("b64encode", runs, lambda: base64.b64encode(data))
    timed("b64decode", runs, lambda: base64.b64decode(text))
    text = None
    with open(f"{folder}/words.txt", "rb") as f:
        words = f.read()
    pattern = re.compile(rb"(\w+)=(\d+)")

    def scan():
        matches = list(pattern.finditer(words))
        return f"{len(matches)} {matches[-1].end()}".encode()

    timed("regexscan", runs, scan)


if __name__ == "__main__":
    main()
