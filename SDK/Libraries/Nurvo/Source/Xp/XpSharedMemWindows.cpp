/*
 * Creates or opens a named memory mapping, maps one view of it and hands the caller the view's
 * address. CreateNew and OpenExisting both drop what the object held, let FullName build the
 * system name and remember the caller's key, then obtain the mapping handle and the view in that
 * order. GetKey returns the remembered key only while a view is mapped, so that another process
 * can pass it to OpenExisting. The object owns handle and view until Close or its destructor.
 */
#include "Xp/XpSharedMemWindows.h"

#include "Xp/XpSecurityWindows.h"
#include "Xp/XpUtil.h"

#include <cstring>
#include <new>

IXpSharedMem* Xp::NewShMem()
{
    return new (std::nothrow) XpSharedMemWindows();
}

XpSharedMemWindows::XpSharedMemWindows()
    : m_Mapping(nullptr)
    , m_Key()
    , m_pView(nullptr)
{
}

XpSharedMemWindows::~XpSharedMemWindows()
{
    Close();
}

// The key is copied to m_Key only after every check has passed, so a refused name leaves the
// earlier key in place.
NURVO_RESULT XpSharedMemWindows::FullName(const char* key, wchar_t* wide, int size)
{
    if (key == nullptr)
        return NURVO_E_INVALID_ARG;
    if (std::strlen(key) >= sizeof(m_Key))
        return NURVO_E_BUF_TOO_SMALL;
    char name[MAX_PATH];
    const NURVO_RESULT result = XpUtil::Sprintf(name, sizeof(name), "Global\\%s", key);
    if (result != NURVO_OK)
        return result;
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, size) <= 0)
        return NURVO_E_INVALID_ARG;
    std::strcpy(m_Key, key);
    return NURVO_OK;
}

NURVO_RESULT XpSharedMemWindows::CreateNew(const char* name, unsigned size, void*& memory)
{
    Close();
    wchar_t wide[MAX_PATH];
    const NURVO_RESULT result = FullName(name, wide, MAX_PATH);
    if (result != NURVO_OK)
        return result;
    XpObjectSecurity security(FILE_MAP_READ | FILE_MAP_WRITE, true);
    if (security.Get() == nullptr)
        return NURVO_E_INTERNAL;
    m_Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0,
                                   size, wide);
    if (m_Mapping == nullptr)
    {
        // Saved at once, because the OpenFileMappingW probe below overwrites the thread's last
        // error.
        const DWORD error = GetLastError();
        // An existing mapping refuses the full access that creating asks of
        // it (its descriptor grants reading and writing only).
        HANDLE existing = OpenFileMappingW(FILE_MAP_READ, FALSE, wide);
        if (existing != nullptr)
        {
            // The probe handle only proves that the name is taken; left open, it would keep the
            // other owner's mapping alive.
            CloseHandle(existing);
            return NURVO_E_IN_USE;
        }
        return error == ERROR_DISK_FULL ? NURVO_E_OUT_OF_MEM : NURVO_E_INTERNAL;
    }
    // CreateFileMappingW also succeeds on a name that exists and returns a handle to the old
    // mapping, whose size need not match, so this case is given up as in use.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        Close();
        return NURVO_E_IN_USE;
    }
    m_pView = MapViewOfFile(m_Mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (m_pView == nullptr)
    {
        Close();
        return NURVO_E_INTERNAL;
    }
    memory = m_pView;
    return NURVO_OK;
}

NURVO_RESULT XpSharedMemWindows::OpenExisting(const char* key, unsigned size, void*& memory,
                                              bool readOnly)
{
    Close();
    wchar_t wide[MAX_PATH];
    const NURVO_RESULT result = FullName(key, wide, MAX_PATH);
    if (result != NURVO_OK)
        return result;
    const DWORD access = readOnly ? FILE_MAP_READ : FILE_MAP_READ | FILE_MAP_WRITE;
    m_Mapping = OpenFileMappingW(access, FALSE, wide);
    if (m_Mapping == nullptr)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? NURVO_E_NOT_FOUND : NURVO_E_INTERNAL;
    // A size of 0 maps the whole mapping, and a size beyond its end makes the call fail.
    m_pView = MapViewOfFile(m_Mapping, access, 0, 0, size);
    if (m_pView == nullptr)
    {
        Close();
        return NURVO_E_INTERNAL;
    }
    memory = m_pView;
    return NURVO_OK;
}

NURVO_RESULT XpSharedMemWindows::GetKey(char* buffer, unsigned size)
{
    if (m_pView == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The size is capped at 260 before the cast, since an unsigned value above INT_MAX, such as
    // 3000000000, would turn negative as an int.
    return XpUtil::Strcpy(buffer, size > sizeof(m_Key) ? sizeof(m_Key) : static_cast<int>(size),
                          m_Key);
}

// Both members go back to null, so a second call does nothing; the destructor and the failure
// paths rely on that.
NURVO_RESULT XpSharedMemWindows::Close()
{
    if (m_pView != nullptr)
        UnmapViewOfFile(m_pView);
    m_pView = nullptr;
    if (m_Mapping != nullptr)
        CloseHandle(m_Mapping);
    m_Mapping = nullptr;
    return NURVO_OK;
}

void* XpSharedMemWindows::GetMemPtr()
{
    return m_pView;
}
