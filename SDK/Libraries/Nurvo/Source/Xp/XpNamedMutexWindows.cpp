/*
 * Gives the Windows build its named mutex: a kernel object reached by a machine-wide name and held
 * through one handle. CreateNew and CreateOrOpen share Create, which builds the full name, while
 * OpenExisting takes a full name such as GetKey hands out. Each of them closes the handle held
 * before, so an object stands for one mutex at a time. Lock, Unlock and GetKey answer
 * NURVO_E_NOT_INITIALIZED while there is no handle.
 */
#include "Xp/XpNamedMutexWindows.h"

#include "Xp/XpSecurityWindows.h"
#include "Xp/XpUtil.h"

#include <cstring>
#include <new>

IXpNamedMutex* Xp::NewNamedMutex()
{
    return new (std::nothrow) XpNamedMutexWindows();
}

namespace {

const DWORD MutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// A narrow object name as the wide name of the system calls.
bool ToWide(const char* name, wchar_t* wide, int size)
{
    return MultiByteToWideChar(CP_ACP, 0, name, -1, wide, size) > 0;
}

} // namespace

XpNamedMutexWindows::XpNamedMutexWindows()
    : m_Mutex(nullptr)
    , m_Name()
{
}

XpNamedMutexWindows::~XpNamedMutexWindows()
{
    Close();
}

NURVO_RESULT XpNamedMutexWindows::Create(const char* name, bool exclusive)
{
    Close();
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = XpUtil::Sprintf(m_Name, sizeof(m_Name), "Global\\%s", name);
    wchar_t wide[sizeof(m_Name)];
    if (result == NURVO_OK && !ToWide(m_Name, wide, sizeof(m_Name)))
        result = NURVO_E_INVALID_ARG;
    if (result != NURVO_OK)
    {
        m_Name[0] = '\0';
        return result;
    }
    XpObjectSecurity security(MutexAccess, false);
    if (security.Get() == nullptr)
        return NURVO_E_INTERNAL;
    // Only the access the descriptor grants: an existing mutex of another
    // user opens with it too.
    m_Mutex = CreateMutexExW(security.Get(), wide, 0, MutexAccess);
    if (m_Mutex == nullptr)
        return NURVO_E_NO_PERMISSION;
    // The call succeeds for an existing mutex too and tells so only through the last error, which
    // has to be read before another system call changes it.
    if (exclusive && GetLastError() == ERROR_ALREADY_EXISTS)
    {
        Close();
        return NURVO_E_IN_USE;
    }
    return NURVO_OK;
}

NURVO_RESULT XpNamedMutexWindows::CreateNew(const char* name)
{
    return Create(name, true);
}

NURVO_RESULT XpNamedMutexWindows::CreateOrOpen(const char* name)
{
    return Create(name, false);
}

NURVO_RESULT XpNamedMutexWindows::OpenExisting(const char* key)
{
    Close();
    if (key == nullptr)
        return NURVO_E_INVALID_ARG;
    // Checked before the handle is opened, so that the strcpy below has room for the terminator:
    // at most 99 characters.
    if (std::strlen(key) >= sizeof(m_Name))
        return NURVO_E_BUF_TOO_SMALL;
    wchar_t wide[sizeof(m_Name)];
    if (!ToWide(key, wide, sizeof(m_Name)))
        return NURVO_E_INVALID_ARG;
    m_Mutex = OpenMutexW(MutexAccess, FALSE, wide);
    if (m_Mutex == nullptr)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? NURVO_E_NOT_FOUND : NURVO_E_NO_PERMISSION;
    std::strcpy(m_Name, key);
    return NURVO_OK;
}

NURVO_RESULT XpNamedMutexWindows::GetKey(char* buffer, unsigned size)
{
    if (m_Mutex == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return XpUtil::Strcpy(buffer, size > sizeof(m_Name) ? sizeof(m_Name) : static_cast<int>(size),
                          m_Name);
}

NURVO_RESULT XpNamedMutexWindows::Lock(int timeoutMs)
{
    if (m_Mutex == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // -1 is INFINITE.
    switch (WaitForSingleObject(m_Mutex, static_cast<DWORD>(timeoutMs)))
    {
    case WAIT_OBJECT_0:
    // Ownership has passed to the caller here as well, so it must be released like a normal lock.
    case WAIT_ABANDONED:        // the previous owner ended without releasing
        return NURVO_OK;
    case WAIT_TIMEOUT:
        return NURVO_E_TIMEOUT;
    default:
        return NURVO_E_NO_PERMISSION;
    }
}

NURVO_RESULT XpNamedMutexWindows::Unlock()
{
    if (m_Mutex == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Windows ties ownership to the thread: a release from another thread than the one that locked
    // fails.
    return ReleaseMutex(m_Mutex) ? NURVO_OK : NURVO_E_NOT_LOCKED;
}

NURVO_RESULT XpNamedMutexWindows::Close()
{
    if (m_Mutex != nullptr)
        CloseHandle(m_Mutex);
    // Cleared so that a second Close, such as the destructor's, does not close the handle twice.
    m_Mutex = nullptr;
    return NURVO_OK;
}
