/*
 * Shares memory between processes through System V segments whose keys come from a key file in
 * /dev/shm. CreateNew makes the file, derives a free key from its file status and attaches a new
 * segment. GetKey turns that key into text, and OpenExisting takes a key as text to attach the
 * same segment elsewhere. An object holds one attachment at a time, and Close removes the segment
 * and file if this object created them.
 */
#include "Xp/XpSharedMemLinux.h"

#include "Xp/XpKeyFileLinux.h"
#include "Xp/XpUtil.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

IXpSharedMem* Xp::NewShMem()
{
    return new (std::nothrow) XpSharedMemLinux();
}

const char* const XpSharedMemLinux::m_pPrefix = "/dev/shm/";
const char XpSharedMemLinux::m_KeyFileNotice[] =
    "This file is created by the Valmor NURVO for its unique inode number and should not be "
    "deleted!!!";

namespace {

// Ids run from 0 to 255, which gives CreateNew up to 256 keys to try for one file.
const int kLastProjectId = 255;
// Owner-only: the memory is shared between processes of one user.
const int kShmPermissions = 0600;

} // namespace

XpSharedMemLinux::XpSharedMemLinux()
    : m_KeyFile()
    , m_Key(-1)
    , m_ShmId(-1)
    , m_pMemory(nullptr)
{
}

XpSharedMemLinux::~XpSharedMemLinux()
{
    Close();
}

// The members are set after the last step that can fail, so a failed call leaves the object
// unattached and removes the file and segment it made.
NURVO_RESULT XpSharedMemLinux::CreateNew(const char* name, unsigned size, void*& memory)
{
    if (m_pMemory != nullptr)
        return NURVO_E_IN_USE;
    if (size == 0)
        return NURVO_E_INVALID_ARG;
    char path[sizeof(m_KeyFile)];
    const NURVO_RESULT pathResult = XpKeyFilePath(m_pPrefix, name, path, sizeof(path));
    if (pathResult != NURVO_OK)
        return pathResult;

    // A key file left behind is replaced. The directory is sticky, so files of
    // other users cannot be removed, and a symbolic link is removed, not
    // followed.
    if (unlink(path) != 0 && errno != ENOENT)
        return NURVO_E_INTERNAL;
    // O_EXCL makes the call fail if something has appeared at the path since the unlink, instead
    // of using it.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return NURVO_E_NO_PERMISSION;
    const size_t noticeLength = sizeof(m_KeyFileNotice) - 1;
    struct stat st;
    // The status is taken from the open descriptor, so the key belongs to the file just made,
    // whatever happens to the path.
    const bool fileOk = write(fd, m_KeyFileNotice, noticeLength)
                            == static_cast<ssize_t>(noticeLength)
                        && fstat(fd, &st) == 0;
    close(fd);
    if (!fileOk)
    {
        unlink(path);
        return NURVO_E_NO_PERMISSION;
    }

    int shmId = -1;
    key_t key = -1;
    // IPC_EXCL refuses a key that already has a segment, so an existing one is never joined. If
    // ids 0 and 1 are taken, id 2 is used, and the loop ends with key still matching shmId.
    for (int id = 0; id <= kLastProjectId && shmId < 0; ++id)
    {
        key = XpKeyOfFile(st, id);
        shmId = shmget(key, size, IPC_CREAT | IPC_EXCL | kShmPermissions);
    }
    if (shmId < 0)
    {
        unlink(path);
        return NURVO_E_IN_USE;
    }
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1))
    {
        unlink(path);
        shmctl(shmId, IPC_RMID, nullptr);
        return NURVO_E_INTERNAL;
    }
    XpUtil::Strcpy(m_KeyFile, sizeof(m_KeyFile), path);
    m_Key = key;
    m_ShmId = shmId;
    m_pMemory = address;
    memory = address;
    return NURVO_OK;
}

NURVO_RESULT XpSharedMemLinux::OpenExisting(const char* key, unsigned size, void*& memory,
                                            bool readOnly)
{
    if (m_pMemory != nullptr)
        return NURVO_E_IN_USE;
    key_t parsed = 0;
    if (!XpParseKey(key, parsed))
        return NURVO_E_INVALID_ARG;
    // Without IPC_CREAT this finds a segment but makes none. One smaller than size is refused and
    // reported as NURVO_E_NOT_FOUND.
    const int shmId = shmget(parsed, size, readOnly ? 0400 : kShmPermissions);
    if (shmId < 0)
        return errno == EACCES ? NURVO_E_NO_PERMISSION : NURVO_E_NOT_FOUND;
    // Only a segment this process's user made and owns: another user's,
    // even one open to all, holds what that user wants it to.
    struct shmid_ds ds;
    if (shmctl(shmId, IPC_STAT, &ds) != 0 || ds.shm_perm.uid != geteuid() || ds.shm_perm.cuid != geteuid())
        return NURVO_E_NO_PERMISSION;
    void* address = shmat(shmId, nullptr, readOnly ? SHM_RDONLY : 0);
    if (address == reinterpret_cast<void*>(-1))
        return NURVO_E_INTERNAL;
    // m_ShmId stays -1, which marks this object as a user of the segment, so Close detaches
    // without removing it.
    m_Key = parsed;
    m_pMemory = address;
    memory = address;
    return NURVO_OK;
}

NURVO_RESULT XpSharedMemLinux::GetKey(char* buffer, unsigned size)
{
    if (m_pMemory == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The size is capped because Sprintf takes an int. A key with its top bit set is printed as a
    // negative number.
    return XpUtil::Sprintf(buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size), "%d",
                           static_cast<int>(m_Key));
}

NURVO_RESULT XpSharedMemLinux::Close()
{
    if (m_pMemory != nullptr)
        shmdt(m_pMemory);
    m_pMemory = nullptr;
    if (m_ShmId >= 0)
    {
        // The segment is marked for removal; the system frees it once the last process has
        // detached, so others attached can go on using it.
        shmctl(m_ShmId, IPC_RMID, nullptr);
        unlink(m_KeyFile);
    }
    // Back to the initial state, so a second Close does nothing and the object can be used again.
    m_ShmId = -1;
    m_KeyFile[0] = '\0';
    m_Key = -1;
    return NURVO_OK;
}

// Null while nothing is attached; the pointer is valid until Close.
void* XpSharedMemLinux::GetMemPtr()
{
    return m_pMemory;
}
