// Romix: the file a read-back replaces (Linux).
#include "RomixOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// As many links as the kernel follows in one name.
constexpr int MaxLinks = 40;
constexpr int TemporaryAttempts = 100;

enum class Resolution
{
    Found,
    Refused,        // a link another user planted in a shared directory
    NotRegular,
    Failed,
};

// Pushes the components of the path onto the stack so that the first is
// on top; empty components and "." are left out.
void PushComponents(const std::string& path, std::vector<std::string>& stack)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();)
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

// Whether a link in the directory may be followed: in a world-writable
// sticky directory only the caller's links and those of the directory's
// owner.
bool MayFollow(const struct stat& directory, const struct stat& link)
{
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

bool ReadLink(int dir, const std::string& name, size_t sizeHint, std::string& target)
{
    std::vector<char> text(sizeHint + 2);
    for (;;)
    {
        const ssize_t n = readlinkat(dir, name.c_str(), text.data(), text.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < text.size())
        {
            target.assign(text.data(), static_cast<size_t>(n));
            return !target.empty();
        }
        text.resize(text.size() * 2);
    }
}

// Follows the name component by component, each directory held open while
// the next is looked up in it, so that no component can be swapped for a
// link once it was checked. On success dir is the directory that holds (or
// is to hold) the file and base its name there.
Resolution Resolve(const std::string& name, int& dir, std::string& base)
{
    // A name ending in a slash names a directory.
    if (name.empty() || name.back() == '/')
        return Resolution::Failed;
    int fd = open(name[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Resolution::Failed;
    std::vector<std::string> rest;
    PushComponents(name, rest);
    int links = 0;
    Resolution resolution = Resolution::Failed;
    while (!rest.empty())
    {
        const std::string part = rest.back();
        rest.pop_back();
        const bool last = rest.empty();
        struct stat info;
        if (fstatat(fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (last && errno == ENOENT)
            {
                dir = fd;
                base = part;
                return Resolution::Found;
            }
            break;
        }
        if (S_ISLNK(info.st_mode))
        {
            struct stat holder;
            if (++links > MaxLinks || fstat(fd, &holder) != 0)
                break;
            if (!MayFollow(holder, info))
            {
                resolution = Resolution::Refused;
                break;
            }
            std::string target;
            if (!ReadLink(fd, part, static_cast<size_t>(info.st_size), target))
                break;
            if (target[0] == '/')
            {
                close(fd);
                fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0)
                    return Resolution::Failed;
            }
            // A link to a directory ("/", "." or "dir/") names no file.
            if (last && target.back() == '/')
            {
                resolution = Resolution::NotRegular;
                break;
            }
            PushComponents(target, rest);
            if (rest.empty())
            {
                resolution = Resolution::NotRegular;
                break;
            }
            continue;
        }
        if (last)
        {
            if (!S_ISREG(info.st_mode))
            {
                resolution = Resolution::NotRegular;
                break;
            }
            dir = fd;
            base = part;
            return Resolution::Found;
        }
        const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        if (fd < 0)
            return Resolution::Failed;
    }
    close(fd);
    return resolution;
}

} // namespace

RomixOutputFile::~RomixOutputFile()
{
    Discard();
    if (m_Dir >= 0)
        close(m_Dir);
}

bool RomixOutputFile::Open(const std::string& name)
{
    m_Name = name;
    switch (Resolve(name, m_Dir, m_Base))
    {
    case Resolution::Found:
        break;
    case Resolution::Refused:
        std::printf("'%s' leads through a link of another user in a shared directory, which is "
                    "not followed\n",
                    name.c_str());
        std::printf("Can't open '%s' for write\n", name.c_str());
        return false;
    case Resolution::NotRegular:
        std::printf("'%s' is not a regular file\n", name.c_str());
        return false;
    case Resolution::Failed:
        std::printf("Can't open '%s' for write\n", name.c_str());
        return false;
    }
    // The mode the file has, or the one a new file gets.
    mode_t mode = 0;
    struct stat info;
    if (fstatat(m_Dir, m_Base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        mode = info.st_mode & 07777;
    else
    {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A new name that nothing holds yet: an entry planted under it, a link
    // included, is never opened.
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < TemporaryAttempts && m_Fd < 0; attempt++)
    {
        m_Temporary = "." + m_Base + ".";
        for (int i = 0; i < 6; i++)
            m_Temporary += Letters[pick(random)];
        m_Fd = openat(m_Dir, m_Temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_Fd < 0 && errno != EEXIST)
            break;
    }
    if (m_Fd < 0)
        m_Temporary.clear();
    if (m_Fd < 0 || fchmod(m_Fd, mode) != 0)
    {
        Discard();
        std::printf("Can't open '%s' for write\n", name.c_str());
        return false;
    }
    return true;
}

bool RomixOutputFile::Write(const unsigned char* data, size_t size)
{
    for (size_t done = 0; !m_Failed && done < size;)
    {
        const ssize_t n = write(m_Fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        m_Failed = m_Fd < 0 || n <= 0;
        done += m_Failed ? 0 : static_cast<size_t>(n);
    }
    return !m_Failed;
}

bool RomixOutputFile::Commit()
{
    bool written = m_Fd >= 0 && !m_Failed && fsync(m_Fd) == 0;
    if (m_Fd >= 0)
    {
        written = close(m_Fd) == 0 && written;
        m_Fd = -1;
    }
    if (!written || renameat(m_Dir, m_Temporary.c_str(), m_Dir, m_Base.c_str()) != 0)
    {
        Discard();
        std::printf("Error while writing to '%s'\n", m_Name.c_str());
        return false;
    }
    m_Temporary.clear();
    return true;
}

void RomixOutputFile::Discard()
{
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    if (!m_Temporary.empty())
        unlinkat(m_Dir, m_Temporary.c_str(), 0);
    m_Temporary.clear();
}
