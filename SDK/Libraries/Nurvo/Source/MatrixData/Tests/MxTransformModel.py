#!/usr/bin/env python3
"""Independent model of the 4K link mappings, fields and downscaling of UYVY
pictures, written from their definitions (not from the library's code).

    MxTransformModel.py OP IN OUT LINES SYMBOLS

IN holds LINES x SYMBOLS little-endian 16-bit symbol values (UYVY order: Cb,
Y0, Cr, Y1 per pixel pair); OUT receives the result arrays one after the
other, as 16-bit values:
  2si     four links: link l = 2p + q takes group 2j + q of line 2k + p as
          group j of its line k
  square  four links: the quadrants, 0 top left, 1 top right, 2 bottom left,
          3 bottom right
  sdi     four links: 4K symbol 4k + p of a line is symbol k of the same line
          of link (3, 1, 2, 0)[p]
  fields  field 0 (the even lines), then field 1 (the odd lines)
  scale2, scale4
          output line j from input lines f j .. f j + f - 1: each output Y the
          truncated mean of the f x f input Y samples of its pixel, Cb and Cr
          those of the first input pixel pair on the last of the lines
  bob     every line of a field twice
  blend   IN holds field 0 then field 1 (LINES / 2 lines each): even frame
          lines are field 0's; odd line 2k + 1 takes field 1's chroma and
          Y = clamp((4 A[k] + 4 A[k+1] + 2 B[k] - B[k-1] - B[k+1] + 4) / 8),
          line numbers limited to the fields, negative sums 0; SYMBOLS is
          followed by the largest value (255 or 1023)
"""
import sys

import numpy as np


def main():
    op, src, dst = sys.argv[1:4]
    lines, symbols = int(sys.argv[4]), int(sys.argv[5])
    frame = np.fromfile(src, dtype="<u2").astype(np.int64).reshape(lines, symbols)
    if op == "2si":
        groups = frame.reshape(lines, symbols // 4, 4)
        out = [groups[p::2, q::2, :].reshape(lines // 2, symbols // 2) for p in (0, 1) for q in (0, 1)]
    elif op == "square":
        h, w = lines // 2, symbols // 2
        out = [frame[:h, :w], frame[:h, w:], frame[h:, :w], frame[h:, w:]]
    elif op == "sdi":
        out = [None] * 4
        for p, link in enumerate((3, 1, 2, 0)):
            out[link] = frame[:, p::4]
    elif op == "fields":
        out = [frame[0::2], frame[1::2]]
    elif op in ("scale2", "scale4"):
        f = 2 if op == "scale2" else 4
        n, s = lines // f, symbols // f
        y = frame[: n * f, 1::2][:, : (s // 2) * f]
        sums = y.reshape(n, f, s // 2, f).sum(axis=(1, 3))
        last = frame[f - 1 :: f][:n]
        res = np.zeros((n, s), dtype=np.int64)
        res[:, 1::2] = sums // (f * f)
        res[:, 0::4] = last[:, 0 : 4 * f * (s // 4) : 4 * f]
        res[:, 2::4] = last[:, 2 : 4 * f * (s // 4) : 4 * f]
        out = [res]
    elif op == "bob":
        out = [np.repeat(frame, 2, axis=0)]
    elif op == "blend":
        top = int(sys.argv[6])
        a, b = frame[: lines // 2], frame[lines // 2 :]
        na, nb = a.shape[0], b.shape[0]
        res = np.zeros((lines, symbols), dtype=np.int64)
        for k in range(lines // 2):
            res[2 * k] = a[k]
            v = 4 * a[k] + 4 * a[min(k + 1, na - 1)] + 2 * b[k] - b[max(k - 1, 0)] - b[min(k + 1, nb - 1)]
            y = np.clip((v + 4) // 8, 0, top)
            y[v < 0] = 0
            odd = b[k].copy()
            odd[1::2] = y[1::2]
            res[2 * k + 1] = odd
        out = [res]
    else:
        sys.exit("unknown operation " + op)
    with open(dst, "wb") as f:
        for arr in out:
            f.write(np.ascontiguousarray(arr).astype("<u2").tobytes())


if __name__ == "__main__":
    main()
