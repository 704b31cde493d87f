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

// How long a process waits for a file lock that another one holds (state
// files, image files): those hold it for one short update, so a longer wait
// means a stuck or hostile holder, and the operation answers "in use".
constexpr int EmuFileLockWaitMs = 1000;

// Words that the processes using one card share, in a mapping of the first
// page of a file of the emulation directory (the card's lock file, whose
// byte locks lie far beyond it): the change counter of the driver state and
// the lock word of the card's flash images.
class EmuSharedPage
{
public:
    EmuSharedPage() = default;
    ~EmuSharedPage();
    EmuSharedPage(const EmuSharedPage&) = delete;
    EmuSharedPage& operator=(const EmuSharedPage&) = delete;

    bool Open(const std::string& path);
    // Null until opened.
    uint64_t* StateCounter() const;
    uint32_t* ImageLock() const;

private:
    int m_Fd = -1;
    uint8_t* m_pPage = nullptr;
};

// A lock of processes and threads alike in a shared word: the word holds the
// process id of the holder. Waits are bounded (EmuFileLockWaitMs); a holder
// that no longer exists loses the lock, so a killed process never keeps it.
class EmuSharedLock
{
public:
    explicit EmuSharedLock(uint32_t* word);
    ~EmuSharedLock();
    EmuSharedLock(const EmuSharedLock&) = delete;
    EmuSharedLock& operator=(const EmuSharedLock&) = delete;
    bool Held() const { return m_Held; }

private:
    uint32_t* m_pWord;
    bool m_Held = false;
};

// Key-value text file of driver state (for example the I/O configuration),
// read and rewritten under a file lock. Every rewrite bumps a change counter
// in a shared mapping (EmuSharedPage), so a read that finds the counter
// unchanged answers from its cache without touching the file, yet sees
// every other process's change at once.
class EmuStateFile
{
public:
    using Values = std::map<std::string, std::string>;

    // Without a counter every read reads the file.
    void SetPath(const std::string& path, uint64_t* counter = nullptr);
    // False when the file cannot be read, with the driver status in status:
    // "in use" when another holds its lock too long, else "device".
    bool Read(Values& values, int* status = nullptr) const;
    // Runs the update on the current values and writes them back, all under
    // an exclusive lock. The update's result is passed on; the file is
    // rewritten only when it returns 0. -1 when the file cannot be read or
    // written, EMU_ST_IN_USE when another holds its lock too long.
    int Update(const std::function<int(Values&)>& update);

private:
    std::string m_Path;
    uint64_t* m_pCounter = nullptr;     // in the shared mapping
    mutable std::mutex m_Mutex;
    mutable bool m_Cached = false;
    mutable uint64_t m_CachedGeneration = 0;
    mutable Values m_Cache;
};

// A binary image (VPD) of fixed size, read and rewritten under a file lock.
// A missing file is created with the initial content.
class EmuImageFile
{
public:
    using Image = std::vector<uint8_t>;

    bool Init(const std::string& path, const Image& initial, std::string& error);
    bool Read(Image& image) const;
    // Runs the update on the current image and writes it back when it
    // returns 0; its result is passed on (-1 and EMU_ST_IN_USE as for
    // EmuStateFile::Update).
    int Update(const std::function<int(Image&)>& update);
    size_t Size() const { return m_Size; }

private:
    std::string m_Path;
    size_t m_Size = 0;
};

// The cells of a NOR flash in an image file of fixed size, mapped shared, so
// that every process sees one flash and each change at once. Reads copy
// from the mapping without a lock; program and erase change it under the
// card's shared image lock (EmuSharedLock), or without one under a
// byte-range lock of the file, and under a mutex for the threads of the
// process. Programming only clears bits; erasing sets bytes to 0xFF.
class EmuFlashImage
{
public:
    // Fills a new image, handed over erased (0xFF) and of the image's size;
    // false with a message when it cannot.
    using Filler = std::function<bool(std::vector<uint8_t>& image, std::string& error)>;

    EmuFlashImage() = default;
    ~EmuFlashImage();
    EmuFlashImage(const EmuFlashImage&) = delete;
    EmuFlashImage& operator=(const EmuFlashImage&) = delete;

    // Opens and maps the file; only a missing one is filled (null filler:
    // erased) and created. A file of another size is refused.
    bool Init(const std::string& path, size_t size, const Filler& fill, std::string& error);
    bool Init(const std::string& path, const std::vector<uint8_t>& initial, std::string& error);
    // The shared lock word that program and erase take (null: a byte-range
    // lock of the image file, a system call each).
    void SetLockWord(uint32_t* word) { m_pLockWord = word; }
    size_t Size() const { return m_Size; }

    // Each returns 0, "invalid argument" for a range outside the flash, or
    // "in use" when another process holds the range too long.
    int Read(uint32_t start, uint32_t length, uint8_t* data) const;
    int Program(uint32_t start, const uint8_t* data, uint32_t length);
    int Erase(uint32_t start, uint32_t length);

private:
    bool Inside(uint32_t start, uint32_t length) const
    {
        return static_cast<uint64_t>(start) + length <= m_Size;
    }
    void Close();

    template <class Change>
    int Locked(uint32_t start, uint32_t length, Change change);

    int m_Fd = -1;
    uint8_t* m_pCells = nullptr;
    size_t m_Size = 0;
    uint32_t* m_pLockWord = nullptr;
    std::mutex m_Mutex;
};

// The driver status of an update's result: 0, "in use", else "device".
int EmuStateStatus(int result);

// Directory and text-file helpers. Files are opened without following a
// symbolic link and created for the owner only.
// Creates the directory and its missing parents (owner only), then checks
// that the directory belongs to this user and that nobody else may write to
// it; false with a message otherwise.
bool EmuMakeDirs(const std::string& path, std::string& error);
bool EmuReadTextFile(const std::string& path, std::string& text);
// Creates the file with the text unless it exists already.
bool EmuCreateTextFile(const std::string& path, const std::string& text, std::string& error);

#endif // NURVO_EMULATION_EMUFILES_H
