// Memory shared by all processes of the machine, on Windows: page-file-backed
// mappings in the "Global\" namespace.
#ifndef NURVO_XP_XPSHAREDMEMWINDOWS_H
#define NURVO_XP_XPSHAREDMEMWINDOWS_H

#include "Xp/Xp.h"

#include <windows.h>

class XpSharedMemWindows : public IXpSharedMem
{
public:
    XpSharedMemWindows();
    ~XpSharedMemWindows() override;
    XpSharedMemWindows(const XpSharedMemWindows&) = delete;
    XpSharedMemWindows& operator=(const XpSharedMemWindows&) = delete;

    NURVO_RESULT CreateNew(const char* name, unsigned size, void*& memory) override;
    // key: the name without the namespace, as GetKey hands it out.
    NURVO_RESULT OpenExisting(const char* key, unsigned size, void*& memory,
                              bool readOnly) override;
    NURVO_RESULT GetKey(char* buffer, unsigned size) override;
    NURVO_RESULT Close() override;
    void* GetMemPtr() override;

private:
    // The full object name of a key, wide; a result code.
    NURVO_RESULT FullName(const char* key, wchar_t* wide, int size);

    HANDLE m_Mapping;           // null when none
    char m_Key[MAX_PATH];       // the caller's name
    void* m_pView;              // null when not mapped
};

#endif // NURVO_XP_XPSHAREDMEMWINDOWS_H
