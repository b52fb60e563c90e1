#!/usr/bin/env python3
"""Random byte strings and their Base64 texts by Python's base64 module, for
the /Base64 test.

Usage: base64_cases.py SEED COUNT

Prints one line per case, fields separated by tabs:
    data-hex  text  lined-text
`text` is base64.b64encode of the data. `lined-text` is the line form the
runtime writes: base64.encodebytes with CR LF line ends, whose final line
end is kept only when the data ends on a full line of whole groups (the
runtime never ends a text with a line break after a padding group or a
partial line). Line ends are printed as ',' so that a case stays one line.
"""
import base64
import random
import sys


def lined(data):
    text = base64.encodebytes(data).replace(b'\n', b'\r\n')
    groups = len(data) // 3
    ends_on_line = len(data) % 3 == 0 and groups > 0 and groups % 19 == 0
    if text.endswith(b'\r\n') and not ends_on_line:
        text = text[:-2]
    return text


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        # Mostly short data, with lengths around the line size and a few long ones.
        length = rng.choice([rng.randrange(0, 8), rng.randrange(50, 180), rng.randrange(0, 2000)])
        data = bytes(rng.randrange(256) for _ in range(length))
        print('\t'.join([data.hex(), base64.b64encode(data).decode(),
                         lined(data).decode().replace('\r\n', ',')]))


if __name__ == '__main__':
    main()
