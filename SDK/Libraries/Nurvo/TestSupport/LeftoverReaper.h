// Removes the System V objects and files that a stand-in or a fuzzer's fake
// service made, once its process has ended, however it ended: a normal exit,
// _exit, a crash, a sanitizer's report or SIGKILL. The first registration
// starts a child process that waits for the end of a pipe only this process
// holds open, then removes what it was told: semaphore sets and segments by
// their key (a segment only when this process made it), files, and
// directories with the files directly in them. The child does nothing a
// forked copy of a threaded process may not do (no allocation, no locks).
#ifndef NURVO_TESTSUPPORT_LEFTOVERREAPER_H
#define NURVO_TESTSUPPORT_LEFTOVERREAPER_H

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace LeftoverReaper {

namespace Detail {

constexpr size_t RecordSize = 256;
constexpr size_t MaxRecords = 32;
enum Kind : char
{
    SemaphoreKind = 's',
    SegmentKind = 'm',
    FileKind = 'f',
    DirectoryKind = 'd',
};

inline int& WriteFd()
{
    static int fd = -1;
    return fd;
}

// The decimal key of a record; false when it is none.
inline bool ParseKey(const char* text, key_t& key)
{
    long long value = 0;
    bool negative = *text == '-';
    if (negative)
        ++text;
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
    {
        if (*text < '0' || *text > '9' || value > INT_MAX)
            return false;
        value = value * 10 + (*text - '0');
    }
    key = static_cast<key_t>(negative ? -value : value);
    return key != IPC_PRIVATE;
}

inline void RemoveDirectory(const char* path)
{
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0)
    {
        alignas(8) char entries[4096];
        for (;;)
        {
            const long n = syscall(SYS_getdents64, dir, entries, sizeof(entries));
            if (n <= 0)
                break;
            for (long at = 0; at < n;)
            {
                // struct linux_dirent64: inode, offset, record length, type, name.
                unsigned short length = 0;
                std::memcpy(&length, entries + at + 16, sizeof(length));
                const char* name = entries + at + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    unlinkat(dir, name, 0);
                at += length;
            }
        }
        close(dir);
    }
    rmdir(path);
}

inline void Remove(char kind, const char* text, pid_t owner)
{
    key_t key = 0;
    switch (kind)
    {
    case SemaphoreKind:
        if (ParseKey(text, key))
        {
            const int id = semget(key, 0, 0);
            if (id >= 0)
                semctl(id, 0, IPC_RMID);
        }
        break;
    case SegmentKind:
        if (ParseKey(text, key))
        {
            const int id = shmget(key, 0, 0);
            struct shmid_ds ds;
            if (id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_cpid == owner)
                shmctl(id, IPC_RMID, nullptr);
        }
        break;
    case FileKind:
        unlink(text);
        break;
    case DirectoryKind:
        RemoveDirectory(text);
        break;
    default:
        break;
    }
}

// The child: collects records until the pipe ends, then removes files and
// objects first and directories last.
[[noreturn]] inline void Reap(int readFd, pid_t owner)
{
    for (int fd = 0; fd < 1024; ++fd)
        if (fd != readFd)
            close(fd);
    // Outside the owner's process group, so that what ends the group does not
    // end the reaper before its work.
    setsid();
    static char records[MaxRecords][RecordSize];
    size_t count = 0;
    size_t filled = 0;
    char record[RecordSize];
    for (;;)
    {
        const ssize_t n = read(readFd, record + filled, RecordSize - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
        if (filled < RecordSize)
            continue;
        filled = 0;
        if (count < MaxRecords)
            std::memcpy(records[count++], record, RecordSize);
    }
    for (size_t i = 0; i < count; ++i)
        if (records[i][0] != DirectoryKind)
            Remove(records[i][0], records[i] + 1, owner);
    for (size_t i = 0; i < count; ++i)
        if (records[i][0] == DirectoryKind)
            Remove(records[i][0], records[i] + 1, owner);
    _exit(0);
}

inline void Add(Kind kind, const std::string& text)
{
    int& writeFd = WriteFd();
    if (writeFd < 0)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        const pid_t owner = getpid();
        const pid_t pid = fork();
        if (pid == 0)
            Reap(ends[0], owner);
        close(ends[0]);
        if (pid < 0)
        {
            close(ends[1]);
            return;
        }
        writeFd = ends[1];
    }
    char record[RecordSize] = {};
    record[0] = kind;
    if (text.size() + 2 > RecordSize)
        return;
    std::memcpy(record + 1, text.c_str(), text.size());
    while (write(writeFd, record, RecordSize) < 0 && errno == EINTR)
    {
    }
}

} // namespace Detail

// A semaphore set and a segment by the decimal key that GetKey gave.
inline void Semaphore(const std::string& key)
{
    Detail::Add(Detail::SemaphoreKind, key);
}
inline void Segment(const std::string& key)
{
    Detail::Add(Detail::SegmentKind, key);
}
inline void File(const std::string& path)
{
    Detail::Add(Detail::FileKind, path);
}
// Removed after everything else, with the files directly in it.
inline void Directory(const std::string& path)
{
    Detail::Add(Detail::DirectoryKind, path);
}

} // namespace LeftoverReaper

#endif // NURVO_TESTSUPPORT_LEFTOVERREAPER_H
