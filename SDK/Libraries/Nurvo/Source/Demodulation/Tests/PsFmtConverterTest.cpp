// PS records into TS packets: header checks, record alignment, the packet
// shapes of the receive modes, flags, bit rate, and a ring drained the way a
// channel's worker does it, records wrapping around the ring's end.
#include "ConverterSink.h"
#include "Demodulation/PsFmtConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Options added to the receive mode with a bitwise or; the mode itself sits in the low five bits.
// Stamp54 puts a four-byte time stamp before each packet, RawTime the record's eight time bytes.
// With both set the stamp is used.
constexpr int Stamp54 = 0x1000000;
constexpr int RawTime = 0x4000000;

// Describes one PS record. The defaults give a valid record of 12 + 188 = 200 bytes. Tests fill it
// by position, as in {2, 0x80, 188}, so the order of the fields matters.
struct Rec
{
    int m_Type = 2;
    int m_Flags = 0x80;
    int m_Payload = 188;
    uint32_t m_Seconds = 100;
    uint32_t m_Ns = 0;
    int m_Seed = 0;
};

// Builds a 12-byte header and the payload: sync byte, type, seconds and nanoseconds with the
// lowest byte first, flags, then the payload length minus one. Storing 255 for 256 lets the
// largest length fit in a byte.
std::vector<unsigned char> PsRecord(Rec const& r)
{
    std::vector<unsigned char> record(static_cast<size_t>(12 + r.m_Payload));
    record[0] = 0x48;
    record[1] = static_cast<unsigned char>(r.m_Type);
    PutLe32(&record[2], r.m_Seconds);
    PutLe32(&record[6], r.m_Ns);
    record[10] = static_cast<unsigned char>(r.m_Flags);
    record[11] = static_cast<unsigned char>(r.m_Payload - 1);
    // The payload starts with the TS sync byte 0x47; the bytes after it count up from the seed and
    // wrap at 256, so seeds that are 256 apart give equal payloads.
    for (int i = 0; i < r.m_Payload; i++)
        record[static_cast<size_t>(12 + i)] = static_cast<unsigned char>(i == 0 ? 0x47 : r.m_Seed + i);
    return record;
}

std::vector<unsigned char> Payload(Rec const& r)
{
    const std::vector<unsigned char> record = PsRecord(r);
    return std::vector<unsigned char>(record.begin() + 12, record.end());
}

// Type-2 records of 188-byte packets, 1 ms apart, each payload told apart by
// its seed.
std::vector<unsigned char> PsStream(int count, int firstSeed = 0)
{
    std::vector<unsigned char> stream;
    for (int i = 0; i < count; i++)
    {
        Rec r;
        r.m_Seed = firstSeed + i;
        // The nanoseconds stay below one second for up to 1000 records; the seconds are not
        // advanced here.
        r.m_Ns = static_cast<uint32_t>(i) * 1000000u;
        const std::vector<unsigned char> record = PsRecord(r);
        stream.insert(stream.end(), record.begin(), record.end());
    }
    return stream;
}

// The output expected for PsStream with the same arguments, in a mode that writes bare 188-byte
// packets. Times are left out because such packets do not carry them.
std::vector<unsigned char> Packets(int count, int firstSeed = 0)
{
    std::vector<unsigned char> packets;
    for (int i = 0; i < count; i++)
    {
        Rec r;
        r.m_Seed = firstSeed + i;
        const std::vector<unsigned char> payload = Payload(r);
        packets.insert(packets.end(), payload.begin(), payload.end());
    }
    return packets;
}

TEST(PsFmtConverter, ChecksRecordHeaders)
{
    // Type 2 needs flag 0x80 and a payload of 188 or 204 bytes, while the error bit 0x40 does not
    // make a header invalid. Type 1 must not have 0x80 set, types 0 and 3 accept other lengths,
    // and type 4 is refused.
    struct Case
    {
        int m_Sync;
        int m_Type;
        int m_Flags;
        int m_Payload;
        bool m_Valid;
    } cases[] = {
        {0x48, 2, 0x80, 188, true},  {0x48, 2, 0x80, 204, true}, {0x48, 2, 0xC0, 188, true},
        {0x48, 2, 0x00, 188, false}, {0x48, 2, 0x80, 200, false}, {0x47, 2, 0x80, 188, false},
        {0x48, 4, 0x80, 188, false}, {0x48, 1, 0x00, 20, true},   {0x48, 1, 0x80, 20, false},
        {0x48, 0, 0xFF, 1, true},    {0x48, 3, 0x80, 256, true},
    };
    for (const Case& c : cases)
    {
        Rec r;
        r.m_Type = c.m_Type;
        r.m_Flags = c.m_Flags;
        r.m_Payload = c.m_Payload;
        std::vector<unsigned char> record = PsRecord(r);
        // PsRecord writes the proper sync byte in every record, so a wrong one has to be put in
        // afterwards.
        record[0] = static_cast<unsigned char>(c.m_Sync);
        EXPECT_EQ(c.m_Valid, PsFmtConverter::IsValidHeader(record.data()))
            << c.m_Sync << " " << c.m_Type << " " << c.m_Flags << " " << c.m_Payload;
    }
}

TEST(PsFmtConverter, FindsAlignmentFromTwoValidHeaders)
{
    std::vector<unsigned char> stream(37, 0x48);     // sync bytes of invalid headers
    const std::vector<unsigned char> records = PsStream(3);
    stream.insert(stream.end(), records.begin(), records.end());
    // Offsets count from m_Start. The first record begins at 37 and the second at 237, whose
    // header ends at 249, the smallest count that succeeds from 0. Starting at 38 misses the first
    // header, so the pair at 237 and 437 is found, at offset 237 - 38 = 199.
    struct Case
    {
        int m_Start;
        int m_Count;
        bool m_Found;
        int m_Offset;
    } cases[] = {
        {0, 37 + 212, true, 37},   // the second header ends with the bytes given
        {0, 37 + 211, false, 0},   // ... one byte short
        {37, 38, false, 0},        // fewer than 39 bytes
        {38, 590, true, 199},      // the first record cut: the next pair
        {0, 36, false, 0},
    };
    for (const Case& c : cases)
    {
        int offset = -1;
        EXPECT_EQ(c.m_Found, PsFmtConverter::FindPsSync(stream.data() + c.m_Start, c.m_Count, offset))
            << c.m_Start << "+" << c.m_Count;
        if (c.m_Found)
        {
            EXPECT_EQ(c.m_Offset, offset) << c.m_Start << "+" << c.m_Count;
        }
    }
}

TEST(PsFmtConverter, ConsumesNothingFromTooFewBytes)
{
    std::vector<unsigned char> records = PsStream(2);
    std::vector<unsigned char> noise(300, 0x11);
    // Convert does nothing below 268 bytes, which equals the largest record, 12 + 256. With 268
    // bytes of good data the first 200 are converted and the remaining 68 are left for the next
    // call.
    struct Case
    {
        std::vector<unsigned char> const* m_pData;
        int m_Length;
        int m_Consumed;
        int m_Packets;
    } cases[] = {
        {&records, 267, 0, 0},
        {&records, 268, 200, 1},    // aligned, the first record converted
        {&noise, 267, 0, 0},
        {&noise, 268, 268, 0},      // no alignment: everything dropped
    };
    for (const Case& c : cases)
    {
        ConverterSink sink;
        PsFmtConverter converter(sink);
        converter.Init(17);
        int consumed = -1;
        EXPECT_EQ(NURVO_OK, converter.Convert(c.m_pData->data(), c.m_Length, consumed));
        EXPECT_EQ(c.m_Consumed, consumed) << c.m_Length;
        EXPECT_EQ(static_cast<size_t>(c.m_Packets), sink.m_Chunks.size()) << c.m_Length;
    }
}

TEST(PsFmtConverter, ShapesPacketsByReceiveMode)
{
    // m_Out is the sum of prefix, payload, fill and, in mode 25, a four-byte trailer. A 188-byte
    // packet gives 188 + 16 + 4 = 208 in mode 25, and 4 + 188 + 16 = 208 in mode 18 with a stamp.
    struct Case
    {
        int m_Mode;
        Rec m_Rec;
        int m_Out;          // bytes written
        int m_Prefix;       // of which before the payload
        int m_Fill;         // zero bytes after the payload
        int m_Flags;
    } cases[] = {
        {17, {2, 0x80, 188}, 188, 0, 0, 0},
        {17, {2, 0x80, 204}, 188, 0, 0, 0},
        {18, {2, 0x80, 188}, 204, 0, 16, 0},
        {18, {2, 0x80, 204}, 204, 0, 0, 0},
        {19, {2, 0x80, 204}, 204, 0, 0, 0},
        {25, {2, 0x80, 188}, 208, 0, 16, 0},
        {25, {2, 0x80, 204}, 208, 0, 0, 0},
        {17, {2, 0xC0, 188}, 0, 0, 0, 4},       // error bit: dropped, flagged
        {20, {2, 0xC0, 188}, 188, 0, 0, 0},     // mode 20 writes every valid record
        {20, {0, 0x00, 30}, 30, 0, 0, 0},
        {20, {1, 0x40, 7}, 7, 0, 0, 0},
        {17, {0, 0x00, 188}, 0, 0, 0, 0},       // other types only count
        {19, {3, 0x80, 188}, 0, 0, 0, 0},
        {21, {2, 0x80, 188}, 0, 0, 0, 0},
        {17 | Stamp54, {2, 0x80, 188}, 192, 4, 0, 0},
        {17 | RawTime, {2, 0x80, 188}, 196, 8, 0, 0},
        {18 | Stamp54 | RawTime, {2, 0x80, 188}, 208, 4, 16, 0},
    };
    for (const Case& c : cases)
    {
        ConverterSink sink;
        PsFmtConverter converter(sink);
        converter.Init(c.m_Mode);
        Rec rec = c.m_Rec;
        rec.m_Seconds = 3;
        rec.m_Ns = 500;
        const std::vector<unsigned char> record = PsRecord(rec);
        // The return value is the length of the record taken from the input, not the bytes
        // written. It is the full record size even when nothing is output, so that the caller
        // moves on to the next record.
        EXPECT_EQ(static_cast<int>(record.size()), converter.ConvertPsPacket(record.data())) << c.m_Mode;
        ASSERT_EQ(static_cast<size_t>(c.m_Out), sink.m_Bytes.size()) << c.m_Mode << " type " << rec.m_Type;
        int flags = -1;
        int latched = -1;
        converter.GetFlags(flags, latched);
        EXPECT_EQ(c.m_Flags, flags) << c.m_Mode;
        EXPECT_EQ(c.m_Flags, latched) << c.m_Mode;
        if (c.m_Out == 0)
            continue;
        // A record may reach the sink in several chunks, and each one has to carry the record's
        // own time and the tag -1.
        for (const ConverterSink::Chunk& chunk : sink.m_Chunks)
        {
            EXPECT_EQ(3u, chunk.m_Time.m_Seconds);
            EXPECT_EQ(500u, chunk.m_Time.m_Nanoseconds);
            EXPECT_EQ(-1, chunk.m_Tag);
        }
        // Mode 17 cuts a 204-byte payload to its first 188 bytes. For other modes 256 is the
        // largest payload possible, so the minimum changes nothing.
        const int packet = std::min(rec.m_Payload, (c.m_Mode & 0x1F) == 17 ? 188 : 256);
        EXPECT_TRUE(std::equal(record.begin() + 12, record.begin() + 12 + packet, sink.m_Bytes.begin() + c.m_Prefix))
            << c.m_Mode;
        const auto fill = sink.m_Bytes.begin() + c.m_Prefix + packet;
        EXPECT_TRUE(std::all_of(fill, fill + c.m_Fill, [](unsigned char b) { return b == 0; })) << c.m_Mode;
        if (c.m_Prefix == 4)
        {
            // 3 s 500 ns at 54 MHz: 162,000,027 ticks.
            const unsigned char stamp[4] = {0x9B, 0xEC, 0xA7, 0x09};
            // 162,000,027 is 0x09A7EC9B, stored with the lowest byte first. The 500 ns contribute
            // the last 27 ticks.
            EXPECT_TRUE(std::equal(stamp, stamp + 4, sink.m_Bytes.begin())) << c.m_Mode;
        }
        if (c.m_Prefix == 8)
        {
            // The raw prefix is bytes 2 to 9 of the record header, seconds then nanoseconds,
            // copied unchanged.
            EXPECT_TRUE(std::equal(record.begin() + 2, record.begin() + 10, sink.m_Bytes.begin()));
        }
    }
}

TEST(PsFmtConverter, TrailerCarriesLengthAndRecordCounter)
{
    ConverterSink sink;
    PsFmtConverter converter(sink);
    converter.Init(25);
    // Every valid record counts, written or not; an invalid one does not.
    const Rec recs[] = {{2, 0x80, 188}, {0, 0x00, 20}, {2, 0xC0, 188}, {2, 0x80, 204}};
    for (const Rec& r : recs)
        converter.ConvertPsPacket(PsRecord(r).data());
    std::vector<unsigned char> invalid = PsRecord(Rec{});
    invalid[0] = 0;
    // A return of 0 means no record was taken, and the converter goes into searching. A valid
    // record handed over directly afterwards is still converted.
    EXPECT_EQ(0, converter.ConvertPsPacket(invalid.data()));
    EXPECT_TRUE(converter.Searching());
    converter.ConvertPsPacket(PsRecord(Rec{}).data());
    ASSERT_EQ(3 * 208u, sink.m_Bytes.size());
    // The counter is taken before it advances. The first record carries 0, the two unwritten ones
    // use up 1 and 2, the 204-byte one carries 3, and the invalid one takes no number, so the last
    // carries 4. A reader can see dropped records from the gap.
    struct Trailer
    {
        unsigned char m_Length;
        uint16_t m_Count;
    } expected[] = {{188, 0}, {204, 3}, {188, 4}};
    for (size_t i = 0; i < 3; i++)
    {
        // The trailer follows the 204 bytes of payload and fill: 0x58, the original payload
        // length, then the 16-bit counter with its low byte first.
        unsigned char const* trailer = &sink.m_Bytes[i * 208 + 204];
        EXPECT_EQ(0x58, trailer[0]) << i;
        EXPECT_EQ(expected[i].m_Length, trailer[1]) << i;
        EXPECT_EQ(expected[i].m_Count, trailer[2] | trailer[3] << 8) << i;
    }
}

TEST(PsFmtConverter, OutputWithoutRoomRaisesOverflow)
{
    // Room is needed for the whole output packet, prefix, fill and trailer included: 4 + 188 = 192
    // bytes with a stamp, so 191 is too few. A packet that does not fit is dropped whole, never
    // written in part.
    struct Case
    {
        int m_Mode;
        int m_Free;
        bool m_Written;
    } cases[] = {
        {17, 188, true},
        {17, 187, false},
        {17 | Stamp54, 191, false},
        {18, 204, true},
        {18, 203, false},
        // The trailer must fit too, or the reader's packets would shift.
        {25, 207, false},
        {25, 208, true},
    };
    for (const Case& c : cases)
    {
        ConverterSink sink;
        sink.m_Free = c.m_Free;
        PsFmtConverter converter(sink);
        converter.Init(c.m_Mode);
        // The record counts as consumed even if its packet was dropped; otherwise a full output
        // would hold up the input.
        EXPECT_EQ(200, converter.ConvertPsPacket(PsRecord(Rec{}).data()));
        int flags = 0;
        int latched = 0;
        converter.GetFlags(flags, latched);
        EXPECT_EQ(c.m_Written, !sink.m_Bytes.empty()) << c.m_Mode << " " << c.m_Free;
        EXPECT_EQ(c.m_Written ? 0 : 2, flags) << c.m_Mode << " " << c.m_Free;
        EXPECT_EQ(c.m_Written ? 0 : 2, latched) << c.m_Mode << " " << c.m_Free;
    }
}

TEST(PsFmtConverter, FlagsPersistUntilCleared)
{
    ConverterSink sink;
    PsFmtConverter converter(sink);
    converter.Init(17);
    converter.ConvertPsPacket(PsRecord(Rec{2, 0xC0, 188}).data());
    converter.ConvertPsPacket(PsRecord(Rec{}).data());
    int flags = -1;
    int latched = -1;
    converter.GetFlags(flags, latched);
    EXPECT_EQ(0, flags);    // the last record was good
    EXPECT_EQ(4, latched);
    sink.m_Free = 0;
    converter.ConvertPsPacket(PsRecord(Rec{}).data());
    converter.GetFlags(flags, latched);
    EXPECT_EQ(2, flags);
    // The first value describes the last record alone, the latched one collects: error bit 4 from
    // the first record and overflow 2 from the third make 6.
    EXPECT_EQ(6, latched);
    // Clears the given bit in both values and leaves the others, so the latched 4 survives until
    // it is cleared itself.
    EXPECT_EQ(NURVO_OK, converter.ClearFlags(2));
    converter.GetFlags(flags, latched);
    EXPECT_EQ(0, flags);
    EXPECT_EQ(4, latched);
    converter.ClearFlags(4);
    converter.GetFlags(flags, latched);
    EXPECT_EQ(0, latched);
}

TEST(PsFmtConverter, ResynchronisesAfterCorruptBytes)
{
    ConverterSink sink;
    PsFmtConverter converter(sink);
    converter.Init(17);
    // Noise before the first record, a record without its head, then records.
    std::vector<unsigned char> stream(55, 0x48);
    const std::vector<unsigned char> first = PsStream(4, 0);
    stream.insert(stream.end(), first.begin(), first.begin() + 600);
    // The last 80 bytes of the fourth record. The converter expects a header here, finds payload
    // bytes instead and has to search for the next pair of valid headers.
    stream.insert(stream.end(), first.end() - 80, first.end());
    const std::vector<unsigned char> second = PsStream(6, 10);
    stream.insert(stream.end(), second.begin(), second.end());
    int consumed = 0;
    converter.Convert(stream.data(), static_cast<int>(stream.size()), consumed);
    // The last record waits for more bytes behind it.
    EXPECT_EQ(static_cast<int>(stream.size()) - 200, consumed);
    std::vector<unsigned char> expected = Packets(3, 0);
    const std::vector<unsigned char> after = Packets(5, 10);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(expected, sink.m_Bytes);
    EXPECT_FALSE(converter.Searching());
}

TEST(PsFmtConverter, MeasuresTheBitRateOfEveryRecord)
{
    // With one record per millisecond the rate is bytes times 8 times 1000: 188 gives 1,504,000
    // and 100 gives 800,000. In mode 17 records of type 0 count although they are not written;
    // mode 21 measures nothing.
    struct Case
    {
        int m_Mode;
        int m_Type;
        int m_Payload;
        int m_Rate;
    } cases[] = {
        {17, 2, 188, 1504000},
        {17, 0, 100, 1504000},      // counted as a 188-byte packet
        {20, 0, 100, 800000},       // measured by its payload
        {21, 2, 188, 0},
    };
    for (const Case& c : cases)
    {
        ConverterSink sink;
        PsFmtConverter converter(sink);
        converter.Init(c.m_Mode);
        // Runs to 1000 inclusive, so the last record is stamped exactly 11 s, the time at which
        // the rate is asked for.
        for (int ms = 0; ms <= 1000; ms++)
        {
            Rec r;
            r.m_Type = c.m_Type;
            r.m_Flags = c.m_Type == 2 ? 0x80 : 0;
            r.m_Payload = c.m_Payload;
            r.m_Seconds = 10 + static_cast<uint32_t>(ms / 1000);
            r.m_Ns = static_cast<uint32_t>(ms % 1000) * 1000000u;
            converter.ConvertPsPacket(PsRecord(r).data());
        }
        int rate = -1;
        EXPECT_EQ(NURVO_OK, converter.GetTsBitrate(KyTimeOfDay(11u, 0u), rate));
        EXPECT_NEAR(c.m_Rate, rate, 2) << c.m_Mode << " type " << c.m_Type;
    }
}

TEST(PsFmtConverter, GathersEnoughBytesNearTheRingEnd)
{
    // A gather size of 0 means the bytes before the ring's end are enough to convert in place: 268
    // while searching, 600 once aligned. Otherwise the smaller of the load and 600 is to be copied
    // together.
    struct Case
    {
        bool m_Searching;
        int m_Load;
        int m_Contiguous;
        int m_Gather;
    } cases[] = {
        {true, 1000, 1000, 0},  {true, 1000, 268, 0},  {true, 1000, 267, 600},
        {true, 400, 200, 400},  {true, 250, 100, 250}, {false, 1000, 600, 0},
        {false, 1000, 599, 600}, {false, 600, 0, 600},
    };
    for (const Case& c : cases)
    {
        ConverterSink sink;
        PsFmtConverter converter(sink);
        converter.Init(17);
        if (!c.m_Searching)
        {
            const std::vector<unsigned char> records = PsStream(2);
            int consumed = 0;
            // Two records in 268 bytes are the shortest way to get the converter aligned, which
            // switches it to the larger limits.
            converter.Convert(records.data(), 268, consumed);
        }
        ASSERT_EQ(c.m_Searching, converter.Searching());
        EXPECT_EQ(c.m_Searching ? 200 : 600, converter.MinimumBufSize());
        EXPECT_EQ(c.m_Gather, converter.GatherSize(c.m_Load, c.m_Contiguous))
            << c.m_Searching << " " << c.m_Load << " " << c.m_Contiguous;
    }
}

// A DMA ring drained by worker passes: while the load reaches the minimum,
// convert in place or gather into the temporary buffer, advance by what was
// consumed, stop when nothing was.
class Ring
{
public:
    // readAt sets where the first byte goes, so a test can start close to the ring's end.
    explicit Ring(int size, int readAt = 0) : m_Data(static_cast<size_t>(size)), m_Read(readAt) {}

    int Put(unsigned char const* data, int count)
    {
        const int size = static_cast<int>(m_Data.size());
        // Takes only what fits and returns that number, so unread data is never overwritten. The
        // caller has to offer the rest again.
        count = std::min(count, size - m_Load);
        for (int i = 0; i < count; i++)
            m_Data[static_cast<size_t>((m_Read + m_Load + i) % size)] = data[i];
        m_Load += count;
        return count;
    }

    // One pass of a worker.
    void Pass(PsFmtConverter& converter)
    {
        const int size = static_cast<int>(m_Data.size());
        // The minimum is asked for on each round because it changes with the converter's state:
        // 200 while searching, 600 when aligned.
        while (m_Load >= converter.MinimumBufSize())
        {
            const int contiguous = std::min(m_Load, size - m_Read);
            const int gather = converter.GatherSize(m_Load, contiguous);
            int consumed = 0;
            if (gather != 0)
            {
                int tempSize = 0;
                unsigned char* temp = converter.GetTempBufPtr(tempSize);
                // Checked before the copy, since the loop below would otherwise write past the
                // converter's buffer.
                ASSERT_LE(gather, PsFmtConverter::TEMP_BUF_SIZE);
                for (int i = 0; i < gather; i++)
                    temp[i] = m_Data[static_cast<size_t>((m_Read + i) % size)];
                converter.Convert(temp, gather, consumed);
            }
            else
                converter.Convert(&m_Data[static_cast<size_t>(m_Read)], contiguous, consumed);
            // Needed to end the loop: a searching converter starts at a load of 200, but Convert
            // takes nothing below 268, so with 230 bytes the loop would turn for ever.
            if (consumed == 0)
                break;
            // Consumed bytes also count in the ring when they were converted from the temporary
            // copy, so the read position moves the same way in both cases and wraps at the end.
            m_Read = (m_Read + consumed) % size;
            m_Load -= consumed;
        }
    }

    int Load() const { return m_Load; }

private:
    std::vector<unsigned char> m_Data;
    int m_Read = 0;
    int m_Load = 0;
};

TEST(PsFmtConverter, DrainsARingAcrossItsEndWhileSearching)
{
    // Records of 200 and 216 bytes; ring sizes that put record ends and
    // searches at every distance from the ring's end.
    std::vector<unsigned char> stream(37, 0x55);
    std::vector<unsigned char> expected;
    for (int i = 0; i < 300; i++)
    {
        Rec r;
        r.m_Payload = i % 3 == 0 ? 204 : 188;
        r.m_Seed = i;
        const std::vector<unsigned char> record = PsRecord(r);
        stream.insert(stream.end(), record.begin(), record.end());
        // Mode 19, used below, writes payloads of 188 and 204 bytes without fill or trailer, so
        // the expected output is simply the payloads in order.
        expected.insert(expected.end(), record.begin() + 12, record.end());
        if (i % 50 == 49)
            stream.insert(stream.end(), 20, 0x48);     // lose alignment now and then
    }
    for (int ringSize : {1024, 1100, 1333, 4096})
    {
        for (int chunk : {64, 250, 777})
        {
            ConverterSink sink;
            PsFmtConverter converter(sink);
            converter.Init(19);
            Ring ring(ringSize);
            size_t at = 0;
            int idle = 0;
            while (at < stream.size() && idle < 3)
            {
                const int put = ring.Put(&stream[at], static_cast<int>(std::min<size_t>(chunk, stream.size() - at)));
                at += static_cast<size_t>(put);
                // Counts puts in a row that took nothing. Three of them end the loop, so a ring
                // that no longer drains fails the check below instead of hanging the test.
                idle = put == 0 ? idle + 1 : 0;
                ring.Pass(converter);
            }
            ASSERT_EQ(stream.size(), at) << "the ring stalled: size " << ringSize << ", chunk " << chunk;
            // Every packet in order, but the last ones that wait for a
            // pass's minimum behind them.
            ASSERT_LE(sink.m_Bytes.size(), expected.size());
            // The last three records and the 20 bytes behind them make 216 + 200 + 200 + 20 = 636
            // bytes, more than the aligned minimum of 600, so at most two packets should be left
            // waiting.
            EXPECT_LE(expected.size() - sink.m_Bytes.size(), 2 * 204u) << ringSize << " " << chunk;
            EXPECT_TRUE(std::equal(sink.m_Bytes.begin(), sink.m_Bytes.end(), expected.begin()))
                << ringSize << " " << chunk;
            EXPECT_LT(ring.Load(), converter.MinimumBufSize());
        }
    }
}

TEST(PsFmtConverter, SearchNearTheRingEndGoesOn)
{
    // A search starts with few bytes before the ring's end: it must not
    // wait there for ever.
    const std::vector<unsigned char> stream = PsStream(20);
    // Bytes between the read position and the ring's end: 267 is one short of converting in place,
    // 200 equals the searching minimum, and 150 and 40 lie below it, so the first headers have to
    // be gathered across the end.
    for (int before : {267, 230, 200, 150, 40})
    {
        ConverterSink sink;
        PsFmtConverter converter(sink);
        converter.Init(17);
        Ring ring(2000, 2000 - before);
        size_t at = 0;
        // 40 passes of 100 bytes are exactly the 4000 bytes of 20 records. The stream is used up
        // only if the ring accepts every put in full, so a search that stalls shows below.
        for (int pass = 0; pass < 40 && at < stream.size(); pass++)
        {
            at += static_cast<size_t>(ring.Put(&stream[at], static_cast<int>(std::min<size_t>(100, stream.size() - at))));
            ring.Pass(converter);
        }
        EXPECT_EQ(stream.size(), at) << before;
        // All but the last records, which wait for a pass's minimum.
        const std::vector<unsigned char> all = Packets(20);
        // Allows up to three records to be still waiting; anything beyond that would mean the
        // search stopped.
        EXPECT_GE(sink.m_Bytes.size(), 17 * 188u) << before;
        ASSERT_LE(sink.m_Bytes.size(), all.size());
        EXPECT_TRUE(std::equal(sink.m_Bytes.begin(), sink.m_Bytes.end(), all.begin())) << before;
    }
}

} // namespace
