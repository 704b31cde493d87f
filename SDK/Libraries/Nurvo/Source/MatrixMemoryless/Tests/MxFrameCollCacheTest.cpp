/*
 * Checks that a cache makes its frame collections at Init and from then on only hands them out and
 * takes them back. A test takes a collection of one type with GetFree, looks at its frames and
 * data blocks and gives it back with Release, after which Size must be what it was. One test
 * passes frames between threads through FcFrameQueue, to show that a collection stays taken until
 * its last reference is gone. The others cover refused buffer sizes, an Init that fails and the
 * black content of pre-initialised frames.
 */
#include "MxMemlessTestRig.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A queue of frames between two threads; null ends it.
class FcFrameQueue
{
public:
    void Push(MxFrame* frame)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Items.push_back(frame);
        }
        // Notified after the guard's block has ended, so the woken thread does not run into a
        // mutex that is still locked. One wake-up is enough because each queue has a single
        // popping thread.
        m_Ready.notify_one();
    }
    MxFrame* Pop()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is tested under the lock, so a frame pushed before the wait is not missed
        // and a spurious wake-up just waits again.
        m_Ready.wait(lock, [this] { return !m_Items.empty(); });
        MxFrame* frame = m_Items.front();
        m_Items.pop_front();
        return frame;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<MxFrame*> m_Items;
};

// Null means that no collection of this type is free: the draining loops end on it, the cycle loop
// tries again.
MxFrameCollection* FcTake(MxFrameCollCache& cache, int64_t frameNo, MxFrameType type)
{
    return static_cast<MxFrameCollection*>(cache.GetFree(frameNo, KY_FRMSTATUS_OK, type));
}

} // namespace

// A 1080p50 output row with a delay of 4: 12 regular and 6 pre-initialised
// collections, handed through three threads 10,000 times, allocating nothing
// more.
TEST(MxFrameCollCacheTest, TakeAndReleaseThroughThreadsAllocateNothing)
{
    auto cache = MemlessCache(MemlessFullRow(), NURVO_VIDSTD_1080P50, -1, 12, 6);
    ASSERT_EQ(cache->Size(), 18);
    ASSERT_EQ(cache->NumCollections(), 18);

    // Every collection once, with its blocks.
    std::set<MxFrameCollection*> all;
    size_t blocks = 0;
    for (int type = 0; type < 2; type++)
        while (MxFrameCollection* c = FcTake(*cache, 0, static_cast<MxFrameType>(type)))
        {
            all.insert(c);
            blocks += c->NumDataBuffers();
        }
    // The set drops duplicates, so 18 entries show that no collection was handed out twice while
    // taken.
    ASSERT_EQ(all.size(), 18u);
    ASSERT_GT(blocks, 0u);
    for (MxFrameCollection* c : all)
        c->Release();
    ASSERT_EQ(cache->Size(), 18);

    constexpr int CYCLES = 10000;
    FcFrameQueue toStage;
    FcFrameQueue toSink;
    int missed = 0;
    std::thread stage([&] {
        while (MxFrame* frame = toStage.Pop())
        {
            // The reference from GetFree travels with the pointer. AddRef has to come first: after
            // a Release alone the collection could go back to the cache while its frame is still
            // on the way to the sink.
            frame->AddRef();        // the stage keeps it a while
            frame->Release();
            toSink.Push(frame);
        }
        toSink.Push(nullptr);
    });
    std::thread sink([&] {
        while (MxFrame* frame = toSink.Pop())
            frame->Release();
    });
    for (int i = 0; i < CYCLES; i++)
    {
        MxFrameCollection* c = nullptr;
        // i % 2 alternates the two types. While all collections of a type are under way GetFree
        // gives null, and the loop yields until the sink has released one.
        while ((c = FcTake(*cache, i, static_cast<MxFrameType>(i % 2))) == nullptr)
        {
            missed++;
            std::this_thread::yield();
        }
        toStage.Push(c->Frame(0));
    }
    // Null queues behind the last frame and the stage passes it on, so both threads finish their
    // frames before they end. Size is settled only after both joins.
    toStage.Push(nullptr);
    stage.join();
    sink.join();

    EXPECT_EQ(cache->Size(), 18);
    size_t after = 0;
    std::set<MxFrameCollection*> again;
    for (int type = 0; type < 2; type++)
        while (MxFrameCollection* c = FcTake(*cache, 0, static_cast<MxFrameType>(type)))
        {
            EXPECT_EQ(all.count(c), 1u) << "a collection that was not made at Init";
            again.insert(c);
            after += c->NumDataBuffers();
        }
    EXPECT_EQ(again.size(), 18u);
    EXPECT_EQ(after, blocks);
    for (MxFrameCollection* c : again)
        c->Release();
    (void)missed;
}

TEST(MxFrameCollCacheTest, ReleaseAnswersZeroOncePerInitAndReturnsToFreeList)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    auto cache = std::unique_ptr<MxFrameCollCache>(new MxFrameCollCache());
    for (int row = 0; row < 2; row++)
    {
        MxFrameCollection::RowAllocData entry;
        entry.m_RowConfig = new MxRowConfig(config);
        entry.m_Row = row;
        cache->m_Rows.push_back(entry);
    }
    cache->m_VidStdProps = MxVidStdPropsSdi(MemlessStd(NURVO_VIDSTD_1080I50), -1);
    // Three regular collections and no pre-initialised one: the null below shows that a request
    // for one type is not served from the other.
    ASSERT_EQ(cache->Init(3, 0), NURVO_OK);
    EXPECT_EQ(cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_PREINIT), nullptr);

    for (int round = 0; round < 3; round++)
    {
        MxFrameCollection* c = FcTake(*cache, 100 + round, MX_FRAMETYPE_REGULAR);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->Frames().size(), 2u);
        EXPECT_TRUE(c->InUse());
        EXPECT_EQ(c->Frame(1)->m_Row, 1);
        EXPECT_EQ(c->Frame(0)->m_FrameNo, 100 + round);
        EXPECT_EQ(cache->Size(), 2);
        c->Frame(0)->AddRef();
        // The references are counted for the collection, not for each frame. Two frames and the
        // extra AddRef make three, so releasing frames 0, 1, 0 answers zero only at the end;
        // separate counts of 2 and 1 would answer 1, 0, 0.
        int zeros = 0;
        for (int i = 0; i < 3; i++)
            zeros += c->Frame(i % 2)->Release() == 0 ? 1 : 0;
        EXPECT_EQ(zeros, 1);
        EXPECT_FALSE(c->InUse());
        EXPECT_EQ(cache->Size(), 3);
    }
}

TEST(MxFrameCollCacheTest, StatusOfTakenCollection)
{
    KyMxRowConfig config = MemlessFullRow();
    auto cache = MemlessCache(config, NURVO_VIDSTD_1080I50, -1, 1, 0);
    // GetFree is called directly because FcTake passes KY_FRMSTATUS_OK. The status given here
    // reaches the frame, yet the valid flags follow the row and stay set without a signal.
    IMxFrameCollection* c = cache->GetFree(5, KY_FRMSTATUS_NO_SIGNAL, MX_FRAMETYPE_REGULAR);
    ASSERT_NE(c, nullptr);
    MxFrame* frame = static_cast<MxFrameCollection*>(c)->Frame(0);
    // Clear gives the frame the flags of its row's parts.
    EXPECT_EQ(frame->m_Status, KY_FRMSTATUS_NO_SIGNAL);
    EXPECT_TRUE(frame->m_VideoValid);
    EXPECT_TRUE(frame->m_AudioValid);
    c->Release();
}

TEST(MxFrameCollCacheTest, AllocDataBufferRefusesBadSizes)
{
    MxFrameCollection collection(nullptr, {}, MxVidStdPropsSdi());
    EXPECT_EQ(collection.AllocDataBuffer(0, 32), nullptr);
    EXPECT_EQ(collection.AllocDataBuffer(64, 0), nullptr);
    EXPECT_EQ(collection.AllocDataBuffer(-1, 32), nullptr);
    EXPECT_EQ(collection.NumDataBuffers(), 0u);
    // 10000 is not a multiple of 64, so the start address has to be aligned by the allocation
    // itself and not by the size.
    void* block = collection.AllocDataBuffer(10000, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    EXPECT_EQ(collection.NumDataBuffers(), 1u);
}

// A collection whose frames cannot be set up is not kept.
TEST(MxFrameCollCacheTest, FailedSetUpIsOutOfMemory)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = KY_PXFMT_INVALID;
    auto cache = std::unique_ptr<MxFrameCollCache>(new MxFrameCollCache());
    MxFrameCollection::RowAllocData entry;
    entry.m_RowConfig = new MxRowConfig(config);
    cache->m_Rows.push_back(entry);
    cache->m_VidStdProps = MxVidStdPropsSdi(MemlessStd(NURVO_VIDSTD_1080P50), -1);
    // A frame that cannot be set up is reported with the out-of-memory code too, here because of
    // the invalid pixel format.
    EXPECT_EQ(cache->Init(2, 1), NURVO_E_OUT_OF_MEM);
    EXPECT_EQ(cache->Size(), 0);
}

// Pre-initialised frames carry a black V210 picture.
TEST(MxFrameCollCacheTest, PreInitialisedV210FrameIsBlack)
{
    KyMxRowConfig config = MemlessFullRow();
    auto cache = MemlessCache(config, NURVO_VIDSTD_1080P50, -1, 1, 1);
    MxFrameCollection* c = FcTake(*cache, 0, MX_FRAMETYPE_PREINIT);
    ASSERT_NE(c, nullptr);
    const KyMxVideoBuf& video = c->Frame(0)->m_Video[0];
    ASSERT_EQ(video.m_PixelFormat, KY_PXFMT_V210);
    ASSERT_NE(video.m_Planes[0].m_pBuf, nullptr);
    ASSERT_EQ(video.m_Height, 1080);
    const int stride = video.m_Planes[0].m_Stride;
    ASSERT_GT(stride, 0);
    // Every 32-bit word holds three 10-bit samples: chroma, luma, chroma or
    // luma, chroma, luma.
    for (int line : {0, 539, 1079})
    {
        const uint32_t* w = reinterpret_cast<const uint32_t*>(video.m_Planes[0].m_pBuf + line * stride);
        // Black is 0x200 for chroma and 0x040 for luma, first sample in the lowest bits: the words
        // are 0x20010200 and 0x04080040.
        EXPECT_EQ(w[0], 0x200u | (0x040u << 10) | (0x200u << 20)) << "line " << line;
        EXPECT_EQ(w[1], 0x040u | (0x200u << 10) | (0x040u << 20)) << "line " << line;
    }
    c->Release();
}

// Pre-initialised frames of a raw row carry a whole black SDI frame.
TEST(MxFrameCollCacheTest, PreInitialisedRawFrameIsBlackSdi)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_RawDataEnable = true;
    config.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
    auto cache = MemlessCache(config, NURVO_VIDSTD_1080I50, -1, 1, 1);
    MxFrameCollection* c = FcTake(*cache, 0, MX_FRAMETYPE_PREINIT);
    ASSERT_NE(c, nullptr);
    const KyMxRawDataSdi& raw = c->Frame(0)->m_RawData;
    ASSERT_NE(raw.m_pBuf, nullptr);
    ASSERT_GT(raw.m_BufSize, 0);
    // Starts as zeros and is compared in full, so bytes that InitBuf leaves alone must be zero in
    // the cached frame as well.
    std::vector<unsigned char> expect(static_cast<size_t>(raw.m_BufSize));
    // The copy keeps the format and layout of the cached frame. Its pointer must be replaced
    // before InitBuf, or the pattern would overwrite the data under test.
    KyMxRawDataSdi ref = raw;
    ref.m_pBuf = expect.data();
    ASSERT_EQ(ref.InitBuf(KY_MXPATTERN_BLACK, MemlessStd(NURVO_VIDSTD_1080I50), -1), NURVO_OK);
    EXPECT_EQ(std::memcmp(raw.m_pBuf, expect.data(), expect.size()), 0);
    c->Release();
}
