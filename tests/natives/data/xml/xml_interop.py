#!/usr/bin/env python3
"""The other side of the XML interop tests, python3's xml.etree.

  make DIR COUNT SEED  writes DIR/doc_N.xml, random documents serialised by
                       ElementTree, and DIR/tree_N.txt, each document's tree
                       as ElementTree reads it back
  dump FILE...         prints the tree of each file as ElementTree reads it,
                       one line per file

A tree is written as the tests write ours: E<tag> @<name><value>... T<text>
<children> ) t<tail>, every string as its UTF-8 byte length, ':', the bytes.
"""
import os
import random
import sys
import xml.etree.ElementTree as ET


def field(text):
    data = (text or "").encode("utf-8")
    return b"%d:" % len(data) + data


def dump(element):
    out = b"E" + field(element.tag)
    for name, value in element.attrib.items():
        out += b"@" + field(name) + field(value)
    out += b"T" + field(element.text)
    for child in element:
        out += dump(child)
    return out + b")t" + field(element.tail)


NAME_START = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
NAME_MORE = NAME_START + "0123456789.-"
TEXT = "ab xyz&<>\"'\n\t;#\u00e9\u20ac\U0001F600"


def name(rng):
    return rng.choice(NAME_START) + "".join(rng.choice(NAME_MORE) for _ in range(rng.randrange(6)))


def text(rng):
    # Never white space alone: that is layout, which our parser drops.
    return "".join(rng.choice(TEXT) for _ in range(rng.randrange(8))) + rng.choice("xyz\u00e9")


def element(rng, depth):
    e = ET.Element(name(rng))
    for _ in range(rng.randrange(4)):
        e.set(name(rng), "".join(rng.choice(TEXT) for _ in range(rng.randrange(8))))
    if rng.random() < 0.5:
        e.text = text(rng)
    if depth < 6:
        for _ in range(rng.randrange(4)):
            child = element(rng, depth + 1)
            if rng.random() < 0.4:
                child.tail = text(rng)
            e.append(child)
    return e


def make(directory, count, seed):
    rng = random.Random(seed)
    for i in range(count):
        root = element(rng, 0)
        data = ET.tostring(root, encoding="utf-8", xml_declaration=rng.random() < 0.5)
        with open(os.path.join(directory, "doc_%d.xml" % i), "wb") as f:
            f.write(data)
        with open(os.path.join(directory, "tree_%d.txt" % i), "wb") as f:
            f.write(dump(ET.fromstring(data)))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "dump":
        for path in sys.argv[2:]:
            root = ET.parse(path).getroot()
            root.tail = None
            sys.stdout.buffer.write(dump(root) + b"\n")


if __name__ == "__main__":
    main()
