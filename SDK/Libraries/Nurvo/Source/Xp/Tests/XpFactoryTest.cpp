/*
 * Checks the parts of the platform layer that work without a device: the translation of driver
 * status codes, the buffers of an asynchronous request, the scope guard for critical sections,
 * page-aligned storage with its circular buffer, and the factory instance. The guard runs against
 * a counting lock, so both its effect on the depth and the number of its calls can be seen. The
 * storage tests read the address kept just in front of an aligned block and pass blocks on to the
 * buffer's deleter, which then owns them.
 */
#include "Xp/KyCircBuf.h"
#include "Xp/Xp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// No row expects NURVO_OK: even status 0 becomes NURVO_E_DEV_DRIVER, so the result of the mapping
// cannot be used to detect success.
TEST(KyResultToNurvoResultTest, MapsEveryDriverStatus)
{
    struct Case { unsigned status; NURVO_RESULT expected; };
    // The rows cover 0x10001 to 0x1001F without a gap; 0, 0x10020 and 0xFFFFFFFF lie outside that
    // run and must give the general driver error.
    const Case cases[] = {
        {0, NURVO_E_DEV_DRIVER},
        {0x10001, NURVO_E_DEV_DRIVER},
        {0x10002, NURVO_E_OUT_OF_MEM},
        {0x10003, NURVO_E_TOO_LONG},
        {0x10004, NURVO_E_INVALID_ARG},
        {0x10005, NURVO_E_NOT_SUPPORTED},
        {0x10006, NURVO_E_NOT_FOUND},
        {0x10007, NURVO_E_TIMEOUT},
        {0x10008, NURVO_E_NOT_INITIALIZED},
        {0x10009, NURVO_E_CONFIG},
        {0x1000A, NURVO_E_IN_USE},
        {0x1000B, NURVO_E_OUT_OF_RESOURCES},
        {0x1000C, NURVO_E_EVENT_POWER},
        {0x1000D, NURVO_E_DEV_DRIVER},
        {0x1000E, NURVO_E_DEV_DRIVER},
        {0x1000F, NURVO_E_BUSY},
        {0x10010, NURVO_E_NOT_SUPPORTED},
        {0x10011, NURVO_E_NOT_STARTED},
        {0x10012, NURVO_E_OUT_OF_RESOURCES},
        {0x10013, NURVO_E_DRIVER_INCOMP},
        {0x10014, NURVO_E_BUF_TOO_SMALL},
        {0x10015, NURVO_E_BUF_TOO_LARGE},
        {0x10016, NURVO_E_DEV_DRIVER},
        {0x10017, NURVO_E_NO_POWER},
        {0x10018, NURVO_E_EXCL_ACCESS_REQD},
        {0x10019, NURVO_E_LOCKED},
        {0x1001A, NURVO_E_NOT_IMPLEMENTED},
        {0x1001B, NURVO_E_NOT_IMPLEMENTED},
        {0x1001C, NURVO_E_INVALID_MODE},
        {0x1001D, NURVO_E_DEV_DRIVER},
        {0x1001E, NURVO_E_INVALID_MODE},
        {0x1001F, NURVO_E_NOT_FOUND},
        {0x10020, NURVO_E_DEV_DRIVER},
        {0xFFFFFFFFu, NURVO_E_DEV_DRIVER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KyResultToNurvoResult(c.status)) << "status 0x" << std::hex << c.status;
}

TEST(XpAsyncIoCtlTest, BuffersGrowWithZerosShrinkAndEmptyGivesNull)
{
    IXpAsyncIoCtl request;
    EXPECT_EQ(-1, request.m_InstanceIdx);
    EXPECT_EQ(0, request.m_CompletionStatus);

    // 99 is a marker: the 0 found afterwards proves that the call writes the size even when it
    // returns null.
    unsigned size = 99;
    EXPECT_EQ(nullptr, request.GetInputBuf(size));
    EXPECT_EQ(0u, size);

    request.SetInputSize(4);
    unsigned char* in = request.GetInputBuf(size);
    ASSERT_NE(nullptr, in);
    ASSERT_EQ(4u, size);
    std::memset(in, 0xAB, 4);
    // The pointer is fetched again after each change of size, because resizing may move the
    // storage and leave the old pointer dangling.
    request.SetInputSize(8);
    in = request.GetInputBuf(size);
    ASSERT_EQ(8u, size);
    // Byte 3 is the last of the four old bytes and must survive the growth; 4 and 7 are the first
    // and last of the added ones and must be zero.
    EXPECT_EQ(0xAB, in[3]);
    EXPECT_EQ(0, in[4]);
    EXPECT_EQ(0, in[7]);
    // Shrinking cuts the end off: the first two bytes keep their 0xAB.
    request.SetInputSize(2);
    in = request.GetInputBuf(size);
    EXPECT_EQ(2u, size);
    EXPECT_EQ(0xAB, in[1]);

    request.SetOutputSize(16);
    EXPECT_NE(nullptr, request.GetOutputBuf(size));
    EXPECT_EQ(16u, size);
    // A buffer that once had 16 bytes must answer like one never sized: null and size 0.
    request.SetOutputSize(0);
    size = 99;
    EXPECT_EQ(nullptr, request.GetOutputBuf(size));
    EXPECT_EQ(0u, size);
}

// Counts calls and keeps the recursion depth, as a recursive lock would.
class CountingCritSec : public IXpCritSec
{
public:
    NURVO_RESULT Init() override { return NURVO_OK; }
    NURVO_RESULT Lock() override { ++m_Depth; ++m_Locks; return NURVO_OK; }
    NURVO_RESULT Unlock() override
    {
        // Counted before the depth is checked, so a refused unlock shows up in m_Unlocks too and a
        // guard that unlocks twice is noticed.
        ++m_Unlocks;
        if (m_Depth == 0)
            return NURVO_E_NOT_LOCKED;
        --m_Depth;
        return NURVO_OK;
    }
    NURVO_RESULT Close() override { return NURVO_OK; }

    // Levels held now; the two counters below only grow.
    int m_Depth = 0;
    int m_Locks = 0;
    int m_Unlocks = 0;
};

TEST(CritSecAutoLockTest, UnlocksOnceWhetherOrNotUnlockWasCalled)
{
    CountingCritSec cs;
    {
        CritSecAutoLock guard(&cs);
        EXPECT_EQ(1, cs.m_Depth);
    }
    EXPECT_EQ(0, cs.m_Depth);
    EXPECT_EQ(1, cs.m_Unlocks);

    // An outer owner holds a level: the guard's early Unlock, repeated, and the
    // end of its scope release only the guard's own level.
    cs.Lock();
    {
        CritSecAutoLock guard(&cs);
        EXPECT_EQ(2, cs.m_Depth);
        // Takes the depth from 2 to 1. The second call below must not reach the lock, or it would
        // release the outer owner's level and leave 0.
        guard.Unlock();
        EXPECT_EQ(1, cs.m_Depth);
        guard.Unlock();
        EXPECT_EQ(1, cs.m_Depth);
    }
    EXPECT_EQ(1, cs.m_Depth);
    // One unlock from each of the two guards; a repeated Unlock or a second release at the end of
    // the scope would make it 3 or more.
    EXPECT_EQ(2, cs.m_Unlocks);
    cs.Unlock();
}

TEST(KyCircBufTest, MallocAlignedIsPageAlignedAndKeepsTheRawAddress)
{
    // Size 0 must still give a block that can be freed; 4095 and 4096 lie on either side of a full
    // page.
    for (int size : {0, 1, 4095, 4096, 65536, 8 * 1024 * 1024})
    {
        unsigned char* p = static_cast<unsigned char*>(KyCircBuf::MallocAligned(size, 4096));
        ASSERT_NE(nullptr, p) << size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4096) << size;
        uintptr_t raw;
        // The raw address is stored in the 8 bytes before the aligned pointer. It is copied out
        // bytewise, and the copy fills those 8 bytes only where uintptr_t is 64 bits wide.
        std::memcpy(&raw, p - 8, sizeof(raw));
        // The raw block starts at least 8 and at most 4095 + 8 bytes earlier.
        EXPECT_GE(reinterpret_cast<uintptr_t>(p) - raw, 8u) << size;
        EXPECT_LE(reinterpret_cast<uintptr_t>(p) - raw, 4095u + 8u) << size;
        // The whole size is usable (the sanitizer build catches overruns).
        if (size > 0)
        {
            p[0] = 1;
            p[size - 1] = 2;
        }
        // FreeAligned gets only the aligned pointer, neither the size nor the raw address.
        KyCircBuf::FreeAligned(p);
    }
}

TEST(KyCircBufTest, MallocAlignedRefusesUnusableArguments)
{
    // The size is signed, so a negative one has to be refused; an alignment must be a power of
    // two, which neither 0 nor 3000 is.
    EXPECT_EQ(nullptr, KyCircBuf::MallocAligned(-1, 4096));
    EXPECT_EQ(nullptr, KyCircBuf::MallocAligned(16, 0));
    EXPECT_EQ(nullptr, KyCircBuf::MallocAligned(16, 3000));
}

TEST(KyCircBufTest, DeleterFreesStorageAndBuffer)
{
    // The sanitizer build reports a leak if either is not freed.
    std::unique_ptr<KyCircBuf, KyCircBuf::Deleter> buffer(new KyCircBuf);
    buffer->m_Size = 8192;
    // The storage has to come from MallocAligned, since the deleter releases it together with the
    // object; the test must not free it itself.
    buffer->m_pStart = static_cast<unsigned char*>(KyCircBuf::MallocAligned(8192, 4096));
    ASSERT_NE(nullptr, buffer->m_pStart);
    // One past the last byte: start plus 8192.
    buffer->m_pEnd = buffer->m_pStart + buffer->m_Size;
    buffer.reset();

    // A buffer that never got storage must pass through the deleter as well.
    std::unique_ptr<KyCircBuf, KyCircBuf::Deleter> empty(new KyCircBuf);
    empty.reset();
}

TEST(XpTest, InstanceIsTheOneFactoryWithItsDriverFamilies)
{
    EXPECT_EQ(&TheXpInstance, Xp::Instance());
    struct Case { const _XpDriverIf* family; const char* prefix; };
    const Case cases[] = {
        {&_XpDriverIf::Orb, "/dev/Orb"},
        {&_XpDriverIf::OrbPlus, "/dev/OrbPlus"},
        {&_XpDriverIf::Yul, "/dev/usb/Valmor/Yul"},
        {&_XpDriverIf::KyPcie, "/dev/KyPcie"},
    };
    for (const Case& c : cases)
    {
        // Compares the text, as equal literals in different files need not share an address.
        EXPECT_STREQ(c.prefix, c.family->m_pDevPrefix);
        EXPECT_EQ(50, c.family->m_MaxDevices);
    }
}

} // namespace
