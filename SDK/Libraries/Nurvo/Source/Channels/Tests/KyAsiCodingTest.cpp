// The pieces of block-based ASI: bit-rate meter, transparent-packet
// converter and TS-to-ASI line coding, checked against an 8b/10b decoder of
// the emulation's own.
#include "Channels/BitrateMeas.h"
#include "Channels/TpToAsiConvertor.h"
#include "Channels/TrpFmtConverter.h"
#include "Ky/EmuKy8b10b.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Feeds hand-made byte streams to three coding stages and compares the results with figures worked
// out beforehand. Record and Records build input for the packet converter, whose output collects
// in a Sink. For the line coder, Packets makes the transport stream, Convert pumps it through in
// spans of a chosen size, and DecodeLine turns the 16-bit words back into bytes and commas so that
// symbols can be counted. The tests share no state. AtMs gives the meter tests a fixed clock, in
// nanoseconds from the 1000 second mark.
KyTimeOfDay AtMs(long long ms)
{
    return KyTimeOfDay(1000LL * 1000000000LL + ms * 1000000LL);
}

//-----------------------------------------------------------------------------
// Bit-rate meter

TEST(BitrateMeas, SettlesOnTheRateOfASteadyStream)
{
    BitrateMeas meter(10000000000LL, 250);
    EXPECT_EQ(0.0, meter.GetBitrate(AtMs(0)));
    meter.Init();
    // 188 bytes each millisecond are 188 * 8 * 1000 = 1504000 bit/s.
    for (int ms = 0; ms <= 2000; ms++)
        meter.AddSample(AtMs(ms), 188);
    EXPECT_NEAR(1504000.0, meter.GetBitrate(AtMs(2000)), 1.0);
    // Asked more than 100 ms after the last sample: no rate.
    EXPECT_EQ(0.0, meter.GetBitrate(AtMs(2101)));
}

TEST(BitrateMeas, RestartsAfterAGapOrADrift)
{
    BitrateMeas meter(10000000000LL, 250);
    meter.Init();
    for (int ms = 0; ms <= 1500; ms++)
        meter.AddSample(AtMs(ms), 188);
    // After a pause of 150 ms the earlier samples no longer count, and the single new one spans no
    // interval, so there is no rate yet.
    meter.AddSample(AtMs(1650), 188);
    EXPECT_EQ(0.0, meter.GetBitrate(AtMs(1650)));

    meter.Init();
    for (int ms = 0; ms <= 1500; ms += 10)
        meter.AddSample(AtMs(ms), 1880);
    // One interval with 1000 bytes too many restarts the window with it.
    meter.AddSample(AtMs(1510), 1880 + 1000);
    meter.AddSample(AtMs(1520), 1880);
    // The window is the one interval from 1510 to 1520 ms. It counts the bytes of the sample that
    // opens it, not of the one that closes it: 2880 * 8 bits in 10 ms are 2880 * 800 = 2304000
    // bit/s.
    EXPECT_NEAR(2880.0 * 800.0, meter.GetBitrate(AtMs(1520)), 1.0);
}

//-----------------------------------------------------------------------------
// Transparent-packet records

std::vector<unsigned char> Record(uint16_t seq, int length, unsigned char status = 0x58, uint32_t seconds = 1,
                                  uint32_t ns = 0)
{
    // Seconds sit at byte 0, nanoseconds at 4, the packet from 8, status at 212, length at 213 and
    // the sequence number at 214. A length above 204 would run into the status byte. Numbers are
    // in host byte order, and packet bytes past the length stay 0.
    std::vector<unsigned char> record(216, 0);
    std::memcpy(&record[0], &seconds, 4);
    std::memcpy(&record[4], &ns, 4);
    for (int i = 0; i < length; i++)
        record[8 + i] = static_cast<unsigned char>(i == 0 ? 0x47 : seq + i);
    record[212] = status;
    record[213] = static_cast<unsigned char>(length);
    std::memcpy(&record[214], &seq, 2);
    return record;
}

struct Sink : IConverterOutput
{
    // Nothing drains the sink, so its space only shrinks; a test sets m_Free to choose when it is
    // full.
    int Free() const override { return m_Free - static_cast<int>(m_Data.size()); }
    void Write(KyTimeOfDay const&, int tag, unsigned char const* data, int length) override
    {
        EXPECT_EQ(-1, tag);
        m_Data.insert(m_Data.end(), data, data + length);
    }
    int m_Free = 1 << 20;
    std::vector<unsigned char> m_Data;
};

std::vector<unsigned char> Records(uint16_t first, int count, int length)
{
    std::vector<unsigned char> all;
    for (int i = 0; i < count; i++)
    {
        // The cast wraps the sequence number: five records from 0xFFFF are numbered 65535, 0, 1,
        // 2, 3.
        std::vector<unsigned char> one = Record(static_cast<uint16_t>(first + i), length);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

TEST(TrpFmtConverter, FindsRecordAlignmentFromThreeRecords)
{
    Sink sink;
    TrpFmtConverter converter(sink);
    converter.Init(17);
    const std::vector<unsigned char> records = Records(0xFFFF, 5, 188);
    // Three records take 648 bytes, so 647 are one too few. The offset names the first boundary
    // after the start of the span: 216 - 10 = 206 from byte 10, and 216 rather than 0 from byte 0,
    // although a record begins there.
    struct Case
    {
        int m_Start;
        int m_Length;
        bool m_Found;
        int m_Offset;
    } cases[] = {
        {0, 647, false, 0}, {0, 864, true, 216}, {10, 864, true, 206}, {216 - 3, 864, true, 3},
    };
    for (const Case& c : cases)
    {
        int offset = -1;
        EXPECT_EQ(c.m_Found, converter.FindTrpSync(records.data() + c.m_Start, c.m_Length, offset))
            << c.m_Start;
        if (c.m_Found)
        {
            EXPECT_EQ(c.m_Offset, offset) << c.m_Start;
        }
    }
}

TEST(TrpFmtConverter, ConvertsEachPacketModeAndOption)
{
    struct Case
    {
        int m_Mode;
        int m_Length;
        unsigned char m_Status;
        int m_Out;                  // bytes out, -1 loses sync
        int m_Flags;
    } cases[] = {
        {17, 204, 0x58, 188, 0}, {18, 188, 0x58, 204, 0}, {19, 204, 0x58, 204, 0}, {19, 200, 0x58, -1, 0},
        {20, 200, 0x58, 200, 0}, {19, 188, 0x50, 0, 4},   {25, 188, 0x50, 208, 4},
        {17 | 0x1000000, 188, 0x58, 192, 0},              {17 | 0x4000000, 188, 0x58, 196, 0},
    };
    // Mode 19 loses sync on a length of 200, which mode 20 accepts. Status 0x50 raises flag 4;
    // mode 19 then writes nothing, while mode 25 still writes its 208 bytes. The two high mode
    // bits put 4 or 8 bytes ahead of the 188-byte packet.
    for (const Case& c : cases)
    {
        Sink sink;
        TrpFmtConverter converter(sink);
        converter.Init(c.m_Mode);
        const std::vector<unsigned char> record = Record(7, c.m_Length, c.m_Status);
        int used = 0;
        converter.Convert(record.data(), 216, used);
        int status = 0;
        int latched = 0;
        converter.GetFlags(status, latched);
        // Compared before the lost-sync case leaves the loop, so that case also shows that losing
        // sync raises no flag.
        EXPECT_EQ(c.m_Flags, latched) << c.m_Mode;
        if (c.m_Out < 0)
        {
            EXPECT_TRUE(converter.OutOfSync()) << c.m_Mode;
            continue;
        }
        // A wrong size has to end the test here, because the checks below index into the data and
        // step back 16 bytes from its end.
        ASSERT_EQ(static_cast<size_t>(c.m_Out), sink.m_Data.size()) << c.m_Mode;
        if ((c.m_Mode & 0x1F) == 18)
        {
            EXPECT_EQ(std::vector<unsigned char>(16, 0),
                      std::vector<unsigned char>(sink.m_Data.end() - 16, sink.m_Data.end()));
        }
        if ((c.m_Mode & 0x1000000) != 0)
        {
            // The stamp comes least significant byte first: 0x0337F980 is 54000000, the record's
            // one second counted at 54 MHz.
            EXPECT_EQ((std::vector<unsigned char>{0x80, 0xF9, 0x37, 0x03, 0x47}),
                      std::vector<unsigned char>(sink.m_Data.begin(), sink.m_Data.begin() + 5));
        }
        if ((c.m_Mode & 0x4000000) != 0)
        {
            EXPECT_EQ(0x47, sink.m_Data[8]);
        }
    }
}

TEST(TrpFmtConverter, AFullSinkDropsThePacketAndRaisesTheOverflowFlag)
{
    Sink sink;
    // One byte short of a packet, which must be dropped whole and not cut to 187 bytes.
    sink.m_Free = 187;
    TrpFmtConverter converter(sink);
    converter.Init(17);
    const std::vector<unsigned char> record = Record(1, 188);
    int used = 0;
    converter.Convert(record.data(), 216, used);
    int status = 0;
    int latched = 0;
    converter.GetFlags(status, latched);
    EXPECT_EQ(2, status);
    EXPECT_EQ(2, latched);
    EXPECT_TRUE(sink.m_Data.empty());
    converter.ClearFlags(2);
    converter.GetFlags(status, latched);
    EXPECT_EQ(0, status | latched);
}

TEST(TrpFmtConverter, GarbageCostsOnlyTheRecordsUntilResynchronisation)
{
    Sink sink;
    TrpFmtConverter converter(sink);
    converter.Init(17);
    std::vector<unsigned char> data = Records(0, 3, 188);
    const std::vector<unsigned char> garbage(100, 0x33);
    data.insert(data.end(), garbage.begin(), garbage.end());
    const std::vector<unsigned char> after = Records(3, 8, 188);
    data.insert(data.end(), after.begin(), after.end());
    int used = 0;
    // All 3 * 216 + 100 + 8 * 216 = 2476 bytes go in with one call, so alignment is lost and found
    // again inside it. A record starting on the very first byte searched would be passed over,
    // which is why the search position matters to the count.
    converter.Convert(data.data(), static_cast<int>(data.size()), used);
    // Three before the garbage, and every record after it: the search
    // starts inside the garbage, before the first of them.
    EXPECT_EQ(188u * (3 + 8), sink.m_Data.size());
    int status = 0;
    int latched = 0;
    converter.GetFlags(status, latched);
    EXPECT_EQ(0, latched) << "lost alignment is no packet error";
}

//-----------------------------------------------------------------------------
// TS-to-ASI line coding

// The decoded line: -1 for a comma, else the byte.
std::vector<int> DecodeLine(const std::vector<unsigned char>& words)
{
    std::vector<int> line;
    // The running disparity passes from symbol to symbol, so words must be decoded in order from
    // the first one. Each word is stored low byte first.
    int rd = 0;
    for (size_t at = 0; at + 1 < words.size(); at += 2)
    {
        const int value = EmuKy8b10b::Decode(static_cast<uint16_t>(words[at] | words[at + 1] << 8), rd);
        EXPECT_GE(value, 0) << "violation at symbol " << at / 2;
        line.push_back(value == EmuKy8b10b::Comma ? -1 : value);
    }
    return line;
}

std::vector<unsigned char> Packets(int count, int size)
{
    std::vector<unsigned char> ts(static_cast<size_t>(count) * size);
    // The pattern also yields 0x47 inside packets: 163 * 13 = 2119 = 8 * 256 + 0x47. That value
    // alone does not mark a packet start.
    for (size_t i = 0; i < ts.size(); i++)
        ts[i] = i % size == 0 ? 0x47 : static_cast<unsigned char>(i * 13);
    return ts;
}

std::vector<unsigned char> Convert(TpToAsiConvertor& converter, const std::vector<unsigned char>& ts, int outBytes,
                                   int step = 1 << 30)
{
    std::vector<unsigned char> out(static_cast<size_t>(outBytes));
    int in = 0;
    int done = 0;
    while (done < outBytes)
    {
        int consumed = 0;
        int produced = 0;
        const int space = std::min(step, outBytes - done);
        EXPECT_EQ(NURVO_OK, converter.Convert(ts.data() + in, static_cast<int>(ts.size()) - in, out.data() + done,
                                              space, consumed, produced));
        in += consumed;
        done += produced;
        // A call that only consumes or only produces is still progress; the loop gives up when it
        // does neither, and the result is then shorter than asked for.
        if (consumed == 0 && produced == 0)
            break;
    }
    out.resize(static_cast<size_t>(done));
    return out;
}

TEST(TpToAsiConvertor, CodeTablesMatchTheTransmissionCode)
{
    // Each pair holds the code for negative, then positive disparity. In these two pairs they are
    // complements: 0x17C ^ 0x3FF = 0x283 and 0x0B9 ^ 0x3FF = 0x346.
    EXPECT_EQ(0x17C, TpToAsiConvertor::CommaTable()[0].m_Code);
    EXPECT_EQ(0x283, TpToAsiConvertor::CommaTable()[1].m_Code);
    EXPECT_EQ(0x0B9, TpToAsiConvertor::DataTable()[0].m_Code);
    EXPECT_EQ(0x346, TpToAsiConvertor::DataTable()[1].m_Code);
    for (int value = 0; value < 512; value++)
    {
        // The index is the byte times 2 plus the disparity before it. Encode updates rd, so it
        // must run before rd is compared with the next disparity.
        int rd = value & 1;
        EXPECT_EQ(EmuKy8b10b::Encode(value >> 1, rd), TpToAsiConvertor::DataTable()[value].m_Code) << value;
        EXPECT_EQ(rd, TpToAsiConvertor::DataTable()[value].m_NextRd);
    }
}

TEST(TpToAsiConvertor, RateTermsAndForcedCommas)
{
    TpToAsiConvertor converter;
    ASSERT_EQ(NURVO_OK, converter.SetTxMode(0x11));
    ASSERT_EQ(NURVO_OK, converter.SetBitrate(KyFraction(10000000)));
    // The increment is 10000000 * 188. The modulus is 216000000 * 188 less the rate for each of
    // two forced commas: 40608000000 - 20000000 = 40588000000.
    EXPECT_EQ(1880000000LL, converter.RateIncrement());
    EXPECT_EQ(40588000000LL, converter.RateModulus());
    EXPECT_EQ(2, converter.ForcedCommas());
    const long long line = TpToAsiConvertor::LINE;
    // A packet with two commas needs 190 symbols. The division drops the remainder, so adding 1
    // gives the first whole rate too fast for that; 189 and 188 do the same for one comma and for
    // none.
    ASSERT_EQ(NURVO_OK, converter.SetBitrate(KyFraction(line / 190 + 1)));
    EXPECT_EQ(1, converter.ForcedCommas());
    ASSERT_EQ(NURVO_OK, converter.SetBitrate(KyFraction(line / 189 + 1)));
    EXPECT_EQ(0, converter.ForcedCommas());
    EXPECT_EQ(NURVO_E_INVALID_RATE, converter.SetBitrate(KyFraction(line / 188 + 1)));
    // A refused rate leaves the count from the last accepted one.
    EXPECT_EQ(0, converter.ForcedCommas());
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, converter.SetTxMode(24));
    EXPECT_EQ(NURVO_E_INVALID_ARG, converter.SetTxMode(18));
}

// Data symbols among all symbols give the rate, in each placement.
TEST(TpToAsiConvertor, PlacementsKeepTheRateAndTheBytes)
{
    for (int mode : {0x11, 0x31})
    {
        TpToAsiConvertor converter;
        ASSERT_EQ(NURVO_OK, converter.SetTxMode(mode));
        ASSERT_EQ(NURVO_OK, converter.SetBitrate(KyFraction(10000000)));
        ASSERT_EQ(NURVO_OK, converter.Start());
        const std::vector<unsigned char> ts = Packets(100, 188);
        // At 10 Mbit/s a packet period is 1504 * 2.7 = 4060.8 symbols, so 100 packets need 406080
        // of the 420000 requested.
        const std::vector<int> line = DecodeLine(Convert(converter, ts, 2 * 420000));
        std::vector<unsigned char> data;
        size_t firstOfLast = 0;
        for (size_t i = 0; i < line.size(); i++)
            if (line[i] >= 0)
            {
                // Tested before the byte is stored, so a multiple of 188 means that this byte
                // opens a packet.
                if (data.size() % 188 == 0)
                    firstOfLast = i;
                data.push_back(static_cast<unsigned char>(line[i]));
            }
        ASSERT_EQ(ts, data) << mode;
        // 99 packet periods between the first and the last packet start.
        const double rate = 99.0 * 1504 * 27000000.0 / static_cast<double>(firstOfLast - 2);
        EXPECT_NEAR(10000000.0, rate, 10000.0) << mode;
        if (mode == 0x31)
        {
            // Burst: two commas, then the packet in one piece.
            EXPECT_EQ(-1, line[0]);
            EXPECT_EQ(-1, line[1]);
            for (int i = 2; i < 190; i++)
                EXPECT_GE(line[i], 0);
            EXPECT_EQ(-1, line[190]);
        }
    }
}

TEST(TpToAsiConvertor, SmallOutputSpansGiveTheSameSymbols)
{
    const std::vector<unsigned char> ts = Packets(20, 204);
    std::vector<unsigned char> whole;
    std::vector<unsigned char> pieces;
    // A step of 2 bytes yields one symbol per call, so the converter must carry its position in
    // the packet, disparity and rate remainder across calls.
    for (int step : {1 << 30, 2})
    {
        TpToAsiConvertor converter;
        ASSERT_EQ(NURVO_OK, converter.SetTxMode(0x15));
        ASSERT_EQ(NURVO_OK, converter.SetBitrate(KyFraction(38000000)));
        ASSERT_EQ(NURVO_OK, converter.Start());
        (step == 2 ? pieces : whole) = Convert(converter, ts, 2 * 24000, step);
    }
    EXPECT_EQ(whole, pieces);
    // Format 21: 204 in, 188 out.
    std::vector<int> line = DecodeLine(whole);
    int data = 0;
    for (int value : line)
        data += value >= 0;
    EXPECT_EQ(20 * 188, data);
}

TEST(TpToAsiConvertor, MisalignedInputIsFlaggedAndResynchronised)
{
    TpToAsiConvertor converter;
    ASSERT_EQ(NURVO_OK, converter.SetTxMode(0x31));
    ASSERT_EQ(NURVO_OK, converter.SetBitrate(KyFraction(50000000)));
    ASSERT_EQ(NURVO_OK, converter.Start());
    std::vector<unsigned char> ts = Packets(3, 188);
    // Leaves 183 bytes of the first packet, so the input does not open with 0x47.
    ts.erase(ts.begin(), ts.begin() + 5);
    const std::vector<int> line = DecodeLine(Convert(converter, ts, 2 * 5000));
    int status = 0;
    int latched = 0;
    converter.GetFlags(status, latched);
    EXPECT_EQ(0x004, latched);
    size_t first = 0;
    while (line[first] < 0)
        first++;
    EXPECT_EQ(0x47, line[first]);
    converter.ClearFlags(0x004);
    converter.GetFlags(status, latched);
    EXPECT_EQ(0, latched);
}

TEST(TpToAsiConvertor, OnTimePacketsWaitForTheirStamps)
{
    TpToAsiConvertor converter;
    ASSERT_EQ(NURVO_OK, converter.SetTxMode(0x51));
    ASSERT_EQ(NURVO_OK, converter.Start());
    std::vector<unsigned char> input;
    const std::vector<unsigned char> packet = Packets(1, 188);
    // Stamps run at two ticks per symbol: 376 ticks cover the 188 symbols of the first packet and
    // the other 200 become 100 commas, so the second packet starts at symbol 288.
    for (uint32_t stamp : {1000u, 1000u + 376u + 200u})
    {
        input.insert(input.end(), reinterpret_cast<unsigned char*>(&stamp), reinterpret_cast<unsigned char*>(&stamp) + 4);
        input.insert(input.end(), packet.begin(), packet.end());
    }
    const std::vector<int> line = DecodeLine(Convert(converter, input, 2 * (188 + 100 + 188)));
    ASSERT_EQ(476u, line.size());
    // The first packet leaves at once although its stamp is 1000; only the distance to the next
    // stamp causes waiting.
    EXPECT_EQ(0x47, line[0]);
    for (int i = 188; i < 288; i++)
        EXPECT_EQ(-1, line[i]) << i;
    EXPECT_EQ(0x47, line[288]);
}

} // namespace
