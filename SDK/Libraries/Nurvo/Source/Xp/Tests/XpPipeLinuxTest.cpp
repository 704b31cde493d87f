/*
 * Exercises both ends of the FIFO-based pipes against real FIFOs in a temporary directory: where
 * that directory comes from, how a connection is made, and how reads and writes end. A client
 * posts a fixed-size request, holding the paths of two FIFOs of its own, into the listener's FIFO;
 * once connected, bytes flow through those two. The tests use PipeServer and ConnectPair for
 * complete connections, and play one side by hand with raw FIFOs where a silent listener or a
 * forged request is needed. NURVO_PIPES_PATH is state of the whole process, so it has to be set
 * before a pipe end is constructed.
 */
#include "Xp/XpPipeLinux.h"

#include "PipeFixtures.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers type and permission bits together, so one comparison with S_IFIFO | 0600 checks both.
// lstat does not follow a symbolic link: a link in place of the FIFO would show as a link.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode;
}

// A pid that belonged to a process which has ended.
pid_t DeadPid()
{
    // The child leaves by _exit, which runs none of the exit handlers and flushes none of the
    // stdio buffers it inherited from the test process.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Reaping the child matters: until waitpid collects it, it stays a zombie and its pid still
    // counts as existing.
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

//-----------------------------------------------------------------------------

// Constructs two pipe ends with NURVO_PIPES_PATH naming a missing directory
// and reports what they wrote on standard error.
NURVO_TEST_CHILD_ROLE(PipeDirMissingMessage)
{
    char path[] = "/tmp/nurvo-pipedir-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    // The file loses its name at once but lives on as long as a descriptor is open, so no return
    // path has to delete it.
    unlink(path);
    dup2(fd, 2);
    // Set ahead of the constructors below, because the message under test comes from constructing
    // the pipe ends.
    setenv("NURVO_PIPES_PATH", "/nonexistent/nurvo-pipes", 1);
    { XpPipeConnectionLinux first; XpPipeListenerLinux second; }
    fflush(stderr);
    // Zero-filled and read one byte short, so the text stays terminated even when the output fills
    // the buffer.
    char text[512] = {};
    // fd and descriptor 2 share one file offset, which the messages have moved to the end; pread
    // reads from offset 0 regardless of it.
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    // One line back: its line ends as "|".
    std::string message = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string("nothing");
    std::replace(message.begin(), message.end(), '\n', '|');
    TestChildReport(message);
    return 0;
}

TEST(XpPipeDirTest, ComesFromTheEnvironmentOrDefaultsToTmp)
{
    TempPipeDir dir;
    const std::string pipes = dir.Pipes();                              // ends in "/"
    // The same directory without its final slash; both spellings must give the same PipeDir().
    const std::string noSlash = pipes.substr(0, pipes.size() - 1);
    struct Case
    {
        const char* what;
        bool set;
        std::string value;
        std::string expected;
    };
    // Unset and empty both mean /tmp/. A path that was asked for is kept, with the slash added,
    // even if it cannot be used: "<base>/missing" gives "<base>/missing/".
    const Case cases[] = {
        {"unset", false, "", "/tmp/"},
        {"empty", true, "", "/tmp/"},
        {"without slash", true, noSlash, pipes},
        {"with slash", true, pipes, pipes},
        {"missing directory", true, dir.Base() + "/missing", dir.Base() + "/missing/"},
        {"a file, not a directory", true, dir.Base() + "/transcript.txt", dir.Base() + "/transcript.txt/"},
    };
    {
        // The file has to exist, so that its case tests a path of the wrong kind and not a second
        // missing one.
        FILE* file = fopen((dir.Base() + "/transcript.txt").c_str(), "w");
        ASSERT_NE(nullptr, file);
        fclose(file);
    }
    for (const Case& c : cases)
    {
        if (c.set)
            setenv("NURVO_PIPES_PATH", c.value.c_str(), 1);
        else
            unsetenv("NURVO_PIPES_PATH");
        // Constructed anew for each case, after the environment has been changed.
        XpPipeConnectionLinux connection;
        XpPipeListenerLinux listener;
        EXPECT_EQ(c.expected, connection.PipeDir()) << c.what;
        EXPECT_EQ(c.expected, listener.PipeDir()) << c.what;
        // A directory asked for but not there: nothing falls back to /tmp/.
        const bool usable = c.expected == "/tmp/" || c.expected == pipes;
        EXPECT_EQ(usable, connection.PipeDirUsable()) << c.what;
        if (!usable)
        {
            EXPECT_EQ(NURVO_E_NOT_FOUND, listener.Init("XpPipeDirTestPipe")) << c.what;
            EXPECT_EQ(NURVO_E_NOT_FOUND, connection.Connect("XpPipeDirTestPipe")) << c.what;
            // The name must not turn up in /tmp/ either, which a silent fallback would cause.
            EXPECT_NE(0, access("/tmp/XpPipeDirTestPipe", F_OK)) << c.what;
        }
    }
}

// The child constructs two pipe ends, yet one line is expected. The closing "|" is that line's
// newline; a second message would follow it and break the comparison.
TEST(XpPipeDirTest, AMissingDirectoryIsReportedOnce)
{
    EXPECT_EQ("Nurvo: NURVO_PIPES_PATH \"/nonexistent/nurvo-pipes\" names no directory; local pipes are not "
              "available|",
              TestChild::ReportOf("PipeDirMissingMessage"));
}

TEST(XpPipeTest, ConnectsAndCarriesBytesBothWaysLeavingOnlyTheListenerFifo)
{
    TempPipeDir dir;
    PipeServer listener("TestPipe");
    // The listener FIFO is owner-only.
    EXPECT_EQ(S_IFIFO | 0600, ModeOf(dir.Pipes() + "TestPipe"));
    EXPECT_EQ(NURVO_OK, listener.Listener().WaitPipeCreated());

    PipePair pair = ConnectPair(listener, "TestPipe");
    ASSERT_NE(nullptr, pair.m_Server);
    // The connection's own two FIFOs have lost their names by now. The transfers below run over
    // descriptors that are already open.
    EXPECT_EQ(std::vector<std::string>{"TestPipe"}, dir.PipeFiles());

    // sizeof counts the terminating zero, so it travels with the text and the string comparison
    // below finds an end.
    const char request[] = "hello service";
    EXPECT_EQ(NURVO_OK, pair.m_Client->Write(request, sizeof(request), 500));
    char got[sizeof(request)] = {};
    EXPECT_EQ(NURVO_OK, pair.m_Server->Read(got, sizeof(got), 500));
    EXPECT_STREQ(request, got);

    // More than a FIFO holds at once, in the other direction.
    std::vector<char> big(300000);
    // Since 7 is odd, the pattern repeats only after 256 bytes (i = 37 gives 259, stored as 3), so
    // a lost or shifted piece shows up in the comparison.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7);
    // A Linux FIFO holds 64 KiB by default, so this Write cannot finish until the client reads. On
    // the same thread it would wait for a reader that never starts.
    auto writer = std::async(std::launch::async, [&] {
        return pair.m_Server->Write(big.data(), static_cast<unsigned>(big.size()), 5000);
    });
    std::vector<char> back(big.size());
    EXPECT_EQ(NURVO_OK, pair.m_Client->Read(back.data(), static_cast<unsigned>(back.size()), 5000));
    EXPECT_EQ(NURVO_OK, writer.get());
    EXPECT_EQ(big, back);
}

TEST(XpPipeTest, ReadTimeOutIsCountedInWholeSlices)
{
    TempPipeDir dir;
    PipeServer listener("TestPipe");
    PipePair pair = ConnectPair(listener, "TestPipe");
    ASSERT_NE(nullptr, pair.m_Server);

    struct Case
    {
        unsigned timeoutMs;
        long long atLeastMs;    // whole 100 ms slices waited
    };
    // 250 ms must wait at least its two whole slices, 50 ms still waits one full slice, and 0 need
    // not wait at all.
    const Case cases[] = {{250, 200}, {50, 100}, {0, 0}};
    for (const Case& c : cases)
    {
        char byte;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(NURVO_E_TIMEOUT, pair.m_Client->Read(&byte, 1, c.timeoutMs)) << c.timeoutMs;
        // The 5 ms allow for timer granularity. Only the lower bound is checked, as a loaded host
        // may take longer.
        EXPECT_GE(MillisecondsSince(start), c.atLeastMs - 5) << c.timeoutMs;
    }
}

TEST(XpPipeTest, PeerGoneGivesCommunicationErrorWithoutEndingTheProcess)
{
    TempPipeDir dir;
    PipeServer listener("TestPipe");
    PipePair pair = ConnectPair(listener, "TestPipe");
    ASSERT_NE(nullptr, pair.m_Server);
    // Destroys the server's end, so the client's two FIFOs lose their writer and their reader.
    pair.m_Server.reset();

    char byte = 0;
    EXPECT_EQ(NURVO_E_COMMUNICATION, pair.m_Client->Read(&byte, 1, 500));
    // Writing to a FIFO whose reader has gone raises SIGPIPE; the process
    // lives on and gets the error.
    EXPECT_EQ(NURVO_E_COMMUNICATION, pair.m_Client->Write(&byte, 1, 500));
    // Repeated because the first failure must neither change the answer nor leave the process open
    // to the next SIGPIPE.
    EXPECT_EQ(NURVO_E_COMMUNICATION, pair.m_Client->Write(&byte, 1, 500));
}

TEST(XpPipeTest, StopIoEndsABlockedReadWithCancelledUntilResumed)
{
    TempPipeDir dir;
    PipeServer listener("TestPipe");
    PipePair pair = ConnectPair(listener, "TestPipe");
    ASSERT_NE(nullptr, pair.m_Server);

    char byte = 0;
    // The time-out is the largest unsigned value, about 49 days in milliseconds, so within the
    // test only StopIo can end this read.
    auto reader = std::async(std::launch::async,
                             [&] { return pair.m_Client->Read(&byte, 1, 0xFFFFFFFFu); });
    // Still pending after 50 ms: the read gets time to block before StopIo is called.
    EXPECT_EQ(std::future_status::timeout, reader.wait_for(std::chrono::milliseconds(50)));
    EXPECT_EQ(NURVO_OK, pair.m_Client->StopIo());
    EXPECT_EQ(NURVO_E_CANCELLED, reader.get());

    // The stop outlasts the read it ended; the connection is resumed before it carries data again.
    EXPECT_EQ(NURVO_OK, pair.m_Client->ResumeIo());
    EXPECT_EQ(NURVO_OK, pair.m_Server->Write("x", 1, 500));
    EXPECT_EQ(NURVO_OK, pair.m_Client->Read(&byte, 1, 500));
    EXPECT_EQ('x', byte);
}

TEST(XpPipeTest, ClearRxDiscardsWhatIsWaiting)
{
    TempPipeDir dir;
    PipeServer listener("TestPipe");
    PipePair pair = ConnectPair(listener, "TestPipe");
    ASSERT_NE(nullptr, pair.m_Server);

    // The Write returns before ClearRx is called, so all 250 bytes are already waiting. Were even
    // one left behind, the Read below would give 'j' and not 'n'.
    std::vector<char> junk(250, 'j');
    EXPECT_EQ(NURVO_OK, pair.m_Server->Write(junk.data(), static_cast<unsigned>(junk.size()), 500));
    EXPECT_EQ(NURVO_OK, pair.m_Client->ClearRx());
    EXPECT_EQ(NURVO_OK, pair.m_Server->Write("n", 1, 500));
    char byte = 0;
    EXPECT_EQ(NURVO_OK, pair.m_Client->Read(&byte, 1, 500));
    EXPECT_EQ('n', byte);
}

TEST(XpPipeTest, StateChecksOfConnectionAndListener)
{
    TempPipeDir dir;
    XpPipeConnectionLinux unconnected;
    char byte = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, unconnected.Read(&byte, 1, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, unconnected.Write(&byte, 1, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, unconnected.ClearRx());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, unconnected.StopIo());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, unconnected.ResumeIo());

    XpPipeListenerLinux idle;
    IXpPipeConnection* connection = nullptr;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.WaitConnection(connection));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.WaitPipeCreated());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.StopWaiting());
    // A request has 100 bytes for a path; a 100-character name overruns that even before the
    // directory is put in front.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, idle.Init(std::string(100, 'n').c_str()));

    PipeServer listener("TestPipe");
    // A listener that is already initialized refuses a second name, just as a connected client
    // refuses a second Connect below.
    EXPECT_EQ(NURVO_E_IN_USE, listener.Listener().Init("Other"));
    PipePair pair = ConnectPair(listener, "TestPipe");
    ASSERT_NE(nullptr, pair.m_Server);
    EXPECT_EQ(NURVO_E_IN_USE, pair.m_Client->Connect("TestPipe"));
}

TEST(XpPipeTest, StopWaitingEndsTheListenersWait)
{
    TempPipeDir dir;
    PipeServer listener("TestPipe");
    listener.Accept();
    EXPECT_EQ(NURVO_OK, listener.Listener().StopWaiting());
    EXPECT_EQ(nullptr, listener.Accepted());
    EXPECT_EQ(NURVO_E_CANCELLED, listener.Result());
}

TEST(XpPipeTest, ConnectWithoutListenerFailsAndLeavesNoFifo)
{
    TempPipeDir dir;
    XpPipeConnectionLinux client;
    EXPECT_EQ(NURVO_E_COMMUNICATION, client.Connect("Nobody"));
    EXPECT_TRUE(dir.PipeFiles().empty());

    // A listener FIFO left by a listener that died has no reader.
    ASSERT_EQ(0, mkfifo((dir.Pipes() + "Stale").c_str(), 0600));
    EXPECT_EQ(NURVO_E_COMMUNICATION, client.Connect("Stale"));
    // The client removes what it created itself, but leaves the stale FIFO, which is not its own.
    EXPECT_EQ(std::vector<std::string>{"Stale"}, dir.PipeFiles());

    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, client.Connect(std::string(300, 'n').c_str()));
}

TEST(XpPipeTest, ClientPostsOwnerOnlyFifosOfItsDirectoryAndCleansUpWhenNotAnswered)
{
    TempPipeDir dir;
    // A listener of the test's own that reads the request and never answers.
    const std::string listenerPath = dir.Pipes() + "Silent";
    ASSERT_EQ(0, mkfifo(listenerPath.c_str(), 0600));
    // On Linux, O_RDWR opens a FIFO without waiting for a peer. It also keeps a writer present, so
    // an empty FIFO makes read fail with EAGAIN and not report end of file.
    const int fd = open(listenerPath.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);

    // Connect blocks until it is answered or gives up, so it runs on another thread while this one
    // plays the listener.
    auto client = std::async(std::launch::async, [] {
        XpPipeConnectionLinux connection;
        return connection.Connect("Silent");
    });

    char request[XpPipeBaseLinux::REQUEST_SIZE];
    size_t got = 0;
    // Bounds the loop, so a client that never posts its request fails the size check below and
    // does not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got < sizeof(request) && std::chrono::steady_clock::now() < deadline)
    {
        const ssize_t n = read(fd, request + got, sizeof(request) - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(sizeof(request), got);
    // Each path is terminated by a zero within its own field, where the string constructor stops;
    // the second starts at PATH_FIELD_SIZE.
    const std::string writePath(request);
    const std::string readPath(request + XpPipeBaseLinux::PATH_FIELD_SIZE);
    for (const std::string& path : {writePath, readPath})
    {
        // Found at position 0, so the path begins with the pipe directory, the listener's name and
        // the client's pid. The client is a thread here, so that pid is getpid().
        EXPECT_EQ(0u, path.find(dir.Pipes() + "Silent_" + std::to_string(getpid()) + "_")) << path;
        EXPECT_EQ(S_IFIFO | 0600, ModeOf(path)) << path;
    }
    EXPECT_NE(writePath, readPath);

    // No acknowledgment: the client gives up and removes its FIFOs.
    EXPECT_EQ(NURVO_E_TIMEOUT, client.get());
    EXPECT_EQ(std::vector<std::string>{"Silent"}, dir.PipeFiles());
    close(fd);
}

// A connection request naming FIFOs the listener must not open. The test
// holds the read side of every FIFO the listener could answer on: whatever
// arrives there would show that the request was served.
TEST(XpPipeListenerTest, RefusesRequestsForForeignOrUnsafePaths)
{
    TempPipeDir dir;
    PipeServer listener("Guarded");
    const std::string pipes = dir.Pipes();
    const std::string outside = dir.Base() + "/outside";
    ASSERT_EQ(0, mkfifo(outside.c_str(), 0600));
    ASSERT_EQ(0, mkfifo((pipes + "in").c_str(), 0600));
    ASSERT_EQ(0, mkfifo((pipes + "out").c_str(), 0600));
    ASSERT_EQ(0, symlink(outside.c_str(), (pipes + "link").c_str()));
    {
        FILE* plain = fopen((pipes + "plain").c_str(), "w");
        ASSERT_NE(nullptr, plain);
        fclose(plain);
    }
    // With O_NONBLOCK a read-only open succeeds at once without a writer. Holding the read sides
    // also means that a wrongful open for writing would succeed and not fail for want of a reader.
    const int outsideFd = open(outside.c_str(), O_RDONLY | O_NONBLOCK);
    const int outFd = open((pipes + "out").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(outsideFd, 0);
    ASSERT_GE(outFd, 0);

    struct Case
    {
        const char* what;
        // Both fields are named from the client's side: the listener would read from the first
        // path and answer on the second.
        std::string clientWrites;   // bytes 0-99
        std::string clientReads;    // bytes 100-199
    };
    // Each case pairs one unacceptable path with an ordinary FIFO of the directory, so the refusal
    // can be put down to that path.
    const Case cases[] = {
        {"answer FIFO outside the directory", pipes + "in", outside},
        {"answer FIFO through ..", pipes + "in", pipes + "../outside"},
        {"answer FIFO through a symbolic link", pipes + "in", pipes + "link"},
        {"request FIFO outside the directory", outside, pipes + "out"},
        {"request FIFO through a symbolic link", pipes + "link", pipes + "out"},
        {"request path is a plain file", pipes + "plain", pipes + "out"},
        {"unterminated path", std::string(XpPipeBaseLinux::PATH_FIELD_SIZE, 'x'), pipes + "out"},
        {"empty name", pipes, pipes + "out"},
    };
    // A non-blocking open for writing fails when nobody reads the FIFO, so success shows that the
    // listener holds its read side.
    const int listenerFd = open((pipes + "Guarded").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(listenerFd, 0);
    for (const Case& c : cases)
    {
        // The zeros terminate every path shorter than its field. The copies stop at the field
        // size, so the 'x' case fills its field with no terminator and does not spill into the
        // next.
        char request[XpPipeBaseLinux::REQUEST_SIZE] = {};
        memcpy(request, c.clientWrites.data(),
               std::min(c.clientWrites.size(), size_t(XpPipeBaseLinux::PATH_FIELD_SIZE)));
        memcpy(request + XpPipeBaseLinux::PATH_FIELD_SIZE, c.clientReads.data(),
               std::min(c.clientReads.size(), size_t(XpPipeBaseLinux::PATH_FIELD_SIZE)));
        // Written in one call: a write of at most PIPE_BUF bytes to a FIFO is not mixed with
        // others, so the next client's request starts on a clean boundary.
        ASSERT_EQ(ssize_t(sizeof(request)), write(listenerFd, request, sizeof(request))) << c.what;

        // A proper client behind it is served: the request before it has
        // been dealt with.
        PipePair pair = ConnectPair(listener, "Guarded");
        EXPECT_NE(nullptr, pair.m_Server) << c.what;
        char ack[4];
        // read gives 0 when the FIFO has no writer and -1 when it has one but no data; either
        // passes. A positive count would be an answer to the refused request.
        EXPECT_GE(0, read(outsideFd, ack, sizeof(ack))) << c.what;
        EXPECT_GE(0, read(outFd, ack, sizeof(ack))) << c.what;
    }
    close(listenerFd);
    close(outsideFd);
    close(outFd);
}

TEST(XpPipeTest, CleanupOrphanPipeRemovesOnlyFifosOfEndedProcesses)
{
    TempPipeDir dir;
    const std::string pipes = dir.Pipes();
    const pid_t dead = DeadPid();
    struct Case
    {
        const char* what;
        const char* name;
        int pid;
        bool expected;
        bool removed;
    };
    // The result and the removal are separate matters: without a valid process id the call answers
    // true and still leaves the FIFO alone, while a running owner, a name outside the directory or
    // a plain file gives false.
    const Case cases[] = {
        {"no process id", "orphan", 0, true, false},
        {"negative process id", "orphan", -5, true, false},
        {"running process", "orphan", static_cast<int>(getpid()), false, false},
        {"ended process", "orphan", static_cast<int>(dead), true, true},
        {"name leaving the directory", "../outside", static_cast<int>(dead), false, false},
        {"not a FIFO", "plain", static_cast<int>(dead), false, false},
    };
    XpPipeConnectionLinux connection;
    for (const Case& c : cases)
    {
        // Set up again each round, since a case may have removed the FIFO. Where one is still
        // there, mkfifo fails and leaves it as it is, so its result is not checked.
        mkfifo((pipes + "orphan").c_str(), 0600);
        mkfifo((dir.Base() + "/outside").c_str(), 0600);
        FILE* plain = fopen((pipes + "plain").c_str(), "w");
        ASSERT_NE(nullptr, plain);
        fclose(plain);

        EXPECT_EQ(c.expected, connection.CleanupOrphanPipe(c.name, c.pid)) << c.what;
        struct stat st;
        // lstat fails once the name is gone. The check also runs for refused cases, where
        // "../outside" leads to the FIFO beside the pipe directory, which must survive.
        EXPECT_EQ(c.removed, lstat((pipes + c.name).c_str(), &st) != 0) << c.what;
    }
}

TEST(XpPipeTest, FactoryMakesTheLinuxPipeClasses)
{
    // The factory hands over ownership, so the unique_ptr deletes each object through its
    // interface. A dynamic_cast to another class would give null.
    std::unique_ptr<IXpPipeConnection> connection(Xp::Instance()->NewPipeConnection());
    std::unique_ptr<IXpPipeListener> listener(Xp::Instance()->NewPipeListener());
    EXPECT_NE(nullptr, dynamic_cast<XpPipeConnectionLinux*>(connection.get()));
    EXPECT_NE(nullptr, dynamic_cast<XpPipeListenerLinux*>(listener.get()));
}

} // namespace
