#include "Xp/XpNamedMutexLinux.h"

#include "Xp/XpClockLinux.h"
#include "Xp/XpKeyFileLinux.h"
#include "Xp/XpUtil.h"

#include <cerrno>
#include <climits>
#include <new>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

IXpNamedMutex* Xp::NewNamedMutex()
{
    return new (std::nothrow) XpNamedMutexLinux();
}

const char* const XpNamedMutexLinux::m_pPrefix = "/dev/shm/sem.";

namespace {

// Project ids tried in turn for the key of a named mutex.
const int kFirstProjectId = 32;
const int kLastProjectId = 255;
// Owner-only: the lock is shared between processes of one user.
const int kSemPermissions = 0600;

// The caller defines the argument union of semctl.
union SemArg
{
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int SetFree(int semId)
{
    SemArg arg;
    arg.val = 1;
    return semctl(semId, 0, SETVAL, arg);
}

// True when this process's user made the set and owns it: a set of another
// user, even one open to all, could be held or freed by that user at will.
bool IsOwnSet(int semId)
{
    struct semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    return semctl(semId, 0, IPC_STAT, arg) == 0 && ds.sem_perm.uid == geteuid()
        && ds.sem_perm.cuid == geteuid();
}

} // namespace

XpNamedMutexLinux::XpNamedMutexLinux()
    : m_KeyFile()
    , m_Key(0)
    , m_SemId(-1)
    , m_Creator(false)
{
}

XpNamedMutexLinux::~XpNamedMutexLinux()
{
    Close();
}

NURVO_RESULT XpNamedMutexLinux::CreateNew(const char* name)
{
    return Create(name, true);
}

NURVO_RESULT XpNamedMutexLinux::CreateOrOpen(const char* name)
{
    return Create(name, false);
}

NURVO_RESULT XpNamedMutexLinux::Create(const char* name, bool exclusive)
{
    if (m_SemId >= 0)
        return NURVO_E_IN_USE;
    char path[sizeof(m_KeyFile)];
    const NURVO_RESULT pathResult = XpKeyFilePath(m_pPrefix, name, path, sizeof(path));
    if (pathResult != NURVO_OK)
        return pathResult;

    bool fileCreated = false;
    const int fd = XpOpenKeyFile(path, fileCreated);
    if (fd < 0)
        return NURVO_E_NO_PERMISSION;
    struct stat st;
    const bool statOk = fstat(fd, &st) == 0;
    close(fd);

    int semId = -1;
    bool setCreated = false;
    key_t key = 0;
    for (int id = kFirstProjectId; statOk && id <= kLastProjectId && semId < 0; ++id)
    {
        key = XpKeyOfFile(st, id);
        semId = semget(key, 1, IPC_CREAT | IPC_EXCL | kSemPermissions);
        if (semId >= 0)
            setCreated = true;
        else if (!exclusive && errno == EEXIST)
        {
            // Another user's set under this key is passed over, as every
            // process of this user passes it over, so they all meet on the
            // next id.
            semId = semget(key, 1, kSemPermissions);
            if (semId >= 0 && !IsOwnSet(semId))
                semId = -1;
        }
    }
    if (semId < 0)
    {
        if (exclusive && fileCreated)
            unlink(path);
        return NURVO_E_NO_PERMISSION;
    }
    // A set made here starts free. An existing one is left as it is: setting
    // it would free a lock that another process holds.
    if (setCreated && SetFree(semId) != 0)
    {
        semctl(semId, 0, IPC_RMID);
        if (exclusive && fileCreated)
            unlink(path);
        return NURVO_E_NO_PERMISSION;
    }
    XpUtil::Strcpy(m_KeyFile, sizeof(m_KeyFile), path);
    m_Key = key;
    m_SemId = semId;
    m_Creator = exclusive;
    return NURVO_OK;
}

NURVO_RESULT XpNamedMutexLinux::OpenExisting(const char* key)
{
    if (m_SemId >= 0)
        return NURVO_E_IN_USE;
    key_t parsed = 0;
    if (!XpParseKey(key, parsed))
        return NURVO_E_INVALID_ARG;
    const int semId = semget(parsed, 1, kSemPermissions);
    if (semId < 0)
        return errno == EACCES ? NURVO_E_NO_PERMISSION : NURVO_E_NOT_FOUND;
    if (!IsOwnSet(semId))
        return NURVO_E_NO_PERMISSION;
    m_KeyFile[0] = '\0';
    m_Key = parsed;
    m_SemId = semId;
    m_Creator = false;
    return NURVO_OK;
}

NURVO_RESULT XpNamedMutexLinux::GetKey(char* buffer, unsigned size)
{
    if (m_SemId < 0)
        return NURVO_E_NOT_INITIALIZED;
    return XpUtil::Sprintf(buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size), "%d",
                           static_cast<int>(m_Key));
}

NURVO_RESULT XpNamedMutexLinux::Lock(int timeoutMs)
{
    if (m_SemId < 0)
        return NURVO_E_NOT_INITIALIZED;
    // The time-out is unsigned: -1 waits about 49.7 days.
    const timespec deadline = XpDeadlineAfterMs(static_cast<unsigned>(timeoutMs));
    sembuf take{0, -1, SEM_UNDO};
    for (;;)
    {
        timespec left = XpTimeLeft(deadline);
        if (semtimedop(m_SemId, &take, 1, &left) == 0)
            return NURVO_OK;
        if (errno == EAGAIN)
            return NURVO_E_TIMEOUT;
        if (errno != EINTR)     // a signal handler ran: wait for the rest
            return NURVO_E_NO_PERMISSION;
    }
}

NURVO_RESULT XpNamedMutexLinux::Unlock()
{
    if (m_SemId < 0)
        return NURVO_E_NOT_INITIALIZED;
    sembuf give{0, 1, SEM_UNDO};
    return semop(m_SemId, &give, 1) == 0 ? NURVO_OK : NURVO_E_NO_PERMISSION;
}

NURVO_RESULT XpNamedMutexLinux::Close()
{
    // Only the creator removes the lock; the key file stays in every case.
    if (m_Creator && m_SemId >= 0)
    {
        semctl(m_SemId, 0, IPC_RMID);
        m_SemId = -1;
        m_Creator = false;
    }
    return NURVO_OK;
}
