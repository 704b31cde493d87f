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

int64_t AtomicRead(int64_t* value)
{
    // an exchange of a value with itself changes nothing
    return XpUtil::AtomicCompareExchange(value, 0, 0);
}

void SleepPause(int ms)
{
    XpUtil::Sleep(ms);
}

} // namespace

int64_t* Utility::CreateDetachLockCount()
{
    int64_t* count = new (std::nothrow) int64_t(0);
    if (count != nullptr)
        XpUtil::AtomicSet(count, -1);
    return count;
}

void Utility::EnableDetachLockCount(int64_t* count)
{
    if (count != nullptr)
        XpUtil::AtomicSet(count, 0);
}

void Utility::DisableDetachLockCount(int64_t* count)
{
    if (count != nullptr)
        XpUtil::AtomicSet(count, -1);
}

NURVO_RESULT Utility::DetachLock(int64_t* count)
{
    if (count == nullptr)
        return NURVO_E_OUT_OF_MEM;
    for (;;) {
        int64_t calls = AtomicRead(count);
        if (calls < 0)
            return NURVO_E_NOT_ATTACHED;
        if (XpUtil::AtomicCompareExchange(count, calls, calls + 1) == calls)
            return NURVO_OK;
    }
}

NURVO_RESULT Utility::DetachUnlock(int64_t* count)
{
    if (count == nullptr)
        return NURVO_E_OUT_OF_MEM;
    XpUtil::AtomicDecrement(count);
    return NURVO_OK;
}

NURVO_RESULT Utility::DetachLockWaitAndDisable(int64_t* count)
{
    return DetachLockWaitAndDisable(count, &SleepPause);
}

NURVO_RESULT Utility::DetachLockWaitAndDisable(int64_t* count, void (*pause)(int ms))
{
    if (count == nullptr)
        return NURVO_E_OUT_OF_MEM;
    for (int i = 0; i < DetachTries; i++) {
        int64_t previous = XpUtil::AtomicCompareExchange(count, 0, -1);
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
