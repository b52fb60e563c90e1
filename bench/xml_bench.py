"""CPython side of the XML benchmark: xml.etree.ElementTree.fromstring (the
expat-based C parser) and ElementTree.tostring of the document mrvm_xml_bench
wrote.

Usage: xml_bench.py DIR RUNS
Prints one line per task: task, median seconds, number of elements in the
tree. Freeing the previous tree is kept out of the time.
"""
import statistics
import sys
import time
import xml.etree.ElementTree as ET


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    with open(folder + "/doc.xml", "rb") as f:
        data = f.read()
    times = []
    root = None
    for _ in range(runs):
        root = None
        start = time.perf_counter()
        root = ET.fromstring(data)
        times.append(time.perf_counter() - start)
    parse = statistics.median(times)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        printed = ET.tostring(root, encoding="utf-8")
        times.append(time.perf_counter() - start)
        del printed
    elements = sum(1 for _ in root.iter())
    print(f"parse\t{parse:.6f}\t{elements}")
    print(f"print\t{statistics.median(times):.6f}\t{elements}")


if __name__ == "__main__":
    main()
