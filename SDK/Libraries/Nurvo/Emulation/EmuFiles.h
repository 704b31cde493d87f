// Files of the emulation directory that outlive a process: lock files, the
// driver-state file and image files. All of them are safe to use from
// several processes at once.
#ifndef NURVO_EMULATION_EMUFILES_H
#define NURVO_EMULATION_EMUFILES_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Locks that one open device handle holds, shared across processes: every
// handle opens the card's lock file on its own, so the system's
// open-file-description locks on one byte per lock make the handles owners
// apart from one another, also inside one process. The system releases them
// when the handle's file is closed or its process ends, however it ends.
class EmuLockHandle
{
public:
    EmuLockHandle() = default;
    ~EmuLockHandle();
    EmuLockHandle(const EmuLockHandle&) = delete;
    EmuLockHandle& operator=(const EmuLockHandle&) = delete;

    bool Open(const std::string& path);

    // Takes the lock unless another handle holds it; taking a lock this
    // handle holds succeeds.
    bool TryLock(uint64_t slot);
    // Waits up to timeoutMs for the lock (-1 without limit).
    bool Lock(uint64_t slot, int timeoutMs);
    // Releases a lock this handle holds; false when it holds none there.
    bool Unlock(uint64_t slot);
    bool Holds(uint64_t slot) const;
    // True when another handle, of any process, holds the lock.
    bool HeldByOther(uint64_t slot) const;

private:
    int m_Fd = -1;
    mutable std::mutex m_Mutex;
    std::set<uint64_t> m_Held;
};

// Key-value text file of driver state (for example the I/O configuration),
// read and rewritten under a file lock.
class EmuStateFile
{
public:
    using Values = std::map<std::string, std::string>;

    void SetPath(const std::string& path) { m_Path = path; }
    bool Read(Values& values) const;
    // Runs the update on the current values and writes them back, all under
    // an exclusive lock. The update's result is passed on; the file is
    // rewritten only when it returns 0.
    int Update(const std::function<int(Values&)>& update);

private:
    std::string m_Path;
};

// A binary image (VPD, later flash) of fixed size, read and rewritten under a
// file lock. A missing file is created with the initial content.
class EmuImageFile
{
public:
    using Image = std::vector<uint8_t>;

    bool Init(const std::string& path, const Image& initial, std::string& error);
    bool Read(Image& image) const;
    // Runs the update on the current image and writes it back when it
    // returns 0; its result is passed on.
    int Update(const std::function<int(Image&)>& update);
    size_t Size() const { return m_Size; }

private:
    std::string m_Path;
    size_t m_Size = 0;
};

// The cells of a NOR flash in an image file of fixed size, read and changed
// in place under byte-range locks, so that every process sees one flash.
// Programming only clears bits; erasing sets bytes to 0xFF.
class EmuFlashImage
{
public:
    EmuFlashImage() = default;
    ~EmuFlashImage();
    EmuFlashImage(const EmuFlashImage&) = delete;
    EmuFlashImage& operator=(const EmuFlashImage&) = delete;

    // Opens the file; a missing one is created with the initial contents. A
    // file of another size is refused.
    bool Init(const std::string& path, const std::vector<uint8_t>& initial, std::string& error);
    size_t Size() const { return m_Size; }

    // Each returns 0, or a driver status for a range outside the flash or a
    // file that cannot be read or written.
    int Read(uint32_t start, uint32_t length, uint8_t* data) const;
    int Program(uint32_t start, const uint8_t* data, uint32_t length);
    int Erase(uint32_t start, uint32_t length);

private:
    bool Inside(uint32_t start, uint32_t length) const
    {
        return static_cast<uint64_t>(start) + length <= m_Size;
    }

    int m_Fd = -1;
    size_t m_Size = 0;
};

// Directory and text-file helpers.
bool EmuMakeDirs(const std::string& path, std::string& error);
bool EmuReadTextFile(const std::string& path, std::string& text);
// Creates the file with the text unless it exists already.
bool EmuCreateTextFile(const std::string& path, const std::string& text, std::string& error);

#endif // NURVO_EMULATION_EMUFILES_H
