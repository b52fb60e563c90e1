#!/usr/bin/env python3
"""Independent check of an image file: header, body (plain or LZMA), the four
CRC-32 values, and a walk of the link records to the exact end of the image."""
import lzma, struct, sys, zlib

data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'MB! ', 'magic'
flags, = struct.unpack_from('<Q', data, 0x1C)
total, = struct.unpack_from('<Q', data, 0x2C)
crcs = struct.unpack_from('<4I', data, 0x38)
icon, = struct.unpack_from('<Q', data, 0x48)
if flags & 1:
    memory = data[:136] + lzma.decompress(data[136 + icon:], format=lzma.FORMAT_ALONE)
else:
    assert icon == 0, 'icon in a plain image'
    memory = data
assert len(memory) == total, 'total size'
s = struct.unpack_from('<7Q', memory, 136)
assert list(s) == sorted(s) and s[6] <= total and s[0] >= 192, 'section order'
ranges = [(136, total), (192, s[0]), (s[0], s[1]), (s[1], total)]
for crc, (a, b) in zip(crcs, ranges):
    assert crc == zlib.crc32(memory[a:b]), 'crc of [%d,%d)' % (a, b)


def u(fmt, at):
    return struct.unpack_from('<' + fmt, memory, at)[0]


def type_entry(at, end):
    record = at + 16 if u('H', at + 2) == 95 else at
    fl, nested = u('H', record + 4), u('H', record + 6)
    p = record + 16
    for _ in range(nested):
        p += type_entry(p, end)
    if fl & 0x80:
        n = u('i', p)
        p += 4
        for _ in range(n):
            p += type_entry(p, end)
    if fl & 0x100:
        p += 4 + u('i', p)
    assert p <= end, 'type record overruns its record'
    return p - at


def counted(p, end):
    """A counted text at p: i32 length with its zero, then the bytes; its end."""
    n = u('i', p)
    assert n >= 1 and p + 4 + n <= end, 'counted text length'
    assert memory[p + 4 + n - 1] == 0, 'counted text ends in a zero'
    return p + 4 + n


def debug_size(at):
    f, n1, n2, n3 = (u('Q', at + 8 + 12 * i) for i in range(4))
    p = at + 52
    for _ in range(f):
        p = counted(p, total)
    p += 24 * n1
    for _ in range(n2):
        assert 192 <= 192 + u('q', p) < total, 'global name cell inside the image'
        p = counted(p + 8, total)
    for _ in range(n3):
        assert s[0] <= 192 + u('q', p) < s[1], 'method debug entry names method code'
        size = u('i', p + 8)
        assert size >= 12, 'method descriptor length'
        q, end = p + 12, p + size
        texts = 0
        while q < end:
            q = counted(q, end)
            texts += 1
        assert q == end and texts >= 2, 'method descriptor: name, signature, parameters'
        p = end
    return p - at


kinds = []
at = s[3]
while at < total:
    kind = u('I', at)
    kinds.append((kind, at))
    if kind == 156:
        p = at + 8
        for _ in range(u('i', at + 4)):
            p += u('Q', p)
        size = p - at
    elif kind == 164:
        size = 32 + 64 * u('Q', at + 8)
    elif kind == 165:
        size = 16 + 16 * u('Q', at + 8)
    elif kind == 163:
        size = u('Q', at + 4)
    elif kind == 162:
        size = debug_size(at)
    elif kind == 217:
        length = u('Q', at + 8)
        p, end = at + 16, at + 16 + length
        while p < end:
            p += type_entry(p, end)
        assert p == end, 'type records end inside an entry'
        size = 16 + length
    else:
        raise AssertionError('unknown link record %d at %d' % (kind, at))
    assert size > 0, 'record does not advance'
    at += size
assert at == total, 'link records end at %d, image at %d' % (at, total)
order = [k for k, _ in kinds]
assert order[:4] == [156, 164, 165, 163], order
assert [a for k, a in kinds if k in (164, 165, 163)] == list(s[4:7]), 'S4..S6 name their records'
print('ok', ' '.join(str(k) for k in order))
