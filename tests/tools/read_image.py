#!/usr/bin/env python3
"""Independent check of an image file: header, body (plain or LZMA) and the four CRC-32 values."""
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
print('ok')
