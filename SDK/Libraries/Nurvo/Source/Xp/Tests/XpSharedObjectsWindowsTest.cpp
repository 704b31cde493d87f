// Named mutexes and shared memory of the Windows layer, within one process and
// across two (WinChildProcess.h).
#include "Xp/Xp.h"

#include "WinChildProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Creator and child both map this size. With 4096-byte pages it is five pages and 24 bytes, so the
// byte checks also reach into a partly used last page.
const unsigned kDeviceListSize = 20504;

// Named objects are visible to other processes, so the process id and tick count keep concurrent
// or repeated runs apart. Two calls can fall into the same tick; only a different what separates
// them then.
std::string WinUniqueName(const char* what)
{
    return std::string("nurvo-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-"
           + std::to_string(GetTickCount());
}

// The byte pattern the creator writes and the child checks.
unsigned char PatternAt(unsigned i)
{
    // Index 0 gives 3, index 1 gives 10 and index 37 gives 262, cut to 6. Because 7 is odd, the
    // pattern repeats only after 256 bytes, so shifted data shows up as a mismatch. Creator and
    // child must use the same formula.
    return static_cast<unsigned char>((i * 7u + 3u) & 0xFF);
}

TEST(XpSharedObjectsWindowsTest, NamedMutexCreateNewTwiceThenCreateOrOpen)
{
    const std::string name = WinUniqueName("mutex");
    std::unique_ptr<IXpNamedMutex> first(TheXpInstance.NewNamedMutex());
    std::unique_ptr<IXpNamedMutex> second(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, first->CreateNew(name.c_str()));
    // CreateNew insists on a name that does not exist yet, while CreateOrOpen below accepts the
    // existing one, even on the object that was just refused.
    EXPECT_EQ(NURVO_E_IN_USE, second->CreateNew(name.c_str()));
    // The refused object holds nothing.
    char key[100];
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, second->GetKey(key, sizeof(key)));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, second->Lock(0));
    EXPECT_EQ(NURVO_OK, second->CreateOrOpen(name.c_str()));

    ASSERT_EQ(NURVO_OK, first->GetKey(key, sizeof(key)));
    EXPECT_EQ("Global\\" + name, key);
    // The key is the name plus the 7 characters of "Global\", so this size has no room for the
    // terminating zero and is one byte short.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, first->GetKey(key, static_cast<unsigned>(name.size() + 7)));

    std::unique_ptr<IXpNamedMutex> opened(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, opened->OpenExisting(("Global\\" + name).c_str()));
    // The object already has a mutex open here, yet the answer concerns the name. An earlier open
    // does not make the later calls fail as in use.
    EXPECT_EQ(NURVO_E_NOT_FOUND, opened->OpenExisting(("Global\\" + name + "-none").c_str()));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, opened->OpenExisting(std::string(100, 'k').c_str()));
    // The full key may take 100 bytes with its terminating zero. 93 characters and the prefix make
    // 100 without the zero and are refused; 92 make 99 and just fit.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, opened->CreateNew(std::string(93, 'n').c_str()));
    EXPECT_EQ(NURVO_OK, opened->CreateOrOpen(std::string(92, 'n').c_str()));
}

TEST(XpSharedObjectsWindowsTest, NamedMutexExcludesOtherThreadsWithTimeOut)
{
    const std::string name = WinUniqueName("excl");
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, mutex->CreateNew(name.c_str()));
    ASSERT_EQ(NURVO_OK, mutex->Lock(0));
    // The result starts at -1, which no check accepts, so a thread that fails to open the mutex
    // cannot pass for one that timed out.
    struct Probe { std::string m_Key; std::atomic<int> m_Result{-1}; } probe{"Global\\" + name};
    std::unique_ptr<IXpThread> other(TheXpInstance.NewThread());
    // A Windows mutex can be taken again by the thread that owns it, so only a second thread can
    // show the exclusion. It opens its own object by the full key.
    ASSERT_EQ(NURVO_OK, other->Create([](void* p) {
        Probe* probe = static_cast<Probe*>(p);
        std::unique_ptr<IXpNamedMutex> mine(TheXpInstance.NewNamedMutex());
        if (mine->OpenExisting(probe->m_Key.c_str()) == NURVO_OK)
            probe->m_Result = mine->Lock(10);
    }, &probe));
    // The test relies on Close waiting for the thread: the result is read next, and probe lives on
    // this stack.
    EXPECT_EQ(NURVO_OK, other->Close());
    EXPECT_EQ(NURVO_E_TIMEOUT, probe.m_Result.load());
    EXPECT_EQ(NURVO_OK, mutex->Unlock());
    EXPECT_EQ(NURVO_E_NOT_LOCKED, mutex->Unlock());
}

TEST(XpSharedObjectsWindowsTest, NamedMutexOfAnEndedOwnerIsTakenByTheNextLock)
{
    const std::string name = WinUniqueName("abandon");
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, mutex->CreateNew(name.c_str()));
    // The object held here keeps the system mutex alive after the child ends. Without it the mutex
    // would vanish with the child's last handle, and there would be no abandoned state to test.
    ASSERT_EQ(0, RunWinChild("XpSharedObjectsWindowsChild.DISABLED_TakeAndEnd",
                             "Global\\" + name));
    // Windows reports an abandoned mutex with a wait result of its own, though the waiter does
    // become the owner. Lock is expected to return plain success for it.
    EXPECT_EQ(NURVO_OK, mutex->Lock(5000));
    EXPECT_EQ(NURVO_OK, mutex->Unlock());

    // The same within one process: an owner thread that ends.
    std::unique_ptr<IXpThread> owner(TheXpInstance.NewThread());
    ASSERT_EQ(NURVO_OK, owner->Create([](void* m) {
        static_cast<IXpNamedMutex*>(m)->Lock(0);
    }, mutex.get()));
    // The owner thread must have ended before the next Lock, as the mutex only becomes abandoned
    // then.
    ASSERT_EQ(NURVO_OK, owner->Close());
    EXPECT_EQ(NURVO_OK, mutex->Lock(5000));
    EXPECT_EQ(NURVO_OK, mutex->Unlock());
}

TEST(XpSharedObjectsWindowsTest, SharedMemorySeenReadOnlyByASecondProcess)
{
    const std::string name = WinUniqueName("shm");
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    char key[MAX_PATH];
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, shm->GetKey(key, sizeof(key)));
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK, shm->CreateNew(name.c_str(), kDeviceListSize, memory));
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(memory, shm->GetMemPtr());
    unsigned char* bytes = static_cast<unsigned char*>(memory);
    for (unsigned i = 0; i < kDeviceListSize; ++i)
        bytes[i] = PatternAt(i);

    std::unique_ptr<IXpSharedMem> again(TheXpInstance.NewShMem());
    void* other = nullptr;
    EXPECT_EQ(NURVO_E_IN_USE, again->CreateNew(name.c_str(), kDeviceListSize, other));
    EXPECT_EQ(nullptr, again->GetMemPtr());

    ASSERT_EQ(NURVO_OK, shm->GetKey(key, sizeof(key)));
    // Unlike the mutex key, this one comes back without the "Global\" prefix, and it is passed on
    // in that form to the child and to OpenExisting.
    EXPECT_EQ(name, key);
    // The child has to run while shm is alive, and before the write further down changes byte 0
    // and breaks the pattern it checks.
    EXPECT_EQ(0, RunWinChild("XpSharedObjectsWindowsChild.DISABLED_ReadOnlyView", key));

    // Read-write in this process: the same bytes at another address.
    ASSERT_EQ(NURVO_OK, again->OpenExisting(key, kDeviceListSize, other, false));
    EXPECT_EQ(0, std::memcmp(memory, other, kDeviceListSize));
    // The pattern holds 3 at index 0, so reading 0xA5 through the first view proves that both
    // views share the same memory.
    static_cast<unsigned char*>(other)[0] = 0xA5;
    EXPECT_EQ(0xA5, bytes[0]);
}

TEST(XpSharedObjectsWindowsTest, SharedMemoryNamesAndMissingObjects)
{
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    void* memory = nullptr;
    EXPECT_EQ(NURVO_E_NOT_FOUND,
              shm->OpenExisting(WinUniqueName("none").c_str(), 4096, memory, true));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              shm->CreateNew(std::string(MAX_PATH, 'n').c_str(), 4096, memory));
    // "Global\" takes 7 of the 260 characters.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              shm->CreateNew(std::string(MAX_PATH - 7, 'n').c_str(), 4096, memory));
    // None of the refused calls may leave a view behind.
    EXPECT_EQ(nullptr, shm->GetMemPtr());
}

// The child's parts.

// Opens the memory read-only and checks every byte and the view's protection.
TEST(XpSharedObjectsWindowsChild, DISABLED_ReadOnlyView)
{
    // The DISABLED_ prefix keeps googletest from running this in a normal run. If disabled tests
    // are requested without a key, the test ends here without checking anything.
    const char* key = WinChildArg();
    if (key == nullptr)
        return;
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK, shm->OpenExisting(key, kDeviceListSize, memory, true));
    const unsigned char* bytes = static_cast<const unsigned char*>(memory);
    for (unsigned i = 0; i < kDeviceListSize; ++i)
        ASSERT_EQ(PatternAt(i), bytes[i]) << i;
    // Writing through the view is refused by the system.
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery returns the number of bytes it filled in, so 0 means failure and info would
    // hold nothing usable. Asking for the protection avoids a trial write, which would raise an
    // access violation.
    ASSERT_NE(0u, VirtualQuery(memory, &info, sizeof(info)));
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), info.Protect);
}

// Takes the named mutex and ends without Unlock.
TEST(XpSharedObjectsWindowsChild, DISABLED_TakeAndEnd)
{
    const char* key = WinChildArg();
    if (key == nullptr)
        return;
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, mutex->OpenExisting(key));
    // Leaving out Unlock is the point: the parent then has to take over a mutex whose owner has
    // ended.
    ASSERT_EQ(NURVO_OK, mutex->Lock(5000));
}

} // namespace
