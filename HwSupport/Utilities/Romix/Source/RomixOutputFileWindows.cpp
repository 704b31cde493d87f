// Romix: the file a read-back replaces (Windows). A link in the name is
// followed to its file, which the new file replaces keeping its attributes
// and access rights (ReplaceFile); a file that did not exist is created.
#include "RomixOutputFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int TemporaryAttempts = 100;

enum class Resolution
{
    Found,
    NotRegular,
    Failed,
};

// The file the name leads to: an existing one as the system resolves its
// links, else the name itself (its directory must exist).
Resolution Resolve(const std::string& name, std::string& path)
{
    if (name.empty() || name.back() == '/' || name.back() == '\\')
        return Resolution::Failed;
    // Asks for no access rights, only enough to query the file. The backup flag lets a directory
    // open too, so that it is reported as not regular instead of failing here.
    const HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        // Only a missing last component counts as a file yet to be created; a missing directory
        // gives another error and fails.
        if (error != ERROR_FILE_NOT_FOUND)
            return Resolution::Failed;
        path = name;
        return Resolution::Found;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The disk test turns away devices such as NUL, which open like files.
    const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    std::vector<char> final(MAX_PATH);
    DWORD n = GetFinalPathNameByHandleA(file, final.data(), static_cast<DWORD>(final.size()), 0);
    // When the buffer is too small the call returns the size needed; on success it returns a
    // length below the buffer size.
    if (n >= final.size())
    {
        final.resize(n + 1);
        n = GetFinalPathNameByHandleA(file, final.data(), static_cast<DWORD>(final.size()), 0);
    }
    CloseHandle(file);
    if (!regular)
        return Resolution::NotRegular;
    path = n > 0 && n < final.size() ? std::string(final.data(), n) : name;
    return Resolution::Found;
}

// The directory part of a path, with its separator ("" for none).
std::string DirectoryOf(const std::string& path)
{
    // The colon counts as a separator, so "C:fw.rbf" gives "C:" and the new file goes to the same
    // current directory of that drive.
    const size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

RomixOutputFile::~RomixOutputFile()
{
    Discard();
}

bool RomixOutputFile::Open(const std::string& name)
{
    m_Name = name;
    switch (Resolve(name, m_Base))
    {
    case Resolution::Found:
        break;
    case Resolution::NotRegular:
        std::printf("'%s' is not a regular file\n", name.c_str());
        return false;
    case Resolution::Failed:
        std::printf("Can't open '%s' for write\n", name.c_str());
        return false;
    }
    // The new file must share the target's volume for ReplaceFile to work, hence the same
    // directory.
    const std::string directory = DirectoryOf(m_Base);
    const std::string base = m_Base.substr(directory.size());
    // A new name that nothing holds yet: an entry planted under it is never
    // opened.
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // Letters holds 62 characters and a terminating null, so sizeof is 63 and the last index
    // picked is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < TemporaryAttempts && m_Fd < 0; attempt++)
    {
        m_Temporary = directory + "." + base + ".";
        for (int i = 0; i < 6; i++)
            m_Temporary += Letters[pick(random)];
        const HANDLE file = CreateFileA(m_Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
        {
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
            continue;
        }
        // On success the descriptor owns the handle and _close releases both. Binary mode keeps
        // 0x0A bytes from being expanded to CR LF.
        m_Fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (m_Fd < 0)
        {
            CloseHandle(file);
            DeleteFileA(m_Temporary.c_str());
            break;
        }
    }
    if (m_Fd < 0)
    {
        // The last name tried may belong to an existing file; forgetting it keeps the destructor
        // from deleting that file.
        m_Temporary.clear();
        std::printf("Can't open '%s' for write\n", name.c_str());
        return false;
    }
    return true;
}

bool RomixOutputFile::Write(const unsigned char* data, size_t size)
{
    for (size_t done = 0; !m_Failed && done < size;)
    {
        // _write returns its count as an int, so a piece stays at 1 GiB or less; 3 GiB take at
        // least three calls.
        const size_t piece = std::min<size_t>(size - done, 1u << 30);
        const int n = m_Fd < 0 ? -1 : _write(m_Fd, data + done, static_cast<unsigned>(piece));
        // A failure sticks: later writes do nothing and Commit refuses the file.
        m_Failed = n <= 0;
        done += m_Failed ? 0 : static_cast<size_t>(n);
    }
    return !m_Failed;
}

bool RomixOutputFile::Commit()
{
    // The data are flushed before the swap, while the descriptor still gives access to the handle.
    bool written = m_Fd >= 0 && !m_Failed && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(m_Fd)));
    if (m_Fd >= 0)
    {
        // _close stands first so that it runs even after a failure; the unshared handle would
        // block the replacement.
        written = _close(m_Fd) == 0 && written;
        m_Fd = -1;
    }
    // ReplaceFile needs an existing target. Without one the new file is moved into place, which
    // fails if the name has been taken meanwhile.
    if (written && !ReplaceFileA(m_Base.c_str(), m_Temporary.c_str(), nullptr, 0, nullptr, nullptr))
        written = GetLastError() == ERROR_FILE_NOT_FOUND &&
                  MoveFileExA(m_Temporary.c_str(), m_Base.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!written)
    {
        Discard();
        std::printf("Error while writing to '%s'\n", m_Name.c_str());
        return false;
    }
    m_Temporary.clear();
    return true;
}

// Closes before deleting, as the open handle shares no delete access. Repeated calls, or one after
// a successful Commit, find nothing to do.
void RomixOutputFile::Discard()
{
    if (m_Fd >= 0)
        _close(m_Fd);
    m_Fd = -1;
    if (!m_Temporary.empty())
        DeleteFileA(m_Temporary.c_str());
    m_Temporary.clear();
}
