// Whole SD-SDI frames through the public KySdi: frames built from FFmpeg's
// testsrc2 picture with ancillary packets and embedded audio are parsed and
// give back picture and audio; conversions and compression round-trip; the
// compressed stream equals that of the independent python3 encoder.
#include "Nurvo.h"
#include "Matrix/HdSdiUtil.h"
#include "Matrix/KySdiUtility.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SdSdiTestFrame.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds KySdi to frames whose every symbol the test itself laid out, so each answer can be
// compared with a known value. The parameterised tests share one cached frame per line standard
// and first parse it, because the packet, picture and audio calls read what ParseFrame left in the
// same object. The conversion tests then pass byte counts from one ConvertFrame call to the next,
// out of the first becoming in of the second. The python fixture works through files in a
// directory of its own and compares whole streams. A frame is described by or-ing one flag each
// for kind, line count and symbol form.
constexpr int FrameFull = 0x01, FrameActive = 0x02, FrameCompressed = 0x04, Frame625 = 0x08, Frame525 = 0x10,
              Frame8 = 0x20, Frame10 = 0x40, Frame16 = 0x80;

// The frame of the standard from FFmpeg's picture, built once per standard.
const SdTestFrame& FfmpegFrame(bool is625)
{
    // The cache outlives the fixtures, which gtest builds anew for each test, so references handed
    // out stay valid. A failed build is cached too: without a picture an empty SdTestFrame is
    // stored and is not tried again, and SetUp recognises it by its empty symbols.
    static std::unique_ptr<SdTestFrame> frames[2];
    std::unique_ptr<SdTestFrame>& frame = frames[is625 ? 1 : 0];
    if (!frame)
    {
        const std::vector<uint8_t> picture = SdTestFfmpegPicture(SdTestRasterOf(is625).m_ActiveLines);
        frame.reset(new SdTestFrame(picture.empty() ? SdTestFrame() : SdTestBuild(is625, picture)));
    }
    return *frame;
}

class KySdiFrames : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The filter is asked for before FfmpegFrame runs, since that call is what first needs it
        // and would remember an empty result.
        NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2"}));
        m_pFrame = &FfmpegFrame(GetParam());
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use
        // the frame without checking it.
        ASSERT_FALSE(m_pFrame->m_Symbols.empty()) << "ffmpeg gave no testsrc2 picture";
        m_Lines = GetParam() ? Frame625 : Frame525;
    }

    // Points into the cache shared by the tests and is not owned here.
    const SdTestFrame* m_pFrame = nullptr;
    int m_Lines = 0;
    // One object for the whole test: what ParseFrame finds is read back later through the same
    // KySdi.
    KySdi m_Sdi;
};

// gtest puts this text into the test's name, so it must be unique per parameter and hold letters,
// digits and underscores only.
std::string KySdiFramesName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Lines625" : "Lines525";
}

// Parses the packed frame once, then takes it apart in four ways: table entries, packet words,
// picture and audio. At the end the same bytes go to 16 bits and back.
TEST_P(KySdiFrames, ParseGivesBackPicturePacketsAndAudio)
{
    const SdTestRaster& r = SdTestRasterOf(GetParam());
    std::vector<uint8_t> bytes = SdTestPack10(m_pFrame->m_Symbols);
    // A view into bytes, not a copy. The vector must keep its size while the pointer is in use,
    // and its contents serve again as the reference for the last conversion.
    const unsigned int* frame = reinterpret_cast<const unsigned int*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    const int flags = FrameFull | m_Lines | Frame10;

    KySdiUtility utility(true);
    EXPECT_EQ(NURVO_OK, utility.CheckFrameSync(frame, size, flags));
    // The same bytes must also pass the sync check of HdSdiUtil, which is told the standard and
    // packing in its own terms.
    const KyVideoStandard standard{GetParam() ? NURVO_VIDSTD_625I50 : NURVO_VIDSTD_525I59_94, 0};
    EXPECT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(bytes.data(), size, standard, HdSdiUtil::FMT_10B));

    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    // Options 3 joins 1, which lists active lines, and 2, which lists ancillary packets.
    ASSERT_EQ(NURVO_OK, m_Sdi.ParseFrame(frame, size, flags, 3, toc, entries));
    int active = 0, audio = 0;
    std::vector<const KySdiTocEntry*> others;
    for (int i = 0; i < entries; i++)
    {
        // Audio has no entry type of its own; its packets are told from the others by the DID. The
        // rest are kept as pointers into the table, so no other parse may come before they are
        // checked.
        if (toc[i].m_EntryType == 1)
            active++;
        else if (toc[i].m_Did == static_cast<int>(SdTestAudioDid))
            audio++;
        else
            others.push_back(&toc[i]);
    }
    EXPECT_EQ(r.m_ActiveLines, active);
    EXPECT_EQ(m_pFrame->m_AudioPackets, audio);
    // Fatal, because the loop below indexes exactly three entries.
    ASSERT_EQ(3u, others.size());
    // In line order: the VANC packet, then the two of the last line.
    const struct
    {
        // Type 3 is a packet in the active part of a line, type 2 one in the blanking between EAV
        // and SAV.
        int m_Type, m_Line, m_Field;
        const std::vector<uint16_t>* m_Packet;
    } expected[] = {
        {3, SdTestVancLine, 1, &m_pFrame->m_Vanc},
        {2, r.m_Lines, 2, &m_pFrame->m_Hanc1},
        {2, r.m_Lines, 2, &m_pFrame->m_Hanc2},
    };
    for (int i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        const KySdiTocEntry& e = *others[i];
        const std::vector<uint16_t>& packet = *expected[i].m_Packet;
        EXPECT_EQ(expected[i].m_Type, e.m_EntryType);
        EXPECT_EQ(expected[i].m_Line, e.m_Line);
        EXPECT_EQ(expected[i].m_Field, e.m_Field);
        // The DID is compared as the whole word of the packet, while the SDID is expected with its
        // upper bits masked off.
        EXPECT_EQ(packet[3], e.m_Did);
        EXPECT_EQ(packet[4] & 0xFF, e.m_Sdid);
        // Seven words are not data: three of preamble, then DID, SDID and count, and the checksum
        // at the end. A packet of 17 words thus has a data count of 10.
        EXPECT_EQ(static_cast<int>(packet.size()) - 7, e.m_DataCount);
        EXPECT_EQ(2, e.m_PacketType);
        // Enough for the longest packet: DID, SDID, count, 255 data words and checksum make 259.
        // The count goes in as capacity and comes back as words written.
        std::vector<unsigned short> words(300);
        int count = static_cast<int>(words.size());
        ASSERT_EQ(NURVO_OK, m_Sdi.GetAncillaryData(e, words.data(), count));
        // The three preamble words are not handed out, so the copy runs from the DID to the
        // checksum.
        ASSERT_EQ(static_cast<int>(packet.size()) - 3, count);
        EXPECT_TRUE(std::equal(packet.begin() + 3, packet.end(), words.begin()));
    }

    // Field 1 on the even rows, field 2 on the odd ones: FFmpeg's bytes.
    const std::vector<uint8_t> picture = SdTestFfmpegPicture(r.m_ActiveLines);
    ASSERT_EQ(static_cast<size_t>(r.m_ActiveLines) * 1440, picture.size());
    // One row more than the picture, because field 2 starts a row late and its last stride must
    // still fit. For 625 lines that is 720 + 288 * 1440 = 415440 words, exactly 577 rows of 720.
    std::vector<unsigned short> video(static_cast<size_t>(r.m_ActiveLines + 1) * 720);
    int field1 = static_cast<int>(video.size());
    ASSERT_EQ(NURVO_OK, m_Sdi.GetActiveVideo(video.data(), field1, 1, 1440));
    // The pointer starts one row into the buffer, so the capacity is a row less.
    int field2 = static_cast<int>(video.size()) - 720;
    ASSERT_EQ(NURVO_OK, m_Sdi.GetActiveVideo(video.data() + 720, field2, 2, 1440));
    // Each unsigned short holds two 8-bit picture bytes, so the words compare directly with
    // FFmpeg's bytes.
    EXPECT_EQ(0, std::memcmp(picture.data(), video.data(), picture.size()));

    short samples[8192];
    // Bits 0 and 2 ask for channels 0 and 2. The mask is also an output and names the channels
    // that were found.
    int mask = 0x5;
    int count = 8192;
    ASSERT_EQ(NURVO_OK, m_Sdi.GetAudio(SdTestAudioDid, mask, samples, count));
    EXPECT_EQ(0x5, mask);
    ASSERT_EQ(2 * r.m_FrameSamples, count);
    int mismatches = 0;
    // The samples come interleaved, channel 0 at 2k and channel 2 at 2k + 1. Counting the
    // mismatches gives one failure instead of thousands.
    for (int k = 0; k < r.m_FrameSamples; k++)
        mismatches += samples[2 * k] != m_pFrame->m_Expected[0][k] || samples[2 * k + 1] != m_pFrame->m_Expected[2][k];
    EXPECT_EQ(0, mismatches);

    // 10-bit to 16-bit and back gives the frame.
    std::vector<unsigned int> wide(static_cast<size_t>(KySdiUtility::GetFrameSizeBytes(flags | Frame16)) / 4);
    // Both are byte counts although the buffers are arrays of words.
    int in = size, out = static_cast<int>(wide.size() * 4);
    ASSERT_EQ(NURVO_OK, m_Sdi.ConvertFrame(frame, in, flags, wide.data(), out, FrameFull | m_Lines | Frame16));
    EXPECT_EQ(0, std::memcmp(SdTestTo16(m_pFrame->m_Symbols).data(), wide.data(), wide.size() * 4));
    // The filler makes bytes that were never written show up in the comparison. With 525 lines
    // that includes the three bytes after the last symbol, 1126125 of 1126128.
    std::vector<uint8_t> back(bytes.size(), 0xEE);
    in = out;
    out = static_cast<int>(back.size());
    ASSERT_EQ(NURVO_OK, m_Sdi.ConvertFrame(wide.data(), in, FrameFull | m_Lines | Frame16,
                                           reinterpret_cast<unsigned int*>(back.data()), out, flags));
    EXPECT_EQ(bytes, back);
}

// Every frame kind and symbol form compresses and decompresses to itself.
TEST_P(KySdiFrames, CompressionRoundTripsInEveryForm)
{
    const std::vector<uint16_t> active = SdTestActiveOnly(*m_pFrame);
    for (int kind : {FrameFull, FrameActive})
        for (int form : {Frame8, Frame10, Frame16})
        {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " form " << form);
            const std::vector<uint16_t>& symbols = kind == FrameFull ? m_pFrame->m_Symbols : active;
            std::vector<uint8_t> input = form == Frame8 ? SdTestTo8(symbols)
                                         : form == Frame10 ? SdTestPack10(symbols)
                                                           : SdTestTo16(symbols);
            const int flags = kind | m_Lines | form;
            // Ties the test's own packing to the library's frame size before the buffer is used as
            // input.
            ASSERT_EQ(KySdiUtility::GetFrameSizeBytes(flags), static_cast<int>(input.size()));
            // Based on the largest uncompressed frame, 2160000 bytes for a full 625-line frame in
            // 16 bits, with a word to spare.
            std::vector<unsigned int> stream(2160000 / 4 + 1);
            int in = static_cast<int>(input.size());
            int out = static_cast<int>(stream.size() * 4);
            // FrameCompressed on the output flags alone asks for compression; the way back carries
            // it on the input flags alone.
            ASSERT_EQ(NURVO_OK, m_Sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(input.data()), in, flags,
                                                   stream.data(), out, flags | FrameCompressed));
            // The eight extra bytes belong to the capacity passed in, so the library may not
            // refuse on size. Writing too far is seen by the filler after the frame instead.
            std::vector<uint8_t> back(input.size() + 8, 0xEE);
            in = out;
            out = static_cast<int>(back.size());
            ASSERT_EQ(NURVO_OK, m_Sdi.ConvertFrame(stream.data(), in, flags | FrameCompressed,
                                                   reinterpret_cast<unsigned int*>(back.data()), out, flags));
            EXPECT_EQ(static_cast<int>(input.size()), out);
            EXPECT_TRUE(std::equal(input.begin(), input.end(), back.begin()));
            EXPECT_EQ(0xEE, back[input.size()]) << "written past the frame";
        }
}

INSTANTIATE_TEST_SUITE_P(Standards, KySdiFrames, ::testing::Values(true, false), KySdiFramesName);

// The python3 encoder written from the code tables alone makes the same
// stream, and the library decodes it.
class KySdiPythonStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveProgram("python3"))
            NURVO_PEER_MISSING() << "python3 is not installed";
        // mkdtemp writes the final name over the X's, so this must be a writable array. A
        // directory of its own keeps runs at the same time from overwriting each other's files.
        char dir[] = "/tmp/nurvo-sdsdi-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(dir));
        m_Dir = dir;
    }
    void TearDown() override
    {
        // gtest calls TearDown even after SetUp failed, when no directory was made and the name is
        // still empty.
        if (!m_Dir.empty())
            std::filesystem::remove_all(m_Dir);
    }

    std::vector<uint8_t> PythonStream(const std::vector<uint8_t>& input, int inFlags, int outFlags)
    {
        const std::string in = m_Dir + "/frame.raw", out = m_Dir + "/frame.csdi";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before python3 opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                   static_cast<std::streamsize>(input.size()));
        const std::string command = "python3 " + SourceRoot() +
                                    "/SDK/Libraries/Nurvo/Source/Matrix/Tests/SdSdiCompressRef.py " + in + " " + out +
                                    " " + std::to_string(inFlags) + " " + std::to_string(outFlags);
        // A function that returns a value cannot use ASSERT, so a failed run is recorded here and
        // the caller stops on an empty result.
        EXPECT_EQ(0, std::system(command.c_str())) << command;
        return ReadBytes(out);
    }

    std::string m_Dir;
};

TEST_F(KySdiPythonStream, EqualsTheLibraryStreamByteForByte)
{
    // The pattern needs no FFmpeg, so these cases depend on python3 alone.
    const SdTestFrame f625 = SdTestBuild(true, SdTestPattern(576));
    const SdTestFrame f525 = SdTestBuild(false, SdTestPattern(487));
    const struct
    {
        const SdTestFrame* m_Frame;
        bool m_ActiveInput;
        int m_Form;
        // The kind of the stream, which may differ from that of the input: the second case feeds a
        // full frame and asks for active lines, so the blanking is dropped while compressing.
        int m_OutKind;
    } cases[] = {
        {&f625, false, Frame16, FrameFull},
        {&f525, false, Frame8, FrameActive},
        {&f525, true, Frame16, FrameActive},
    };
    KySdi sdi;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Frame->m_Symbols.size() << " active input " << c.m_ActiveInput
                                        << " form " << c.m_Form << " kind " << c.m_OutKind);
        const std::vector<uint16_t> symbols = c.m_ActiveInput ? SdTestActiveOnly(*c.m_Frame) : c.m_Frame->m_Symbols;
        // The choice is between 8 and 16 bits only. A 10-bit case would land in the 16-bit branch,
        // here and where the expected bytes are made.
        const std::vector<uint8_t> input = c.m_Form == Frame8 ? SdTestTo8(symbols) : SdTestTo16(symbols);
        const int lines = c.m_Frame->m_625 ? Frame625 : Frame525;
        const int inFlags = (c.m_ActiveInput ? FrameActive : FrameFull) | lines | c.m_Form;
        const int outFlags = c.m_OutKind | lines | c.m_Form | FrameCompressed;
        const std::vector<uint8_t> reference = PythonStream(input, inFlags, outFlags);
        ASSERT_FALSE(reference.empty());

        std::vector<unsigned int> stream(2160000 / 4);
        int in = static_cast<int>(input.size()), out = static_cast<int>(stream.size() * 4);
        ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(input.data()), in, inFlags,
                                             stream.data(), out, outFlags));
        // Fatal, so that the comparison after it runs over equal lengths.
        ASSERT_EQ(reference.size(), static_cast<size_t>(out));
        EXPECT_EQ(0, std::memcmp(reference.data(), stream.data(), reference.size()));

        // The library reads the python stream back into the frame's form.
        const int backFlags = (c.m_OutKind == FrameActive ? FrameActive : FrameFull) | lines | c.m_Form;
        std::vector<unsigned int> back(static_cast<size_t>(KySdiUtility::GetFrameSizeBytes(backFlags)) / 4 + 1);
        in = static_cast<int>(reference.size());
        out = static_cast<int>(back.size() * 4);
        ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(reference.data()), in, outFlags,
                                             back.data(), out, backFlags));
        // Decoding must leave in at the full length of the stream.
        EXPECT_EQ(static_cast<int>(reference.size()), in);
        // Follows the kind of the stream, not of the input: once the blanking is dropped, only the
        // active symbols can come back.
        const std::vector<uint16_t> expected = c.m_OutKind == FrameActive ? SdTestActiveOnly(*c.m_Frame)
                                                                          : c.m_Frame->m_Symbols;
        const std::vector<uint8_t> bytes = c.m_Form == Frame8 ? SdTestTo8(expected) : SdTestTo16(expected);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(out));
        EXPECT_EQ(0, std::memcmp(bytes.data(), back.data(), bytes.size()));
    }
}

} // namespace
