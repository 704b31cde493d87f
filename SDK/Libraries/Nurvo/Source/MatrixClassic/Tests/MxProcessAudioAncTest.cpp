// Embedded audio and ancillary packets through the public matrix process on
// /dev/Orb7: an output-only row writes FFmpeg's sine tones (one frequency a
// channel) and an ancillary packet, the input row its output feeds reads
// them back.
#include "Matrix/MxUtility.h"
#include "MxProcessOrb7Rig.h"

#include <map>

namespace MxAudioAncTests {

using namespace MxOrb7;

constexpr int Channels = 16;

// One second of FFmpeg's sine of that frequency, 24-bit samples.
std::vector<int32_t> Sine(int frequency)
{
    std::vector<int32_t> samples;
    const std::string command = "ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                ":sample_rate=48000 -t 1 -f s24le -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return samples;
    uint8_t s[3];
    while (std::fread(s, 1, 3, pipe) == 3)
        samples.push_back(static_cast<int32_t>((uint32_t(s[0]) | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16)) << 8) >> 8);
    if (::pclose(pipe) != 0)
        samples.clear();
    return samples;
}

// A professional 48 kHz PCM 24-bit status block with its CRC.
KyMxAudioChannelStatus Status(int channel)
{
    KyMxAudioChannelStatus st;
    st.m_Data[0] = 0x81;
    st.SetPcmAudio(true);
    st.SetPcmNumBits(24, 0);
    st.m_Data[3] = static_cast<unsigned char>(channel);     // the channel number, to tell them apart
    st.m_Data[23] = MxUtility::Instance()->ComputeCrc8(st.m_Data, 23);
    st.m_Valid = true;
    return st;
}

KyMxRowConfig AudioAncRow(bool output)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_AudioEnable = true;
    config.m_AudioDefault.m_Enable = true;
    config.m_AudioDefault.m_OutputMode = output ? KY_MXOUTMODE_ENCODE : KY_MXOUTMODE_COPY;
    config.m_AuxDataEnable = true;
    config.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    config.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = output ? KY_MXOUTMODE_ENCODE : KY_MXOUTMODE_COPY;
    return config;
}

class MxProcessAudioAnc : public Fixture
{
};

TEST_F(MxProcessAudioAnc, SineTonesAndAPacketComeBackExact)
{
    if (NurvoSanitizedBuild)
        GTEST_SKIP() << SanitizedSkip;
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=sine"}));
    std::vector<std::vector<int32_t>> tones;
    for (int c = 0; c < Channels; c++)
    {
        tones.push_back(Sine(441 + 97 * c));   // none repeating over a frame's samples
        ASSERT_EQ(tones.back().size(), 48000u);
    }
    // No picture: a card at half speed keeps up on a loaded machine.
    SetUpCard("0.5");
    struct Case
    {
        int m_VidStd;
        std::vector<int> m_Cadence;     // samples per frame
    } cases[] = {
        {NURVO_VIDSTD_1080I50, {1920}},
        {NURVO_VIDSTD_1080I59_94, {1602, 1601, 1602, 1601, 1602}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(NurvoVidStd2Str(KyVideoStandard{c.m_VidStd, 0}));
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, c.m_VidStd), 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, c.m_VidStd)));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, AudioAncRow(true)));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, AudioAncRow(false)));
        int delay = 0;
        double ms = 0;
        ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));

        // What each callback wrote and what its input row carried.
        struct Seen
        {
            int64_t m_FrameNo;
            int m_NumSkipped;
            int64_t m_WrittenAt;                    // stream position of the samples written
            int m_Written;                          // samples written per channel
            bool m_Received;
            std::vector<std::vector<int32_t>> m_Samples;    // per channel
            int m_StatusDiffs;
            int m_AudioFrameNo;
            int m_Packets;                          // found: 1 when exactly one came back
            bool m_PacketSame;
        };
        std::mutex lock;
        int64_t written = 0;                        // samples of each channel so far
        std::vector<Seen> seen;
        std::vector<uint16_t> words(100);
        for (size_t i = 0; i < words.size(); i++)
            words[i] = static_cast<uint16_t>(0x100 | ((i * 37) & 0xFF));
        Callbacks cb([&](KyMxData& data) {
            std::lock_guard<std::mutex> guard(lock);
            KyMxFrame& out = *data.m_Rows[0].m_CurFrame;
            KyMxFrame& in = *data.m_Rows[1].m_CurFrame;
            // Write: each channel its tone from where it stands.
            const int n = out.m_Audio.m_Channels[0].m_NumSamplesExpected;
            Seen s{data.m_FrameNo, data.m_NumSkipped, written, n, false, {}, 0, -1, 0, false};
            for (int ch = 0; ch < Channels; ch++)
            {
                KyMxAudioChannel& a = out.m_Audio.m_Channels[static_cast<size_t>(ch)];
                for (int i = 0; i < n && i < a.m_MaxNumSamples; i++)
                    a.m_pSamples[i] = tones[static_cast<size_t>(ch)][static_cast<size_t>((written + i) % 48000)] * 256;
                a.m_NumSamples = n;
                a.m_Valid = true;
                a.m_Status = Status(ch);
                // One service a channel.
                KyMxAudioService& service = out.m_Audio.m_Services[static_cast<size_t>(ch)];
                service.m_Valid = true;
                service.m_Channels.assign(1, ch);
                service.m_PcmNumBits = 24;
                service.m_NumSamples = n;
            }
            written += n;
            KyMxAncPacket packet;
            packet.m_Did = 0x50;
            packet.m_SdidOrDbn = 0x01;
            packet.m_Dc = static_cast<int>(words.size());
            packet.m_pUdw = words.data();
            packet.m_Line = 9;
            out.AncAddPacket(packet, 4, 2, -1);

            // Read.
            s.m_Received = in.m_Status == KY_FRMSTATUS_OK && in.m_AudioValid;
            if (s.m_Received)
            {
                for (int ch = 0; ch < Channels; ch++)
                {
                    const KyMxAudioChannel& a = in.m_Audio.m_Channels[static_cast<size_t>(ch)];
                    s.m_Samples.emplace_back(a.m_pSamples, a.m_pSamples + (a.m_Valid ? a.m_NumSamples : 0));
                    const KyMxAudioChannelStatus expected = Status(ch);
                    if (!a.m_Status.m_Valid || std::memcmp(a.m_Status.m_Data, expected.m_Data, 24) != 0)
                        s.m_StatusDiffs++;
                }
                if (!in.m_Audio.m_Services.empty())
                    s.m_AudioFrameNo = in.m_Audio.m_Services[0].m_AudioFrameNo;
                KyMxAncPacket back[4];
                uint16_t udw[4][256];
                for (int k = 0; k < 4; k++)
                {
                    back[k].m_pUdw = udw[k];
                    back[k].m_Dc = 256;
                }
                int num = 4;
                if (in.AncGetPacket(0x50, 0x01, back, num, 4, 2, -1, 9, 1) == NURVO_OK && num == 1)
                {
                    s.m_Packets = 1;
                    s.m_PacketSame = back[0].m_Line == 9 && back[0].m_Dc == 100 &&
                                     std::equal(words.begin(), words.end(), back[0].m_pUdw);
                }
            }
            seen.push_back(std::move(s));
        });
        // Callback m reads the samples, status and packet callback m - delay
        // wrote, from the first that arrive (silence before).
        int sampleDiffs = 0, statusDiffs = 0, countDiffs = 0, packetDiffs = 0;
        std::vector<size_t> cadenceBreaks;     // callbacks whose audio frame number broke the cadence
        const auto comparison = [&] {
            std::lock_guard<std::mutex> guard(lock);
            std::map<int64_t, size_t> callbackOf;
            std::vector<int64_t> frameNos;
            std::vector<int> skipped;
            std::vector<bool> received;
            std::vector<bool> first;
            for (size_t k = 0; k < seen.size(); k++)
            {
                callbackOf[seen[k].m_FrameNo] = k;
                frameNos.push_back(seen[k].m_FrameNo);
                skipped.push_back(seen[k].m_NumSkipped);
                received.push_back(seen[k].m_Received);
                first.push_back(seen[k].m_Received && !seen[k].m_Samples[0].empty());
            }
            sampleDiffs = statusDiffs = countDiffs = packetDiffs = 0;
            cadenceBreaks.clear();
            std::vector<int> audioFrameNo;
            size_t last = 0;
            return Compare(frameNos, skipped, received, first, delay, [&](size_t k) -> std::optional<bool> {
                const Seen& s = seen[k];
                // A callback whose writer is not among the callbacks stays out.
                const auto from = callbackOf.find(s.m_FrameNo - delay);
                if (from == callbackOf.end())
                {
                    audioFrameNo.clear();
                    return std::nullopt;
                }
                const Seen& w = seen[from->second];
                const int before = sampleDiffs + statusDiffs + countDiffs + packetDiffs;
                for (int ch = 0; ch < Channels; ch++)
                {
                    const std::vector<int32_t>& got = s.m_Samples[static_cast<size_t>(ch)];
                    countDiffs += static_cast<int>(got.size()) == w.m_Written ? 0 : 1;
                    for (size_t i = 0; i < got.size(); i++)
                        if (got[i] != tones[static_cast<size_t>(ch)][static_cast<size_t>((w.m_WrittenAt + static_cast<int64_t>(i)) % 48000)] * 256)
                        {
                            sampleDiffs++;
                            break;
                        }
                }
                statusDiffs += s.m_StatusDiffs;
                packetDiffs += s.m_Packets == 1 && s.m_PacketSame ? 0 : 1;
                // The audio frame numbers follow the cadence over consecutive
                // frame times.
                if (!audioFrameNo.empty() && k != last + 1)
                    audioFrameNo.clear();
                last = k;
                audioFrameNo.push_back(s.m_AudioFrameNo);
                const size_t len = c.m_Cadence.size();
                if (audioFrameNo.size() >= 2 &&
                    audioFrameNo.back() != static_cast<int>(audioFrameNo[audioFrameNo.size() - 2] % len) + 1)
                    cadenceBreaks.push_back(k);
                return sampleDiffs + statusDiffs + countDiffs + packetDiffs == before;
            });
        };
        // Until 2 * delay + 24 callbacks ran and enough of them compared:
        // frame times a loaded machine loses leave those behind them out.
        const int calls = 2 * delay + 24;
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        ASSERT_EQ(NURVO_OK, process.Start());
        cb.WaitUntil([&] { return cb.Calls() >= calls && comparison().m_Compared >= 15; }, WithLosses(calls, delay));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const Comparison compared = comparison();
        ASSERT_GE(cb.Calls(), calls) << compared;
        EXPECT_GE(compared.m_Compared, 15) << compared;
        EXPECT_EQ(sampleDiffs, 0) << compared;
        EXPECT_EQ(statusDiffs, 0) << compared;
        EXPECT_EQ(countDiffs, 0) << compared;
        EXPECT_EQ(packetDiffs, 0) << compared;
        for (const size_t k : cadenceBreaks)
            ADD_FAILURE() << "callback " << k << ": the audio frame number breaks the cadence";
        // The cadence of the samples per frame.
        const size_t len = c.m_Cadence.size();
        for (const Seen& s : seen)
            EXPECT_EQ(s.m_Written, c.m_Cadence[static_cast<size_t>(s.m_FrameNo) % len]) << s.m_FrameNo;
    }
}

} // namespace MxAudioAncTests
