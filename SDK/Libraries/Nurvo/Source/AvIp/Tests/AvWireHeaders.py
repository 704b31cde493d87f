#!/usr/bin/env python3
"""Decodes the payload headers of captured AV-over-IP packets, independently
of the library: the ST 2110-20 sample-row data headers, the ST 2110-40
(RFC 8331) ancillary payload, the ST 2022-6 media payload header, and ST
2110-30 packets, from the RTP fields tshark prints.

Input (standard input): one line per RTP packet, as
  tshark -T fields -E separator=, -e rtp.seq -e rtp.timestamp -e rtp.marker
         -e rtp.p_type -e rtp.payload
Output: lines the test reads ("frame ...", "packet ...", "anc ...",
"error ...", "total ...").

  AvWireHeaders.py video PGROUP_BYTES PGROUP_PIXELS WIDTH BLOCK
  AvWireHeaders.py anc
  AvWireHeaders.py sdi FRAME_BYTES
  AvWireHeaders.py audio
"""
import hashlib
import sys

errors = []


def error(text):
    if len(errors) < 20:
        errors.append(text)


def packets():
    for line in sys.stdin:
        f = line.strip().split(',')
        if len(f) < 5 or not f[0]:
            continue
        yield int(f[0]), int(f[1]), f[2] in ('1', 'True'), int(f[3]), bytes.fromhex(f[4])


def video(pgroup, pixels, width, block):
    """ST 2110-20: per frame its packets, time stamp, rows, F bit and the hash
    of its data in row order; every packet checked."""
    prev_seq = None
    frame = None
    total = 0
    for seq16, ts, marker, pt, p in packets():
        total += 1
        if len(p) < 8:
            error('packet %d: %d bytes' % (total, len(p)))
            continue
        seq = (p[0] << 8 | p[1]) << 16 | seq16
        if prev_seq is not None and seq != (prev_seq + 1) & 0xFFFFFFFF:
            error('sequence %d after %d' % (seq, prev_seq))
        prev_seq = seq
        if frame is None:
            frame = {'packets': 0, 'ts': ts, 'row': 0, 'offset': 0, 'field': None,
                     'hash': hashlib.sha256(), 'pt': pt}
        frame['packets'] += 1
        if ts != frame['ts']:
            error('time stamp %d inside a frame of %d' % (ts, frame['ts']))
        srds = []
        at = 2
        while True:
            if at + 6 > len(p):
                error('SRD header beyond the payload')
                break
            length = p[at] << 8 | p[at + 1]
            field = p[at + 2] >> 7
            row = (p[at + 2] & 0x7F) << 8 | p[at + 3]
            cont = p[at + 4] >> 7
            offset = (p[at + 4] & 0x7F) << 8 | p[at + 5]
            srds.append((length, field, row, offset, cont))
            at += 6
            if not cont:
                break
            if len(srds) == 3:
                error('continuation bit on a third SRD')
                break
        data = p[at:]
        if sum(s[0] for s in srds) != len(data):
            error('SRD lengths %s for %d data bytes' % ([s[0] for s in srds], len(data)))
        if block and len(data) % block != 0:
            error('payload of %d bytes in block packing' % len(data))
        used = 0
        for i, (length, field, row, offset, cont) in enumerate(srds):
            if cont != (1 if i + 1 < len(srds) else 0):
                error('continuation bit %d on SRD %d of %d' % (cont, i, len(srds)))
            if length % pgroup != 0:
                error('SRD length %d' % length)
            if frame['field'] is None:
                frame['field'] = field
            elif field != frame['field']:
                error('F bit changes inside a frame')
            if (row, offset) != (frame['row'], frame['offset']):
                error('SRD at row %d offset %d, expected %d %d' % (row, offset, frame['row'], frame['offset']))
            frame['hash'].update(data[used:used + length])
            used += length
            frame['offset'] = offset + length // pgroup * pixels
            frame['row'] = row
            if frame['offset'] >= width:
                frame['row'] = row + 1
                frame['offset'] = 0
        if marker:
            print('frame packets=%d ts=%d rows=%d field=%d pt=%d sha=%s' % (
                frame['packets'], frame['ts'], frame['row'], frame['field'] or 0, frame['pt'],
                frame['hash'].hexdigest()))
            frame = None
    if frame is not None:
        print('partial packets=%d' % frame['packets'])
    print('total packets=%d' % total)


def parity_ok(word):
    low = word & 0xFF
    even = bin(low).count('1') & 1
    return ((word >> 8) & 1) == even and ((word >> 9) & 1) == 1 - even


def anc():
    """ST 2110-40: per packet its header fields and each ANC packet."""
    total = 0
    prev_seq = None
    for seq16, ts, marker, pt, p in packets():
        total += 1
        if len(p) < 8:
            error('packet of %d bytes' % len(p))
            continue
        seq = (p[0] << 8 | p[1]) << 16 | seq16
        if prev_seq is not None and seq != (prev_seq + 1) & 0xFFFFFFFF:
            error('sequence %d after %d' % (seq, prev_seq))
        prev_seq = seq
        length = p[2] << 8 | p[3]
        count = p[4]
        f = p[5] >> 6
        if length != len(p) - 8:
            error('Length %d for %d bytes' % (length, len(p) - 8))
        print('packet seq=%d ts=%d marker=%d length=%d count=%d f=%d' % (seq, ts, int(marker), length, count, f))
        body = p[8:8 + length]
        bits = int.from_bytes(body, 'big')
        nbits = len(body) * 8
        at = 0
        found = 0

        def take(n):
            nonlocal at
            value = (bits >> (nbits - at - n)) & ((1 << n) - 1)
            at += n
            return value
        while found < count and nbits - at >= 72:
            c = take(1)
            line = take(11)
            hoff = take(12)
            s = take(1)
            stream = take(7)
            did = take(10)
            sdid = take(10)
            dc = take(10)
            if nbits - at < 10 * (dc & 0xFF) + 10:
                error('ANC packet beyond the payload')
                break
            words = [take(10) for _ in range(dc & 0xFF)]
            checksum = take(10)
            total_sum = (did + sdid + dc + sum(words)) & 0x1FF
            sum_ok = checksum == total_sum | ((~total_sum & 0x100) << 1)
            par_ok = parity_ok(did) and parity_ok(sdid) and parity_ok(dc)
            at = (at + 31) // 32 * 32
            found += 1
            print('anc c=%d line=%d offset=%d s=%d stream=%d did=%d sdid=%d dc=%d checksum=%d sum_ok=%d parity_ok=%d '
                  'words=%s' % (c, line, hoff, s, stream, did, sdid, dc, checksum, int(sum_ok), int(par_ok),
                                ':'.join(str(w) for w in words)))
        if found != count:
            error('ANC_Count %d, %d packets found' % (count, found))
        if at != nbits:
            error('%d bits after the last ANC packet' % (nbits - at))
    print('total packets=%d' % total)


def sdi(frame_bytes):
    """ST 2022-6: per frame its packets, FRCount and the hash of its data."""
    total = 0
    prev_seq = None
    frame = None
    for seq, ts, marker, pt, p in packets():
        total += 1
        if prev_seq is not None and seq != (prev_seq + 1) & 0xFFFF:
            error('sequence %d after %d' % (seq, prev_seq))
        prev_seq = seq
        if len(p) != 8 + 1376:
            error('payload of %d bytes' % len(p))
            continue
        media = p[:8]
        frame_code = (media[4] & 0x0F) << 4 | media[5] >> 4
        frate = (media[5] & 0x0F) << 4 | media[6] >> 4
        if frame is None:
            frame = {'packets': 0, 'frcount': media[1], 'hash': hashlib.sha256(), 'left': frame_bytes,
                     'media0': media[0], 'frame': frame_code, 'frate': frate, 'pt': pt, 'sample': media[6] & 0x0F,
                     'map': media[4] >> 4}
        frame['packets'] += 1
        if media[1] != frame['frcount'] or frame_code != frame['frame'] or frate != frame['frate']:
            error('media header changes inside a frame')
        take = min(1376, frame['left'])
        frame['hash'].update(p[8:8 + take])
        frame['left'] -= take
        if any(p[8 + take:]):
            error('non-zero bytes after the frame data')
        if marker:
            if frame['left'] != 0:
                error('marker with %d bytes left' % frame['left'])
            print('frame packets=%d frcount=%d media0=0x%02x frame=0x%02x frate=0x%02x map=%d sample=%d pt=%d '
                  'sha=%s' % (frame['packets'], frame['frcount'], frame['media0'], frame['frame'], frame['frate'],
                              frame['map'], frame['sample'], frame['pt'], frame['hash'].hexdigest()))
            frame = None
        elif frame['left'] == 0:
            error('no marker on the last packet of a frame')
    print('total packets=%d' % total)


def audio():
    """ST 2110-30: per packet its time stamp and payload, and the hash of all
    payloads in order."""
    total = 0
    prev_seq = None
    digest = hashlib.sha256()
    for seq, ts, marker, pt, p in packets():
        total += 1
        if prev_seq is not None and seq != (prev_seq + 1) & 0xFFFF:
            error('sequence %d after %d' % (seq, prev_seq))
        prev_seq = seq
        if marker:
            error('marker on an audio packet')
        digest.update(p)
        print('packet ts=%d pt=%d bytes=%d' % (ts, pt, len(p)))
    print('total packets=%d sha=%s' % (total, digest.hexdigest()))


def main():
    mode = sys.argv[1]
    if mode == 'video':
        video(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif mode == 'anc':
        anc()
    elif mode == 'sdi':
        sdi(int(sys.argv[2]))
    elif mode == 'audio':
        audio()
    for e in errors:
        print('error ' + e)


if __name__ == '__main__':
    main()
