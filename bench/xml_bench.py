"""CPython side of the XML benchmark: xml.etree.ElementTree.fromstring (the
expat-based C parser) and ElementTree.tostring of the document mrvm_xml_bench
wrote.

Usage: xml_bench.py DIR RUNS
Prints one line per task: task, median seconds, number of elements in the
tree. Freeing the previous tree is kept out of the time.
"""
import sys
import xml.etree.ElementTree as ET

from bench_support import time_parse_and_print


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    with open(folder + "/doc.xml", "rb") as f:
        data = f.read()
    parse, dump, root = time_parse_and_print(runs, lambda: ET.fromstring(data),
                                             lambda tree: ET.tostring(tree, encoding="utf-8"))
    elements = sum(1 for _ in root.iter())
    print(f"parse\t{parse:.6f}\t{elements}")
    print(f"print\t{dump:.6f}\t{elements}")


if __name__ == "__main__":
    main()
