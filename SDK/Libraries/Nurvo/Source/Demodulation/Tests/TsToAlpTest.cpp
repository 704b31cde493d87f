// ALP packets carried in TS packets on PID 0x2D: reassembly across start and
// continuation packets, the length rules of each packet shape, the PLP id of
// marker packets, and what gets dropped.
#include "ConverterSink.h"
#include "Demodulation/TsToAlp.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<unsigned char>;

// The body starts at byte 3, directly after the PID, which leaves 185 bytes for it. A longer body
// is cut there and a shorter one is padded with 0xFF.
Bytes TsPacket(bool start, Bytes const& body, int pid = 0x2D, unsigned char first = 0x47)
{
    Bytes packet(188, 0xFF);
    packet[0] = first;
    packet[1] = static_cast<unsigned char>((start ? 0x40 : 0) | (pid >> 8 & 0x1F));
    packet[2] = static_cast<unsigned char>(pid);
    std::copy(body.begin(), body.begin() + static_cast<long>(std::min<size_t>(body.size(), 185)), packet.begin() + 3);
    return packet;
}

Bytes StartPacket(Bytes const& ending, Bytes const& starting)
{
    // The pointer byte holds the number of bytes that still belong to the stream before. It takes
    // one of the 185 body bytes, so ending and starting together may fill at most 184 before the
    // rest is cut off.
    Bytes body{static_cast<unsigned char>(ending.size())};
    body.insert(body.end(), ending.begin(), ending.end());
    body.insert(body.end(), starting.begin(), starting.end());
    return TsPacket(true, body);
}

Bytes Slice(Bytes const& bytes, size_t from, size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// The packets that carry a stream of ALP bytes: a start, continuations and
// a closing start whose pointer field ends the stream.
std::vector<Bytes> Carry(Bytes const& stream)
{
    std::vector<Bytes> packets;
    // The first packet loses one byte to its pointer field, hence 184 and not 185.
    size_t at = std::min<size_t>(184, stream.size());
    packets.push_back(StartPacket({}, Slice(stream, 0, at)));
    // Runs while a full continuation can be filled, so at most 184 bytes remain and fit behind the
    // closing pointer. A stream of 430 bytes travels as 184, 185 and 61.
    while (stream.size() - at >= 185)
    {
        packets.push_back(TsPacket(false, Slice(stream, at, 185)));
        at += 185;
    }
    packets.push_back(StartPacket(Slice(stream, at, stream.size() - at), {}));
    return packets;
}

void Feed(TsToAlp& alp, std::vector<Bytes> const& packets, bool ainca = true, unsigned firstSecond = 1)
{
    // Each packet is one second later than the one before, which lets a test tell which packet a
    // time came from.
    unsigned second = firstSecond;
    for (const Bytes& packet : packets)
        alp.ExtractAlp(packet.data(), KyTimeOfDay(second++, 0u), ainca);
}

// An IPv4 packet without additional header: two header bytes, then data.
Bytes Plain(int total, unsigned char fill = 0x11)
{
    Bytes packet(static_cast<size_t>(total), fill);
    // The length field counts the bytes after the two-byte header, with its high bits in byte 0.
    // Plain(400) stores 398 as 0x01, 0x8E. Totals up to 2049 leave the upper five bits of byte 0
    // clear, which keeps the packet shape plain.
    packet[0] = static_cast<unsigned char>((total - 2) >> 8);
    packet[1] = static_cast<unsigned char>(total - 2);
    return packet;
}

Bytes Concat(std::vector<Bytes> const& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<size_t> Lengths(ConverterSink const& sink)
{
    std::vector<size_t> lengths;
    for (const ConverterSink::Chunk& chunk : sink.m_Chunks)
        lengths.push_back(chunk.m_Bytes.size());
    return lengths;
}

TEST(TsToAlp, LengthOfEachPacketShape)
{
    struct Case
    {
        // Just the leading bytes; the rest of the packet is zero. In the rows with 0x0A as second
        // byte, that is a length of 10. With a third byte of 0x08 the length gains 2048, giving 3
        // + 2048 + 10 = 2061.
        Bytes m_Header;
        bool m_Ainca;
        // For the TS shapes, 0xE5 0x00 means two packets: 2 + 2 * 187 = 376. With 0x80 the second
        // packet goes without three header bytes, leaving 373. 0xE3 0x80 has a single packet, so
        // nothing is saved and the total is 2 + 187 = 189.
        int m_Total;
    } cases[] = {
        {{0x00, 0x0A}, true, 12},
        {{0x80, 0x0A}, false, 17},      // signalling with its own additional header
        {{0x80, 0x0A}, true, 12},
        {{0xC0, 0x0A}, true, 14},
        {{0x08, 0x0A, 0x00}, true, 13},
        {{0x08, 0x0A, 0x02, 0x07}, true, 14},
        {{0x08, 0x0A, 0x01, 0x10, 0x02}, true, 18},
        {{0x08, 0x0A, 0x03, 0x07, 0x10, 0x01}, true, 18},
        {{0x08, 0x0A, 0x08}, true, 2061},
        {{0x10, 0x0A, 0x00}, true, 13},
        {{0x10, 0x0A, 0x03, 0x07, 0x10, 0x00}, true, 17},
        {{0x18, 0x0A, 0x04}, true, 18},
        {{0x18, 0x0A, 0x05}, true, 19},
        {{0x18, 0x0A, 0xF4}, true, 18},
        {{0xE0}, true, 2993},           // 16 TS packets without sync bytes
        {{0xE2}, true, 188},
        {{0xE5, 0x80}, true, 373},
        {{0xE5, 0x00}, true, 376},
        {{0xE3, 0x80}, true, 189},
    };
    for (const Case& c : cases)
    {
        Bytes packet(static_cast<size_t>(c.m_Total), 0);
        std::copy(c.m_Header.begin(), c.m_Header.end(), packet.begin());
        ConverterSink sink;
        TsToAlp alp(sink);
        // The plain packet behind the tested one is the real check: a wrong length would make the
        // reader look for its header at the wrong place.
        Feed(alp, Carry(Concat({packet, Plain(12)})), c.m_Ainca);
        ASSERT_EQ((std::vector<size_t>{static_cast<size_t>(c.m_Total), 12}), Lengths(sink))
            << int(c.m_Header[0]) << " total " << c.m_Total;
        EXPECT_EQ(packet, sink.m_Chunks[0].m_Bytes);
    }
}

TEST(TsToAlp, MarkerPlpIdAppliesToOnePacket)
{
    // The PLP id sits in the upper six bits of the byte after the extension length: 0x14 >> 2 is
    // 5. The other marker has the same 0x14 under type 0xF0, which must not set an id.
    const Bytes marker{0x08, 0x00, 0x05, 0xF1, 0x01, 0x14, 0x00};
    const Bytes otherMarker{0x08, 0x00, 0x05, 0xF0, 0x00, 0x14};
    Bytes own(16, 0x22);    // a packet whose own extension names PLP 8
    own[0] = 0x08;
    own[1] = 0x0A;
    own[2] = 0x01;
    own[3] = 0xF1;
    own[4] = 0x00;
    own[5] = 0x20;
    ConverterSink sink;
    TsToAlp alp(sink);
    Feed(alp, Carry(Concat({marker, Plain(12, 1), Plain(20, 2), otherMarker, Plain(30, 3), own, Plain(12, 4)})));
    ASSERT_EQ((std::vector<size_t>{12, 20, 30, 16, 12}), Lengths(sink));
    // The markers themselves are not delivered. Id 5 reaches the first packet after its marker and
    // is then spent, and the 8 (0x20 >> 2) of the packet with its own extension does not carry
    // over either.
    const int tags[] = {5, -1, -1, 8, -1};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(tags[i], sink.m_Chunks[i].m_Tag) << i;
}

TEST(TsToAlp, IgnoresForeignPacketsAndContinuationsBeforeAStart)
{
    const Bytes stream = Concat({Plain(150, 1), Plain(150, 2), Plain(150, 3)});
    // Zeros would parse as tiny packets if they were taken in, so an accepted junk packet changes
    // the list of lengths.
    const Bytes junk(185, 0x00);
    struct Case
    {
        const char* m_What;
        Bytes m_Packet;
    } cases[] = {
        {"other PID", TsPacket(false, junk, 0x2E)},
        {"PID with high bits", TsPacket(false, junk, 0x12D)},
        {"error indicator", [&] {
             Bytes p = TsPacket(false, junk);
             p[1] |= 0x80;
             return p;
         }()},
        {"no sync byte", TsPacket(false, junk, 0x2D, 0x46)},
        {"start on other PID", [&] {
             Bytes p = StartPacket({}, junk);
             p[2] = 0x2E;
             return p;
         }()},
    };
    for (const Case& c : cases)
    {
        const Bytes& bad = c.m_Packet;
        ConverterSink sink;
        TsToAlp alp(sink);
        std::vector<Bytes> packets = Carry(stream);
        // The position counts from the start packet, so this insertion comes before the two at the
        // front. The final order is bad, stray continuation, start, bad, then the rest of the
        // stream.
        packets.insert(packets.begin() + 1, bad);
        packets.insert(packets.begin(), TsPacket(false, junk));     // before any start
        packets.insert(packets.begin(), bad);
        Feed(alp, packets);
        EXPECT_EQ((std::vector<size_t>{150, 150, 150}), Lengths(sink)) << c.m_What;
    }
}

TEST(TsToAlp, PointerBeyondThePacketDropsWhatWasCollected)
{
    ConverterSink sink;
    TsToAlp alp(sink);
    std::vector<Bytes> packets = Carry(Concat({Plain(100), Plain(150)}));
    Bytes bad = packets.back();
    // One more than the 184 bytes that can follow the pointer field.
    bad[3] = 185;
    packets.insert(packets.end() - 1, bad);
    Feed(alp, packets);
    // Even the first packet of 100 bytes is lost, though it lay whole in the first TS packet,
    // because packets are handed on when a later start closes the stream. The closing packet
    // behind the bad one has nothing left to complete.
    EXPECT_TRUE(sink.m_Chunks.empty());
    // The next stream comes through whole.
    Feed(alp, Carry(Concat({Plain(40), Plain(50)})));
    EXPECT_EQ((std::vector<size_t>{40, 50}), Lengths(sink));
}

TEST(TsToAlp, CollectsUpToTheBufferSize)
{
    // 22 packets of 16 TS packets each, one plain packet, maybe a lone byte.
    const Bytes big = [] {
        // One header byte and 16 * 187 bytes of data, so 22 of these make 65,846 bytes and a last
        // packet of 714 reaches 66,560.
        Bytes p(2993, 0x47);
        p[0] = 0xE0;
        return p;
    }();
    struct Case
    {
        int m_Last;
        bool m_LoneByte;
        size_t m_Packets;
    } cases[] = {
        {714, false, 23},   // exactly 66,560 bytes
        {713, true, 23},    // the last collected byte starts a header
        {715, false, 0},    // one byte too many: all dropped
    };
    for (const Case& c : cases)
    {
        std::vector<Bytes> parts(22, big);
        parts.push_back(Plain(c.m_Last));
        if (c.m_LoneByte)
            parts.push_back(Bytes{0x00});
        const Bytes stream = Concat(parts);
        ConverterSink sink;
        TsToAlp alp(sink);
        Feed(alp, Carry(stream));
        // The lone byte is too short to be a packet, so it fills the buffer without adding to the
        // count.
        EXPECT_EQ(c.m_Packets, sink.m_Chunks.size()) << stream.size();
        if (c.m_Packets != 0)
        {
            EXPECT_EQ(static_cast<size_t>(c.m_Last), sink.m_Chunks.back().m_Bytes.size());
        }
    }
}

TEST(TsToAlp, PacketsCarryTheTimeOfTheirStart)
{
    ConverterSink sink;
    TsToAlp alp(sink);
    Feed(alp, Carry(Concat({Plain(400), Plain(30)})), true, 50);
    Feed(alp, Carry(Plain(60)), true, 90);
    ASSERT_EQ((std::vector<size_t>{400, 30, 60}), Lengths(sink));
    EXPECT_EQ(50u, sink.m_Chunks[0].m_Time.m_Seconds);
    // The second packet begins at byte 400, which arrives at second 52, yet it carries the time of
    // the start packet that opened the stream.
    EXPECT_EQ(50u, sink.m_Chunks[1].m_Time.m_Seconds);
    EXPECT_EQ(90u, sink.m_Chunks[2].m_Time.m_Seconds);
}

TEST(TsToAlp, ReadsMarkersOnlyWithinTheCollectedBytes)
{
    ConverterSink sink;
    TsToAlp alp(sink);
    // Leaves 0x14 in the buffer where the next round's marker would have its
    // PLP byte.
    Bytes first = Plain(210);
    // Offset 205 is the first byte past the cut marker in the next round, 200 + 5. Read there,
    // 0x14 would give PLP id 5.
    first[205] = 0x14;
    Feed(alp, Carry(first));
    // A marker cut after its length byte ends the collected bytes.
    Feed(alp, Carry(Concat({Plain(200), Bytes{0x08, 0x00, 0x05, 0xF1, 0x05}})));
    // A packet cut inside its extension header.
    Feed(alp, Carry(Concat({Plain(200), Bytes{0x08, 0x0A, 0x01, 0xF1}})));
    // A short packet last, to show that neither cut header leaves an id behind for the next
    // stream.
    Feed(alp, Carry(Plain(12)));
    ASSERT_EQ((std::vector<size_t>{210, 200, 200, 12}), Lengths(sink));
    for (const ConverterSink::Chunk& chunk : sink.m_Chunks)
        EXPECT_EQ(-1, chunk.m_Tag);
}

} // namespace
