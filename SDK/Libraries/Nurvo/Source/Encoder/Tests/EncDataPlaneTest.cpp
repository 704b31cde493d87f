// What the emulated encoder board makes of what it was told: the transport
// stream port 8 delivers, judged by FFmpeg (ffprobe, decoded tones,
// signalstats), tshark and the AC-3 bit-stream information; the statistics
// against it; the stop, hold or run of a change while encoding and the
// stream across it.
#include "EncBoardFixture.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using A = KyEncAudPars;

bool HaveTshark()
{
    return std::system("tshark -v >/dev/null 2>&1") == 0;
}

// 1080i50 H.264 with AC-3 on input channels 2 and 3: what ffprobe, the
// decoded tones and tshark see, and the statistics against what port 8
// delivered once a hold let the multiplexer drain.
TEST_F(EncControlTest, TheBoardEncodesWhatItWasTold)
{
    if (!EncHaveFfmpeg())
        NURVO_PEER_MISSING() << "ffmpeg and ffprobe are needed";
    Attach();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(H264Record()));
    Run();
    const std::string capture = PathOf("encoded.ts");
    KyStatistic stats[4] = {KyStatistic(26), KyStatistic(29), KyStatistic(30), KyStatistic(23)};
    uint64_t delivered = 0;
    {
        EncStreamReader reader(m_Device);
        reader.m_Out.open(capture, std::ios::binary);
        // Three seconds at 20 Mb/s; then a hold that sends what the
        // multiplexer queued, a stop and what the FIFO still holds.
        ASSERT_EQ(NURVO_OK, reader.ReadMs(3000, 20000000));
        Journal();
        Hold();
        ASSERT_EQ(NURVO_OK, reader.ReadMs(500, 20000000));
        Stop();
        EXPECT_EQ("36", Commands(Journal()));
        ASSERT_EQ(NURVO_OK, reader.ReadHeld());
        const TsScan::Scan& scan = reader.m_Scan;
        EXPECT_EQ(0, scan.m_CcErrors);
        EXPECT_GT(scan.m_Count.at(0x100), 100);
        EXPECT_GT(scan.m_Count.at(0x200), 10);
        // PAT and PCR gaps, the rate the PCRs give, the video PID's rate
        // while it carries video.
        EXPECT_LE(EncMaxPatGapMs(reader), 50.0);
        EXPECT_LE(scan.MaxPcrGapMs(), 35.0);
        ASSERT_GT(scan.m_Pcrs.size(), 50u);
        EXPECT_NEAR(20000000, scan.PcrRate(0, scan.m_Pcrs.size() - 1), 20000);
        const auto video = scan.m_Payload.at(0x100);
        const double seconds = static_cast<double>(video.second - video.first) * 1504 / 20e6;
        EXPECT_NEAR(7e6, scan.m_Count.at(0x100) * 1504.0 / seconds, 7e6 * 0.15);
        delivered = scan.m_Index * 188;
        stats[1].m_IdXtra[0] = 0;
        ASSERT_EQ(NURVO_OK, m_Enc.GetStatistics(4, stats));
    }
    const std::map<std::string, std::string> frames =
        EncProbe(capture, "stream=id,nb_read_frames -count_frames", PathOf("frames.txt"));
    std::map<std::string, std::string> p = EncProbe(
        capture,
        "stream=codec_name,profile,level,width,height,field_order,r_frame_rate,channels,sample_rate,bit_rate,id:"
        "program=pmt_pid,pcr_pid",
        PathOf("probe.txt"));
    const std::vector<double> tones = EncTones(capture, 0x200, 2);
    if (OptionalPeer(HaveTshark(), "tshark is needed for the PES checks"))
    {
        const std::string ids = PathOf("ids.txt");
        ASSERT_EQ(0, std::system(("tshark -r '" + capture + "' -T fields -e mpeg-pes.stream 2>/dev/null | sort -u > '" +
                                  ids + "'").c_str()));
        const std::string text = ReadText(ids);
        EXPECT_NE(std::string::npos, text.find("0xe0")) << text;
        EXPECT_NE(std::string::npos, text.find("0xbd")) << text;
        ASSERT_EQ(0, std::system(("tshark -r '" + capture + "' -Y mp2t.cc.drop 2>/dev/null > '" + ids + "'").c_str()));
        EXPECT_EQ("", ReadText(ids));
        // PCR gaps by the PCRs, PAT gaps by the packets between (20 Mb/s).
        ASSERT_EQ(0, std::system(("tshark -r '" + capture + "' -Y 'mp2t.af.pcr || mp2t.pid == 0' -T fields -e "
                                  "frame.number -e mp2t.pid -e mp2t.af.pcr 2>/dev/null > '" + ids + "'").c_str()));
        std::istringstream lines(ReadText(ids));
        std::string line;
        double pcrGap = 0, patGap = 0;
        uint64_t lastPcr = 0, lastPat = 0;
        int pcrs = 0, pats = 0;
        while (std::getline(lines, line))
        {
            std::istringstream fields(line);
            uint64_t frame = 0;
            std::string pid, pcr;
            fields >> frame >> pid >> pcr;
            if (!pcr.empty())
            {
                const uint64_t v = std::stoull(pcr, nullptr, 16);
                if (pcrs++ > 0)
                    pcrGap = std::max(pcrGap, static_cast<double>(v - lastPcr) / 27000.0);
                lastPcr = v;
            }
            else if (std::stoul(pid, nullptr, 16) == 0)
            {
                if (pats++ > 0)
                    patGap = std::max(patGap, static_cast<double>(frame - lastPat) * 1504 / 20000.0);
                lastPat = frame;
            }
        }
        EXPECT_GT(pcrs, 50);
        EXPECT_GT(pats, 50);
        EXPECT_LE(pcrGap, 35.0);
        EXPECT_LE(patGap, 50.0);
        std::remove(ids.c_str());
    }
    std::remove(capture.c_str());
    ASSERT_EQ(2u, tones.size());
    EXPECT_NEAR(EncTone(2), tones[0], 15);
    EXPECT_NEAR(EncTone(3), tones[1], 15);
    for (const KyStatistic& s : stats)
        EXPECT_EQ(NURVO_OK, s.m_NurvoResult) << s.m_StatisticId;
    const std::map<std::string, std::string> videoFrames = EncStreamOf(frames, 0x100);
    const std::map<std::string, std::string> audioFrames = EncStreamOf(frames, 0x200);
    ASSERT_EQ(1u, videoFrames.count("nb_read_frames"));
    ASSERT_EQ(1u, audioFrames.count("nb_read_frames"));
    EXPECT_NEAR(std::atoi(videoFrames.at("nb_read_frames").c_str()), stats[0].m_ValueInt, 2);
    EXPECT_NEAR(std::atoi(audioFrames.at("nb_read_frames").c_str()), stats[1].m_ValueInt, 2);
    EXPECT_GT(stats[0].m_ValueInt, 50);
    EXPECT_NEAR(static_cast<double>(delivered), static_cast<double>(stats[2].m_ValueInt),
                static_cast<double>(EncStreamReader::ReadSize));
    EXPECT_EQ(45, stats[3].m_ValueInt);
    EncExpectFields(EncStreamOf(p, 0x100), {{"codec_name", "h264"},
                                            {"profile", "High"},
                                            {"level", "40"},
                                            {"width", "1920"},
                                            {"height", "1080"},
                                            {"field_order", "tt"},
                                            {"r_frame_rate", "25/1"}});
    EncExpectFields(EncStreamOf(p, 0x200),
                    {{"codec_name", "ac3"}, {"channels", "2"}, {"sample_rate", "48000"}, {"bit_rate", "192000"}});
    EncExpectFields(p, {{"programs.program.0.pmt_pid", "80"}, {"programs.program.0.pcr_pid", "256"}});
}

// One record of every coded audio kind, each service on input channels of
// its own, with MPEG-2 video: each stream as ffprobe sees it, each service
// decoding to the tones of its channels, the AC-3 metadata in its bit
// stream and the samples the board counted.
TEST_F(EncControlTest, EveryServiceDecodesToItsOwnChannels)
{
    if (!EncHaveFfmpeg())
        NURVO_PEER_MISSING() << "ffmpeg and ffprobe are needed";
    KyEncPars pars(EncModelB);
    ASSERT_EQ(NURVO_OK, pars.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_1080I50));
    ASSERT_EQ(KY_ENC_OK, pars.m_VidPars.SetDefaultsForProfileLevel(KyEncVidParsMp2V::PROFILE_MAIN,
                                                                    KyEncVidParsMp2V::LEVEL_HIGH1440));
    EXPECT_EQ(960, pars.m_VidPars.m_HorResolutionRescaled);
    EXPECT_EQ(8500000, pars.m_VidPars.Mp2V()->m_Bitrate);
    EnableService(pars, 0, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0, 1}, 128000);
    EnableService(pars, 1, KY_AUDENCSTD_MP1LII, A::SVC_STEREO, {4, 5}, 192000);
    EnableService(pars, 2, KY_AUDENCSTD_PCM, A::SVC_STEREO, {6, 7}, 0);
    pars.m_AudPars[2].Pcm()->m_BitPerSample = 24;
    pars.m_AudPars[2].m_Bitrate = 2688000;
    EnableService(pars, 3, KY_AUDENCSTD_AC3, A::SVC_SURROUND_5_1, {8, 9, 10, 11, 12, 13}, 448000);
    KyEncAudParsAc3& ac3 = *pars.m_AudPars[3].Ac3();
    ac3.m_DialNorm = 20;
    ac3.m_BsMod = 2;
    ac3.m_CopyrightB = false;
    ac3.m_OrigBs = false;
    // The PCR on a PID of its own.
    pars.m_MuxPars.m_PcrPid = 0x1F0;
    ASSERT_EQ(KY_ENC_OK, pars.CheckValidity(false));
    // Service i travels on PID 512 + i; audio encoder 0 codes the 5.1
    // service, 1 to 3 the others in order.
    const int aacPid = 0x200, mp2Pid = 0x201, pcmPid = 0x202, ac3Pid = 0x203;

    Attach();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
    Run();
    const std::string capture = PathOf("services.ts");
    KyStatistic stats[3] = {KyStatistic(28), KyStatistic(29), KyStatistic(29)};
    stats[0].m_IdXtra[0] = 3;
    stats[1].m_IdXtra[0] = 3;
    stats[2].m_IdXtra[0] = 0;
    {
        EncStreamReader reader(m_Device);
        reader.m_Out.open(capture, std::ios::binary);
        ASSERT_EQ(NURVO_OK, reader.ReadMs(2500, 20000000));
        Hold();
        ASSERT_EQ(NURVO_OK, reader.ReadMs(500, 20000000));
        Stop();
        ASSERT_EQ(NURVO_OK, reader.ReadHeld());
        const TsScan::Scan& scan = reader.m_Scan;
        EXPECT_EQ(0, scan.m_CcErrors);
        ASSERT_EQ(188u, reader.m_Pmt.size());
        EXPECT_EQ(0x1F0, ((reader.m_Pmt[13] & 0x1F) << 8) | reader.m_Pmt[14]);
        // Every PCR on that PID, in packets of their own, 35 ms apart.
        ASSERT_GT(scan.m_Pcrs.size(), 50u);
        EXPECT_EQ(static_cast<int>(scan.m_Pcrs.size()), scan.m_Count.at(0x1F0));
        EXPECT_EQ(scan.m_Payload.end(), scan.m_Payload.find(0x1F0));
        EXPECT_LE(scan.MaxPcrGapMs(), 35.0);
        ASSERT_EQ(NURVO_OK, m_Enc.GetStatistics(3, stats));
    }
    std::map<std::string, std::string> p =
        EncProbe(capture, "stream=codec_name,profile,level,width,height,channels,bits_per_raw_sample,id:program=pcr_pid",
                 PathOf("probe.txt"));
    EXPECT_EQ("496", p["programs.program.0.pcr_pid"]);
    EncExpectFields(EncStreamOf(p, 0x100), {{"codec_name", "mpeg2video"},
                                            {"profile", "Main"},
                                            {"level", "6"},
                                            {"width", "960"},
                                            {"height", "1080"}});
    const struct
    {
        int m_Pid;
        const char* m_Codec;
        int m_Channels;
        std::vector<int> m_Inputs;      // input channel of each decoded channel; -1 not checked
    } services[] = {
        {aacPid, "aac", 2, {0, 1}},
        {mp2Pid, "mp2", 2, {4, 5}},
        {pcmPid, "s302m", 2, {6, 7}},
        // The LFE channel carries only what lies below 120 Hz.
        {ac3Pid, "ac3", 6, {8, 9, 10, -1, 12, 13}},
    };
    size_t pcmSamples = 0;
    for (const auto& s : services)
    {
        SCOPED_TRACE(s.m_Codec);
        std::map<std::string, std::string> a = EncStreamOf(p, s.m_Pid);
        EXPECT_EQ(s.m_Codec, a["codec_name"]);
        EXPECT_EQ(std::to_string(s.m_Channels), a["channels"]);
        const std::vector<double> tones = EncTones(capture, s.m_Pid, s.m_Channels, s.m_Pid == pcmPid ? &pcmSamples : nullptr);
        ASSERT_EQ(static_cast<size_t>(s.m_Channels), tones.size());
        for (int c = 0; c < s.m_Channels; ++c)
        {
            if (s.m_Inputs[static_cast<size_t>(c)] >= 0)
            {
                EXPECT_NEAR(EncTone(s.m_Inputs[static_cast<size_t>(c)]), tones[static_cast<size_t>(c)], 15) << c;
            }
        }
    }
    EXPECT_EQ("LC", EncStreamOf(p, aacPid)["profile"]);
    EXPECT_EQ("24", EncStreamOf(p, pcmPid)["bits_per_raw_sample"]);
    const EncAc3Bsi bsi = EncAc3BsiOf(capture, ac3Pid);
    std::remove(capture.c_str());
    ASSERT_TRUE(bsi.m_Found);
    EXPECT_EQ(2, bsi.m_Bsmod);
    EXPECT_EQ(7, bsi.m_Acmod);          // 3/2
    EXPECT_EQ(1, bsi.m_Lfeon);
    EXPECT_EQ(20, bsi.m_Dialnorm);
    EXPECT_EQ(0, bsi.m_Copyright);
    EXPECT_EQ(0, bsi.m_Original);
    // The samples of the PCM service: what was decoded, within a packet.
    for (const KyStatistic& s : stats)
        ASSERT_EQ(NURVO_OK, s.m_NurvoResult);
    ASSERT_GT(stats[1].m_ValueInt, 10);
    const double perPes = static_cast<double>(stats[0].m_ValueInt) / stats[1].m_ValueInt;
    EXPECT_NEAR(static_cast<double>(pcmSamples), stats[0].m_ValueInt, 2 * perPes);
    EXPECT_GT(stats[2].m_ValueInt, 10);
}

// A 625i50 H.264 record at 20 Mb/s with AC-3 on channels 2 and 3.
KyEncPars SdRecord(int videoRate)
{
    KyEncPars p(EncModelB);
    p.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_625I50);
    p.m_VidPars.H264()->m_Bitrate = videoRate;
    p.m_MuxPars.m_Bitrate = 20000000;
    EnableService(p, 0, KY_AUDENCSTD_AC3, A::SVC_STEREO, {2, 3}, 192000);
    return p;
}

// What the stream after a change must show.
enum class After
{
    RATE_30M,           // the multiplexer at 30 Mb/s
    NOTHING,
    NO_B_PICTURES,
    AC3_256K,
    MPEG2,
    NO_SIGNAL,          // colour bars and silence
};

// One parameter change while encoding: the level the board sees by the
// commands it gets, and the stream across it.
struct ChangeCase
{
    const char* m_What;
    int m_BaseVideoRate;
    void (*m_Change)(KyEncPars&);
    bool m_Seamless;
    const char* m_Commands;     // state commands the board gets, in order
    bool m_Stops;               // the stream stops and restarts
    After m_After;
};

TEST_F(EncControlTest, ChangeLevelsWhileEncoding)
{
    Attach();
    // Applied while idle: written, no state command.
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(SdRecord(6000000)));
    std::vector<std::string> lines = Journal();
    EXPECT_EQ("", Commands(lines));
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(2, State());
    Run();
    EXPECT_EQ("2", Commands(Journal()));
    EXPECT_EQ(3, State());

    const ChangeCase cases[] = {
        {"video 7 to 12 Mb/s and TS 20 to 30", 7000000,
         [](KyEncPars& p) {
             p.m_VidPars.H264()->m_Bitrate = 12000000;
             p.m_MuxPars.m_Bitrate = 30000000;
         },
         true, "", false, After::RATE_30M},
        {"video 6 to 18 Mb/s", 6000000, [](KyEncPars& p) { p.m_VidPars.H264()->m_Bitrate = 18000000; }, false,
         "32", false, After::NOTHING},
        {"no B pictures", 6000000, [](KyEncPars& p) { p.m_VidPars.H264()->m_GopNumBPictures = 0; }, false, "32",
         false, After::NO_B_PICTURES},
        {"audio 192,000 to 256,000", 6000000, [](KyEncPars& p) { p.m_AudPars[0].m_Bitrate = 256000; }, false,
         "362", true, After::AC3_256K},
        {"to MPEG-2", 6000000,
         [](KyEncPars& p) {
             p.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_625I50);
             p.m_MuxPars.m_Bitrate = 20000000;
         },
         false, "362", true, After::MPEG2},
        {"source port 2", 6000000, [](KyEncPars& p) { p.m_SourcePort = 2; }, true, "", false, After::NO_SIGNAL},
    };
    struct Capture
    {
        const ChangeCase* m_Case;
        std::string m_Path;
    };
    std::vector<Capture> captures;
    {
        EncStreamReader reader(m_Device);
        for (const ChangeCase& c : cases)
        {
            SCOPED_TRACE(c.m_What);
            // Each change starts from its base record (which may stop and
            // restart the stream; the records still on their way to the FIFO
            // then end the old one), the stream scanned anew from there.
            const KyEncPars base = SdRecord(c.m_BaseVideoRate);
            ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(base));
            Journal();
            ASSERT_EQ(NURVO_OK, reader.ReadHeld());
            ASSERT_EQ(NURVO_OK, reader.ReadMs(100, base.m_MuxPars.m_Bitrate));
            reader.NewScan();
            ASSERT_EQ(NURVO_OK, reader.ReadMs(200, base.m_MuxPars.m_Bitrate));

            KyEncPars next = base;
            c.m_Change(next);
            bool seamless = !c.m_Seamless;
            ASSERT_EQ(NURVO_OK, m_Enc.IsSeamless(next, seamless));
            EXPECT_EQ(c.m_Seamless, seamless);
            // The state as another thread sees it every 20 ms meanwhile.
            std::atomic<bool> applied{false};
            std::vector<int> polled;
            std::thread poller([this, &applied, &polled] {
                while (!applied)
                {
                    KyEncControl::OpState s;
                    if (m_Enc.GetOperationalState(s) == NURVO_OK)
                        polled.push_back(s.m_State);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            const NURVO_RESULT result = m_Enc.SetEncPars(next);
            applied = true;
            poller.join();
            ASSERT_EQ(NURVO_OK, result);
            lines = Journal();
            EXPECT_EQ(c.m_Commands, Commands(lines));
            for (const std::string& l : lines)
                EXPECT_EQ(std::string::npos, l.find("refused")) << l;
            ASSERT_FALSE(polled.empty());
            for (int s : polled)
            {
                EXPECT_TRUE(s == 2 || s == 3) << s;
                if (c.m_Seamless)
                {
                    EXPECT_EQ(3, s);
                }
            }
            EXPECT_EQ(3, State());
            KyEncPars now;
            ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
            EXPECT_TRUE(now == next);
            if (c.m_After == After::RATE_30M)
            {
                // A rising multiplexer rate is written before everything else.
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ("write TMX(0)", lines[0]);
            }
            if (c.m_After == After::NO_SIGNAL)
            {
                // The source port is no structure.
                EXPECT_TRUE(lines.empty());
                int port = 0;
                EXPECT_EQ(NURVO_OK, m_Enc.GetSourcePort(port));
                EXPECT_EQ(2, port);
            }

            // The stream across the change: what the FIFO held, then the
            // new stream.
            ASSERT_EQ(NURVO_OK, reader.ReadHeld());
            const size_t after = reader.m_Scan.m_Pcrs.size();
            captures.push_back({&c, PathOf("change" + std::to_string(captures.size()) + ".ts")});
            reader.m_Out.open(captures.back().m_Path, std::ios::binary);
            ASSERT_EQ(NURVO_OK, reader.ReadMs(800, next.m_MuxPars.m_Bitrate));
            reader.m_Out.close();
            const TsScan::Scan& scan = reader.m_Scan;
            EXPECT_EQ(0, scan.m_SyncErrors);
            for (size_t i = 1; i < scan.m_Pcrs.size(); ++i)
                ASSERT_GT(scan.m_Pcrs[i].second, scan.m_Pcrs[i - 1].second) << i;
            if (!c.m_Stops)
            {
                // Counters, PSI and PCR run on.
                EXPECT_EQ(0, scan.m_CcErrors);
                EXPECT_LE(scan.MaxPcrGapMs(), 35.5);
                EXPECT_LE(EncMaxPatGapMs(reader), 50.5);
            }
            // The program as it is now.
            ASSERT_EQ(188u, reader.m_LastPmt.size());
            EXPECT_EQ(c.m_After == After::MPEG2 ? 0x02 : 0x1B, reader.m_LastPmt[17]);
            if (c.m_After == After::RATE_30M)
            {
                ASSERT_GT(scan.m_Pcrs.size(), after + 10);
                EXPECT_NEAR(30000000, scan.PcrRate(after + 1, scan.m_Pcrs.size() - 1), 30000);
            }
        }
        // Stopped: no records.
        Stop();
        ASSERT_EQ(NURVO_OK, reader.ReadHeld());
        std::vector<char> rest(188 * 2000);
        EXPECT_NE(NURVO_OK, reader.m_Inp.Read(rest.data(), static_cast<int>(rest.size()), 300));
    }

    const bool peers = OptionalPeer(EncHaveFfmpeg(), "ffmpeg and ffprobe are needed for the stream's content");
    for (const Capture& capture : captures)
    {
        SCOPED_TRACE(capture.m_Case->m_What);
        const std::string& path = capture.m_Path;
        if (peers && capture.m_Case->m_After == After::NO_B_PICTURES)
        {
            // After the change the encoder makes no B pictures (the first
            // packets may still end the old stream).
            const std::string types = PathOf("types.txt");
            ASSERT_EQ(0, std::system(("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" +
                                      path + "' > '" + types + "'").c_str()));
            const std::string text = ReadText(types);
            std::remove(types.c_str());
            const size_t b = text.rfind('B');
            EXPECT_GT(std::count(text.begin() + static_cast<long>(b == std::string::npos ? 0 : b), text.end(), 'P'), 5)
                << text;
        }
        if (peers && (capture.m_Case->m_After == After::AC3_256K || capture.m_Case->m_After == After::MPEG2))
        {
            std::map<std::string, std::string> p = EncProbe(path, "stream=codec_name,bit_rate,id", PathOf("probe.txt"));
            const bool mpeg2 = capture.m_Case->m_After == After::MPEG2;
            EXPECT_EQ(mpeg2 ? "mpeg2video" : "h264", EncStreamOf(p, 0x100)["codec_name"]);
            EXPECT_EQ("ac3", EncStreamOf(p, 0x200)["codec_name"]);
            EXPECT_EQ(mpeg2 ? "192000" : "256000", EncStreamOf(p, 0x200)["bit_rate"]);
        }
        if (peers && capture.m_Case->m_After == After::NO_SIGNAL)
        {
            std::map<std::string, double> stats = EncSignalStats(path, PathOf("stats.txt"));
            const std::vector<double> tones = EncTones(path, 0x200, 2);
            // Colour bars: still and saturated (the test pattern moves).
            ASSERT_EQ(1u, stats.count("YDIF"));
            EXPECT_LT(stats["YDIF"], 1.0);
            EXPECT_GT(stats["SATAVG"], 20.0);
            // Silence.
            ASSERT_EQ(2u, tones.size());
            EXPECT_EQ(0.0, tones[0] + tones[1]);
        }
        std::remove(path.c_str());
    }
}

// A 720p50 stream on port 8 carries the multiplex of the written
// structures: PSI, the PMT's PIDs and types, PCR at the "TMX" rate, the
// progressive picture; stopped, no records.
TEST_F(EncControlTest, PortEightCarriesTheBoardsMultiplex)
{
    Attach();
    KyEncPars pars(EncModelB);
    ASSERT_EQ(NURVO_OK, pars.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_720P50));
    pars.m_VidPars.H264()->m_Bitrate = 6000000;
    EnableService(pars, 0, KY_AUDENCSTD_AC3, A::SVC_STEREO, {2, 3}, 192000);
    ASSERT_EQ(20000000, pars.m_MuxPars.m_Bitrate);
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
    Run();
    const std::string capture = PathOf("720p.ts");
    {
        EncStreamReader reader(m_Device);
        reader.m_Out.open(capture, std::ios::binary);
        // Two seconds at 20 Mb/s.
        ASSERT_EQ(NURVO_OK, reader.ReadMs(2000, 20000000));
        reader.m_Out.close();
        TsScan::Scan& scan = reader.m_Scan;
        EXPECT_GE(scan.m_Count[0], 36);
        EXPECT_GE(scan.m_Count[80], 36);
        EXPECT_LE(EncMaxPatGapMs(reader), 50.5);
        ASSERT_EQ(188u, reader.m_Pmt.size());
        const std::vector<unsigned char>& pmt = reader.m_Pmt;
        EXPECT_EQ(0x100, ((pmt[13] & 0x1F) << 8) | pmt[14]);          // PCR PID
        EXPECT_EQ(0x1B, pmt[17]);                                       // H.264
        EXPECT_EQ(0x100, ((pmt[18] & 0x1F) << 8) | pmt[19]);
        EXPECT_EQ(0x81, pmt[22]);                                       // AC-3
        EXPECT_EQ(0x200, ((pmt[23] & 0x1F) << 8) | pmt[24]);
        ASSERT_GE(scan.m_Pcrs.size(), 40u);
        EXPECT_NEAR(20000000, scan.PcrRate(0, scan.m_Pcrs.size() - 1), 20000);
        int rate = 0;
        EXPECT_EQ(NURVO_OK, reader.m_Inp.GetTsRateBps(rate));
        EXPECT_EQ(20000000, rate);
        EXPECT_EQ(0, scan.m_SyncErrors);
        EXPECT_EQ(0, scan.m_CcErrors);
        EXPECT_LE(scan.MaxPcrGapMs(), 35.5);
        for (size_t i = 1; i < scan.m_Pcrs.size(); ++i)
            ASSERT_GT(scan.m_Pcrs[i].second, scan.m_Pcrs[i - 1].second) << i;

        // Stopped: no records.
        Stop();
        ASSERT_EQ(NURVO_OK, reader.ReadHeld());
        std::vector<char> rest(188 * 2000);
        EXPECT_NE(NURVO_OK, reader.m_Inp.Read(rest.data(), static_cast<int>(rest.size()), 300));
    }
    if (OptionalPeer(EncHaveFfmpeg(), "ffprobe is needed for the picture's form"))
    {
        EncExpectFields(
            EncStreamOf(EncProbe(capture, "stream=codec_name,width,height,field_order,r_frame_rate,id",
                                 PathOf("probe.txt")),
                        0x100),
            {{"codec_name", "h264"}, {"width", "1280"}, {"height", "720"}, {"field_order", "progressive"},
             {"r_frame_rate", "50/1"}});
    }
    std::remove(capture.c_str());
}

} // namespace
