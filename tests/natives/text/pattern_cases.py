#!/usr/bin/env python3
"""Every match of a few expressions over a few texts by Python's re module,
for the /Pattern test.

Usage: pattern_cases.py

Prints one line per case, fields separated by tabs:
    pattern  text  matches
`matches` is "(start,end start,end ...)" per match of re.finditer, every
group of the expression from group 0, in UTF-8 byte offsets; a group that
took no part is -1,-1. The expressions keep to what PCRE and re read alike.
"""
import re

CASES = [
    ('a*', 'baaac'),
    ('x*', 'axb'),
    ('a*?', 'aa'),
    ('', '\u00e9a'),
    (r'\b', 'ab cd'),
    (r'\d*', 'a12'),
    ('a?', 'ba'),
    ('$', 'ab'),
    ('a', 'aaa'),
    ('a(b)?c', 'ac'),
    ('a(b)?(c)?', 'a'),
    ('(a)|(b)', 'ab'),
    ('(x)?(y)?(z)?', 'zyx'),
    ('a|(b)', 'ab'),
    ('(a)(b)?', 'aab'),
]


def byte_offset(text, index):
    return -1 if index < 0 else len(text[:index].encode('utf-8'))


def main():
    for pattern, text in CASES:
        shown = ''
        for m in re.finditer(pattern, text):
            spans = [m.span(g) for g in range(re.compile(pattern).groups + 1)]
            shown += '(' + ' '.join('%d,%d' % (byte_offset(text, s), byte_offset(text, e)) for s, e in spans) + ')'
        print('\t'.join([pattern, text, shown]))


if __name__ == '__main__':
    main()
