#include "Util/Utility.h"

#include "Xp/KyCircBuf.h"
#include "Xp/XpUtil.h"

#include <cstdint>
#include <new>

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Detach lock: every change is one atomic step, so that the detached test and
// the increment of a call entering cannot be split by a detach.

namespace {

constexpr int DetachTries = 10;
constexpr int DetachPauseMs = 10;

long AtomicRead(long* value)
{
    // an exchange of a value with itself changes nothing
    return XpUtil::AtomicCompareExchange(value, 0, 0);
}

void SleepPause(int ms)
{
    XpUtil::Sleep(ms);
}

} // namespace

long* Utility::CreateDetachLockCount()
{
    long* count = new (std::nothrow) long(0);
    if (count != nullptr)
        XpUtil::AtomicSet(count, -1);
    return count;
}

void Utility::EnableDetachLockCount(long* count)
{
    if (count != nullptr)
        XpUtil::AtomicSet(count, 0);
}

void Utility::DisableDetachLockCount(long* count)
{
    if (count != nullptr)
        XpUtil::AtomicSet(count, -1);
}

NURVO_RESULT Utility::DetachLock(long* count)
{
    if (count == nullptr)
        return NURVO_E_OUT_OF_MEM;
    for (;;) {
        long calls = AtomicRead(count);
        if (calls < 0)
            return NURVO_E_NOT_ATTACHED;
        if (XpUtil::AtomicCompareExchange(count, calls, calls + 1) == calls)
            return NURVO_OK;
    }
}

NURVO_RESULT Utility::DetachUnlock(long* count)
{
    if (count == nullptr)
        return NURVO_E_OUT_OF_MEM;
    XpUtil::AtomicDecrement(count);
    return NURVO_OK;
}

NURVO_RESULT Utility::DetachLockWaitAndDisable(long* count)
{
    return DetachLockWaitAndDisable(count, &SleepPause);
}

NURVO_RESULT Utility::DetachLockWaitAndDisable(long* count, void (*pause)(int ms))
{
    if (count == nullptr)
        return NURVO_E_OUT_OF_MEM;
    for (int i = 0; i < DetachTries; i++) {
        long previous = XpUtil::AtomicCompareExchange(count, 0, -1);
        if (previous == 0)
            return NURVO_OK;
        if (previous < 0)
            return NURVO_E_NOT_ATTACHED;
        pause(DetachPauseMs);
    }
    return NURVO_E_TIMEOUT;
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Aligned memory: the circular buffer's allocator serves both.

void* Utility::MallocAligned(int alignment, int size)
{
    return KyCircBuf::MallocAligned(size, alignment);
}

void Utility::FreeAligned(void* block)
{
    KyCircBuf::FreeAligned(block);
}
