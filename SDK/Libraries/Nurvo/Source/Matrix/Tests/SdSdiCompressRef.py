#!/usr/bin/env python3
"""Reference encoder of compressed SD-SDI frames, for the tests.

Written from the code tables of the compressed format alone, without the
library's encoder:

    SdSdiCompressRef.py INPUT OUTPUT IN_FLAGS OUT_FLAGS

INPUT holds one uncompressed frame: 16-bit little-endian symbols (flag 0x80),
or one byte per symbol (flag 0x20); a full frame (0x01) or the active video
(0x02: per active line its SAV and 1440 symbols). OUTPUT receives the stream
of a full frame (OUT_FLAGS 0x01) or of the active video (0x02).
"""
import struct
import sys


def second_level(m):
    """The word after the escape prefix for a magnitude of 21 to 1023."""
    if m <= 25:
        return format(m - 21, '04b')
    rows = [(26, '0101', 4), (42, '0110', 4), (58, '0111', 4), (74, '1000', 4),
            (90, '1001', 4), (106, '1010', 4), (122, '1011', 4), (138, '1100', 8),
            (394, '1101', 8), (650, '1110', 8), (906, '1111', 8)]
    for first, word, bits in reversed(rows):
        if m >= first:
            return word + format(m - first, '0%db' % bits)
    raise ValueError(m)


def code_word(d):
    """The code word of a difference, first bit first."""
    if d == 0:
        return '00'
    if 1 <= d <= 4:
        return '01' + format(d - 1, '02b')
    if -4 <= d <= -1:
        return '10' + format(-1 - d, '02b')
    if 5 <= d <= 20:
        return '1100' + format(d - 5, '04b')
    if -20 <= d <= -5:
        return '1101' + format(-5 - d, '04b')
    if d > 0:
        return '1110' + second_level(d)
    return '1111' + second_level(-d)


def main():
    source, target, in_flags, out_flags = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4], 0)
    data = open(source, 'rb').read()
    eight_bit = (in_flags & 0x20) != 0
    if eight_bit:
        symbols = list(data)
        predictors = (128, 16, 128)
    else:
        symbols = [v & 0x3FF for v in struct.unpack('<%dH' % (len(data) // 2), data)]
        predictors = (512, 64, 512)

    if in_flags & 0x08:
        lines, line_symbols, sav = 625, 1728, 284
        blanking = set(range(1, 23)) | set(range(311, 336)) | {624, 625}
    else:
        lines, line_symbols, sav = 525, 1716, 272
        blanking = set(range(1, 17)) | set(range(261, 280)) | {523, 524, 525}
    full_in = (in_flags & 0x01) != 0
    full_out = (out_flags & 0x01) != 0

    codes = {d: code_word(d) for d in range(-1023, 1024)}
    bits = ['1' * 18]

    def code_part(first, count):
        last = {0: predictors[0], 1: predictors[1], 2: predictors[2]}
        component = (0, 1, 2, 1)       # Cb, Y, Cr, Y
        for i in range(count):
            c = component[i % 4]
            value = symbols[first + i]
            bits.append(codes[value - last[c]])
            last[c] = value

    at = 0
    for line in range(1, lines + 1):
        if full_in:
            start, video = at, at + sav + 4
            at += line_symbols
        elif line in blanking:
            continue
        else:
            start, video = None, at + 4
            at += 1444
        if full_out:
            code_part(start + 4, sav - 4)
            code_part(video, 1440)
        elif line not in blanking:
            code_part(video, 1440)

    stream = ''.join(bits)
    stream += '0' * (-len(stream) % 32)
    # Stream bit k is bit (k mod 32) of word k / 32.
    words = [int(stream[k:k + 32][::-1], 2) for k in range(0, len(stream), 32)]
    with open(target, 'wb') as out:
        out.write(struct.pack('<%dI' % len(words), *words))


if __name__ == '__main__':
    main()
