/*
 * Builds the path of a key file, opens or creates that file, and packs its inode, device and a
 * project id into a System V key. The functions share no state: the caller takes the descriptor
 * from the open, runs fstat on it and hands the result to the key derivation. A separate parser
 * accepts a finished key as decimal text.
 */
#include "Xp/XpKeyFileLinux.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

NURVO_RESULT XpKeyFilePath(const char* prefix, const char* name, char* path, size_t size)
{
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr)
        return NURVO_E_INVALID_ARG;
    const size_t prefixLength = std::strlen(prefix);
    const size_t nameLength = std::strlen(name);
    // The 1 is for the terminator: a 13-character prefix and a 5-character name need a size of at
    // least 19.
    if (prefixLength + nameLength + 1 > size)
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(path, prefix, prefixLength);
    std::memcpy(path + prefixLength, name, nameLength + 1);
    return NURVO_OK;
}

key_t XpKeyOfFile(const struct stat& file, int projectId)
{
    // Only the low 16 bits of the inode and 8 bits each of device and project id fit. Inode
    // 0x12345, device 0x803 and project 32 give 0x20032345. Inodes that differ only above bit 15
    // share a key, so a key does not prove which file it came from.
    return static_cast<key_t>((static_cast<unsigned>(file.st_ino) & 0xFFFFu)
                              | ((static_cast<unsigned>(file.st_dev) & 0xFFu) << 16)
                              | ((static_cast<unsigned>(projectId) & 0xFFu) << 24));
}

int XpOpenKeyFile(const char* path, bool& created)
{
    // Non-blocking, so that a FIFO put in the file's place cannot stall us.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    created = false;
    // O_EXCL makes the creation succeed for one process only, which is what lets created be
    // trusted. The second open leaves O_CREAT out, so it fails if the file has vanished in
    // between.
    int fd = open(path, flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
        created = true;
    else if (errno == EEXIST)
        fd = open(path, flags);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checked on the descriptor, so a change of what path names cannot affect the answer. A
    // directory or FIFO can get through the open and is turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool XpParseKey(const char* text, key_t& key)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // A long may be wider than a key: 4294967296 can pass strtol and is stopped by the INT_MAX
    // test. Text such as "12x" leaves end on the x.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX || value == 0)
        return false;
    key = static_cast<key_t>(value);
    return true;
}
