// Completing a T2-MI output: tables at intervals, the rate kept by dropping
// null packets, superframes counted across TS packets.
#include "PsiTestHelpers.h"
#include "SoftModem/T2MiPostProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct T2MiSink
{
    std::vector<Packet> packets;
    std::vector<long long> superframes;
    static void Write(void* ctx, const uint8_t* p, int length, long long sf)
    {
        T2MiSink& s = *static_cast<T2MiSink*>(ctx);
        EXPECT_EQ(length, 188);
        s.packets.emplace_back(p, p + 188);
        s.superframes.push_back(sf);
    }
};

constexpr int T2MI_PID = 0x40;
constexpr int PMT_PID = 0x1000;
constexpr int PCR_PID = 0x41;

// A T2-MI stream: T2-MI packets (6-byte header, payload, 4-byte CRC) cut into
// TS packets of one PID with pointer fields. Every packet is a baseband
// frame of the given superframe index.
std::vector<Packet> T2MiStream(const std::vector<int>& superframes, int payloadBytes, int& cc)
{
    std::vector<uint8_t> stream;
    std::vector<size_t> starts;
    for (int sf : superframes)
    {
        starts.push_back(stream.size());
        const int bits = payloadBytes * 8;
        const uint8_t hdr[6] = {0x00, 0x00, static_cast<uint8_t>(sf << 4), 0x00, static_cast<uint8_t>(bits >> 8),
                                static_cast<uint8_t>(bits)};
        stream.insert(stream.end(), hdr, hdr + 6);
        for (int i = 0; i < payloadBytes + 4; ++i)
            stream.push_back(static_cast<uint8_t>(i * 31));
    }
    std::vector<Packet> out;
    size_t pos = 0, next = 0;
    while (pos < stream.size())
    {
        Packet p = PayloadPacket(T2MI_PID, cc++, false, 0xFF);
        int w = 4;
        while (next < starts.size() && starts[next] < pos)
            ++next;
        if (next < starts.size() && starts[next] - pos < 183)
        {
            p[1] |= 0x40;
            p[w++] = static_cast<uint8_t>(starts[next] - pos);
        }
        while (w < 188 && pos < stream.size())
            p[static_cast<size_t>(w++)] = stream[pos++];
        out.push_back(p);
    }
    return out;
}

std::vector<uint8_t> Join(const std::vector<Packet>& packets)
{
    std::vector<uint8_t> b;
    for (const Packet& p : packets)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
} // namespace

TEST(T2MiPostProcessor, TablesEvery1001PacketsAndTheRateKept)
{
    T2MiPostProcessor pp;
    pp.Init(15040000, false, T2MI_PID, -1, PCR_PID, PMT_PID);
    T2MiSink sink;
    pp.SetCallback(&T2MiSink::Write, &sink);
    // Alternating T2-MI payload packets and null packets.
    std::vector<Packet> in;
    for (int i = 0; i < 3000; ++i)
        in.push_back(i % 2 == 0 ? PayloadPacket(0x777, i / 2, false, 0x11) : NullPacket());
    std::vector<uint8_t> bytes = Join(in);
    pp.WriteT2Mi(bytes.data(), static_cast<int>(bytes.size()));

    EXPECT_EQ(sink.packets.size(), in.size()) << "as many packets out as in";
    std::vector<size_t> patAt, pmtAt, pcrAt;
    for (size_t i = 0; i < sink.packets.size(); ++i)
    {
        const int pid = PidOf(sink.packets[i]);
        if (pid == 0)
            patAt.push_back(i);
        else if (pid == PMT_PID)
            pmtAt.push_back(i);
        else if (pid == PCR_PID)
            pcrAt.push_back(i);
    }
    ASSERT_EQ(patAt.size(), 3u);
    ASSERT_EQ(pmtAt.size(), 3u);
    // Inputs 1, 1002, 2003 bring the tables (1,001 input packets apart).
    EXPECT_EQ(patAt[0], 1u);
    EXPECT_EQ(pmtAt[0], 2u);
    PsiParsed pat = ParsePat({sink.packets[patAt[0]]});
    ASSERT_TRUE(pat.seen);
    EXPECT_EQ(pat.extension, 1);
    EXPECT_EQ(pat.entries, (std::vector<std::pair<int, int>>{{0, 0x10}, {1, PMT_PID}}));
    PsiParsed pmt = ParsePmt({sink.packets[pmtAt[0]]}, 1);
    ASSERT_TRUE(pmt.seen);
    EXPECT_EQ(pmt.pcrPid, PCR_PID);
    EXPECT_EQ(pmt.entries, (std::vector<std::pair<int, int>>{{0x06, T2MI_PID}}));
    EXPECT_EQ(sink.packets[patAt[1]][3] & 0x0F, 1);
    // PCR about every 40 ms of output (400 packets).
    ASSERT_GE(pcrAt.size(), 6u);
    for (size_t k = 1; k < pcrAt.size(); ++k)
        EXPECT_NEAR(static_cast<double>(pcrAt[k] - pcrAt[k - 1]), 401.0, 2.0) << k;
}

TEST(T2MiPostProcessor, ExtraPidAndDroppedNulls)
{
    struct Case
    {
        const char* what;
        int rate;
        bool dropNulls;
        int extraPid;
        int pmtPid;
        int pcrPid;
        size_t expectedOut;
        size_t expectedNulls;
        size_t expectedTables;   // PAT + PMT; every input packet below 15,040 bit/s
    } cases[] = {
        // 10 extra packets, 10 nulls: each extra packet takes one null away.
        {"extra PID", 15040000, false, 0x50, -1, -1, 10, 0, 0},
        {"rate 0, drop nulls", 0, true, -1, PMT_PID, PCR_PID, 10 + 40, 0, 40},
        {"below 15,040 bit/s", 1000, false, -1, PMT_PID, -1, 10 + 40, 0, 40},
        {"no tables, nulls kept", 15040000, false, -1, -1, -1, 20, 10, 0},
    };
    for (const Case& c : cases)
    {
        T2MiPostProcessor pp;
        pp.Init(c.rate, c.dropNulls, T2MI_PID, c.extraPid, c.pcrPid, c.pmtPid);
        T2MiSink sink;
        pp.SetCallback(&T2MiSink::Write, &sink);
        std::vector<Packet> in;
        for (int i = 0; i < 10; ++i)
        {
            in.push_back(PayloadPacket(c.extraPid >= 0 ? c.extraPid : 0x60, i, false, 1));
            in.push_back(NullPacket());
        }
        std::vector<uint8_t> bytes = Join(in);
        pp.WriteT2Mi(bytes.data(), static_cast<int>(bytes.size()));
        size_t nulls = 0, tables = 0, pcrs = 0;
        for (const Packet& p : sink.packets)
        {
            nulls += PidOf(p) == 0x1FFF;
            tables += PidOf(p) == 0 || PidOf(p) == PMT_PID;
            pcrs += PidOf(p) == PCR_PID;
        }
        EXPECT_EQ(sink.packets.size(), c.expectedOut) << c.what;
        EXPECT_EQ(nulls, c.expectedNulls) << c.what;
        EXPECT_EQ(tables, c.expectedTables) << c.what;
        EXPECT_EQ(pcrs, 0u) << c.what;
    }
}

TEST(T2MiPostProcessor, SuperframesCountedAcrossTsPackets)
{
    T2MiPostProcessor pp;
    pp.Init(15040000, false, T2MI_PID, -1, -1, -1);
    T2MiSink sink;
    pp.SetCallback(&T2MiSink::Write, &sink);
    int cc = 0;
    // Superframe indices 3, 3, 4, 4, 3 (a late one: not counted), 5, then
    // a wrap 15 -> 0: 14 superframes. Payloads of 300 bytes make headers fall across
    // packet boundaries.
    std::vector<int> sfs = {3, 3, 4, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
    std::vector<Packet> in = T2MiStream(sfs, 300, cc);
    std::vector<uint8_t> bytes = Join(in);
    // Fed in odd pieces: whole packets only are processed per call.
    pp.WriteT2Mi(bytes.data(), 188 * 3);
    pp.WriteT2Mi(bytes.data() + 188 * 3, static_cast<int>(bytes.size()) - 188 * 3);
    EXPECT_EQ(pp.SuperframeCount(), 14);
    EXPECT_EQ(sink.superframes.back(), 14);
    EXPECT_EQ(sink.packets.size(), in.size());
    // The count rises where the packet carrying a new superframe's header is
    // passed, never backwards.
    for (size_t i = 1; i < sink.superframes.size(); ++i)
        EXPECT_GE(sink.superframes[i], sink.superframes[i - 1]);
}

TEST(T2MiPostProcessor, BrokenT2MiInputNeverReadsPastAPacket)
{
    T2MiPostProcessor pp;
    pp.Init(15040000, false, T2MI_PID, -1, -1, -1);
    T2MiSink sink;
    pp.SetCallback(&T2MiSink::Write, &sink);
    std::vector<Packet> in;
    Packet ptrPast = PayloadPacket(T2MI_PID, 0, true, 0x00);
    ptrPast[4] = 190;
    in.push_back(ptrPast);
    Packet hugeLength = PayloadPacket(T2MI_PID, 1, true, 0x00);
    hugeLength[4] = 0;
    hugeLength[5] = 0x00;
    hugeLength[7] = 0x10;       // superframe 1
    hugeLength[9] = 0xFF;       // 65,535 bits
    hugeLength[10] = 0xFF;
    in.push_back(hugeLength);
    in.push_back(PayloadPacket(T2MI_PID, 2, false, 0x00));
    Packet afPast = PayloadPacket(T2MI_PID, 3, true, 0x00);
    afPast[3] = 0x30;
    afPast[4] = 250;
    in.push_back(afPast);
    // A new T2-MI packet at the pointer resynchronises.
    int cc = 4;
    for (const Packet& p : T2MiStream({2, 3}, 100, cc))
        in.push_back(p);
    std::vector<uint8_t> bytes = Join(in);
    pp.WriteT2Mi(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(pp.SuperframeCount(), 3);
    EXPECT_EQ(sink.packets.size(), in.size());
}
