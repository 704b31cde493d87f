// Local pipes on Linux. A connection is a pair of named FIFOs that the client
// creates in the pipe directory; the listener is one more FIFO, named after
// the pipe, on which clients post 200-byte connection requests (the path of
// the FIFO the client writes, then the path of the one it reads, each in 100
// bytes) and are answered with a 4-byte acknowledgment on their read FIFO.
//
// FIFOs are made owner-only, opened without following symbolic links and
// accepted only when they are FIFOs owned by this process's user, so both
// ends of a pipe always run as the same user.
#ifndef NURVO_XP_XPPIPELINUX_H
#define NURVO_XP_XPPIPELINUX_H

#include "Xp/Xp.h"

#include <atomic>
#include <string>

// Pipe directory and the FIFO routines shared by both kinds of end.
class XpPipeBaseLinux
{
public:
    // Used when NURVO_PIPES_PATH is unset or empty.
    static const char* const m_pDefaultFifoPrefix;

    // Length of one path field of a connection request.
    static const unsigned PATH_FIELD_SIZE = 100;
    // Size of a connection request and of its acknowledgment.
    static const unsigned REQUEST_SIZE = 2 * PATH_FIELD_SIZE;
    static const unsigned ACK_SIZE = 4;

    XpPipeBaseLinux();
    virtual ~XpPipeBaseLinux() {}

    // The directory (ending in "/") in which this end makes its FIFOs.
    const std::string& PipeDir() const { return m_PipeDir; }
    // False when NURVO_PIPES_PATH names no directory: this end then makes
    // and opens nothing (NURVO_E_NOT_FOUND), rather than use another place.
    bool PipeDirUsable() const { return m_PipeDirUsable; }

protected:
    // Moves exactly `size` bytes on a non-blocking descriptor within the
    // time-out (0xFFFFFFFF: no limit), counted in 100 ms slices; gives up
    // with NURVO_E_CANCELLED as soon as `stop` is seen set.
    static NURVO_RESULT ReadFifo(int fd, char* buffer, unsigned size, unsigned timeoutMs,
                                 const std::atomic<bool>& stop);
    static NURVO_RESULT WriteFifo(int fd, const char* data, unsigned size, unsigned timeoutMs,
                                  const std::atomic<bool>& stop);

    // Opens an existing FIFO without following a symbolic link and checks
    // that it is a FIFO owned by our user; -1 (errno set) otherwise.
    static int OpenOwnFifo(const char* path, int flags);

    // True when `path` names a file directly inside the pipe directory: the
    // directory followed by a plain name without "/" and without "..".
    bool IsInPipeDir(const std::string& path) const;

    std::string m_PipeDir;
    bool m_PipeDirUsable;
};

//-----------------------------------------------------------------------------
class XpPipeConnectionLinux : public IXpPipeConnection, public XpPipeBaseLinux
{
public:
    XpPipeConnectionLinux();
    // Server end made by the listener over two open descriptors; it owns
    // them and holds no FIFO paths.
    XpPipeConnectionLinux(int writeFd, int readFd);
    ~XpPipeConnectionLinux() override;
    XpPipeConnectionLinux(const XpPipeConnectionLinux&) = delete;
    XpPipeConnectionLinux& operator=(const XpPipeConnectionLinux&) = delete;

    NURVO_RESULT Init() override;
    NURVO_RESULT Connect(const char* name) override;
    NURVO_RESULT ClearRx() override;
    NURVO_RESULT Write(const char* data, unsigned size, unsigned timeoutMs) override;
    NURVO_RESULT Read(char* buffer, unsigned size, unsigned timeoutMs) override;
    NURVO_RESULT StopIo() override;
    NURVO_RESULT ResumeIo() override;
    void Close() override;
    bool CleanupOrphanPipe(const char* name, int pid) override;

private:
    bool IsOpen() const { return m_WriteFd >= 0 && m_ReadFd >= 0; }
    // Makes a new FIFO with a fresh name for `name`; its path goes to `path`.
    NURVO_RESULT MakeConnectionFifo(const char* name, char* path);
    NURVO_RESULT Handshake(const char* name, const std::string& listenerPath);

    std::atomic<bool> m_Stop;
    int m_WriteFd;
    int m_ReadFd;
    char m_ReadPath[PATH_FIELD_SIZE];   // FIFO the peer writes, this end reads
    char m_WritePath[PATH_FIELD_SIZE];  // FIFO this end writes, the peer reads
};

//-----------------------------------------------------------------------------
class XpPipeListenerLinux : public IXpPipeListener, public XpPipeBaseLinux
{
public:
    XpPipeListenerLinux();
    ~XpPipeListenerLinux() override;
    XpPipeListenerLinux(const XpPipeListenerLinux&) = delete;
    XpPipeListenerLinux& operator=(const XpPipeListenerLinux&) = delete;

    NURVO_RESULT Init(const char* name) override;
    NURVO_RESULT WaitConnection(IXpPipeConnection*& connection) override;
    NURVO_RESULT WaitPipeCreated() override;
    NURVO_RESULT StopWaiting() override;

private:
    // Opens the listener FIFO for reading and writing, making it when it is
    // missing; false on failure.
    bool OpenListenerFifo(bool create);
    // Serves one connection request: opens the client's FIFOs and answers.
    IXpPipeConnection* Accept(const char* request);

    std::atomic<bool> m_Stop;
    bool m_Initialised;
    int m_Fd;
    std::string m_Path;
};

#endif // NURVO_XP_XPPIPELINUX_H
