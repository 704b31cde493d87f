// Shared memory on Linux: a System V segment keyed by a file under /dev/shm.
#ifndef NURVO_XP_XPSHAREDMEMLINUX_H
#define NURVO_XP_XPSHAREDMEMLINUX_H

#include "Xp/Xp.h"

#include <sys/types.h>

class XpSharedMemLinux : public IXpSharedMem
{
public:
    static const char* const m_pPrefix;
    // Content of a key file (no terminator).
    static const char m_KeyFileNotice[];

    XpSharedMemLinux();
    ~XpSharedMemLinux() override;
    XpSharedMemLinux(const XpSharedMemLinux&) = delete;
    XpSharedMemLinux& operator=(const XpSharedMemLinux&) = delete;

    NURVO_RESULT CreateNew(const char* name, unsigned size, void*& memory) override;
    NURVO_RESULT OpenExisting(const char* key, unsigned size, void*& memory,
                              bool readOnly) override;
    NURVO_RESULT GetKey(char* buffer, unsigned size) override;
    NURVO_RESULT Close() override;
    void* GetMemPtr() override;

private:
    char m_KeyFile[260];    // empty unless this object made the segment
    key_t m_Key;            // -1 when made
    int m_ShmId;            // -1 unless this object made the segment
    void* m_pMemory;        // null while not attached
};

#endif // NURVO_XP_XPSHAREDMEMLINUX_H
