// Romix: a file that a read-back replaces once it is complete. The data go
// to a new file beside the file named, which replaces it on Commit; until
// then, and on every failure, an existing file stays as it was.
//
// A link in the name is followed to its file; on Linux as the kernel's
// protected_symlinks rule allows: a link in a world-writable sticky
// directory (such as /tmp) is followed only when it belongs to the caller
// or to the directory's owner, so that a link another user planted there
// cannot make a run as root replace a file of the link's choosing.
#ifndef ROMIX_ROMIXOUTPUTFILE_H
#define ROMIX_ROMIXOUTPUTFILE_H

#include <cstddef>
#include <string>

class RomixOutputFile
{
public:
    RomixOutputFile() = default;
    ~RomixOutputFile();
    RomixOutputFile(const RomixOutputFile&) = delete;
    RomixOutputFile& operator=(const RomixOutputFile&) = delete;

    // Finds the file the name leads to and creates the new file beside it;
    // prints the failure.
    bool Open(const std::string& name);
    // Appends the bytes; false when they could not all be written.
    bool Write(const unsigned char* data, size_t size);
    // Makes the new file the named one; prints the failure, after which the
    // new file is gone.
    bool Commit();

private:
    void Discard();

    std::string m_Name;         // as the user gave it
    int m_Dir = -1;             // the directory of the file the name leads to (Linux)
    std::string m_Base;         // that file's name in it (Windows: its path)
    std::string m_Temporary;    // the new file's name in it (Windows: its path)
    int m_Fd = -1;
    bool m_Failed = false;
};

#endif // ROMIX_ROMIXOUTPUTFILE_H
