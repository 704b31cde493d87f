// AV input status of the classic SDI matrix card's inputs (/dev/Orb7, fed
// by outputs 5 to 8): a 1080p50 link whose payload identifier names one link
// of a quad-link 2160p50 picture, the channel status of the embedded audio,
// and the Dolby metadata of ST 2020 packets that frame-buffer output 5 sent.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/AncBuilder.h"
#include "Matrix/AncPacket.h"
#include "Matrix/HdChannelPcie.h"
#include "Rdd6TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// An unoptimised (sanitized) build runs the card's clock slower.
#ifdef NDEBUG
constexpr const char* InStatusClock = "0.1";
#else
constexpr const char* InStatusClock = "0.05";
#endif

class KyAvInputStatusClassic : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(
            ReplaceFirst(cards, "[sdi-matrix]\n", std::string("[sdi-matrix]\nvideo-clock = ") + InStatusClock + "\n"));
        RewriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
};

// Output 5 at 1080p50 level A with a payload identifier of byte 0x97 and
// link bits 2 (the third link of a quad 3G-SDI picture): input 1 reports
// 2160p50, link type 0, link number 3, the identifier as received; without
// the identifier the link is what it is.
TEST_F(KyAvInputStatusClassic, AQuadLinkLinkIsReportedAsItsPicture)
{
    constexpr int IOSTD = 1, VALUE_3GSDI = 32, SUB_1080P50 = 56;
    KyIoConfig configs[2];
    for (int i = 0; i < 2; ++i)
    {
        configs[i].m_Port = i == 0 ? 1 : 5;
        configs[i].m_Group = IOSTD;
        configs[i].m_Value = VALUE_3GSDI;
        configs[i].m_SubValue = SUB_1080P50;
    }
    ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(configs, 2));
    KyAvInputStatus status;
    ASSERT_EQ(NURVO_OK, status.AttachToPort(&m_Device, 1));
    struct Case
    {
        unsigned vpid;
        int standard;
        int linkStd;
        int linkNr;
    } cases[] = {
        {0x80C0C997u, NURVO_VIDSTD_2160P50, 0, 3},
        {0x0080C989u, NURVO_VIDSTD_1080P50, -1, -1},
    };
    for (const Case& c : cases)
    {
        HdChannelPcie output(true);
        ASSERT_EQ(NURVO_OK, output.Attach(m_Device.m_pDevice, 5, 4, 0, false));
        ASSERT_EQ(NURVO_OK, output.Start(0, true, false, 0, c.vpid, 0, false));
        KyDetVidStd detected;
        ASSERT_EQ(NURVO_OK, status.DetectVidStd(detected));
        EXPECT_EQ(c.standard, detected.m_VidStd.m_VidStd) << std::hex << c.vpid;
        EXPECT_EQ(0, detected.m_VidStd.m_Variant);
        EXPECT_EQ(c.linkStd, detected.m_LinkStd) << std::hex << c.vpid;
        EXPECT_EQ(c.linkNr, detected.m_LinkNr) << std::hex << c.vpid;
        EXPECT_EQ(static_cast<int>(c.vpid), detected.m_Vpid);
        EXPECT_EQ(c.standard, detected.m_VidStdFull.m_VidStd);
        EXPECT_EQ(c.linkStd, detected.m_LinkStdFull);
        ASSERT_EQ(NURVO_OK, output.Stop());
    }
}

// A 10-bit ancillary word of a byte with its parity bits.
uint16_t InStatusWord(unsigned byte)
{
    unsigned ones = 0;
    for (unsigned b = byte & 0xFF; b != 0; b >>= 1)
        ones += b & 1;
    return static_cast<uint16_t>((byte & 0xFF) | (ones & 1) << 8 | ((ones & 1) ^ 1) << 9);
}

// Output 5 sends, in every frame, an ST 2020 packet (stream 3) of Dolby
// metadata packed by the test and two channels of embedded audio: input 1
// reports the audio's channel status and a Dolby record whose fields are
// those packed (the segment with a bad checksum skipped, the next one read).
TEST_F(KyAvInputStatusClassic, AudioStatusAndDolbyMetadataOfWhatOutputFiveSent)
{
    KyRdd6Data expected;
    const std::vector<std::vector<uint8_t>> packets = Rdd6Test::Packets(3, Rdd6Test::SampleStream(expected));
    ASSERT_EQ(1u, packets.size());
    std::vector<uint16_t> words;
    for (size_t i = 6; i + 1 < packets[0].size(); ++i)
        words.push_back(InStatusWord(packets[0][i]));
    KyFrameBuffer output, input;
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));
    KyAvInputStatus status;
    ASSERT_EQ(NURVO_OK, status.AttachToPort(&m_Device, 1));
    std::vector<KyAudChanStatus> channels;
    std::vector<KyRdd6Data> metadata;
    ASSERT_EQ(NURVO_OK, status.GetDolbyMetadata(metadata));
    EXPECT_TRUE(metadata.empty());
    long long next = -1;
    for (int round = 0; round < 12 && (channels.empty() || metadata.empty()); ++round)
    {
        long long first = 0, last = 0;
        ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
        for (long long frame = next < 0 ? last - 1 : std::max(next, first + 1); frame <= last; ++frame)
        {
            AncPacket packet;
            ASSERT_EQ(NURVO_OK, packet.Create(words.data(), static_cast<int>(words.size())));
            packet.m_Did = 0x45;
            packet.m_SdidOrDbn = 3;
            packet.m_Line = 13;
            ASSERT_EQ(NURVO_OK, output.AncAddPacket(frame, packet, 4, 2));
            std::vector<unsigned char> audio(1920 * 2 * 3, 0x5A);
            int size = static_cast<int>(audio.size());
            ASSERT_EQ(NURVO_OK, output.AncAddAudio(frame, audio.data(), size, 1, 3, 767));
            ASSERT_EQ(NURVO_OK, output.AncCommit(frame));
        }
        next = last + 1;
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
        ASSERT_EQ(NURVO_OK, status.GetAudChanStatus(channels));
        ASSERT_EQ(NURVO_OK, status.GetDolbyMetadata(metadata));
    }
    ASSERT_EQ(2u, channels.size());
    for (int i = 0; i < 2; ++i)
    {
        const KyAudChanStatus& channel = channels[static_cast<size_t>(i)];
        EXPECT_EQ(i, channel.m_ChanIdx);
        EXPECT_TRUE(channel.m_Valid);
        ASSERT_EQ(24, channel.m_DataLength);
        EXPECT_EQ(0, std::memcmp(AncBuilder::HD_AUDIO_STATUS_WORD, channel.m_Data, 24));
    }
    ASSERT_EQ(1u, metadata.size());
    EXPECT_EQ(2, metadata[0].m_ChannelPair);
    EXPECT_TRUE(metadata[0] == expected);
    EXPECT_FALSE(metadata[0].m_HasDolbyEEssential);
    EXPECT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

} // namespace
