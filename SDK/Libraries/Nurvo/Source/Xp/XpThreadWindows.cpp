/*
 * Runs an entry function on a Win32 thread and keeps its handle until Close. Create stores the
 * entry and argument, then starts ThreadMain, which reads them from the object. A non-null
 * m_Thread is what the other calls take as proof of a thread, and m_Running tells WaitFinished
 * whether a wait is still due. Close waits, releases the handle and so makes another Create
 * possible.
 */
#include "Xp/XpThreadWindows.h"

#include <new>

IXpThread* Xp::NewThread()
{
    return new (std::nothrow) XpThreadWindows();
}

XpThreadWindows::XpThreadWindows()
    : m_Running(false)
    , m_Thread(nullptr)
    , m_pEntry(nullptr)
    , m_pArg(nullptr)
{
}

XpThreadWindows::~XpThreadWindows()
{
    Close();
}

DWORD WINAPI XpThreadWindows::ThreadMain(LPVOID self)
{
    XpThreadWindows* thread = static_cast<XpThreadWindows*>(self);
    thread->m_pEntry(thread->m_pArg);
    return 0;
}

NURVO_RESULT XpThreadWindows::Create(void (*entry)(void*), void* arg)
{
    if (entry == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_Thread != nullptr)
        return NURVO_E_IN_USE;
    // Stored before the thread exists, because ThreadMain reads both without a lock.
    m_pEntry = entry;
    m_pArg = arg;
    // Suspended until the handle is kept, so the thread never runs unowned.
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, this, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr)
        return NURVO_E_INTERNAL;
    if (ResumeThread(thread) == static_cast<DWORD>(-1))
    {
        // Never ran: nothing to wait for.
        TerminateThread(thread, 0);
        CloseHandle(thread);
        return NURVO_E_INTERNAL;
    }
    // Set only after the resume succeeded, so a failed Create leaves the object ready for another
    // try.
    m_Thread = thread;
    m_Running = true;
    return NURVO_OK;
}

NURVO_RESULT XpThreadWindows::SetAffinity(const std::vector<int>& cpus)
{
    DWORD_PTR mask = 0;
    for (int cpu : cpus)
    {
        // One number outside 0 to 31 rejects the whole list before anything is applied. The limit
        // keeps the shift within a 32-bit DWORD_PTR; {0, 2} gives 1 | 4 = 5.
        if (cpu < 0 || cpu > 31)
            return NURVO_E_INVALID_ARG;
        mask |= static_cast<DWORD_PTR>(1) << cpu;
    }
    // The system may refuse processors it does not have; that is not an error.
    if (m_Thread != nullptr)
        SetThreadAffinityMask(m_Thread, mask);
    return NURVO_OK;
}

namespace {

// The record that announces a thread's name to a debugger.
struct ThreadNameInfo
{
    // The debugger reads these fields as raw exception arguments, so their order and types must
    // not change.
    DWORD m_Type;               // 0x1000
    LPCSTR m_pName;
    DWORD m_ThreadId;
    DWORD m_Flags;
};

const DWORD ThreadNameException = 0x406D1388;

// Without a debugger nobody handles the naming exception: continue after it.
LONG CALLBACK ContinueAfterThreadName(EXCEPTION_POINTERS* info)
{
    // A vectored handler sees the exceptions of the whole process; those with another code must be
    // passed on to their own handlers.
    if (info->ExceptionRecord->ExceptionCode == ThreadNameException)
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

NURVO_RESULT XpThreadWindows::SetName(const char* name)
{
    if (m_Thread == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    typedef DWORD(WINAPI * GetThreadIdFn)(HANDLE);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Looked up at run time, so a system without the function gets an error from this call and the
    // program still loads.
    GetThreadIdFn getThreadId = kernel != nullptr
        ? reinterpret_cast<GetThreadIdFn>(
              reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadId")))
        : nullptr;
    if (getThreadId == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    ThreadNameInfo info{0x1000, name != nullptr ? name : "", getThreadId(m_Thread), 0};
    // A debugger sees the exception first; the handler below only keeps the
    // process alive where none is attached.
    PVOID handler = AddVectoredExceptionHandler(1, ContinueAfterThreadName);
    if (handler == nullptr)
        return NURVO_OK;
    // The count is in pointer-sized units, not fields: 24 bytes / 8 = 3 in a 64-bit build, 16 / 4
    // = 4 in a 32-bit one.
    RaiseException(ThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
    RemoveVectoredExceptionHandler(handler);
    return NURVO_OK;
}

NURVO_RESULT XpThreadWindows::SetPriority(ThreadPrioLevel level)
{
    if (m_Thread == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Indexed by the level itself, so the order must follow ThreadPrioLevel.
    static const int kPriorities[] = {
        THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
        THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL,
    };
    if (level < THREAD_PRIO_LOWEST || level > THREAD_PRIO_TIME_CRITICAL)
        return NURVO_E_INVALID_ARG;
    SetThreadPriority(m_Thread, kPriorities[level]);
    return NURVO_OK;
}

// The policy is ignored and the priority is a Win32 value such as THREAD_PRIORITY_HIGHEST. A
// refusal by the system is reported here, unlike in the overload that takes a level.
NURVO_RESULT XpThreadWindows::SetPriority(int /*policy*/, int priority)
{
    if (m_Thread == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return SetThreadPriority(m_Thread, priority) ? NURVO_OK : NURVO_E_INTERNAL;
}

NURVO_RESULT XpThreadWindows::WaitFinished()
{
    if (m_Thread == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (m_Running)
    {
        WaitForSingleObject(m_Thread, INFINITE);
        m_Running = false;
    }
    return NURVO_OK;
}

NURVO_RESULT XpThreadWindows::Close()
{
    // Closing a handle does not stop its thread, so the wait comes first; the entry may still be
    // using the object's owner's data.
    const NURVO_RESULT result = WaitFinished();
    if (m_Thread != nullptr)
        CloseHandle(m_Thread);
    m_Thread = nullptr;
    return result;
}
