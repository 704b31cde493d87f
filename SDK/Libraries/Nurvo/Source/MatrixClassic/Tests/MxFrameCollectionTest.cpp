// Frames and collections of the classic engine: which parts a frame gets,
// the per-frame-time reset, the packet operations' checks and the audio
// frame number.
#include "AllocationFaultsNew.h"
#include "MatrixClassic/MxFrameCommonData.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixData/Tests/MxAncRefusedPackets.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

using namespace Zod1_0;
using MxFrameTest::Rig;

namespace {

// Builds frame collections for input, output or both and checks them without a device. A
// collection gets its parts when it is built, Init then starts a frame time by resetting each
// frame and taking its reference, and Release on the frames gives the collection back. The packet
// tests add, find and delete ancillary packets in the store of a frame's common data, which Init
// empties again. Rows that copy their packets instead of encoding them have no such operations.
// Most checks look at the first frame, reached through Frames()[0].
KyMxRowConfig VideoAuxRow()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    c.m_AudioEnable = true;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

} // namespace

TEST(MxFrameCollection, PartsFollowTheKindAndTheRow)
{
    {
        // The first two arguments choose input and output, and have to match the kind given to
        // Build.
        Rig rig(false, true);
        auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_OUTPUT);
        MxFrameImpl* f = c->Frames()[0];
        EXPECT_NE(f->Common(), nullptr);
        EXPECT_EQ(f->Dec(), nullptr);
        EXPECT_EQ(f->m_pInpDmaData, nullptr);
        ASSERT_NE(f->Enc(), nullptr);
        // An output-only row owns its video buffers, with memory.
        ASSERT_NE(f->Enc()->m_VideoBuf[0], nullptr);
        EXPECT_EQ(f->Enc()->m_VideoBuf[0]->GetState(), MxDataBuf::STATE_MEMORY);
        EXPECT_EQ(f->m_OutpDmaData.size(), 1u);
        EXPECT_EQ(c->BuildResult(), NURVO_OK);
    }
    {
        // The numbers behind the two flags set how many decode and encode lists each frame gets, 2
        // and 3 here.
        Rig rig(true, true, 2, 3);
        auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT_OUTPUT);
        MxFrameImpl* f = c->Frames()[0];
        ASSERT_NE(f->Dec(), nullptr);
        ASSERT_NE(f->Enc(), nullptr);
        EXPECT_NE(f->m_pInpDmaData, nullptr);
        EXPECT_EQ(f->Dec()->m_DecodeLists.size(), 2u);
        EXPECT_EQ(f->Enc()->m_EncodeLists.size(), 3u);
        // The output side shares the input side's fields.
        EXPECT_EQ(f->Enc()->m_VideoBuf[0], f->Dec()->m_VideoBuf[0]);
        EXPECT_EQ(f->Enc()->m_VideoBuf[1], f->Dec()->m_VideoBuf[1]);
    }
    {
        Rig rig(true, true);
        KyMxRowConfig off = VideoAuxRow();
        // The row's own switch wins over the video, audio and auxiliary switches, which stay on.
        // The frame still exists and keeps its common part, so callers have to test Dec() and
        // Enc() before they use them.
        off.m_Enable = false;
        auto c = rig.Build(off, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT_OUTPUT);
        MxFrameImpl* f = c->Frames()[0];
        EXPECT_NE(f->Common(), nullptr);
        EXPECT_EQ(f->Dec(), nullptr);
        EXPECT_EQ(f->Enc(), nullptr);
        EXPECT_EQ(f->m_pInpDmaData, nullptr);
        EXPECT_TRUE(f->m_OutpDmaData.empty());
    }
}

TEST(MxFrameCollection, WssAndLine21LineBuffersOnlyWhereTheStandardCarriesThem)
{
    struct Case { int vidStd; bool wss; bool line21; };
    const Case cases[] = {
        {NURVO_VIDSTD_625I50, true, false},
        {NURVO_VIDSTD_525I59_94, true, true},
        {NURVO_VIDSTD_1080I50, false, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.vidStd);
        Rig rig(true, false);
        KyMxRowConfig c = VideoAuxRow();
        // Asks for the auxiliary defaults in every case, so the rows differ only in the video
        // standard.
        c.m_AuxData.m_AllDefaults = true;
        auto coll = rig.Build(c, k.vidStd, MX_FRAMEBUF_INPUT);
        DecData* dec = coll->Frames()[0]->Dec();
        ASSERT_NE(dec, nullptr);
        // One buffer per field, and both fields have to agree.
        for (int f = 0; f < 2; f++)
        {
            EXPECT_EQ(dec->m_WssBufs[f] != nullptr, k.wss);
            EXPECT_EQ(dec->m_Line21Bufs[f] != nullptr, k.line21);
            if (dec->m_WssBufs[f] != nullptr)
            {
                EXPECT_EQ(dec->m_WssBufs[f]->GetState(), MxDataBuf::STATE_MEMORY);
            }
        }
    }
}

TEST(MxFrameCollection, InitResetsEveryFrameAndTheLastReleaseReturnsItToTheCache)
{
    Rig rig(true, true);
    KyVideoStandard std;
    std.m_VidStd = NURVO_VIDSTD_1080I50;
    // Reference counted, starting with the reference of the test, which is given up once the
    // collection is built.
    auto* row = new MxRowConfig(VideoAuxRow());
    // The row is normalized against the video standard before a collection is made from it.
    row->Normalize(MxVidStdPropsSdi(std, -1));
    std::vector<MxFrameCollection::RowAllocData> rows(2);
    // Two rows share one configuration, which gives the collection two frames.
    rows[0].m_pConfig = rows[1].m_pConfig = row;
    rows[1].m_Row = 0;
    MxFrameColCache cache;
    // A plain pointer, since the last Release hands the collection to the cache; a second owner
    // here would delete it as well.
    auto* c = new MxFrameCollection(&rig.m_Process, MX_FRAMEBUF_INPUT_OUTPUT, rows, &cache, cache.Generation(),
                                    std, -1);
    row->Release();
    ASSERT_EQ(c->Frames().size(), 2u);

    c->Init(7, KY_FRMSTATUS_LATE);
    EXPECT_TRUE(c->InUse());
    // Init takes one reference per frame, hence 2. The frames count on their collection, not each
    // for itself.
    EXPECT_EQ(c->ReferenceCount(), 2);
    for (MxFrameImpl* f : c->Frames())
    {
        EXPECT_EQ(f->m_FrameNo, 7);
        EXPECT_EQ(f->m_Status, KY_FRMSTATUS_LATE);
        EXPECT_EQ(f->m_DevFrame, -1);
        EXPECT_TRUE(f->m_VideoValid);
        // These three values are dirtied on purpose, so that the next Init can be seen to clear
        // them.
        f->m_Wss[0].m_Data = 0x1234;
        f->m_Line21[1].m_Valid = true;
        f->m_DevFrame = 3;
    }
    // Release on a frame answers what is left on the whole collection. Only the second one,
    // reaching 0, ends its use.
    EXPECT_EQ(c->Frames()[0]->Release(), 1);
    EXPECT_EQ(c->Frames()[1]->Release(), 0);
    EXPECT_FALSE(c->InUse());
    // Taking the collection removes it from the cache and makes it available for the next Init, as
    // in a running process.
    EXPECT_EQ(cache.TakeCollection(MX_FRAMEBUF_INPUT_OUTPUT), c);

    c->Init(8, KY_FRMSTATUS_OK);
    for (MxFrameImpl* f : c->Frames())
    {
        EXPECT_EQ(f->m_Wss[0].m_Data, 0);
        EXPECT_FALSE(f->m_Line21[1].m_Valid);
        EXPECT_EQ(f->m_DevFrame, -1);
    }
    // A collection of an older generation is not kept.
    cache.NewGeneration();
    // The generation changes while the collection is still taken, so it is the last release that
    // finds it too old. After that release c must not be used any more.
    c->Frames()[0]->Release();
    c->Frames()[1]->Release();
    EXPECT_EQ(cache.TakeCollection(MX_FRAMEBUF_INPUT_OUTPUT), nullptr);
}

// The count of collections in use, which tests compare before and after a
// process, is not left raised by a collection deleted while taken.
TEST(MxFrameCollection, ACollectionDeletedWhileTakenNoLongerCountsAsInUse)
{
    Rig rig(true, false);
    // The count covers all collections of the program, so the test compares with the value at its
    // start and not with 0.
    const int64_t before = MxFrameCollection::NumInUse();
    auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    c->Init(0, KY_FRMSTATUS_OK);
    // A second Init without a release in between must not count the same collection twice: the
    // count stays at one above the start.
    c->Init(1, KY_FRMSTATUS_OK);
    EXPECT_EQ(MxFrameCollection::NumInUse(), before + 1);
    // Deletes the collection with its references still held, which has to lower the count as a
    // release would.
    c.reset();
    EXPECT_EQ(MxFrameCollection::NumInUse(), before);
}

TEST(MxFrameCollection, AudioFrameNumberFollowsTheCadenceForAnyFrameNumber)
{
    Rig rig(true, false);
    auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_525I59_94, MX_FRAMEBUF_INPUT);
    MxFrameImpl* f = c->Frames()[0];
    // At 48 kHz a frame of this standard lasts 1601.6 samples, so whole numbers of samples only
    // come out over five frames, 8008 in all.
    ASSERT_EQ(f->m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq.size(), 5u);
    // The number is the distance from frame 0 modulo 5, plus 1. Frame -6 gives 6 % 5 + 1 = 2. For
    // INT64_MIN the distance 9223372036854775808 leaves 3 and gives 4, but it does not fit in
    // int64_t, so the sign cannot simply be dropped before the division.
    const struct { int64_t frame; int number; } cases[] = {
        {0, 1}, {1, 2}, {-1, 2}, {4, 5}, {5, 1}, {-6, 2}, {INT64_MIN, 4}, {INT64_MAX, 3},
    };
    for (const auto& k : cases)
    {
        f->m_FrameNo = k.frame;
        EXPECT_EQ(f->AudioFrameNumber(), k.number) << k.frame;
    }
    // A standard without a cadence counts as one of a single frame.
    f->m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq.clear();
    f->m_FrameNo = -3;
    EXPECT_EQ(f->AudioFrameNumber(), 1);
    c->Init(2, KY_FRMSTATUS_OK);       // and its reset divides by nothing
}

TEST(MxFrameCollection, AncPacketCallsCheckTheirArgumentsInOrder)
{
    Rig rig(true, false);
    auto hd = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    auto sd = rig.Build(VideoAuxRow(), NURVO_VIDSTD_625I50, MX_FRAMEBUF_INPUT);
    auto quad = rig.Build(VideoAuxRow(), NURVO_VIDSTD_2160P50, MX_FRAMEBUF_INPUT, 0);
    // A row that copies its packets has nothing to add to or delete from; the first case of the
    // add and the delete table expects NURVO_E_CONFIG for it.
    KyMxRowConfig noStore = VideoAuxRow();
    noStore.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_COPY;
    auto copy = rig.Build(noStore, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    for (auto* c : {hd.get(), sd.get(), quad.get(), copy.get()})
        c->Init(0, KY_FRMSTATUS_OK);

    // Four words only. The case with a count of 256 therefore has to be refused before any user
    // word is read.
    uint16_t udw[4] = {0x101, 0x102, 0x103, 0x104};
    struct AddCase { MxFrameCollection* c; int area; int stream; int link; int line; int dc; NURVO_RESULT want; };
    // Each refused case has one wrong argument, and the answer names it. Area 6 combines the bits
    // 2 and 4, but a packet goes into just one area. Lines run from 1 to 1125 here, so 0 and 1126
    // fail. Link -1 is accepted for the single-link frame and refused for the quad one, which
    // wants 0 to 3.
    const AddCase adds[] = {
        {copy.get(), 4, 1, 0, 9, 4, NURVO_E_CONFIG},
        {hd.get(), 6, 1, 0, 9, 4, NURVO_E_INVALID_ANC},
        {hd.get(), 4, 1, 0, 0, 4, NURVO_E_INVALID_LINE},
        {hd.get(), 4, 1, 0, 1126, 4, NURVO_E_INVALID_LINE},
        {hd.get(), 4, 1, 0, 9, 256, NURVO_E_INVALID_SIZE},
        {hd.get(), 4, -1, 0, 9, 4, NURVO_E_INVALID_STREAM},
        {hd.get(), 4, 4, 0, 9, 4, NURVO_E_INVALID_STREAM},
        {sd.get(), 4, 1, 0, 9, 4, NURVO_E_INVALID_STREAM},
        {hd.get(), 4, 2, 1, 9, 4, NURVO_E_INVALID_LINK},
        {quad.get(), 4, 2, -1, 9, 4, NURVO_E_INVALID_LINK},
        {quad.get(), 4, 2, 4, 9, 4, NURVO_E_INVALID_LINK},
        {hd.get(), 4, 2, -1, 9, 4, NURVO_OK},
        {sd.get(), 2, -1, 0, 9, 4, NURVO_OK},
        {quad.get(), 4, 1, 3, 9, 4, NURVO_OK},
    };
    // The packets accepted here are what the lookups below find: one in each of the hd, sd and
    // quad frames. The loops have to stay in this order.
    for (const AddCase& k : adds)
    {
        KyMxAncPacket p;
        p.m_Did = 0x41;
        p.m_SdidOrDbn = 0x07;
        p.m_Dc = k.dc;
        p.m_pUdw = udw;
        p.m_Line = k.line;
        EXPECT_EQ(k.c->Frames()[0]->AncAddPacket(p, k.area, k.stream, k.link), k.want)
            << "area " << k.area << " stream " << k.stream << " link " << k.link << " line " << k.line;
    }

    struct GetCase { MxFrameCollection* c; int did; int mask; int stream; int link; int start; int num;
                     NURVO_RESULT want; int found; };
    // A lookup is looser than an add: the area is a mask, -1 as DID matches any packet, and stream
    // -1 searches without naming one. The line range has to fit as a whole: 10 lines from 1120
    // would end at 1129, beyond 1125.
    const GetCase gets[] = {
        {hd.get(), 256, 6, -1, 0, -1, -1, NURVO_E_INVALID_ARG, 0},
        {hd.get(), 0x41, 8, -1, 0, -1, -1, NURVO_E_INVALID_ANC, 0},
        {hd.get(), 0x41, 6, -1, 0, 0, -1, NURVO_E_INVALID_LINE, 0},
        {hd.get(), 0x41, 6, -1, 0, 1120, 10, NURVO_E_INVALID_LINE, 0},
        {sd.get(), 0x41, 6, 1, 0, -1, -1, NURVO_E_INVALID_STREAM, 0},
        {hd.get(), 0x41, 6, 4, 0, -1, -1, NURVO_E_INVALID_STREAM, 0},
        {quad.get(), 0x41, 6, -1, 4, -1, -1, NURVO_E_INVALID_LINK, 0},
        {hd.get(), 0x41, 0, -1, 0, -1, -1, NURVO_OK, 0},          // neither area
        {hd.get(), 0x41, 4, -1, -1, -1, -1, NURVO_OK, 1},
        {hd.get(), 0x41, 2, -1, 0, -1, -1, NURVO_OK, 0},
        {hd.get(), -1, 6, 2, 0, 9, 1, NURVO_OK, 1},
        {quad.get(), 0x41, 4, -1, 3, -1, -1, NURVO_OK, 1},
        {quad.get(), 0x41, 4, -1, -1, -1, -1, NURVO_OK, 0},       // -1 is link 0 here
    };
    for (const GetCase& k : gets)
    {
        KyMxAncPacket out[4];
        // Set anew for each case, because the call replaces the room in out by the number found.
        int num = 4;
        EXPECT_EQ(k.c->Frames()[0]->AncGetPacket(k.did, 0x07, out, num, k.mask, k.stream, k.link, k.start, k.num),
                  k.want) << "did " << k.did << " mask " << k.mask << " link " << k.link;
        // The number is compared only after success; a refused lookup promises nothing about it.
        if (k.want == NURVO_OK)
        {
            EXPECT_EQ(num, k.found);
        }
    }

    struct DelCase { MxFrameCollection* c; int did; int area; int stream; int mode; int start; int num; int link;
                     NURVO_RESULT want; };
    const DelCase dels[] = {
        {copy.get(), 0x41, 4, 1, 1, 1, -1, 0, NURVO_E_CONFIG},
        {hd.get(), -1, 4, 1, 1, 1, -1, 0, NURVO_E_INVALID_ARG},
        {hd.get(), 0x41, 6, 1, 1, 1, -1, 0, NURVO_E_INVALID_ANC},
        {hd.get(), 0x41, 4, 3, 1, 1, -1, 0, NURVO_E_INVALID_STREAM},
        {hd.get(), 0x41, 4, 2, 3, 1, -1, 0, NURVO_E_INVALID_MODE},
        {hd.get(), 0x41, 4, 2, 1, 0, -1, 0, NURVO_E_INVALID_LINE},
        {hd.get(), 0x41, 4, 2, 1, 1, 0, 0, NURVO_E_INVALID_LINE},
        {hd.get(), 0x41, 4, 2, 1, 1, 1126, 0, NURVO_E_INVALID_LINE},
        {quad.get(), 0x41, 4, 1, 1, 1, -1, 4, NURVO_E_INVALID_LINK},
        {quad.get(), 0x41, 4, 1, 1, 1, -1, -1, NURVO_OK},
    };
    for (const DelCase& k : dels)
        EXPECT_EQ(k.c->Frames()[0]->AncDelPacket(k.did, 0x07, k.start, k.num, k.area, k.stream, k.mode, k.link),
                  k.want) << "did " << k.did << " area " << k.area << " mode " << k.mode << " link " << k.link;
}

// A packet that cannot be added answers why and adds nothing: a word count
// outside 0..255, user words missing for the count, a store with no room
// left for it.
TEST(MxFrameCollection, ARefusedPacketAnswersItsReasonAndAddsNothing)
{
    Rig rig(true, false);
    auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    c->Init(0, KY_FRMSTATUS_OK);
    MxFrameImpl* f = c->Frames()[0];
    const MxAncToc& toc = *f->Common()->m_AncToc[0];
    // Counts both areas, so a refused packet that slipped into the wrong one would show as well.
    auto listed = [&] { return static_cast<int>(toc.m_Hanc.size() + toc.m_Vanc.size()); };
    // 255 words is the largest count a packet can have, so a packet within the limit never reads
    // beyond this array.
    std::vector<uint16_t> udw(255, 0x200);
    for (const MxAncRefusedPacket& k : MxAncRefusedPackets())
    {
        KyMxAncPacket p = MxAncPacketOf(k, udw.data(), 9);
        EXPECT_EQ(k.m_Result, f->AncAddPacket(p, 4, 2, 0)) << k.m_What;
        EXPECT_EQ(0, listed()) << k.m_What;
        // The write position still at the start of the store shows that a refused packet used up
        // no room, not even for words copied before the refusal.
        EXPECT_EQ(f->Common()->m_pAncWords, f->Common()->m_pAncWrite) << k.m_What;
    }
    // Adds packets until one is refused and gives back the refusing code with the number accepted
    // before it.
    const auto full = MxAncFillStore([&](KyMxAncPacket& p) { return f->AncAddPacket(p, 4, 2, 0); });
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, full.first);
    // Equal only if the refused packet was not listed, as the store held no packets before the
    // filling began.
    EXPECT_EQ(full.second, listed());
    // The position may reach the end of the store but not pass it.
    EXPECT_LE(f->Common()->m_pAncWrite, f->Common()->m_pAncWords + f->Common()->m_AncWordsSize);
}

TEST(MxFrameCollection, AddingAPacketWithoutAStoreFailsCleanly)
{
    Rig rig(true, false);
    auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    c->Init(0, KY_FRMSTATUS_OK);
    MxFrameImpl* f = c->Frames()[0];
    f->Common()->m_pAncWords = nullptr;     // as when its memory could not be had
    f->Common()->m_pAncWrite = nullptr;
    uint16_t udw[2] = {0x101, 0x102};
    KyMxAncPacket p;
    p.m_Did = 0x41;
    p.m_SdidOrDbn = 1;
    p.m_Dc = 2;
    p.m_pUdw = udw;
    p.m_Line = 9;
    // The arguments are ones that an HD frame with a store accepts, so the answer can only come
    // from the absent memory.
    EXPECT_EQ(f->AncAddPacket(p, 4, 2, 0), NURVO_E_OUT_OF_MEM);
}

TEST(MxFrameCollection, AFrameWhosePartsFailedIsMarkedAsAnInternalError)
{
    Rig rig(true, false);
    KyMxRowConfig c = VideoAuxRow();
    c.m_RawDataEnable = true;
    c.m_RawData.m_Sdi.m_StartLine = 2000;    // beyond the frame: no layout
    auto coll = rig.Build(c, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    // Codes from 4096 up are failures. The collection and its frames exist nevertheless and can be
    // used.
    EXPECT_GE(coll->BuildResult(), 4096);
    coll->Init(3, KY_FRMSTATUS_OK);
    // Init was told the frame is OK, but a failed build overrides that status, so the error shows
    // on the frames handed out and not only in BuildResult.
    EXPECT_EQ(coll->Frames()[0]->m_Status, KY_FRMSTATUS_ERROR_INTERNAL);
    EXPECT_TRUE(coll->Frames()[0]->BuildFailed());
}

TEST(MxFrameCollection, FrameTimesAllocateNothing)
{
    Rig rig(true, true, 2, 2);
    auto c = rig.Build(VideoAuxRow(), NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT_OUTPUT);
    // One frame time before the counting starts, so that anything allocated once on first use is
    // not counted.
    c->Init(0, KY_FRMSTATUS_OK);
    AllocationFaults::CountAllocations(-1);
    // Nothing but engine calls runs while allocations are counted; a gtest check in this loop
    // could allocate and spoil the result.
    for (int i = 1; i <= 100; i++)
    {
        c->Init(i, KY_FRMSTATUS_OK);
        // Gives back the references of this round before the next Init takes new ones.
        for (MxFrameImpl* f : c->Frames())
            f->Release();
    }
    bool failed = false;
    EXPECT_EQ(AllocationFaults::StopCounting(failed), 0);
}

TEST(MxFrameCollection, EachFrameTimeExpectsTheSamplesOfItsPlaceInTheCadence)
{
    Rig rig(true, false);
    KyMxRowConfig row = VideoAuxRow();
    // One channel with a mode of its own; the others keep the default, which tells a per-channel
    // setting from one applied to all.
    KyMxAudioConfig ch3;
    ch3.m_Index = 3;
    ch3.m_Enable = true;
    ch3.m_Mode = 2;
    row.m_Audio.push_back(ch3);
    auto c = rig.Build(row, NURVO_VIDSTD_525I59_94, MX_FRAMEBUF_INPUT);
    MxFrameImpl* f = c->Frames()[0];
    const auto& seq = f->m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq;
    ASSERT_EQ(seq.size(), 5u);
    // Seven frames pass the end of the cadence: n = 4 is number 5, and n = 5 and 6 are 1 and 2
    // again.
    for (int64_t n = 0; n < 7; n++)
    {
        c->Init(n, KY_FRMSTATUS_OK);
        const int a = f->AudioFrameNumber();
        for (MxDataBufAudio* b : f->Common()->m_AudioBufs)
        {
            const KyMxAudioChannel& ch = *b->m_pChannel;
            // AudioFrameNumber counts from 1 and the sequence from 0, hence a - 1. The expected
            // count changes along the cadence, while the received count starts each frame at 0.
            EXPECT_EQ(ch.m_NumSamplesExpected, seq[size_t(a - 1)].m_NumSamples);
            EXPECT_FALSE(ch.m_Valid);
            EXPECT_EQ(ch.m_NumSamples, 0);
            EXPECT_EQ(ch.m_Mode, ch.m_Index == 3 ? 2 : 0);
        }
        for (size_t s = 0; s < f->m_Audio.m_Services.size(); s++)
        {
            EXPECT_EQ(f->m_Audio.m_Services[s].m_AudioFrameNo, a);
            // Services are grouped anew for each frame once samples have arrived, so no channels
            // may be left from the frame before.
            EXPECT_TRUE(f->m_Audio.m_Services[s].m_Channels.empty());
        }
        // The packet store is emptied by moving the write position back to its start, without
        // allocating.
        EXPECT_EQ(f->Common()->m_pAncWrite, f->Common()->m_pAncWords);
        for (MxFrameImpl* x : c->Frames())
            x->Release();
    }
}
