#!/usr/bin/env python3
"""Random texts and their encodings by Python's codecs, for the charset test.

Usage: charset_cases.py SEED COUNT

Prints one line per case, fields separated by tabs:
    charset  utf8-hex  encoded-hex  decoded-hex  encode-checked
where `charset` is the name the runtime is given, `encoded` is Python's
encoding of the UTF-8 text and `decoded` is Python's decoding of `encoded`
back to UTF-8. encode-checked is 0 where Python and iconv write different
byte-order marks for the name: the runtime's encoding is then only checked
to read back.
"""
import random
import sys

ASCII = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in '\\~']
LETTERS = [chr(c) for c in range(ord('a'), ord('z') + 1)] + [chr(c) for c in range(ord('A'), ord('Z') + 1)] + [' ']
LATIN1 = [chr(c) for c in range(0xA0, 0x100)]
CP1252_EXTRA = list('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ')
CYRILLIC = [chr(c) for c in range(0x410, 0x450)]
GREEK = [chr(c) for c in range(0x391, 0x3CA) if c != 0x3A2]
KANA = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
CJK = [chr(c) for c in range(0x4E00, 0x9FA6)]
HANGUL = [chr(c) for c in range(0xAC00, 0xD7A4)]
ASTRAL = [chr(c) for c in range(0x1F600, 0x1F650)] + [chr(c) for c in range(0x20000, 0x20100)]

# (name given to the runtime, Python codec, character pools, encode checked)
CHARSETS = [
    ('UTF-16LE', 'utf-16-le', [ASCII, LATIN1, CJK, ASTRAL], True),
    ('UTF-16BE', 'utf-16-be', [ASCII, LATIN1, CJK, ASTRAL], True),
    ('UTF-16', 'utf-16', [ASCII, CJK, ASTRAL], False),
    ('UTF-32LE', 'utf-32-le', [ASCII, CJK, ASTRAL], True),
    ('ISO-8859-1', 'latin-1', [ASCII, LATIN1], True),
    ('CP1252', 'cp1252', [ASCII, LATIN1, CP1252_EXTRA], True),
    ('ISO-8859-5', 'iso8859-5', [ASCII, CYRILLIC], True),
    ('ISO-8859-7', 'iso8859-7', [ASCII, GREEK], True),
    ('KOI8-R', 'koi8-r', [ASCII, CYRILLIC], True),
    ('CP866', 'cp866', [ASCII, CYRILLIC], True),
    ('SHIFT_JIS', 'shift_jis', [LETTERS, KANA, CJK], True),
    ('EUC-JP', 'euc_jp', [LETTERS, KANA, CJK], True),
    ('ISO-2022-JP', 'iso2022_jp', [LETTERS, KANA, CJK], True),
    ('GBK', 'gbk', [LETTERS, CJK], True),
    ('GB18030', 'gb18030', [LETTERS, CJK, ASTRAL], True),
    ('BIG5', 'big5', [LETTERS, CJK], True),
    ('EUC-KR', 'euc_kr', [LETTERS, HANGUL], True),
    # Windows names that iconv knows only through the runtime's aliases.
    ('CP65001', 'utf-8', [ASCII, LATIN1, CJK, ASTRAL], True),
    ('CP1200', 'utf-16-le', [ASCII, CJK, ASTRAL], True),
    ('CP1201', 'utf-16-be', [ASCII, CJK, ASTRAL], True),
    ('UNICODE', 'utf-16-le', [ASCII, CJK], True),
    ('CP20127', 'ascii', [ASCII], True),
    ('CP28591', 'latin-1', [ASCII, LATIN1], True),
    ('CP28595', 'iso8859-5', [ASCII, CYRILLIC], True),
    ('ks_c_5601-1987', 'cp949', [LETTERS, HANGUL], True),
    ('x-mac-roman', 'mac_roman', [LETTERS, LATIN1], True),
    ('x-mac-cyrillic', 'mac_cyrillic', [LETTERS, CYRILLIC], True),
    ('CP54936', 'gb18030', [LETTERS, CJK], True),
]


def encodable(pool, codec):
    chars = []
    for c in pool:
        try:
            encoded = c.encode(codec)
        except UnicodeError:
            continue
        # Python spells Hangul outside KS X 1001 in 8-byte make-up sequences
        # that few converters know; such characters are left out.
        if len(encoded) <= 4:
            chars.append(c)
    return chars


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for name, codec, pools, encode_checked in CHARSETS:
        chars = [c for pool in pools for c in encodable(pool, codec)]
        for _ in range(count):
            text = ''.join(rng.choice(chars) for _ in range(rng.randint(1, 40)))
            encoded = text.encode(codec)
            decoded = encoded.decode(codec)
            out.append('\t'.join([name, text.encode('utf-8').hex(), encoded.hex(), decoded.encode('utf-8').hex(),
                                  '1' if encode_checked else '0']))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
