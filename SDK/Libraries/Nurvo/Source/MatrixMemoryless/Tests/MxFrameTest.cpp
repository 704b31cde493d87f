/*
 * Checks what a single MxFrame answers once it has been taken from a cache: audio numbering,
 * timestamps, ANC packets, raw VBI lines and the layout of interlaced video. FrFrameRig builds a
 * small cache for a row configuration and a video standard, takes its one collection and releases
 * it at the end, so a test needs only the configuration and Frame(). The ANC and VBI tests first
 * bring the frame into a known state, then run calls with bad arguments against the expected
 * result codes. Many of these calls read or change what earlier ones left in the frame, so their
 * order matters.
 */
#include "MatrixData/Tests/MxAncRefusedPackets.h"
#include "MxMemlessTestRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A taken frame of a one-row cache; the collection goes back at the end.
class FrFrameRig
{
public:
    FrFrameRig(const KyMxRowConfig& config, int code, int linkStd = -1, int64_t frameNo = 0)
        : m_Cache(MemlessCache(config, code, linkStd, 1, 0))
    {
        // The cache holds one regular collection, so this rig keeps the only one until it is
        // destroyed.
        m_Collection = static_cast<MxFrameCollection*>(
            m_Cache->GetFree(frameNo, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
    }
    ~FrFrameRig()
    {
        // Runs before the members are destroyed, so the collection goes back to a cache that still
        // exists.
        if (m_Collection != nullptr)
            m_Collection->Release();
    }
    MxFrame* Frame() const { return m_Collection != nullptr ? m_Collection->Frame(0) : nullptr; }

    std::unique_ptr<MxFrameCollCache> m_Cache;
    MxFrameCollection* m_Collection = nullptr;
};

// Only ANC packets are enabled, with the output mode that lets AncAddPacket and AncDelPacket work.
// Tests switch it to KY_MXOUTMODE_COPY to get their refusal.
KyMxRowConfig FrAncRow()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

// The packet only points at the words, so the vector must outlive it and must not be resized while
// the packet is in use.
KyMxAncPacket FrPacket(int did, int line, std::vector<uint16_t>& words)
{
    KyMxAncPacket p;
    p.m_Did = did;
    p.m_SdidOrDbn = 1;
    p.m_Dc = static_cast<int>(words.size());
    p.m_pUdw = words.data();
    p.m_Line = line;
    return p;
}

} // namespace

TEST(MxFrameTest, AudioFrameNumberAndCadence)
{
    KyMxRowConfig config = MemlessFullRow();
    struct Case
    {
        int code;
        int64_t frameNo;
        int expect;
    };
    // At 59.94 the number runs from 1 to 5 and ignores the sign: 7 % 5 + 1 = 3, and -7 gives 3
    // too. At 50 each frame has the same number of samples, so the number stays 1.
    for (const Case& k : {Case{NURVO_VIDSTD_1080I59_94, 7, 3}, Case{NURVO_VIDSTD_1080I59_94, -7, 3},
                          Case{NURVO_VIDSTD_1080I59_94, 0, 1}, Case{NURVO_VIDSTD_1080I50, 7, 1},
                          Case{NURVO_VIDSTD_1080I50, -3, 1}})
    {
        FrFrameRig rig(config, k.code, -1, k.frameNo);
        ASSERT_NE(rig.Frame(), nullptr);
        EXPECT_EQ(rig.Frame()->AudioFrameNumber(), k.expect) << k.code << " #" << k.frameNo;
        ASSERT_FALSE(rig.Frame()->m_Audio.m_Services.empty());
        EXPECT_EQ(rig.Frame()->m_Audio.m_Services[0].m_AudioFrameNo, k.expect);
    }

    // A cleared frame expects the samples of its cadence entry.
    auto cache = MemlessCache(config, NURVO_VIDSTD_1080I59_94, -1, 1, 0);
    // 48 kHz at 29.97 frames a second is 1601.6 samples a frame, so five frames share 8008: three
    // of 1602 and two of 1601.
    const int expect[] = {1602, 1601, 1602, 1601, 1602};
    for (int n = 0; n < 5; n++)
    {
        auto* c = static_cast<MxFrameCollection*>(cache->GetFree(n, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->Frame(0)->m_Audio.m_Channels.size(), 16u);
        for (const KyMxAudioChannel& ch : c->Frame(0)->m_Audio.m_Channels)
            EXPECT_EQ(ch.m_NumSamplesExpected, expect[n]) << "frame " << n;
        // The cache has a single collection; without this release the next GetFree would give
        // null. The same frames are thus reused, and the expected count must be renewed each time.
        c->Release();
    }
}

TEST(MxFrameTest, SetTimestampGivesReferenceClockTicks)
{
    FrFrameRig rig(FrAncRow(), NURVO_VIDSTD_1080I50);
    ASSERT_NE(rig.Frame(), nullptr);
    rig.Frame()->SetTimestamp(KyTimeOfDay(1u, 500u));
    EXPECT_TRUE(rig.Frame()->m_InpTimeValid);
    // The value fits 54,000,000 ticks a second with 500 read as nanoseconds: 54,000,000 for the
    // second and 500 * 54 / 1000 = 27 for the rest.
    EXPECT_EQ(rig.Frame()->m_InpTime, 54000027);
    EXPECT_EQ(rig.Frame()->m_TimeOfDay.m_Seconds, 1u);
}

TEST(MxFrameTest, AncAddPacketChecksInOrder)
{
    std::vector<uint16_t> words(4, 0x123);
    KyMxRowConfig noAnc = FrAncRow();
    noAnc.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_COPY;
    FrFrameRig hd(FrAncRow(), NURVO_VIDSTD_1080I50);
    FrFrameRig sd(FrAncRow(), NURVO_VIDSTD_625I50);
    FrFrameRig levelB(FrAncRow(), NURVO_VIDSTD_1080P50B);
    FrFrameRig quad(FrAncRow(), NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425);
    FrFrameRig copy(noAnc, NURVO_VIDSTD_1080I50);
    struct Case
    {
        const char* what;
        FrFrameRig* rig;
        int line;
        int dc;
        int hancVanc;
        int stream;
        int link;
        NURVO_RESULT expect;
    };
    // Each refused case has one bad argument, so its code can come from that check alone. A frame
    // of 1080I50 has 1125 lines, which makes 1126 the first bad one. Stream -1 is accepted for SD
    // and refused for HD. Link -1 is accepted where there is one link and refused where there are
    // four.
    const Case cases[] = {
        {"ANC not inserted", &copy, 10, 4, 4, 1, 0, NURVO_E_CONFIG},
        {"area 3", &hd, 10, 4, 3, 1, 0, NURVO_E_INVALID_ANC},
        {"line 0", &hd, 0, 4, 4, 1, 0, NURVO_E_INVALID_LINE},
        {"line beyond the frame", &hd, 1126, 4, 4, 1, 0, NURVO_E_INVALID_LINE},
        {"256 words", &hd, 10, 256, 4, 1, 0, NURVO_E_INVALID_SIZE},
        {"stream -1 on HD", &hd, 10, 4, 4, -1, 0, NURVO_E_INVALID_STREAM},
        {"stream 4 on HD", &hd, 10, 4, 4, 4, 0, NURVO_E_INVALID_STREAM},
        {"stream 1 on SD", &sd, 10, 4, 4, 1, 0, NURVO_E_INVALID_STREAM},
        {"link -1 on four links", &quad, 10, 4, 4, 1, -1, NURVO_E_INVALID_LINK},
        {"link 1 on one link", &hd, 10, 4, 4, 1, 1, NURVO_E_INVALID_LINK},
        {"HD", &hd, 10, 4, 4, 2, -1, NURVO_OK},
        {"SD", &sd, 10, 4, 2, -1, 0, NURVO_OK},
        {"level B stream 8", &levelB, 10, 4, 2, 8, 0, NURVO_OK},
        {"link 3 of four", &quad, 10, 4, 4, 1, 3, NURVO_OK},
    };
    // Backs the case of 256 words, so that the count is refused for its size and not because the
    // pointer holds fewer words.
    std::vector<uint16_t> many(256, 0x100);
    for (const Case& k : cases)
    {
        ASSERT_NE(k.rig->Frame(), nullptr) << k.what;
        KyMxAncPacket p = FrPacket(0x61, k.line, k.dc > 4 ? many : words);
        p.m_Dc = k.dc;
        EXPECT_EQ(k.rig->Frame()->AncAddPacket(p, k.hancVanc, k.stream, k.link), k.expect) << k.what;
    }
    // The added packet of link 3 is there, on that link only.
    int num = 4;
    KyMxAncPacket out[4];
    // num goes in as the room in out and comes back as the number of packets found, so it is set
    // anew before the next call. In the filters -1 means no restriction.
    EXPECT_EQ(quad.Frame()->AncGetPacket(0x61, 1, out, num, 4, -1, 3, -1, -1), NURVO_OK);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(out[0].m_Dc, 4);
    EXPECT_EQ(out[0].m_pUdw[3], 0x123);
    num = 4;
    // Finding nothing is not an error: the answer is NURVO_OK with a count of 0.
    EXPECT_EQ(quad.Frame()->AncGetPacket(0x61, 1, out, num, 4, -1, 0, -1, -1), NURVO_OK);
    EXPECT_EQ(num, 0);
}

// A packet that cannot be added answers why and adds nothing: a word count
// outside 0..255, user words missing for the count, a store with no room
// left for it.
TEST(MxFrameTest, ARefusedPacketAnswersItsReasonAndAddsNothing)
{
    FrFrameRig rig(FrAncRow(), NURVO_VIDSTD_1080I50);
    MxFrame* frame = rig.Frame();
    ASSERT_NE(frame, nullptr);
    // With a null array AncGetPacket only counts, so a num of 0 is not too small. Area 6 is HANC
    // (2) and VANC (4) together.
    auto listed = [&] {
        int num = 0;
        EXPECT_EQ(frame->AncGetPacket(-1, -1, nullptr, num, 6, -1, 0, -1, -1), NURVO_OK);
        return num;
    };
    std::vector<uint16_t> words(255, 0x200);
    for (const MxAncRefusedPacket& k : MxAncRefusedPackets())
    {
        KyMxAncPacket p = MxAncPacketOf(k, words.data(), 10);
        EXPECT_EQ(k.m_Result, frame->AncAddPacket(p, 4, 2, 0)) << k.m_What;
        // Asked after each refusal, so that a packet stored in spite of its error is reported with
        // the case that left it there.
        EXPECT_EQ(0, listed()) << k.m_What;
    }
    // The pair holds the result that ended the filling and the number of packets accepted before
    // it. The frame must list exactly that number, without the packet that was refused.
    const auto full = MxAncFillStore([&](KyMxAncPacket& p) { return frame->AncAddPacket(p, 4, 2, 0); });
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, full.first);
    EXPECT_EQ(full.second, listed());
}

TEST(MxFrameTest, AncGetPacketFillsHancThenVanc)
{
    FrFrameRig rig(FrAncRow(), NURVO_VIDSTD_1080I50);
    MxFrame* frame = rig.Frame();
    ASSERT_NE(frame, nullptr);
    std::vector<uint16_t> words(2, 0x200);
    for (int i = 0; i < 12; i++)
    {
        KyMxAncPacket p = FrPacket(0x50, 9 + i, words);
        ASSERT_EQ(frame->AncAddPacket(p, i < 4 ? 2 : 4, 1, 0), NURVO_OK);
    }
    KyMxAncPacket out[10];
    int num = 10;
    EXPECT_EQ(frame->AncGetPacket(0x50, -1, out, num, 6, -1, 0, -1, -1), NURVO_E_BUF_TOO_SMALL);
    // Twelve packets match but out has room for ten. All ten entries are filled, yet num comes
    // back as 4, the HANC packets alone, so after this error it does not tell how many entries
    // were written.
    EXPECT_EQ(num, 4);
    EXPECT_EQ(out[3].m_Line, 12);       // the last HANC packet
    EXPECT_EQ(out[4].m_Line, 13);       // VANC follows
    EXPECT_EQ(out[9].m_Line, 18);
    num = 10;
    EXPECT_EQ(frame->AncGetPacket(0x50, -1, nullptr, num, 6, -1, 0, -1, -1), NURVO_OK);
    EXPECT_EQ(num, 12);
    // A line range and one area.
    num = 10;
    EXPECT_EQ(frame->AncGetPacket(-1, -1, out, num, 4, 1, -1, 13, 2), NURVO_OK);
    EXPECT_EQ(num, 2);

    struct Case
    {
        const char* what;
        int did;
        int hancVanc;
        int stream;
        int link;
        int firstLine;
        int numLines;
        NURVO_RESULT expect;
    };
    const Case cases[] = {
        {"did 256", 256, 6, -1, 0, -1, -1, NURVO_E_INVALID_ARG},
        {"area 8", 0x50, 8, -1, 0, -1, -1, NURVO_E_INVALID_ANC},
        {"area 0", 0x50, 0, -1, 0, -1, -1, NURVO_E_INVALID_ANC},
        {"line 0", 0x50, 6, -1, 0, 0, -1, NURVO_E_INVALID_LINE},
        {"range beyond the frame", 0x50, 6, -1, 0, 1120, 10, NURVO_E_INVALID_LINE},
        {"stream 4 on HD", 0x50, 6, 4, 0, -1, -1, NURVO_E_INVALID_STREAM},
        {"link 1", 0x50, 6, -1, 1, -1, -1, NURVO_E_INVALID_LINK},
    };
    for (const Case& k : cases)
    {
        // The call writes to num, so each case starts again with the true size of out.
        num = 10;
        EXPECT_EQ(frame->AncGetPacket(k.did, -1, out, num, k.hancVanc, k.stream, k.link, k.firstLine, k.numLines),
                  k.expect)
            << k.what;
    }
    KyMxRowConfig noAux = FrAncRow();
    noAux.m_AuxDataEnable = false;
    FrFrameRig off(noAux, NURVO_VIDSTD_1080I50);
    num = 10;
    EXPECT_EQ(off.Frame()->AncGetPacket(-1, -1, out, num, 6, -1, 0, -1, -1), NURVO_E_CONFIG);
}

TEST(MxFrameTest, AncDelPacketChecksAndMarks)
{
    FrFrameRig rig(FrAncRow(), NURVO_VIDSTD_1080I50);
    MxFrame* frame = rig.Frame();
    ASSERT_NE(frame, nullptr);
    std::vector<uint16_t> words(2, 0x200);
    KyMxAncPacket p = FrPacket(0x50, 20, words);
    ASSERT_EQ(frame->AncAddPacket(p, 4, 2, 0), NURVO_OK);
    struct Case
    {
        const char* what;
        int did;
        int sdid;
        int firstLine;
        int numLines;
        int hancVanc;
        int stream;
        int mode;
        int link;
        NURVO_RESULT expect;
    };
    const Case cases[] = {
        {"did -1", -1, 1, 1, -1, 4, 2, 1, 0, NURVO_E_INVALID_ARG},
        {"sdid -2", 0x50, -2, 1, -1, 4, 2, 1, 0, NURVO_E_INVALID_ARG},
        {"area 6", 0x50, 1, 1, -1, 6, 2, 1, 0, NURVO_E_INVALID_ANC},
        {"stream -1 on HD", 0x50, 1, 1, -1, 4, -1, 1, 0, NURVO_E_INVALID_STREAM},
        {"mode 3", 0x50, 1, 1, -1, 4, 2, 3, 0, NURVO_E_INVALID_MODE},
        {"first line 0", 0x50, 1, 0, -1, 4, 2, 1, 0, NURVO_E_INVALID_LINE},
        {"0 lines", 0x50, 1, 1, 0, 4, 2, 1, 0, NURVO_E_INVALID_LINE},
        {"beyond the frame", 0x50, 1, 1100, 30, 4, 2, 1, 0, NURVO_E_INVALID_LINE},
        {"link 2", 0x50, 1, 1, -1, 4, 2, 1, 2, NURVO_E_INVALID_LINK},
        {"lines 1-19 miss it", 0x50, 1, 1, 19, 4, 2, 1, 0, NURVO_OK},
        {"from line 20", 0x50, 1, 20, -1, 4, 2, 2, -1, NURVO_OK},
    };
    for (const Case& k : cases)
        EXPECT_EQ(frame->AncDelPacket(k.did, k.sdid, k.firstLine, k.numLines, k.hancVanc, k.stream, k.mode, k.link),
                  k.expect)
            << k.what;
    // A deleted packet keeps its entry and is only flagged; at(0) would throw if the entry were
    // gone. Either flag is accepted, so the test does not depend on how the deletion is recorded.
    const MxAncToc::MxTocEntry& entry = frame->Common()->m_Tocs[0].m_Vanc.at(0);
    EXPECT_TRUE(entry.m_Removed || entry.m_MarkDeleted);

    KyMxRowConfig copy = FrAncRow();
    copy.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_COPY;
    FrFrameRig other(copy, NURVO_VIDSTD_1080I50);
    EXPECT_EQ(other.Frame()->AncDelPacket(0x50, 1, 1, -1, 4, 2, 1, 0), NURVO_E_CONFIG);
}

TEST(MxFrameTest, RawVbiLinesOfSdFrame)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_AuxDataEnable = true;
    config.m_AuxData.m_Sdi.m_RawVbi.m_Enable = true;
    config.m_AuxData.m_Sdi.m_RawVbi.m_OutputMode = KY_MXOUTMODE_ENCODE;
    config.m_AuxData.m_Sdi.m_RawVbiLines = {7, 8, 23, 24, 320};
    FrFrameRig rig(config, NURVO_VIDSTD_625I50);
    MxFrame* frame = rig.Frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->IsSetUp());
    ASSERT_EQ(frame->Common()->m_RawVbiLines.size(), 5u);
    for (const auto& entry : frame->Common()->m_RawVbiLines)
        EXPECT_NE(entry.second->m_pBuf, nullptr) << "line " << entry.first;

    std::vector<const KyMxRawVbiLine*> out;
    // The five lines have buffers from set-up on, but a line is returned only after it has been
    // marked valid.
    EXPECT_EQ(frame->RawVbiGetLines(out), NURVO_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(frame->RawVbiMarkAsValid({}), NURVO_OK);
    EXPECT_EQ(frame->RawVbiMarkAsValid({8, 23, 400}), NURVO_E_NOT_FOUND);
    EXPECT_EQ(frame->RawVbiGetLines(out), NURVO_OK);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->m_Line, 8);
    EXPECT_EQ(out[1]->m_Line, 23);
    out.clear();
    EXPECT_EQ(frame->RawVbiGetLines({23, 7}, out), NURVO_OK);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->m_Line, 23);
    // A new frame time has no valid lines.
    frame->Clear();
    out.clear();
    EXPECT_EQ(frame->RawVbiGetLines(out), NURVO_OK);
    EXPECT_TRUE(out.empty());

    // The refusals.
    KyMxRowConfig hdConfig = config;
    hdConfig.m_AuxData.m_Sdi.m_RawVbiLines.clear();
    FrFrameRig hd(hdConfig, NURVO_VIDSTD_1080I50);
    EXPECT_EQ(hd.Frame()->RawVbiMarkAsValid({8}), NURVO_E_NOT_SUPPORTED);
    EXPECT_EQ(hd.Frame()->RawVbiGetLines(out), NURVO_E_NOT_SUPPORTED);
    // This configuration is changed again after the first rig is built from it: first only the
    // output mode is wrong, then raw VBI is off as well. Each step up, from mode to raw VBI to all
    // auxiliary data, has a result code of its own.
    KyMxRowConfig copy = config;
    copy.m_AuxData.m_Sdi.m_RawVbi.m_OutputMode = KY_MXOUTMODE_COPY;
    FrFrameRig copied(copy, NURVO_VIDSTD_625I50);
    EXPECT_EQ(copied.Frame()->RawVbiMarkAsValid({8}), NURVO_E_CONFIG);
    copy.m_AuxData.m_Sdi.m_RawVbi.m_Enable = false;
    FrFrameRig disabled(copy, NURVO_VIDSTD_625I50);
    EXPECT_EQ(disabled.Frame()->RawVbiGetLines(out), NURVO_E_CONFIG_AUX_RAWVBI);
    KyMxRowConfig noAux = config;
    noAux.m_AuxDataEnable = false;
    FrFrameRig off(noAux, NURVO_VIDSTD_625I50);
    EXPECT_EQ(off.Frame()->RawVbiGetLines(out), NURVO_E_CONFIG_AUX);
    // Made directly and never set up, so it has no row configuration to work from. The VBI call
    // reports the missing set-up, while AncGetPacket answers with its configuration error.
    MxFrame loose(nullptr, 0, MemlessStd(NURVO_VIDSTD_625I50), -1);
    EXPECT_EQ(loose.RawVbiMarkAsValid({8}), NURVO_E_NOT_INITIALIZED);
    int none = 0;
    EXPECT_EQ(loose.AncGetPacket(-1, -1, nullptr, none, 6, -1, 0, -1, -1), NURVO_E_CONFIG);
}

// Interlaced video: both fields in one woven block, seen as one picture.
TEST(MxFrameTest, WovenFieldsFormOnePicture)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    config.m_Video.m_Weave = true;
    FrFrameRig woven(config, NURVO_VIDSTD_1080I50);
    ASSERT_NE(woven.Frame(), nullptr);
    // The extra video describes the whole picture of 1080 lines, while m_Video[0] is one field of
    // 540 lines.
    EXPECT_TRUE(woven.Frame()->m_ExtraVideoValid);
    EXPECT_EQ(woven.Frame()->m_ExtraVideo.m_Height, 1080);
    EXPECT_EQ(woven.Frame()->m_Video[0].m_Height, 540);
    // The output side uses the input side's buffers.
    EXPECT_EQ(woven.Frame()->Enc()->m_VideoBuf[0], woven.Frame()->Dec()->m_VideoBuf[0]);

    // Without weaving there is no whole picture to offer, and the second field must have a plane
    // pointer of its own.
    config.m_Video.m_Weave = false;
    FrFrameRig apart(config, NURVO_VIDSTD_1080I50);
    ASSERT_NE(apart.Frame(), nullptr);
    EXPECT_FALSE(apart.Frame()->m_ExtraVideoValid);
    EXPECT_NE(apart.Frame()->m_Video[1].m_Planes[0].m_pBuf, nullptr);
}
