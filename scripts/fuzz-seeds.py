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
    seeds_pipe()
    seeds_nic()
