#include "Matrix/HdUsbConvert.h"
#include "HdUsbTestFrame.h"
#include "Matrix/HdUsbStream.h"
#include "Signals/EmuSdiFrame.h"
#include "Yul/EmuYulHdInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// A sink that keeps every completed frame in a slot of its own.
class UsbsSink : public IHdUsbParserSink
{
public:
    explicit UsbsSink(const MxFramePropsSdi& props) : m_Props(props) {}

    bool OnHeader(int sequence, int mode) override
    {
        m_pCur.reset(new KyFrameBuf(m_Props));
        m_pCur->m_Sequence = static_cast<uint8_t>(sequence);
        m_pCur->m_FrameMode = mode;
        m_HdHanc.clear();
        return m_pCur->Prepare(m_Props, mode);
    }
    uint8_t* Payload(int64_t& capacity) override
    {
        capacity = m_pCur->m_PayloadCapacity;
        return m_pCur->m_pPayload;
    }
    bool OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count) override
    {
        if (m_Props.IsSd())
            HdUsb::StoreSdPackets(m_Props, *m_pCur, line, vanc, symbols, count);
        else if (!vanc)
            m_HdHanc[line].assign(symbols, symbols + count);
        return true;
    }
    void OnFrameComplete() override { m_Frames.push_back(std::move(m_pCur)); }

    const MxFramePropsSdi& m_Props;
    std::unique_ptr<KyFrameBuf> m_pCur;
    std::vector<std::unique_ptr<KyFrameBuf>> m_Frames;
    std::map<int, std::vector<uint16_t>> m_HdHanc;     // by line
};

std::vector<uint8_t> UsbsBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Parses the stream in blocks cut at the given byte positions.
bool UsbsParse(HdUsbStreamParser& parser, const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts)
{
    size_t from = 0;
    for (size_t cut : cuts)
    {
        if (!parser.Parse(stream.data() + from, static_cast<int>(cut - from)))
            return false;
        from = cut;
    }
    return parser.Parse(stream.data() + from, static_cast<int>(stream.size() - from));
}

void UsbsExpectSameSlot(const KyFrameBuf& a, const KyFrameBuf& b)
{
    ASSERT_EQ(a.m_FrameMode, b.m_FrameMode);
    ASSERT_EQ(a.m_PayloadCapacity, b.m_PayloadCapacity);
    EXPECT_EQ(0, std::memcmp(a.m_pPayload, b.m_pPayload, static_cast<size_t>(a.m_PayloadCapacity)));
    ASSERT_EQ(a.m_HancCapacity, b.m_HancCapacity);
    if (a.m_HancCapacity > 0)
    {
        EXPECT_EQ(0, std::memcmp(a.m_pHanc, b.m_pHanc, 2 * static_cast<size_t>(a.m_HancCapacity)));
    }
    if (a.m_VancCapacity > 0)
    {
        EXPECT_EQ(0, std::memcmp(a.m_pVanc, b.m_pVanc, 2 * static_cast<size_t>(a.m_VancCapacity)));
    }
    EXPECT_EQ(0, std::memcmp(a.m_Lines, b.m_Lines, sizeof(a.m_Lines)));
}

} // namespace

// An SD frame in every receive mode: the slot holds what the mode carries
// (checked against the frame), and the SD packets with their lines.
TEST(HdUsbStream, ParsesEveryModeOfAnSdFrame)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 1);
    const int ls = props.LineNumSymbols(), a = props.LineNumSymbolsVideo();
    for (int mode : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15})
    {
        SCOPED_TRACE(mode);
        std::vector<uint32_t> words;
        EmuYulHdInput::EncodeFrame(props, frame, mode, 5, words);
        words.push_back(HdUsb::SYNC_WORD);
        UsbsSink sink(props);
        HdUsbStreamParser parser(props, sink);
        const std::vector<uint8_t> stream = UsbsBytes(words);
        ASSERT_TRUE(parser.Parse(stream.data(), static_cast<int>(stream.size())));
        ASSERT_EQ(1u, sink.m_Frames.size());
        const KyFrameBuf& slot = *sink.m_Frames[0];
        EXPECT_EQ(mode, slot.m_FrameMode);
        EXPECT_EQ(5, slot.m_Sequence);
        // The payload: active video in the mode's form, or the whole frame.
        int row = 0;
        for (int line = 1; line <= props.NumLines(); line++)
        {
            const uint16_t* symbols = &frame[static_cast<size_t>(line - 1) * ls];
            if (mode == 2 || mode == 15)
            {
                std::vector<uint8_t> got(static_cast<size_t>(ls));
                if (mode == 2)
                    Convert10BTo8B(got.data(), slot.m_pPayload, ls, int64_t(line - 1) * ls * 10);
                else
                    std::memcpy(got.data(), slot.m_pPayload + int64_t(line - 1) * ls, static_cast<size_t>(ls));
                for (int i = 0; i < ls; i++)
                    ASSERT_EQ(symbols[i] >> 2, got[static_cast<size_t>(i)]) << line << " " << i;
                continue;
            }
            if (!props.IsVideoLine(line) || mode == 1)
                continue;
            const int p = HdUsb::ActiveLinePosition(props, line);
            const uint16_t* video = symbols + (ls - a);
            if (mode == 3 || mode == 7)
            {
                std::vector<uint8_t> got(2 * static_cast<size_t>(a));
                Convert10BTo16B(got.data(), slot.m_pPayload, a, int64_t(p) * a * 10);
                for (int i = 0; i < a; i++)
                    ASSERT_EQ(video[i], got[2 * i] | got[2 * i + 1] << 8) << line << " " << i;
            }
            else if (mode == 4 || mode == 8)
            {
                for (int i = 0; i < a; i++)
                    ASSERT_EQ(video[i] >> 2, slot.m_pPayload[int64_t(p) * a + i]) << line;
            }
            else
            {
                const int d = mode == 5 || mode == 9 ? 2 : 4;
                if (!HdUsb::IsSelectedLine(props, line, d))
                    continue;
                std::vector<uint8_t> want(static_cast<size_t>(a / d));
                EmuYulHdInput::ScaledRow(props, frame, line, d, want.data());
                EXPECT_EQ(0, std::memcmp(want.data(), slot.m_pPayload + int64_t(row) * (a / d), want.size())) << line;
                EXPECT_EQ(row, p / d);
                row++;
            }
        }
        if (!HdUsb::IsAncMode(mode))
            continue;
        // Packets: line 7's HANC packet and line 3's VANC packet as sent.
        const int h = props.LineNumSymbolsHanc(false);
        EXPECT_EQ(7 + 3 + 7 % 5, slot.m_Lines[6].m_Hanc[0]);
        EXPECT_EQ(0x141, slot.m_pHanc[6 * h + 3]);
        EXPECT_EQ(7 + 9, slot.m_Lines[2].m_Vanc[0]);
        EXPECT_EQ(0x161, slot.m_pVanc[HdUsb::VancLineOffset(props, 3) * a + 3]);
        EXPECT_EQ(2 * 7 + 3 + 77 % 5 + 2, slot.m_Lines[76].m_Hanc[0]);   // line 77: two packets
        int count = 0;
        AncPktInfo* all = const_cast<KyFrameBuf&>(slot).m_AncCache.m_Toc.GetAllPackets(count);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; i++)
        {
            const AncPktInfo& info = all[i];
            const uint16_t* at = info.m_pBuf + info.m_Position;
            ASSERT_LE(info.m_Position + info.m_Length, info.m_BufLen);
            EXPECT_EQ(0x3FF, at[1]);
            EXPECT_EQ(info.m_Did, at[3] & 0xFF);
            EXPECT_EQ(-1, info.m_Stream);
        }
    }
}

// Block boundaries anywhere (between synchronisation word, marker and
// header, inside a 10-bit symbol, inside video bytes) parse to the same
// slots as one block: every word its own block, every single cut across
// the first lines, and random cuts.
TEST(HdUsbStream, BlockBoundariesAnywhereParseTheSame)
{
    for (int vidStd : {NURVO_VIDSTD_625I50, NURVO_VIDSTD_720P50})
    {
        const MxFramePropsSdi props = HdUsbTestProps(vidStd);
        const std::vector<uint16_t> frame = HdUsbTestFrame(props, 2);
        std::vector<uint32_t> stream;
        std::vector<uint32_t> words;
        for (int mode : {3, vidStd == NURVO_VIDSTD_625I50 ? 2 : 4, 6})
        {
            EmuYulHdInput::EncodeFrame(props, frame, mode, mode, words);
            stream.insert(stream.end(), words.begin(), words.end());
        }
        stream.push_back(HdUsb::SYNC_WORD);
        const std::vector<uint8_t> bytes = UsbsBytes(stream);

        UsbsSink whole(props);
        HdUsbStreamParser wholeParser(props, whole);
        ASSERT_TRUE(UsbsParse(wholeParser, bytes, {}));
        ASSERT_EQ(3u, whole.m_Frames.size());

        std::vector<std::vector<size_t>> cutSets;
        std::vector<size_t> everyWord;
        for (size_t at = 4; at < bytes.size(); at += 4)
            everyWord.push_back(at);
        cutSets.push_back(everyWord);
        for (size_t at = 4; at < 4 * 120; at += 4)
            cutSets.push_back({at});
        std::vector<uint32_t> first;
        EmuYulHdInput::EncodeFrame(props, frame, 3, 3, first);
        for (size_t at = 4 * first.size() - 4 * 16; at < 4 * first.size() + 4 * 16; at += 4)
            cutSets.push_back({at});

        std::mt19937 rng(vidStd);
        for (int round = 0; round < 5; round++)
        {
            std::vector<size_t> cuts;
            for (size_t at = 4 * (1 + rng() % 3000); at < bytes.size(); at += 4 * (1 + rng() % 3000))
                cuts.push_back(at);
            cutSets.push_back(cuts);
        }
        for (const auto& cuts : cutSets)
        {
            UsbsSink split(props);
            HdUsbStreamParser parser(props, split);
            ASSERT_TRUE(UsbsParse(parser, bytes, cuts));
            ASSERT_EQ(3u, split.m_Frames.size());
            for (size_t i = 0; i < 3; i++)
                UsbsExpectSameSlot(*whole.m_Frames[i], *split.m_Frames[i]);
            if (::testing::Test::HasFailure())
                FAIL() << "cuts from " << (cuts.empty() ? 0 : cuts[0]);
        }
    }
}

// Stream errors end the parse: invalid frame modes, a word other than the
// marker after a frame, a line-information symbol that does not match the
// line, a line buffer that overflows; garbage before the first frame and
// repeated synchronisation words are skipped.
TEST(HdUsbStream, StreamErrors)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 3);
    std::vector<uint32_t> good;
    EmuYulHdInput::EncodeFrame(props, frame, 1, 0, good);
    auto run = [&](std::vector<uint32_t> words, size_t& frames) {
        UsbsSink sink(props);
        HdUsbStreamParser parser(props, sink);
        const std::vector<uint8_t> bytes = UsbsBytes(words);
        const bool ok = parser.Parse(bytes.data(), static_cast<int>(bytes.size()));
        frames = sink.m_Frames.size();
        return ok;
    };
    size_t frames = 0;
    {
        std::vector<uint32_t> words = {0x1234, HdUsb::SYNC_WORD, 0x55, HdUsb::SYNC_WORD, HdUsb::SYNC_WORD};
        words.insert(words.end(), good.begin() + 1, good.end());
        words.push_back(HdUsb::SYNC_WORD);
        EXPECT_TRUE(run(words, frames));
        EXPECT_EQ(1u, frames);
    }
    for (uint32_t mode : {0u, 11u, 12u, 14u})
    {
        std::vector<uint32_t> words = good;
        words[2] = (words[2] & ~0xF00u) | (mode << 8);
        EXPECT_FALSE(run(words, frames)) << mode;
        EXPECT_EQ(0u, frames);
    }
    {
        // After a complete frame the marker must follow the sync word.
        std::vector<uint32_t> words = good;
        words.push_back(HdUsb::SYNC_WORD);
        words.push_back(0x12345678);
        EXPECT_FALSE(run(words, frames));
        EXPECT_EQ(1u, frames);
        // A frame that does not end in a synchronisation word.
        words = good;
        words.push_back(0x000FFFFE);
        EXPECT_FALSE(run(words, frames));
        EXPECT_EQ(0u, frames);
    }
    {
        // Line 1 (vertical blanking) sent as an active line: the first
        // line's information symbol says so.
        std::vector<uint32_t> words(good.begin(), good.begin() + 3);
        words.push_back(HdUsb::SEGMENT_END | (0x000u << 10));   // HANC end, then line info 0
        EXPECT_FALSE(run(words, frames));
    }
    {
        // A HANC segment longer than the line buffer.
        std::vector<uint32_t> words(good.begin(), good.begin() + 3);
        for (int i = 0; i < 2000; i++)
            words.push_back(0x00100401);   // symbols 1, 1, 1 without an end
        EXPECT_FALSE(run(words, frames));
    }
}

// An SD segment with packets beyond the line's HANC room, and a packet whose
// count runs past the symbols received: the packets that fit are stored, the
// next line's data is untouched, and parsing of the line stops.
TEST(HdUsbStream, SdPacketsStayInTheirLine)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    KyFrameBuf slot(props);
    ASSERT_TRUE(slot.Prepare(props, 3));
    const int h = props.LineNumSymbolsHanc(false);
    std::vector<uint16_t> segment;
    for (int packet = 0; packet < 20; packet++)
    {
        const uint16_t words[] = {0x000, 0x3FF, 0x3FF, 0x1F0, 0x101, 0x20};
        segment.insert(segment.end(), words, words + 6);
        segment.insert(segment.end(), 0x20 + 1, 0x155);
    }
    segment.push_back(HdUsb::SEGMENT_END);
    const int line = props.NumLines();   // the last line: the buffer's end
    HdUsb::StoreSdPackets(props, slot, line, false, segment.data(), static_cast<int>(segment.size()));
    const int per = 0x20 + 7;
    EXPECT_EQ(h / per * per, slot.m_Lines[line - 1].m_Hanc[0]);
    int count = 0;
    slot.m_AncCache.m_Toc.GetAllPackets(count);
    EXPECT_EQ(h / per, count);

    KyFrameBuf other(props);
    ASSERT_TRUE(other.Prepare(props, 3));
    std::vector<uint16_t> cut = {0x000, 0x3FF, 0x3FF, 0x141, 0x101, 0x30, 1, 2, 3};
    HdUsb::StoreSdPackets(props, other, 10, false, cut.data(), static_cast<int>(cut.size()));
    EXPECT_EQ(0, other.m_Lines[9].m_Hanc[0]);
    EXPECT_EQ(0, other.m_pHanc[9 * h]);
}

// HD segments arrive as (chroma, luma) pairs with one end word per stream,
// the longer stream's rest alone.
TEST(HdUsbStream, HdSegmentsArePairsWithTwoEnds)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_1080I50);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 4);
    std::vector<uint32_t> words;
    EmuYulHdInput::EncodeFrame(props, frame, 1, 0, words);
    words.push_back(HdUsb::SYNC_WORD);
    UsbsSink sink(props);
    HdUsbStreamParser parser(props, sink);
    const std::vector<uint8_t> bytes = UsbsBytes(words);
    ASSERT_TRUE(parser.Parse(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_EQ(1u, sink.m_Frames.size());
    // Line 21's HANC: chroma 3 + 21 % 5 + 7 words and luma 5 + 7 words.
    const std::vector<uint16_t>& hanc7 = sink.m_HdHanc[21];
    const int c = 7 + 3 + 21 % 5, y = 7 + 5;
    ASSERT_LT(c, y);
    ASSERT_EQ(static_cast<size_t>(c + y + 2), hanc7.size());
    EXPECT_EQ(0x141, hanc7[2 * 3]);
    EXPECT_EQ(0x143, hanc7[2 * 3 + 1]);
    // Luma is longer: the chroma end word sits at a chroma position.
    EXPECT_EQ(HdUsb::SEGMENT_END, hanc7[2 * static_cast<size_t>(c)]);
    EXPECT_EQ(HdUsb::SEGMENT_END, sink.m_HdHanc[1][0]);   // no packets: both ends at once
    EXPECT_EQ(HdUsb::SEGMENT_END, sink.m_HdHanc[1][1]);
    EXPECT_EQ(HdUsb::SEGMENT_END, hanc7.back());
}
