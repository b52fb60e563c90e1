#!/usr/bin/env python3
"""Python's json module on the other side of the JSON interop test.

Usage:
    json_interop.py redump IN OUT         each line of IN is a document; OUT gets
                                          json.dumps(ensure_ascii=True) of each
    json_interop.py corpus SEED COUNT OUT writes COUNT random documents, one a line,
                                          with json.dumps(ensure_ascii=True)
    json_interop.py compare EXPECTED ACTUAL
                                          the documents of both files, line by line,
                                          must be equal trees (numbers within 1e-9)

    json_interop.py numbers VALUES OUT    VALUES holds one number a line, "d" and a
                                          double in hexadecimal or "i" and an integer;
                                          OUT gets json.dumps of their list
    json_interop.py checknumbers VALUES DOC
                                          DOC must read as exactly the list of VALUES
    json_interop.py surrogates OUT EXPECTED
                                          OUT gets strings holding surrogates without
                                          their partners, EXPECTED the same strings with
                                          each such surrogate replaced by U+FFFD

Exits with 1 and a message on the first difference or unreadable document.
"""
import json
import math
import random
import sys


def read_lines(path):
    with open(path, encoding='utf-8') as f:
        return f.read().split('\n')[:-1]


def redump(source, target):
    with open(target, 'w', encoding='ascii') as out:
        for line in read_lines(source):
            out.write(json.dumps(json.loads(line), ensure_ascii=True) + '\n')


def random_text(rng):
    chars = []
    for _ in range(rng.randrange(12)):
        kind = rng.randrange(5)
        if kind == 0:
            chars.append(chr(rng.randrange(1, 0x20)))
        elif kind == 1:
            chars.append(rng.choice('"\\/'))
        elif kind == 2:
            code = rng.randrange(0x80, 0xFFFF)
            chars.append(chr(code if not 0xD800 <= code <= 0xDFFF else 0xE000))
        elif kind == 3:
            chars.append(chr(rng.randrange(0x10000, 0x110000)))
        else:
            chars.append(chr(rng.randrange(0x20, 0x7F)))
    return ''.join(chars)


def random_value(rng, depth):
    kind = rng.randrange(9 if depth < 5 else 6)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.randrange(-2**53, 2**53) >> rng.randrange(54)
    if kind == 3:
        return round(rng.uniform(-1e6, 1e6), rng.randrange(1, 4))
    if kind in (4, 5):
        return random_text(rng)
    if kind in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(6))]
    return {random_text(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(6))}


def corpus(seed, count, target):
    rng = random.Random(seed)
    with open(target, 'w', encoding='ascii') as out:
        for _ in range(count):
            out.write(json.dumps(random_value(rng, 0), ensure_ascii=True) + '\n')


def same(a, b, where):
    if isinstance(a, bool) or isinstance(b, bool) or a is None or b is None:
        ok = a is b
    elif isinstance(a, (int, float)) and isinstance(b, (int, float)):
        ok = math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    elif isinstance(a, str) and isinstance(b, str):
        ok = a == b
    elif isinstance(a, list) and isinstance(b, list):
        ok = len(a) == len(b) and all(same(x, y, where) for x, y in zip(a, b))
    elif isinstance(a, dict) and isinstance(b, dict):
        ok = list(a) == list(b) and all(same(a[k], b[k], where) for k in a)
    else:
        ok = False
    if not ok and not where:
        where.append(f'{a!r} != {b!r}')
    return ok


def compare(expected, actual):
    left, right = read_lines(expected), read_lines(actual)
    if len(left) != len(right):
        sys.exit(f'{len(left)} documents expected, {len(right)} found')
    for number, (a, b) in enumerate(zip(left, right), 1):
        where = []
        if not same(json.loads(a), json.loads(b), where):
            sys.exit(f'document {number} differs: {where[0][:300]}')


def read_numbers(path):
    values = []
    for line in read_lines(path):
        kind, text = line.split(' ')
        values.append(float.fromhex(text) if kind == 'd' else int(text))
    return values


def numbers(source, target):
    with open(target, 'w', encoding='ascii') as out:
        out.write(json.dumps(read_numbers(source)) + '\n')


def check_numbers(source, document):
    expected = read_numbers(source)
    with open(document, encoding='utf-8') as f:
        actual = json.load(f)
    if len(actual) != len(expected):
        sys.exit(f'{len(expected)} numbers expected, {len(actual)} found')
    for number, (a, b) in enumerate(zip(expected, actual), 1):
        if isinstance(b, bool) or not isinstance(b, (int, float)) or a != b:
            sys.exit(f'number {number}: {a!r} expected, {b!r} found')


def surrogates(target, expected):
    rng = random.Random(44)
    lone = lambda: chr(rng.choice([rng.randrange(0xD800, 0xDC00), rng.randrange(0xDC00, 0xE000)]))
    texts = ['\ud83dA', '\ude00', 'x\ud83d', '\ud83d\ud83d\ude00', '\ude00\ud83d']
    for _ in range(200):
        texts.append(''.join(rng.choice([lone, lambda: 'ab', lambda: '\U0001F600', lambda: '\u00e9'])()
                             for _ in range(rng.randrange(1, 6))))
    with open(target, 'w', encoding='ascii') as out, open(expected, 'w', encoding='ascii') as fixed:
        for text in texts:
            out.write(json.dumps(text) + '\n')
            # A pair written as two escapes stays a pair: replace only what stays alone.
            paired = text.encode('utf-16-le', 'surrogatepass').decode('utf-16-le', 'replace')
            fixed.write(json.dumps(paired) + '\n')


def main():
    mode = sys.argv[1]
    if mode == 'redump':
        redump(sys.argv[2], sys.argv[3])
    elif mode == 'corpus':
        corpus(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif mode == 'compare':
        compare(sys.argv[2], sys.argv[3])
    elif mode == 'numbers':
        numbers(sys.argv[2], sys.argv[3])
    elif mode == 'checknumbers':
        check_numbers(sys.argv[2], sys.argv[3])
    elif mode == 'surrogates':
        surrogates(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown mode ' + mode)


if __name__ == '__main__':
    main()
