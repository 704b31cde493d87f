#!/usr/bin/env python3
"""Writes the seed inputs of the record, frame and stream fuzzers into their
Fuzz/Corpus/<fuzzer> folders: a few valid inputs each, in the layout the
fuzzer reads (setup bytes first, then the data).
    scripts/fuzz-seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'SDK', 'Libraries', 'Nurvo', 'Source')


def write(area, fuzzer, name, data):
    d = os.path.join(ROOT, area, 'Fuzz', 'Corpus', fuzzer)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes(data))


def be16(v):
    return struct.pack('>H', v)


def crc8_d5(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0xD5) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def ts_packet(pid, payload, pusi=False, cc=0):
    p = bytes([0x47, (0x40 if pusi else 0) | (pid >> 8), pid & 0xFF, 0x10 | (cc & 15)]) + bytes(payload)
    return (p + b'\xff' * 188)[:188]


# --- Transparent-packet records (216 bytes) ---------------------------------

def trp_record(seq, length=188, valid=True, second=0):
    packet = (ts_packet(0x100, bytes(range(184)), cc=seq) + bytes(16))[:204]
    status = 0x50 | (0x08 if valid else 0)
    return struct.pack('<II', second, seq * 1000) + packet + bytes([status, length]) + struct.pack('<H', seq & 0xFFFF)


def trp_setup(mode_index, prefix_index=0, asi=False):
    return bytes([mode_index + 6 * prefix_index + (0x80 if asi else 0)])


def seeds_trp():
    records = b''.join(trp_record(i) for i in range(12))
    # setup, room, ring size (2 bytes), records
    write('Channels', 'TrpRecords', 'mode17-aligned', trp_setup(0) + b'\x00' + be16(0) + records)
    write('Channels', 'TrpRecords', 'mode18-stamped-asi',
          trp_setup(1, 1, True) + b'\x00' + be16(300) + records)
    write('Channels', 'TrpRecords', 'mode25-raw-time', trp_setup(4, 2) + b'\x00' + be16(1000) + records)
    lengths = b''.join(trp_record(i, length=(i * 37) % 205) for i in range(10))
    write('Channels', 'TrpRecords', 'mode20-lengths', trp_setup(3) + b'\x00' + be16(50) + lengths)
    write('Channels', 'TrpRecords', 'junk-then-records',
          trp_setup(2) + b'\x02' + be16(2000) + bytes(range(100)) + records)
    invalid = b''.join(trp_record(i, valid=i % 3 != 0) for i in range(8))
    write('Channels', 'TrpRecords', 'invalid-packets-small-room', trp_setup(0) + b'\x03' + be16(0) + invalid)


# --- Packet-stream records ----------------------------------------------------

def ps_record(kind, payload, sync_error=False, second=0, ns=0):
    flags = (0x80 if kind == 2 else 0) | (0x40 if sync_error else 0)
    if kind == 1:
        flags &= 0x7F
    return bytes([0x48, kind]) + struct.pack('<II', second, ns) + bytes([flags, len(payload) - 1]) + bytes(payload)


def seeds_ps():
    ts = [ps_record(2, ts_packet(0x200, bytes([i]) * 184, cc=i), ns=i * 1000) for i in range(10)]
    write('Demodulation', 'PsRecords', 'mode17-ts', b'\x00\x00' + be16(0) + b''.join(ts))
    mixed = []
    for i in range(10):
        mixed.append(ts[i])
        mixed.append(ps_record(1 if i % 2 else 3, bytes(range(20 + i * 11))))
    write('Demodulation', 'PsRecords', 'mode20-mixed-types', b'\x03\x00' + be16(700) + b''.join(mixed))
    write('Demodulation', 'PsRecords', 'mode25-stamped', bytes([4 + 6]) + b'\x00' + be16(100) + b''.join(ts))
    errs = [ps_record(2, ts_packet(0x200, bytes(184)), sync_error=i % 4 == 1) for i in range(8)]
    write('Demodulation', 'PsRecords', 'junk-sync-errors-small-room',
          bytes([1 + 12]) + b'\x03' + be16(3000) + bytes(range(77)) + b''.join(errs))


# --- ALP in TS -----------------------------------------------------------------

def alp_packet(length, fill):
    # Type 0 (IPv4), single packet, no header extension: length in 11 bits.
    return bytes([(0 << 5) | (0 << 3) | (length >> 8), length & 0xFF]) + bytes([fill]) * length


def seeds_alp():
    stream = alp_packet(100, 1) + alp_packet(300, 2) + alp_packet(40, 3)
    marker = bytes([0x08, 0x00, 0x05, 0xF1, 0x01, 0x0C, 0x00])
    data = marker + stream + marker + alp_packet(60, 4)
    chunks = []
    first = True
    pos = 0
    while pos < len(data):
        if first:
            body = bytes([0]) + data[pos:pos + 184]
            pos += 184
            chunks.append(bytes([0x40]) + (body + b'\xff' * 185)[:185])
            first = False
        else:
            body = data[pos:pos + 185]
            pos += 185
            chunks.append(bytes([0x00]) + (body + b'\xff' * 185)[:185])
    # A start packet ends the collection; its pointer field is 0.
    chunks.append(bytes([0x40]) + bytes([0]) + alp_packet(20, 5) + b'\xff' * (184 - 22))
    write('Demodulation', 'AlpFromTs', 'markers-and-packets', b'\x00' + b''.join(chunks))
    write('Demodulation', 'AlpFromTs', 'ainca', b'\x01' + b''.join(chunks))
    # Other PIDs and a restart in between.
    other = bytes([0xC0, 0x47, 0x01, 0x00]) + bytes(185)
    write('Demodulation', 'AlpFromTs', 'other-pid-restart',
          b'\x00' + chunks[0] + other + bytes([0x3F]) + bytes(185) + b''.join(chunks[1:]))


# --- Baseband frames -------------------------------------------------------------

def l3_frame(h, modcod_byte, dfl_bits, counter, matype1=0xF0, fill=0x11):
    prefix = struct.pack('<I', counter * 1000) + (struct.pack('<I', 0) if h == 8 else b'')
    l3 = bytes([0xB8, modcod_byte, 0, counter & 0xFF])
    bb = bytes([matype1, 0]) + be16(188 * 8) + be16(dfl_bits) + bytes([0x47]) + be16(0)
    bb += bytes([crc8_d5(bb)])
    return prefix + l3 + bb + bytes([fill]) * ((dfl_bits + 7) // 8)


def seeds_l3():
    frames = b''.join(l3_frame(4, 0x00, 188 * 8 * 3, i) for i in range(6))
    write('Channels', 'L3Frames', 'classic-frames', b'\x00\x05' + frames)
    write('Channels', 'L3Frames', 'classic-junk-then-frames', b'\x00\x99' + bytes(range(61)) + frames)
    full = b''.join(l3_frame(8, 0x00, 188 * 8 * 2, i) for i in range(5))
    write('Channels', 'L3Frames', 'block-based-frames', b'\x01\x07' + full)
    big = b''.join(l3_frame(4, 0x00, 7000 * 8, i) for i in range(3))
    write('Channels', 'L3Frames', 'classic-long-frames', b'\x00\x21' + big)


# --- T2-MI -----------------------------------------------------------------------

def t2mi_packets(pid, count):
    # T2-MI packets (BB frame, type 0) of 20 payload bytes, superframe index
    # advancing every third packet, two per TS packet.
    out = []
    cc = 0
    for i in range(count):
        data = b''
        for k in range(2):
            n = 2 * i + k
            data += bytes([0x00, n & 0xFF, ((n // 3) & 0x0F) << 4, 0]) + be16(20 * 8) + bytes(20) + bytes(4)
        out.append(bytes([0x40]) + bytes([0]) + data)
        cc += 1
    return out


def seeds_t2mi():
    # setup (bit 0: no rate, bit 1: no PCR, bit 2: no PMT), rate, PIDs.
    head = bytes([0]) + be16(200) + be16(0x1000) + be16(8192) + be16(0x100) + be16(0x20)
    block = bytes([4])
    for body in t2mi_packets(0x1000, 4):
        block += bytes([body[0] & 0x40]) + (body[1:] + b'\xff' * 184)[:184]
    nulls = bytes([3]) + b''.join(bytes([3]) + bytes(184) for _ in range(3))
    write('SoftModem', 'SwModT2Mi', 'pat-pmt-pcr', head + block + nulls + block)
    head2 = bytes([1 | 2 | 4]) + be16(0x1000) + be16(0x1001)
    write('SoftModem', 'SwModT2Mi', 'no-rate-extra-pid', head2 + block + bytes([0x82]) + be16(100) +
          bytes([2]) + bytes(184) + bytes([1]) + bytes(184) + bytes(100))


# --- Big-TS splitting ---------------------------------------------------------------

def section(table_id, ext, body, last=0):
    length = 5 + len(body) + 4
    s = bytes([table_id, 0xB0 | (length >> 8), length & 0xFF]) + be16(ext) + bytes([0xC1, 0, last]) + bytes(body)
    return s + struct.pack('>I', crc32_mpeg(s))


def seeds_split():
    loop = be16(0x0101) + bytes([0xFC, 0x80, 0x00])
    sdt = section(0x42, 0x0001, be16(0x0001) + bytes([0xFF]) + loop)
    eit = section(0x4E, 0x0101, be16(0x0001) + be16(0x0001) + bytes([0, 0x4E]))
    pat = section(0x00, 0x0001, be16(0x0101) + be16(0xE100))

    def pkt(sel, payload, size):
        body = (bytes([0]) + payload + b'\xff' * size)[:size - 4]
        return bytes([sel]) + body

    for size, setup, name in ((188, 0x00, 'data-plp-sdt-insert'), (204, 0x10 | 0x02, 'data-plp-204-sdt-convert'),
                              (188, 0x01 | 0x04, 'common-plp-c2')):
        head = bytes([setup, 2]) + be16(0x100) + be16(0x101) + be16(0x0101) + be16(0x0100) + be16(0x0001)
        head += bytes([2])
        # Service: ts id, onid, own (odd), new ts id, loop
        head += be16(0x0001) + be16(0x0001) + bytes([1]) + be16(0x0002) + bytes([len(loop)]) + loop
        head += be16(0x0001) + be16(0x0001) + bytes([0]) + be16(0x0202) + be16(0x0002) + bytes([len(loop)]) + loop
        packets = [pkt(0x40 | 0, pat, size), pkt(0x40 | 1, sdt, size), pkt(0x40 | 2, eit, size),
                   pkt(3, b'', size), pkt(0x0C, bytes(range(100)), size), pkt(3, b'', size)]
        write('SoftModem', 'SwModTsSplit', name, head + bytes([len(packets)]) + b''.join(packets))


# --- DAB+ superframes -------------------------------------------------------------

def seeds_dab():
    # rate byte (n = 1 + b % 6 below 0x80), header byte, options, audio bytes,
    # unit lengths (two bytes each).
    for n, header, options, name in ((4, 0x50, 0, 'six-units-32k'), (2, 0x20, 0, 'two-units-sbr-16k'),
                                     (6, 0x00, 6, 'four-units-byte-errors'), (3, 0x60, 0x90, 'three-units-noise')):
        audio = bytes((i * 7) & 0xFF for i in range(110 * n - 3))
        lengths = b''.join(be16(40 + 13 * u) for u in range(6))
        errors = b''.join(be16(17 * e) + bytes([0x5A]) for e in range(4))
        noise = bytes(24 * n)
        write('SoftModem', 'DabPlusSuperframes', name, bytes([n - 1, header, options]) + audio + lengths + errors + noise)


# --- DRM ------------------------------------------------------------------------------

def tag(name, value):
    return name.encode() + struct.pack('>I', len(value) * 8) + bytes(value)


def af(payload, protocol=b'T'):
    return b'AF' + struct.pack('>I', len(payload)) + b'\x00\x01\x80' + protocol + payload + b'\x12\x34'


def drm_frame(robustness, occupancy):
    fac = bytes([0x10 | (occupancy << 1), 0x5A, 0xC3, 0, 0, 0, 0, 0, 0])
    return af(tag('*ptr', b'DMDI\0\0\0\0') + tag('dlfc', b'\0\0\0\x07') + tag('fac_', fac) +
              tag('robm', bytes([robustness])) + tag('str0', bytes([0xAB]) * 40))


def seeds_drm():
    write('Modulation', 'DrmStreamInfo', 'mode-b-10k', drm_frame(1, 3) + drm_frame(1, 3))
    write('Modulation', 'DrmStreamInfo', 'drm-plus', drm_frame(4, 0))
    write('Modulation', 'DrmStreamInfo', 'mode-d-20k-cut', drm_frame(3, 5) + drm_frame(3, 5)[:-7])
    write('Modulation', 'DrmStreamInfo', 'other-protocol', af(tag('robm', b'\x01'), b'X') + drm_frame(0, 0))


# --- SDI frames ---------------------------------------------------------------------------

def seeds_sdi():
    # setup: flags index (low bits), a length off by a few words (bit 7, then
    # the offset byte); the rest byte errors (kind, offset, xor).
    for idx in (0, 1, 4, 6, 8, 10):
        write('Channels', 'SdiFrameSync', 'sd-flags-%d' % idx, bytes([idx]))
    write('Channels', 'SdiFrameSync', 'sd-stamps-errors', bytes([0x80 | 1, 3]) + bytes([1, 0, 0, 0x40]))


def seeds_compressed():
    # setup (time-stamp words), buffer words (2 bytes, + 4), word bytes:
    # below 0x20 a marker, else data.
    words = b''
    for i in range(6):
        words += bytes([0x60 + i]) + bytes([0x05 + i]) + bytes([0x41 + (k % 50) for k in range(30 + 5 * i)])
    write('Channels', 'SdiCompressedFrames', 'one-stamp', bytes([1]) + be16(60) + words)
    write('Channels', 'SdiCompressedFrames', 'two-stamps', bytes([2]) + be16(200) + bytes([0x70]) + words)
    write('Channels', 'SdiCompressedFrames', 'no-stamps-small-buffer', bytes([0]) + be16(20) + words)


# --- IP pipe records ------------------------------------------------------------------------

def pipe_record(payload, seconds=1, ns=500):
    start_words = 2
    length = 8 + 4 * start_words + len(payload)
    total = (length + 7) // 8 * 8
    l = len(payload) + 8 + 4 * start_words - 14
    head = bytes([0xEE, 0xEE, total // 8, l & 0xFF, (l >> 8) & 7, start_words, 0, 0]) + struct.pack('<II', ns, seconds)
    return (head + bytes(payload) + bytes(total))[:total]


def rtp(pt, seq, payload, marker=False):
    return bytes([0x80, pt | (0x80 if marker else 0)]) + be16(seq) + struct.pack('>II', seq * 100, 0x1234) + bytes(payload)


def anc_par(d):
    d &= 0xFF
    p = bin(d).count('1') & 1
    return d | (p << 8) | ((p ^ 1) << 9)


def anc_packet(did, sdid, user):
    w = [0x000, 0x3FF, 0x3FF, anc_par(did), anc_par(sdid), anc_par(len(user))] + user
    s = sum(x & 0x1FF for x in w[3:]) & 0x1FF
    return w + [s | ((((s >> 8) & 1) ^ 1) << 9)]


def le16s(words):
    return b''.join(struct.pack('<H', w) for w in words)



def seeds_usb_hd():
    # setup bytes (standard 0 625i50, block cut), then the USB HD stream of a
    # 625i50 frame in mode 1 (HANC and VANC lines only) and a bad header.
    def pack(symbols):
        out, acc, n = [], 0, 0
        for sym in symbols:
            acc |= (sym & 0x3FF) << n
            n += 10
            while n >= 32:
                out.append(acc & 0xFFFFFFFF)
                acc >>= 32
                n -= 32
        if n:
            out.append(acc & 0xFFFFFFFF)
        return out

    def vanc(line):
        return not (23 <= line <= 310 or 336 <= line <= 623)

    words = [0x000FFFFF, 0xF0000000, 0x0101]
    for line in range(1, 626):
        hanc = anc_packet(0xFF, 1, [anc_par(line & 0xFF)] * 4) if line % 5 == 0 else []
        info = (0x100 if line > 312 else 0) | (0x080 if vanc(line) else 0)
        words += pack(hanc + [0x3FE, info])
        if vanc(line):
            v = anc_packet(0x41, 1, [anc_par(i) for i in range(4)]) if line == 9 else []
            words += pack(v + [0x3FE])
    words += [0x000FFFFF, 0xF0000000, 0x0C02]
    data = b''.join(struct.pack('<I', w) for w in words)
    write('Matrix', 'HdUsbStreamParse', 'sd-mode1', bytes([0, 3]) + data)
    write('Matrix', 'HdUsbStreamParse', 'sd-mode1-words', bytes([0, 0]) + data)

def seeds_anc():
    # selector byte: bit 0 HD, bit 1 VANC, the rest the start position; then
    # 16-bit little-endian symbols.
    sd = []
    for _ in range(2):
        line = [0x3FF, 0, 0, 0x2D8] + anc_packet(0xFF, 1, [anc_par(i) for i in range(12)])
        line += anc_packet(0x60, 0x60, [anc_par(7)] * 3)
        line += [0x200, 0x040] * 8 + [0x3FF, 0, 0, 0x2AC]
        sd += line
    write('Matrix', 'AncParse', 'sd-hanc', bytes([0]) + le16s(sd))
    c, y = [], []
    for line in (9, 10):
        eav = [0x3FF, 0, 0, 0x2D8, ((line & 0x7F) << 2) | (0 if line & 0x40 else 0x200),
               (((line >> 7) & 0xF) << 2) | 0x200, 0x200, 0x200]
        lc = eav + anc_packet(0xE7, 1, [anc_par(0)] * 24)
        ly = eav + anc_packet(0x41, 1, [anc_par(i) for i in range(4)])
        n = max(len(lc), len(ly)) + 4
        lc += [0x200] * (n - len(lc)) + [0x3FF, 0, 0, 0x2AC]
        ly += [0x040] * (n - len(ly)) + [0x3FF, 0, 0, 0x2AC]
        c += lc
        y += ly
    hd = [w for pair in zip(c, y) for w in pair]
    write('Matrix', 'AncParse', 'hd-hanc', bytes([1]) + le16s(hd))
    vc = [0x3FF, 0, 0, 0x2AC] + anc_packet(0x61, 1, [anc_par(i) for i in range(9)])
    vy = [0x3FF, 0, 0, 0x2AC] + [0x040] * (len(vc) - 4)
    write('Matrix', 'AncParse', 'hd-vanc', bytes([3]) + le16s([w for pair in zip(vc, vy) for w in pair]))
    # standard byte (0 625 lines, 1 1080i50, 2 720p50; divided by 3 the
    # mode bits), HANC share of the words out of 255, then HANC and VANC.
    vanc_sd = [0x3FF, 0, 0, 0x2AC] + anc_packet(0x41, 1, [anc_par(i) for i in range(4)])
    write('Matrix', 'AncCacheBuild', 'sd', bytes([0 + 3 * 5, 255 * len(sd) // (len(sd) + len(vanc_sd))])
          + le16s(sd + vanc_sd))
    hdv = [w for pair in zip(vc, vy) for w in pair]
    write('Matrix', 'AncCacheBuild', 'hd', bytes([1 + 3 * 1, 255 * len(hd) // (len(hd) + len(hdv))])
          + le16s(hd + hdv))


def seeds_pipe():
    ts = b''.join(ts_packet(0x100, bytes([i]) * 184) for i in range(7))
    records = pipe_record(ts) + pipe_record(rtp(33, 1, ts)) + pipe_record(rtp(33, 2, ts[:188 * 3]))
    write('Channels', 'IpPipeRecords', 'ts-udp-rtp', be16(0) + b'\x10' + records)
    media = bytes([0x08, 0x01, 0x11, 0x00]) + bytes(4)
    sdi = pipe_record(rtp(98, 3, media + bytes(range(200)))) + pipe_record(rtp(98, 4, media + bytes(300), True))
    write('Channels', 'IpPipeRecords', 'sdi-wrapping', be16(10) + b'\x33' + sdi + records + sdi)
    write('Channels', 'IpPipeRecords', 'junk-then-records', be16(500) + b'\x01' + bytes(range(40)) + records)


# --- Host network card datagrams ---------------------------------------------------------------

def seeds_nic():
    ts = b''.join(ts_packet(0x100, bytes([i]) * 184) for i in range(7))
    ts204 = b''.join(ts_packet(0x100, bytes([i]) * 184) + bytes(16) for i in range(7))
    for setup, name in ((0, 'mode17'), (2 | 0x80, 'mode19-stamped'), (4, 'mode25'), (1, 'mode18')):
        data = bytes([setup])
        for dg in (ts, rtp(33, 5, ts), ts204, rtp(33, 6, ts204[:204 * 2]), bytes(100)):
            data += be16(len(dg) - 1) + dg
        write('Channels', 'NicDatagrams', name, data)


# --- Matrix ancillary data: setup bytes (standard, buffer mode), then words -

def mx_anc_word(v):
    p = bin(v & 0xFF).count('1') & 1
    return (v & 0xFF) | (p << 8) | ((p ^ 1) << 9)


def mx_anc_packet(did, sdid, udw):
    return [0x000, 0x3FF, 0x3FF, mx_anc_word(did), mx_anc_word(sdid), mx_anc_word(len(udw))] + list(udw) + [0x0CC]


def mx_words_le(words):
    return b''.join(struct.pack('<H', w) for w in words)


def mx_hd_eav(line, h=True):
    return [0x3FF, 0x000, 0x000, 0x274 if h else 0x200, 0x200 | ((line & 0x7F) << 2), 0x200 | ((line >> 5) & 0x3C),
            0x200, 0x200]


def seeds_mx_postproc():
    # Two channels of one pair, 192 samples each: a channel-status block
    # (first sample flagged) saying PCM at 48 kHz, 24 bits.
    status = [0] * 24
    status[0] = 0x01
    status[4] = 0x0B
    bits = [(status[i // 8] >> (7 - i % 8)) & 1 for i in range(192)]
    words = [((0x123456 << 4) | (8 if i == 0 else 0) | (bits[i] << 30)) for i in range(192)]
    channel = bytes([0x80 | 48]) + b''.join(struct.pack('<I', w) for w in words)
    for pick, name in ((2, 'hd-pcm-pair'), (0, 'sd-pcm-pair'), (6, 'hd-mode1-pair'), (10, 'hd-mode2-pair')):
        write('MatrixClassic', 'MxAudioPostProc', name, bytes([pick, 3]) + channel + channel)


def seeds_mx_anc():
    sd_audio = mx_anc_packet(0xFF, 1, [0x200, 0x200, 0x120] * 4)
    vpid = mx_anc_packet(0x41, 0x01, [mx_anc_word(0x8A), mx_anc_word(0x40), mx_anc_word(0x20), mx_anc_word(0x01)])
    # SD HANC line by line (mode 0x14: aux data on, line by line).
    sd_line = [0x3FF, 0x000, 0x000, 0x274] + sd_audio + vpid + [0x3FF, 0x000, 0x000, 0x200]
    write('MatrixData', 'MxAncParse', 'sd-hanc-line', bytes([0, 0x14]) + mx_words_le(sd_line))
    # SD compact HANC of three lines (mode 0x18).
    compact = []
    for line in range(3):
        compact += [0x3FF, 0x000, 0x000, 0x274] + (sd_audio if line == 1 else []) + [0x3FF, 0x000, 0x000, 0x200]
    write('MatrixData', 'MxAncParse', 'sd-hanc-compact', bytes([0, 0x18]) + mx_words_le(compact))
    # HD compact HANC, Y then C plane of equal length (1080i50, mode 0x18).
    hd_audio = mx_anc_packet(0xE7, 1, [0x200] * 24)
    ctrl = mx_anc_packet(0xE3, 0, [0x201, 0x200, 0x20F] + [0x200] * 8)
    y = mx_hd_eav(1) + ctrl + [0x3FF, 0x000, 0x000, 0x200] + mx_hd_eav(2) + [0x3FF, 0x000, 0x000, 0x200]
    c = mx_hd_eav(1) + hd_audio + [0x3FF, 0x000, 0x000, 0x200] + mx_hd_eav(2) + [0x3FF, 0x000, 0x000, 0x200]
    y += [0x040] * (len(c) - len(y))
    write('MatrixData', 'MxAncParse', 'hd-hanc-compact', bytes([2, 0x18]) + mx_words_le(y + c))
    # 3G level B with a payload identifier (mode 0x19).
    yb = mx_hd_eav(9) + vpid + [0x3FF, 0x000, 0x000, 0x200]
    cb = mx_hd_eav(9) + hd_audio + [0x3FF, 0x000, 0x000, 0x200]
    yb += [0x040] * (len(cb) - len(yb))
    write('MatrixData', 'MxAncParse', 'levelb-hanc-compact', bytes([5, 0x19]) + mx_words_le(yb + cb))


# --- Encoder parameter XML forms --------------------------------------------------------------

def seeds_encoder_xml():
    def el(name, *children):
        return '<%s>%s</%s>' % (name, ''.join(children), name)
    t = el('EncType', '2195')
    es = lambda name, pid, sid: el(name, el('Pid', str(pid)), el('StreamId', str(sid)))
    mux = el('MuxPars', t, el('Bitrate', '20000000'), el('TsId', '1'), el('PcrPid', '256'), el('PmtPid', '80'),
             es('VidEsPars', 256, 224), *[es('AudEsPars', 512 + i, 189) for i in range(8)],
             el('PatInterval', '50'), el('PmtInterval', '50'), el('PcrInterval', '35'))
    h264 = el('Pars', el('Profile', 'PROFILE_HIGH'), el('Level', 'LEVEL_4'), el('Bitrate', '7000000'),
              el('GopNumBPictures', '2'), el('CodingMode', 'CM_AUTO'))
    mp2v = el('Pars', el('Profile', 'PROFILE_MAIN'), el('Level', 'LEVEL_HIGH1440'), el('IntraDcPrecision', '9'),
              el('IntraVlcFmt', 'IV_MPEG1'))
    vid = lambda std, pars: el('VidPars', t, el('VidStd', 'NURVO_VIDSTD_1080I50'), el('VidEncStd', std),
                               el('HorResolutionRescaled', '960'), pars)
    anc = el('AncPars', t, el('CcMode', 'CC_708B'))
    ac3 = el('Pars', el('LfeOn', 'true'), el('DialNorm', '27'))
    aud = lambda std, svc, chans, pars: el('AudPars', t, el('AudEncStd', std), el('AudServiceType', svc),
                                           el('Enable', 'true'), *[el('AudChans', str(c)) for c in chans],
                                           el('Bitrate', '192000'), el('VolumeAdjustdB', '6.5'), pars)
    write('Encoder', 'EncParsXml', 'h264-ac3',
          el('EncPars', t, el('SourcePort', '1'), mux, vid('KY_VIDENCSTD_H264', h264), anc,
             aud('KY_AUDENCSTD_AC3', 'SVC_STEREO', [2, 3], ac3)).encode())
    write('Encoder', 'EncParsXml', 'mpeg2-services',
          el('EncPars', t, mux, vid('KY_VIDENCSTD_MP2V', mp2v), anc,
             aud('KY_AUDENCSTD_AAC', 'SVC_MONO', [5], el('Pars', el('Profile', 'AAC_HE'))),
             aud('KY_AUDENCSTD_PCM', 'SVC_STEREO', [6, 7], el('Pars', el('BitPerSample', '24'))),
             aud('KY_AUDENCSTD_DOLBY_E', 'SVC_PASSTHROUGH', [8, 9], ''),
             aud('KY_AUDENCSTD_AC3', 'SVC_SURROUND_5_1', range(10, 16), ac3)).encode())
    # Board structures: tag selector, index, size word, configuration and status words.
    def board_struct(tag_index, index, config_words, status_words):
        size = (4 * len(config_words)) | ((4 * len(status_words)) << 16)
        return bytes([tag_index, index]) + struct.pack('>I', size) + b''.join(
            struct.pack('>I', w) for w in config_words + status_words + [0])
    tmx = board_struct(12, 0, [0x544D5800, 0, 40 | (12 << 16), 0, 20000000, 50, 0, 0, 0, 1], [0, 3, 188])
    short = board_struct(13, 0, [0x54504700, 0, 20], [])
    write('Encoder', 'BoardStructures', 'date-tmx-tpg', b'Mar 15 2019\0\0\0\0\0' + tmx + short)
    # Board directory: the directory's bytes, then a size word and the
    # configuration words of each structure it lists (twelve "AEN" and three
    # "ACP" entries, of which discovery takes eight and two).
    d = bytearray(10868)
    d[0:4] = b'DIR\0'
    d[72:84] = struct.pack('>III', 10, 2, 150)
    d[84:95] = b'Mar 15 2019'
    entries = [(b'CFG\0', [0x3000]), (b'ERR\0', [0x3800]), (b'CNL\0', [0x4000]), (b'HW0\0', [0x4100]),
               (b'TMX\0', [0x4200]), (b'AEN\0', [0x5000 + 0x100 * i for i in range(12)]),
               (b'ACP\0', [0x6000, 0x6100, 0x6200]), (b'TPD\0', [0x7000]), (b'XYZ\0', [0x7100])]
    for k, (tag, addresses) in enumerate(entries):
        o = 116 + 168 * k
        d[o:o + 4] = tag
        d[o + 4:o + 8] = struct.pack('>I', len(addresses))
        for i, a in enumerate(addresses):
            d[o + 8 + 4 * i:o + 12 + 4 * i] = struct.pack('>I', a)
    listed = struct.pack('>I', (8 << 16) | 20) + b'CNL\0' + struct.pack('>IIII', 0, (8 << 16) | 20, 0, 0)
    listed += struct.pack('>I', (28 << 16) | 12) + b'HW0\0' + struct.pack('>II', 0, (28 << 16) | 12)
    listed += struct.pack('>I', (12 << 16) | 40) + b'TMX\0' + struct.pack('>II', 0, (12 << 16) | 40)
    listed += struct.pack('>7I', 0, 20000000, 50, 0, 0, 0, 0) + struct.pack('>I', 6)
    write('Encoder', 'BoardDirectory', 'cnl-hw0-tmx-aen12-acp3', bytes(d) + listed)
    write('Encoder', 'EncParsXml', 'one-service',
          aud('KY_AUDENCSTD_MP1LII', 'SVC_DUAL_MONO', [0, 1], el('Pars', el('Crc', '1'))).encode())


# --- AV-over-IP receive records and ST 2020 metadata ------------------------------------------

def av_record(rtp_packet, seconds=7, ns=100):
    # 18-byte prefix, Ethernet and IPv4 (60 bytes to the UDP payload), the
    # frame length counting the 4-byte frame check sequence.
    udp = be16(5000) + be16(5004) + be16(len(rtp_packet) + 8) + be16(0)
    frame = bytes(14) + bytes([0x45]) + bytes(19) + udp + bytes(rtp_packet) + bytes(4)
    total = 18 + len(frame)
    length = total - 18
    prefix = bytes([0xEE, 0xEE, (total + 7) // 8, length & 0xFF, ((length >> 8) & 7) | (11 << 3), 52 // 4, 3, 0])
    prefix += struct.pack('<II', ns, seconds) + bytes(2)
    record = prefix + frame
    return record + bytes((-len(record)) % 8)


def av_records(records):
    return b''.join(struct.pack('<H', len(r)) + r for r in records)


def seeds_avip():
    srd = be16(40) + be16(0) + be16(0)
    video = [av_record(rtp(96, n, be16(0) + srd + bytes(range(40)), marker=(n % 3 == 2))) for n in range(9)]
    for kind, name in ((2, 'video-packed'), (3, 'video-8bit'), (0, 'video-raw')):
        write('AvIp', 'AvIpRecords', name, bytes([kind]) + av_records(video))
    audio = [av_record(rtp(97, n, bytes(288))) for n in range(3)]
    write('AvIp', 'AvIpRecords', 'audio', bytes([4]) + av_records(audio))
    anc = bytes(12)
    ancillary = [av_record(rtp(100, n, be16(0) + be16(len(anc)) + bytes([1, 0x80, 0, 0]) + anc, True)) for n in range(2)]
    write('AvIp', 'AvIpRecords', 'ancillary', bytes([5]) + av_records(ancillary))
    media = bytes([0x08, 0x00, 0x00, 0x00, 0x01, 0x11, 0x21, 0x00])
    sdi = [av_record(rtp(98, n, media + bytes(1376), marker=(n == 3))) for n in range(4)]
    write('AvIp', 'AvIpRecords', 'sdi', bytes([6]) + av_records(sdi))
    words = [0x000, 0x3FF, 0x3FF, 0x45, 0x01, 12] + [0xCF, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0xF3] + [0x200]
    words += [0x200] * ((-len(words)) % 3)
    data = b''.join(struct.pack('<I', words[i] | words[i + 1] << 10 | words[i + 2] << 20)
                    for i in range(0, len(words), 3))
    write('AvIp', 'Rdd6Metadata', 'one-packet', data)


def seeds_encoder_board():
    # ffmpeg's stream as the encoder board reads it: PES on 0x100 and 0x101.
    pes = bytes([0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1]) + bytes(range(200))
    video = ts_packet(0x100, pes[:184], pusi=True) + ts_packet(0x100, pes[184:] + bytes(184 - len(pes[184:])), cc=1)
    audio = ts_packet(0x101, bytes([0, 0, 1, 0xC0, 0, 20, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1]) + bytes(170), pusi=True)
    write(os.path.join('..', 'Emulation'), 'EmuEncoderFfmpeg', 'video-audio', video + audio + video)
    write(os.path.join('..', 'Emulation'), 'EmuEncoderFfmpeg', 'partial', video[:300])


def seeds_sd_lines():
    # SD video lines at 13.5 MHz in square levels: a 625-line WSS line
    # (run-in, start code, 14 bi-phase bits) and a Line 21 line (clock
    # run-in, start bit, two bytes).
    def runs_line(runs, lead, high, low, width=720):
        line = [low] * lead
        for n, level in runs:
            line += [level] * n
        return (line + [low] * width)[:width]

    wss = [(5, 1), (3, 0), (3, 1), (3, 0), (3, 1), (3, 0), (3, 1), (3, 0), (3, 1), (3, 0),
           (4, 1), (3, 0), (4, 1), (5, 0), (5, 1)]
    for k in range(14):
        b = (0x0A5B >> k) & 1
        wss += [(3, b), (3, 1 - b)]
    pos, out = 0.0, []
    for e, level in wss:
        start = int(pos)
        pos += e * 2.7
        out.append((int(pos) - start, level))
    line = runs_line([(n, 169 if lv else 16) for n, lv in out], 15, 169, 16)
    write('MatrixClassic', 'SdLineDecode', 'wss-625', bytes([1]) + bytes(line))

    runs = [(14 + 7, 0)]
    for h in range(13):
        runs.append((13 if h % 2 == 0 else 14, h % 2 == 0))
    word = ((0x2C * 256 + 0x14) * 4) + 2
    bits = [(word >> k) & 1 for k in range(19)]
    runs.append((6 + 20 + 27, 0))
    for b in bits[1:]:
        runs.append((27, b))
    line = runs_line([(n, 117 if lv else 1) for n, lv in runs[1:]], 21, 117, 1)
    write('MatrixClassic', 'SdLineDecode', 'line21-525', bytes([0]) + bytes(line))


# --- Public plane transforms --------------------------------------------------

def plane_setup(function, fin, fout, low, width, lines, strides=0, gap=0, offsets=0, four_links=1):
    return bytes([function, fin, fout, low]) + struct.pack('<HH', width - 1, lines - 1) + \
        bytes([strides, gap, offsets, four_links])


def seeds_plane_transforms():
    fill = bytes((i * 37 + 11) & 0xFF for i in range(509))
    cases = {
        'uyvy10-to-v210-1280': plane_setup(0, 1, 16, 0, 1280 % 640 or 640, 4),
        'uyvy8-to-yuv422p-odd': plane_setup(0, 0, 9, 0, 15, 5, 0x05, 7, 0x23),
        'yuv422p16-to-uyvy10-strides': plane_setup(0, 10, 1, 0x08, 33, 4, 0xFF, 12, 0x01),
        'yuv420p2-to-uyvy8-odd-lines': plane_setup(0, 13, 0, 0, 21, 7),
        'uyvy8-to-bgr-bt709-flipped': plane_setup(0, 0, 14, 0x10 | 0x40, 16, 4),
        'bgr-to-uyvy8': plane_setup(0, 14, 0, 0, 17, 3),
        'split-yuv422p16-to-uyvy10-2si': plane_setup(1, 10, 1, 0, 24, 4),
        'split-uyvy8-square-two-links': plane_setup(1, 0, 0, 1, 16, 4, 0, 0, 0x10, 0),
        'merge-uyvy10-to-v210-2si': plane_setup(2, 1, 16, 0, 24, 2, 0x1E, 4, 0x10),
        'merge-uyvy8-to-yuv420p2-square': plane_setup(2, 0, 13, 1, 9, 3, 0, 0, 0x10),
        'deinterlace-uyvy10-blend': plane_setup(3, 1, 1, 2, 11, 4, 0x03, 16, 0x10),
        'interlace-v210': plane_setup(4, 16, 16, 0, 48, 3, 0x06, 0, 0x10),
    }
    for name, setup in cases.items():
        write('MatrixClassic', 'PlaneTransforms', name, setup + fill)


# --- USB frame-slot read-out -------------------------------------------------

def usb_readout_setup(std, matrix, mode_index, read, field2, scaling, format_index, start, lines, slack=0,
                      flags=0):
    return bytes([std + (4 if matrix else 0), mode_index, read | (4 if field2 else 0) | ((scaling - 1) << 3),
                  format_index]) + struct.pack('<HH', start + 1, lines + 1) + bytes([slack, flags])


def seeds_usb_readout():
    fill = bytes((i * 53 + 7) & 0xFF for i in range(257))
    sd_packets = b''
    for line, vanc in ((10, False), (11, True), (318, False)):
        user = [0x40 + line % 16] * 6
        packet = [0x000, 0x3FF, 0x3FF, 0x161, 0x101, len(user)] + user + [0x1AA]
        sd_packets += struct.pack('<H', line) + bytes([1 if vanc else 0, len(packet)]) + \
            b''.join(struct.pack('<H', w) for w in packet)
    cases = {
        'hd-complete-video-16b': usb_readout_setup(2, False, 0, 0, False, 1, 2, 21, 540),
        'hd-complete-video-field2-scaled': usb_readout_setup(2, False, 0, 0, True, 2, 0, 584, 540, 31),
        'hd-anc-mode-rebuilt-lines-10b': usb_readout_setup(2, False, 1, 1, False, 1, 1, 1, 4),
        'sd-anc-mode-rebuilt-lines-8b': usb_readout_setup(0, False, 1, 1, False, 1, 0, 9, 12),
        'hd-8bit-video-quarter': usb_readout_setup(3, False, 2, 0, False, 3, 0, 26, 720),
        'sd-complete-hanc-10b': usb_readout_setup(0, False, 0, 2, False, 1, 1, 1, 10),
        'hd-8bit-complete-vanc': usb_readout_setup(2, False, 9, 3, False, 1, 0, 1, 20),
        'matrix-active-video-field2': usb_readout_setup(2, True, 5, 0, True, 1, 0, 584, 8),
        'matrix-half-size-scaled': usb_readout_setup(2, True, 7, 0, False, 3, 0, 21, 540),
        'sd-complete-lines-16b': usb_readout_setup(1, False, 0, 1, False, 1, 2, 1, 525, 5),
    }
    for name, setup in cases.items():
        data = setup + fill
        if name.startswith('sd-anc'):
            data += b'\xff\xff\xff\xff' + sd_packets
        write('Matrix', 'HdUsbReadOut', name, data)


if __name__ == '__main__':
    seeds_trp()
    seeds_ps()
    seeds_alp()
    seeds_l3()
    seeds_t2mi()
    seeds_split()
    seeds_dab()
    seeds_drm()
    seeds_sdi()
    seeds_compressed()
    seeds_anc()
    seeds_usb_hd()
    seeds_pipe()
    seeds_nic()
    seeds_mx_anc()
    seeds_mx_postproc()
    seeds_encoder_xml()
    seeds_avip()
    seeds_encoder_board()
    seeds_sd_lines()
    seeds_plane_transforms()
    seeds_usb_readout()
