// Audio post-processing of the memoryless input line processor on frames
// whose channels and group records the ancillary parser filled from HANC
// that the ancillary builder embedded.
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"

#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/Tests/MxAncTestRig.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

// An AES3 channel-status block: PCM or data, the rate code of byte 0
// (1 48000, 2 44100), the channel mode and a 24-bit word length.
std::array<unsigned char, 24> StatusBlock(bool pcm, int rateCode, int mode)
{
    std::array<unsigned char, 24> b{};
    // The first status bit is the top bit of byte 0, the order in which MakeWords sends it. PCM at
    // 48000 gives 0x81, data at 48000 gives 0xC1 and PCM at 44100 gives 0x82, so byte 0 alone
    // tells these blocks apart in the checks.
    b[0] = static_cast<unsigned char>(0x80 | (pcm ? 0 : 0x40) | rateCode);
    // The mode sits in the upper four bits of byte 1. The cases expect mode 0 to give a service of
    // type 2, mode 2 one of type 1 and mode 4 one of type 3.
    b[1] = static_cast<unsigned char>(mode << 4);
    b[2] = 0x20 | (5 << 2);
    return b;
}

// One channel's sub-frame words: a status block starts at each of the
// positions (Z set on it when marked), with the given block from there on.
struct ChannelWords
{
    struct Block
    {
        int m_Start;
        bool m_Marked;
        std::array<unsigned char, 24> m_Status;
    };
    // Must be in ascending order of start: MakeWords takes the last entry that has begun, so a
    // later entry cuts an earlier one short.
    std::vector<Block> m_Blocks;
};

// Builds one word per sample: the sample in bits 4 to 27, Z in bit 3 and the channel-status bit in
// bit 30. Words before the first block, or more than 191 words after the start of the latest one,
// carry neither Z nor a status bit.
std::vector<int32_t> MakeWords(const ChannelWords& pattern, int count, int channel)
{
    std::vector<int32_t> words(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
    {
        // Unsigned arithmetic wraps, so the pattern is the same on every run. The channel number
        // shifts it, so that samples landing in the wrong channel would show. The mask keeps Z and
        // the status bit clear until they are set below.
        uint32_t w = (static_cast<uint32_t>(i * 2654435761u + static_cast<uint32_t>(channel) * 40503u) & 0x0FFFFFF0u);
        const ChannelWords::Block* block = nullptr;
        for (const ChannelWords::Block& b : pattern.m_Blocks)
            if (b.m_Start <= i)
                block = &b;
        if (block != nullptr)
        {
            // Place within the block. With a start of 10, word 10 carries bit 0 (mask 0x80 of byte
            // 0) and word 18 carries bit 8 (mask 0x80 of byte 1).
            const int bit = i - block->m_Start;
            if (bit == 0 && block->m_Marked)
                w |= 0x8;
            if (bit < 192 && (block->m_Status[static_cast<size_t>(bit / 8)] & (0x80 >> (bit % 8))) != 0)
                w |= 0x40000000u;
        }
        words[static_cast<size_t>(i)] = static_cast<int32_t>(w);
    }
    return words;
}

// What one entry of the frame's service list must hold after post-processing. The position in
// AudioCase's list is the service index that ExpChannel refers to.
struct ExpService
{
    std::vector<int> m_Channels;
    bool m_Complete;
    int m_Type;
    bool m_NonPcm;
    int m_Rate;
    // -1 for a service of data, which has no PCM word length.
    int m_Bits;
};

// What one channel must look like after post-processing. A case lists just the channels it wants
// checked.
struct ExpChannel
{
    int m_Index;
    bool m_StatusValid;
    int m_StatusByte0;      // checked when the status is valid
    int m_Samples;          // -1: all received; 0: none
    // True when the samples must come out shifted to the top of the word, false when they must
    // equal the received words.
    bool m_Converted;
    // Index into the frame's services, -1 for a channel that belongs to none.
    int m_Service;
};

// One run of the test: what is embedded, how the receiving row is set, and the channels and
// services expected from it.
struct AudioCase
{
    const char* m_Name;
    int m_Std;
    std::vector<std::pair<int, ChannelWords>> m_Sent;   // channels with data
    std::vector<std::pair<std::vector<int>, int>> m_TxServices;   // channels, rate
    int m_Format;           // of every channel of the receiving row
    // Cleared after parsing and before post-processing, so that these channels have no block start
    // of their own whatever arrived in the HANC.
    std::vector<int> m_DropZ;   // channels whose received Z bits are cleared
    std::vector<ExpChannel> m_Channels;
    std::vector<ExpService> m_Services;
};

ChannelWords Marked(int start, const std::array<unsigned char, 24>& status)
{
    return ChannelWords{{{start, true, status}}};
}

ChannelWords Unmarked(int start, const std::array<unsigned char, 24>& status)
{
    return ChannelWords{{{start, false, status}}};
}

// Samples without any block: no Z and no status bits, so the service has to come from the control
// packet or the defaults.
const ChannelWords kNoStatus{};

std::vector<AudioCase> Cases()
{
    const auto pcmStereo = StatusBlock(true, 1, 0);
    const auto pcm44k = StatusBlock(true, 2, 0);
    const auto data = StatusBlock(false, 1, 0);
    const auto single = StatusBlock(true, 1, 2);
    const auto primSec = StatusBlock(true, 1, 4);
    std::vector<AudioCase> cases;
    // The odd partner's block starts where the even channel's does, without
    // its own Z bit: found on HD, not on SD.
    cases.push_back({"hint HD", NURVO_VIDSTD_1080I50,
                     {{0, Marked(10, pcmStereo)}, {1, Unmarked(10, pcmStereo)}},
                     {{{0, 1}, 48000}},
                     1,
                     {1},
                     {{0, true, pcmStereo[0], -1, false, 0}, {1, true, pcmStereo[0], -1, false, 0},
                      {2, false, 0, -1, false, 1}, {4, false, 0, 0, false, -1}},
                     {{{0, 1}, true, 2, false, 48000, 24}, {{2, 3}, true, 2, false, 48000, 24}}});
    // Same input as on HD, but channel 1 must stay without a status. The pair is still one
    // service, described by channel 0's status.
    cases.push_back({"hint SD", NURVO_VIDSTD_625I50,
                     {{0, Marked(10, pcmStereo)}, {1, Unmarked(10, pcmStereo)}},
                     {{{0, 1}, 48000}},
                     1,
                     {1},
                     {{0, true, pcmStereo[0], -1, false, 0}, {1, false, 0, -1, false, 0}},
                     {{{0, 1}, true, 2, false, 48000, 24}}});
    // A second block start restarts the collection: the status is the
    // later block's. The partner joins the service without data of its own.
    cases.push_back({"restart", NURVO_VIDSTD_1080I50,
                     {{0, ChannelWords{{{0, true, pcmStereo}, {100, true, pcm44k}}}}},
                     {{{0}, 48000}},
                     1,
                     {},
                     {{0, true, pcm44k[0], -1, false, 0}, {1, false, 0, -1, false, 0}},
                     {{{0, 1}, true, 2, false, 44100, 24}}});
    // Formats: PCM pair, data pair, pair without status (its service from
    // its group's control packet).
    const std::vector<std::pair<int, ChannelWords>> mixed = {
        {0, Marked(0, pcmStereo)}, {1, Marked(0, pcmStereo)}, {2, Marked(5, data)},
        {3, Marked(5, data)},      {4, kNoStatus},             {5, kNoStatus}};
    // The rate of 96000 differs from the default of 48000, so the third service can match only if
    // its rate was taken from the control packet of channels 4 and 5.
    const std::vector<std::pair<std::vector<int>, int>> mixedTx = {{{0, 1, 2, 3}, 48000}, {{4, 5}, 96000}};
    const std::vector<ExpService> mixedServices = {{{0, 1}, true, 2, false, 48000, 24},
                                                   {{2, 3}, true, 2, true, 48000, -1},
                                                   {{4, 5}, true, 2, false, 96000, 24}};
    // The data pair loses its samples but keeps its status and its service. The pair without
    // status counts as PCM and is converted.
    cases.push_back({"format 0 (PCM)", NURVO_VIDSTD_1080I50, mixed, mixedTx, 0, {},
                     {{0, true, pcmStereo[0], -1, true, 0}, {1, true, pcmStereo[0], -1, true, 0},
                      {2, true, data[0], 0, false, 1}, {3, true, data[0], 0, false, 1},
                      {4, false, 0, -1, true, 2}, {5, false, 0, -1, true, 2}},
                     mixedServices});
    cases.push_back({"format 1 (as received)", NURVO_VIDSTD_1080I50, mixed, mixedTx, 1, {},
                     {{0, true, pcmStereo[0], -1, false, 0}, {2, true, data[0], -1, false, 1},
                      {4, false, 0, -1, false, 2}},
                     mixedServices});
    // The reverse of format 0: the data pair is converted, while the PCM pair and the pair without
    // status end with no samples.
    cases.push_back({"format 2 (data)", NURVO_VIDSTD_1080I50, mixed, mixedTx, 2, {},
                     {{0, true, pcmStereo[0], 0, false, 0}, {1, true, pcmStereo[0], 0, false, 0},
                      {2, true, data[0], -1, true, 1}, {3, true, data[0], -1, true, 1},
                      {4, false, 0, 0, false, 2}},
                     mixedServices});
    // No channel keeps samples, yet status and services must still be worked out as for the other
    // formats.
    cases.push_back({"format 3 (none)", NURVO_VIDSTD_1080I50, mixed, mixedTx, 3, {},
                     {{0, true, pcmStereo[0], 0, false, 0}, {2, true, data[0], 0, false, 1},
                      {4, false, 0, 0, false, 2}},
                     mixedServices});
    // Channel modes: single channel (one-channel service), primary and
    // secondary (type 3); a control packet naming one channel.
    // Channels of a group arrive together: the group's other channels
    // come with their own services.
    cases.push_back({"channel modes", NURVO_VIDSTD_1080I50,
                     {{0, Marked(0, single)}, {1, Marked(0, primSec)}, {2, Marked(0, primSec)},
                      {3, Marked(0, single)}, {4, kNoStatus}},
                     {{{0, 1, 2, 3}, 48000}, {{4}, 32000}},
                     1,
                     {},
                     {{0, true, single[0], -1, false, 0}, {1, true, primSec[0], -1, false, 1},
                      {2, true, primSec[0], -1, false, 1}, {3, true, single[0], -1, false, 2},
                      {4, false, 0, -1, false, 3}, {5, false, 0, -1, false, 4}, {8, false, 0, 0, false, -1}},
                     {{{0}, true, 1, false, 48000, 24},
                      {{1, 2}, true, 3, false, 48000, 24},
                      {{3}, true, 1, false, 48000, 24},
                      {{4}, true, 1, false, 32000, 24},
                      {{5}, true, 1, false, 32000, 24}}});
    // Neither status nor control packet (SD): pairs at the defaults.
    cases.push_back({"defaults", NURVO_VIDSTD_625I50,
                     {{0, kNoStatus}, {1, kNoStatus}, {2, kNoStatus}, {3, kNoStatus}},
                     {{{0, 1, 2, 3}, 48000}},
                     0,
                     {},
                     {{0, false, 0, -1, true, 0}, {1, false, 0, -1, true, 0}, {2, false, 0, -1, true, 1},
                      {3, false, 0, -1, true, 1}, {4, false, 0, 0, false, -1}},
                     {{{0, 1}, true, 2, false, 48000, 20}, {{2, 3}, true, 2, false, 48000, 20}}});
    // A new case needs its services in the order of their index, since the test compares them by
    // position.
    return cases;
}

} // namespace

// Sends each case through builder and parser, then post-processes the received frame and compares
// it with the expectations. Sender and receiver have a rig each, so the HANC buffer is what
// carries the audio from one to the other.
TEST(MxPreProcessMemlessAudio, ChannelStatusFormatsAndServices)
{
    for (const AudioCase& c : Cases())
    {
        SCOPED_TRACE(c.m_Name);
        MxAncTestRig tx(c.m_Std);
        MxAncTestRig rx(c.m_Std);
        const MxFramePropsSdi& props = tx.Props();
        // Every sent channel gets this many words, and the same number must arrive before the
        // post-processing is judged.
        const int count = props.m_AudioProps.m_FrameSeq[0].m_NumSamples;
        tx.m_Config.m_AudioEnable = true;
        for (MxDataBufAudio& b : tx.m_AudioBufs)
            b.m_Mode = 1;
        for (const auto& sent : c.m_Sent)
            tx.SetSamples(sent.first, MakeWords(sent.second, count, sent.first));
        for (const auto& s : c.m_TxServices)
            tx.AddService(s.first, s.second, 1);
        std::unique_ptr<MxAncBuilder> builder(MxAncBuilder::Create(props));
        MxAncBuilder::MxBuildContext bctx;
        MxAncTestBuf hanc(props, 2, false);
        tx.m_Toc[0].SortEntries();
        ASSERT_EQ(NURVO_OK, bctx.NewFrame(tx.m_Frame, hanc.m_Desc, tx.m_Toc[0], tx.m_AudioPtrs,
                                          tx.m_Frame.m_Audio.m_Services, tx.m_Frame.m_TeletextPackets));
        ASSERT_EQ(NURVO_OK, builder->Build(bctx));

        const size_t numChannels = rx.m_AudioBufs.size();
        for (size_t ch = 0; ch < numChannels; ch++)
        {
            rx.SetSamples(static_cast<int>(ch), {}, 4096);
            // The channels start as invalid but with a status marked valid, as if left from an
            // earlier frame. A channel expected without a status fails if that mark survives.
            rx.m_Frame.m_Audio.m_Channels[ch].m_Valid = false;
            rx.m_Frame.m_Audio.m_Channels[ch].m_Status.m_Valid = true;   // must be cleared
            rx.m_AudioBufs[ch].m_Mode = c.m_Format;
        }
        // One entry per channel is enough for any grouping, as a service holds at least one
        // channel.
        rx.m_Frame.m_Audio.m_Services.resize(numChannels);
        MxPreProcessMemless::LineProcessor lp;
        // The line processor is set up by hand with one parser and one context. Parse must run
        // before PostProcessAudio, because it fills the channels that step works on.
        lp.m_HancParsers.emplace_back(MxAncParser::Create(rx.Props()));
        lp.m_HancContexts.resize(1);
        ASSERT_EQ(NURVO_OK, lp.m_HancContexts[0].SetData(rx.m_Frame, hanc.m_Desc, rx.m_Toc[0], rx.m_AudioPtrs,
                                                         rx.m_Frame.m_Audio.m_Services));
        ASSERT_EQ(NURVO_OK, lp.m_HancParsers[0]->Parse(lp.m_HancContexts[0]));

        for (int ch : c.m_DropZ)
        {
            KyMxAudioChannel& r = rx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(ch)];
            for (int i = 0; i < r.m_NumSamples; i++)
                r.m_pSamples[i] &= ~0x8;
        }
        // A copy taken after the Z bits are cleared and before PostProcessAudio, which may drop or
        // convert samples. The later checks need the words as they were.
        std::vector<std::vector<int32_t>> received(numChannels);
        for (size_t ch = 0; ch < numChannels; ch++)
        {
            const KyMxAudioChannel& r = rx.m_Frame.m_Audio.m_Channels[ch];
            received[ch].assign(r.m_pSamples, r.m_pSamples + r.m_NumSamples);
        }
        // Without this a channel that lost its samples on the way would pass, since an expected
        // count of -1 means whatever was received.
        for (const auto& sent : c.m_Sent)
            ASSERT_EQ(count, static_cast<int>(received[static_cast<size_t>(sent.first)].size()));

        ASSERT_EQ(NURVO_OK, lp.PostProcessAudio(rx.m_Frame));

        for (const ExpChannel& e : c.m_Channels)
        {
            SCOPED_TRACE("channel " + std::to_string(e.m_Index));
            const KyMxAudioChannel& ch = rx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(e.m_Index)];
            const std::vector<int32_t>& in = received[static_cast<size_t>(e.m_Index)];
            EXPECT_EQ(e.m_StatusValid, ch.m_Status.m_Valid);
            if (e.m_StatusValid)
            {
                EXPECT_EQ(e.m_StatusByte0, ch.m_Status.m_Data[0]);
            }
            EXPECT_EQ(e.m_Samples < 0 ? static_cast<int>(in.size()) : e.m_Samples, ch.m_NumSamples);
            EXPECT_EQ(e.m_Service, ch.m_ServiceIndex);
            for (int i = 0; i < ch.m_NumSamples; i++)
            {
                const uint32_t w = static_cast<uint32_t>(in[static_cast<size_t>(i)]);
                // Conversion moves the 24 sample bits to the top and drops Z and the status bit:
                // 0x4ABCDEF8 becomes 0xABCDEF00.
                const uint32_t want = e.m_Converted ? ((w << 4) & 0xFFFFFF00u) : w;
                ASSERT_EQ(want, static_cast<uint32_t>(ch.m_pSamples[i])) << "sample " << i;
            }
        }
        // Just the listed services are compared; further ones in the frame, such as one for
        // channels 6 and 7 in the format cases, are not looked at.
        for (size_t s = 0; s < c.m_Services.size(); s++)
        {
            const ExpService& e = c.m_Services[s];
            if (e.m_Channels.empty())
                continue;   // a channel without data: the entry is not rebuilt
            SCOPED_TRACE("service " + std::to_string(s));
            const KyMxAudioService& svc = rx.m_Frame.m_Audio.m_Services[s];
            EXPECT_EQ(e.m_Channels, svc.m_Channels);
            EXPECT_EQ(e.m_Complete, svc.m_Valid);
            EXPECT_EQ(e.m_Type, svc.m_Type);
            EXPECT_EQ(e.m_NonPcm, svc.m_NonPcm);
            EXPECT_EQ(e.m_Rate, svc.m_SampleRate);
            EXPECT_EQ(e.m_Bits, svc.m_PcmNumBits);
            EXPECT_EQ(1, svc.m_AudioFrameNo);
            // The service's count is the sum over its channels after the format was applied: two
            // channels of 1920 give 3840, and a pair whose samples were dropped gives 0.
            int samples = 0;
            for (int ch : svc.m_Channels)
                samples += rx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(ch)].m_NumSamples;
            EXPECT_EQ(samples, svc.m_NumSamples);
        }
    }
}

TEST(MxPreProcessMemlessAudio, FrameWithoutChannelsIsLeftAlone)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    // With no audio buffers, and with no parser or context in the line processor, the call must
    // return NURVO_OK without needing any of them.
    rig.m_Common.m_AudioBufs.clear();
    MxPreProcessMemless::LineProcessor lp;
    EXPECT_EQ(NURVO_OK, lp.PostProcessAudio(rig.m_Frame));
}
