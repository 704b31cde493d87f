/*
 * Builds MPEG-2 sections and 188-byte transport packets for tests, and reads packets back in two
 * independent ways: with a small section cutter of its own and through libdvbpsi. The EIT and SDT
 * makers fill a table body and pass it to MakeSection, which adds header and CRC; Packetize then
 * spreads finished sections over packets. The Parse functions create a libdvbpsi handle, attach a
 * decoder, push the packets and detach before deleting the handle. In between, libdvbpsi calls
 * back into the On... functions, which copy decoded fields into the caller's PsiParsed, so that
 * object must live until the detach.
 */
#include "PsiTestHelpers.h"

#include <cstring>

uint32_t RefCrc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        for (int bit = 7; bit >= 0; --bit)
        {
            // Bits enter most significant first and are compared with the register's top bit
            // before the shift, so no zero bits have to be appended to the message. There is no
            // final inversion: a length of 0 returns the start value 0xFFFFFFFF.
            const bool in = ((data[i] >> bit) & 1) != 0;
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            if (in != top)
                crc ^= 0x04C11DB7u;
        }
    return crc;
}

bool SectionCrcOk(const std::vector<uint8_t>& s)
{
    if (s.size() < 4)
        return false;
    const size_t n = s.size() - 4;
    // The first byte is cast before the shift because a uint8_t promotes to signed int, where a
    // value of 0x80 or more shifted by 24 would reach the sign bit.
    const uint32_t stored = (static_cast<uint32_t>(s[n]) << 24) | (s[n + 1] << 16) | (s[n + 2] << 8) | s[n + 3];
    return RefCrc32(s.data(), n) == stored;
}

std::vector<uint8_t> MakeSection(int tableId, int extension, const std::vector<uint8_t>& body)
{
    // The length field counts what follows it: 5 header bytes, the body and 4 CRC bytes. An empty
    // body gives 9, for a section of 12 bytes in all. The field has 12 bits, so the result must
    // stay at or below 4095.
    const int length = 5 + static_cast<int>(body.size()) + 4;
    std::vector<uint8_t> s = {static_cast<uint8_t>(tableId), static_cast<uint8_t>(0xF0 | (length >> 8)),
                              static_cast<uint8_t>(length), static_cast<uint8_t>(extension >> 8),
                              static_cast<uint8_t>(extension), 0xC1, 0x00, 0x00};
    s.insert(s.end(), body.begin(), body.end());
    const uint32_t crc = RefCrc32(s.data(), s.size());
    // The CRC goes out most significant byte first, the order in which SectionCrcOk reads it.
    for (int k = 3; k >= 0; --k)
        s.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    return s;
}

std::vector<uint8_t> MakeEitSection(int tableId, int serviceId, int tsId, int onid, int padding)
{
    std::vector<uint8_t> body = {static_cast<uint8_t>(tsId >> 8), static_cast<uint8_t>(tsId),
                                 static_cast<uint8_t>(onid >> 8), static_cast<uint8_t>(onid), 0x00,
                                 static_cast<uint8_t>(tableId)};
    // One event with a descriptor loop of padding bytes (a private descriptor).
    std::vector<uint8_t> ev = {0x00, 0x01, 0xE4, 0x5A, 0x12, 0x00, 0x00, 0x01, 0x30, 0x00, 0x80, 0x00};
    if (padding > 0)
    {
        // The descriptor loop is the padding plus a tag and a length byte. With padding 255, dl is
        // 257 and splits into 0x81 and 0x01. The descriptor's own length is one byte, so padding
        // must not exceed 255.
        const int dl = padding + 2;
        ev[10] = static_cast<uint8_t>(0x80 | (dl >> 8));
        ev[11] = static_cast<uint8_t>(dl);
        ev.push_back(0x80);
        ev.push_back(static_cast<uint8_t>(padding));
        for (int i = 0; i < padding; ++i)
            ev.push_back(static_cast<uint8_t>(i));
    }
    body.insert(body.end(), ev.begin(), ev.end());
    return MakeSection(tableId, serviceId, body);
}

std::vector<uint8_t> MakeSdtSection(int tableId, int tsId, int onid, int serviceId)
{
    // The transport stream id is absent here because it travels as the section's extension. The
    // last two bytes give the service an empty descriptor loop.
    std::vector<uint8_t> body = {static_cast<uint8_t>(onid >> 8), static_cast<uint8_t>(onid), 0xFF,
                                 static_cast<uint8_t>(serviceId >> 8), static_cast<uint8_t>(serviceId), 0xFC,
                                 0x80, 0x00};
    return MakeSection(tableId, tsId, body);
}

std::vector<Packet> Packetize(int pid, const std::vector<std::vector<uint8_t>>& sections, int cc)
{
    std::vector<uint8_t> stream;
    // Offsets of the section starts within the joined stream; the pointer fields are derived from
    // them.
    std::vector<size_t> starts;
    for (const auto& s : sections)
    {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    std::vector<Packet> out;
    size_t pos = 0;
    size_t nextStart = 0;
    while (pos < stream.size())
    {
        Packet p(188, 0xFF);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
        p[2] = static_cast<uint8_t>(pid);
        p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
        int w = 4;
        // Drops starts that an earlier packet already carried. The comparison is strict, so a
        // section starting exactly at pos is kept and gets pointer 0.
        while (nextStart < starts.size() && starts[nextStart] < pos)
            ++nextStart;
        // With sections of 200 and 50 bytes, the first packet has pointer 0 and takes bytes 0 to
        // 182. The second begins at 183, so its pointer is 200 - 183 = 17, and it carries the
        // remaining 67 bytes.
        if (nextStart < starts.size() && starts[nextStart] - pos < 183)
        {
            p[1] |= 0x40;
            p[w++] = static_cast<uint8_t>(starts[nextStart] - pos);
        }
        while (w < 188 && pos < stream.size())
            p[static_cast<size_t>(w++)] = stream[pos++];
        out.push_back(p);
    }
    return out;
}

Packet PayloadPacket(int pid, int cc, bool pusi, uint8_t fill)
{
    // The fill covers the whole payload, so with pusi set the byte at the pointer field's place is
    // the fill value too.
    Packet p(188, fill);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
    return p;
}

Packet NullPacket()
{
    Packet p(188, 0);
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
    return p;
}

int PidOf(const Packet& p) { return ((p[1] & 0x1F) << 8) | p[2]; }

bool IsNull(const Packet& p)
{
    // All 188 bytes are compared, so a packet on PID 0x1FFF with another payload or a non-zero
    // continuity counter does not count as null.
    return p == NullPacket();
}

std::vector<std::vector<uint8_t>> Sections(const std::vector<Packet>& packets)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> stream;
    // Cuts the gathered bytes into whole sections.
    auto cut = [&] {
        size_t q = 0;
        // Three bytes are needed to read the length, and 0xFF in place of a table id marks
        // stuffing up to the end.
        while (q + 3 <= stream.size() && stream[q] != 0xFF)
        {
            const size_t total = 3 + (((stream[q + 1] & 0x0F) << 8) | stream[q + 2]);
            if (q + total > stream.size())
                break;
            out.emplace_back(stream.begin() + static_cast<long>(q), stream.begin() + static_cast<long>(q + total));
            q += total;
        }
        // What is left is stuffing or a section whose end did not arrive, and both are dropped.
        stream.clear();
    };
    bool synced = false;
    for (const Packet& p : packets)
    {
        int off = 4;
        if ((p[1] & 0x40) != 0)
        {
            const int ptr = p[4];
            off = 5;
            // The bytes before the pointer's target finish the previous section. They are kept
            // only when its beginning was gathered, and cut() then closes it before the new
            // section's bytes are added.
            if (synced)
                stream.insert(stream.end(), p.begin() + off, p.begin() + off + ptr);
            off += ptr;
            synced = true;
            cut();
        }
        if (synced)
            stream.insert(stream.end(), p.begin() + off, p.end());
    }
    cut();
    return out;
}

namespace
{
void Push(dvbpsi_t* h, const std::vector<Packet>& packets)
{
    // Each packet is copied because dvbpsi_packet_push takes a non-const pointer.
    for (Packet p : packets)
        dvbpsi_packet_push(h, p.data());
}

void OnPat(void* data, dvbpsi_pat_t* pat)
{
    PsiParsed& r = *static_cast<PsiParsed*>(data);
    r.seen = true;
    r.tableId = 0;
    r.extension = pat->i_ts_id;
    for (dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next)
        r.entries.emplace_back(p->i_number, p->i_pid);
    // The decoded table belongs to the callback, which has to delete it; the other callbacks do
    // the same.
    dvbpsi_pat_delete(pat);
}

void OnPmt(void* data, dvbpsi_pmt_t* pmt)
{
    PsiParsed& r = *static_cast<PsiParsed*>(data);
    r.seen = true;
    r.tableId = 2;
    r.extension = pmt->i_program_number;
    r.pcrPid = pmt->i_pcr_pid;
    for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next)
        r.entries.emplace_back(es->i_type, es->i_pid);
    dvbpsi_pmt_delete(pmt);
}

void OnSdt(void* data, dvbpsi_sdt_t* sdt)
{
    PsiParsed& r = *static_cast<PsiParsed*>(data);
    r.seen = true;
    r.tableId = sdt->i_table_id;
    r.extension = sdt->i_extension;
    r.networkId = sdt->i_network_id;
    for (dvbpsi_sdt_service_t* s = sdt->p_first_service; s != nullptr; s = s->p_next)
        r.entries.emplace_back(s->i_service_id, 0);
    dvbpsi_sdt_delete(sdt);
}

void OnEit(void* data, dvbpsi_eit_t* eit)
{
    PsiParsed& r = *static_cast<PsiParsed*>(data);
    r.seen = true;
    r.tableId = eit->i_table_id;
    r.extension = eit->i_extension;
    r.tsId = eit->i_ts_id;
    r.networkId = eit->i_network_id;
    dvbpsi_eit_delete(eit);
}

void OnNewSubtable(dvbpsi_t* h, uint8_t tableId, uint16_t extension, void* data)
{
    // A table id outside these ranges gets no decoder, so its sections leave the result unseen.
    if (tableId == 0x42 || tableId == 0x46)
        dvbpsi_sdt_attach(h, tableId, extension, OnSdt, data);
    else if (tableId >= 0x4E && tableId <= 0x6F)
        dvbpsi_eit_attach(h, tableId, extension, OnEit, data);
}

PsiParsed ParseDemux(const std::vector<Packet>& packets, bool repeat)
{
    PsiParsed r;
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(h, OnNewSubtable, &r);
    Push(h, packets);
    if (repeat && !packets.empty())
    {
        // The EIT decoder reports a table when it sees it again, as a
        // stream repeats it; the repetition continues the counters.
        int cc = packets.back()[3] & 0x0F;
        std::vector<Packet> again = packets;
        for (Packet& p : again)
        {
            // One counter runs through all packets, so they must share one PID. If the last packet
            // had counter 15, the repetition starts at 0; restarting at the old values would look
            // like a discontinuity.
            cc = (cc + 1) & 0x0F;
            p[3] = static_cast<uint8_t>((p[3] & 0xF0) | cc);
        }
        Push(h, again);
    }
    dvbpsi_DetachDemux(h);
    dvbpsi_delete(h);
    return r;
}
} // namespace

PsiParsed ParsePat(const std::vector<Packet>& packets)
{
    PsiParsed r;
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_pat_attach(h, OnPat, &r);
    Push(h, packets);
    dvbpsi_pat_detach(h);
    dvbpsi_delete(h);
    return r;
}

PsiParsed ParsePmt(const std::vector<Packet>& packets, int program)
{
    PsiParsed r;
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    // Sections of other program numbers are not decoded, so a wrong program leaves seen false.
    dvbpsi_pmt_attach(h, static_cast<uint16_t>(program), OnPmt, &r);
    Push(h, packets);
    dvbpsi_pmt_detach(h);
    dvbpsi_delete(h);
    return r;
}

PsiParsed ParseSdt(const std::vector<Packet>& packets) { return ParseDemux(packets, false); }
PsiParsed ParseEit(const std::vector<Packet>& packets) { return ParseDemux(packets, true); }
