/*
 * Two things are checked here: frames delegate their reference count to their collection, and
 * marking a frame valid or invalid drives its per-kind data flags. A counting collection takes the
 * place of a real one, so an AddRef on one frame can be read back through another. The flags are
 * then followed while a row configuration is changed step by step. The collection and the deletion
 * counter sit outside the frames' scope because both are still used when the frames go.
 */
#include "Matrix/IMxFrame.h"
#include "Matrix/MxRowConfig.h"
#include "MxTestFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class TestCollection : public IMxFrameCollection
{
public:
    void* AllocDataBuffer(int size, int) override
    {
        // Each request gets its own block. Growing the outer vector moves the inner ones without
        // moving their heap storage, so pointers handed out earlier stay valid.
        m_Blocks.emplace_back(static_cast<size_t>(size));
        return m_Blocks.back().data();
    }
    int64_t AddRef() override { return ++m_Count; }
    NURVO_RESULT Init(int64_t, KyMxFrameStatus) override { return NURVO_OK; }
    // Reaching zero deletes nothing here; the test owns the collection on its stack.
    int64_t Release() override { return --m_Count; }
    int64_t ReferenceCount() const override { return m_Count; }

    // From 2, one AddRef through a gives 3 and one Release through b gives 2 again.
    int64_t m_Count = 2;
    std::vector<std::vector<unsigned char>> m_Blocks;
};

using TestFrame = MxTestFrame;

class CountedObject : public MxRefCountObject
{
public:
    explicit CountedObject(int& deleted) : m_Deleted(deleted) {}
    ~CountedObject() override { m_Deleted++; }
    int& m_Deleted;
};

TEST(IMxFrame, CountsAreTheCollectionsAndValidFlagsFollowTheRow)
{
    TestCollection collection;
    int deleted = 0;
    {
        TestFrame a(&collection, 2, KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1);
        TestFrame b(&collection, 3, MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, -1));
        EXPECT_EQ(-1, a.m_FrameNo);
        EXPECT_EQ(NURVO_VIDSTD_1080I50, a.m_VidStd.m_VidStd);
        EXPECT_EQ(NURVO_VIDSTD_625I50, b.m_VidStd.m_VidStd);
        TestFrame none(&collection, 0, MxVidStdPropsSdi());
        EXPECT_EQ(-1, none.m_VidStd.m_VidStd);

        a.AddRef();
        EXPECT_EQ(3, b.ReferenceCount());
        b.Release();
        EXPECT_EQ(2, a.ReferenceCount());
        EXPECT_NE(nullptr, a.AllocDataBuffer(64, 32));
        EXPECT_EQ(1u, collection.m_Blocks.size());

        KyMxRowConfig config;
        config.m_AudioEnable = true;
        a.m_RowConfig = new MxRowConfig(config);
        a.MarkAsValid(KY_FRMSTATUS_LATE);
        EXPECT_TRUE(a.m_AudioValid);
        EXPECT_FALSE(a.m_RawDataValid || a.m_VideoValid || a.m_ExtraVideoValid || a.m_AuxDataValid);
        EXPECT_EQ(KY_FRMSTATUS_LATE, a.m_Status);
        // Video alone does not set the extra video flag; it takes m_Weave as well, as the next two
        // steps show.
        a.m_RowConfig->m_VideoEnable = true;
        a.MarkAsValid(KY_FRMSTATUS_OK);
        EXPECT_FALSE(a.m_ExtraVideoValid);
        a.m_RowConfig->m_Video.m_Weave = true;
        a.MarkAsValid(KY_FRMSTATUS_OK);
        EXPECT_TRUE(a.m_VideoValid && a.m_ExtraVideoValid);
        a.MarkAsInvalid(KY_FRMSTATUS_NO_SIGNAL);
        EXPECT_FALSE(a.m_RawDataValid || a.m_VideoValid || a.m_ExtraVideoValid || a.m_AudioValid
                     || a.m_AuxDataValid);
        EXPECT_EQ(KY_FRMSTATUS_NO_SIGNAL, a.m_Status);
        EXPECT_EQ(0, a.GetLevelBField());

        // Owned objects and the row configuration go with the frame.
        a.m_OwnedData.push_back(new CountedObject(deleted));
        a.m_OwnedData.push_back(new CountedObject(deleted));
    }
    // Both destructors have added one by the end of the inner scope, which destroyed the frame.
    EXPECT_EQ(2, deleted);
}

} // namespace
