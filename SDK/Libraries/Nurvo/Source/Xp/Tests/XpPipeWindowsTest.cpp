// Pipes of the Windows layer: between two processes (the server end in a
// child, WinChildProcess.h) and within one.
#include "Xp/Xp.h"

#include "WinChildProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks pipe connections and listeners through the IXp interfaces. In the two-process test a
// child runs the server end and both sides follow one fixed script of messages, so a change to one
// side's order or sizes must be made on the other too. PipePair builds a connected pair inside
// this process by letting a thread accept while the calling thread connects. Names carry the
// process id and tick count, so the child must be handed the name instead of building its own.
std::string PipeTestName(const char* what)
{
    return std::string("nurvo-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-"
           + std::to_string(GetTickCount());
}

// Connects to a listener that another process or thread is starting: a
// bounded wait for it to appear.
NURVO_RESULT ConnectWhenListening(IXpPipeConnection& end, const std::string& name)
{
    // Starting from NURVO_E_NOT_FOUND lets the loop run at least once. Other results, success or
    // failure, end it at once; 1000 tries with 10 ms sleeps give a listener about 10 s to appear.
    NURVO_RESULT result = NURVO_E_NOT_FOUND;
    for (int i = 0; i < 1000 && result == NURVO_E_NOT_FOUND; ++i)
    {
        result = end.Connect(name.c_str());
        if (result == NURVO_E_NOT_FOUND)
            Sleep(10);
    }
    return result;
}

TEST(XpPipeWindowsTest, MessagesBetweenTwoProcessesKeepTheirBounds)
{
    const std::string name = PipeTestName("pipe");
    WinChildProcess child;
    ASSERT_TRUE(child.Start("XpPipeWindowsChild.DISABLED_Server", name));
    std::unique_ptr<IXpPipeConnection> end(TheXpInstance.NewPipeConnection());
    ASSERT_EQ(NURVO_OK, end->Init());
    ASSERT_EQ(NURVO_OK, ConnectWhenListening(*end, name));
    // The refusal must leave the first connection usable, since the reads below go through it.
    EXPECT_EQ(NURVO_E_IN_USE, end->Connect(name.c_str()));

    // A 10-byte message read as 6 and 4; a 6-byte message asked as 10.
    char buffer[16] = {};
    ASSERT_EQ(NURVO_OK, end->Read(buffer, 6, 10000));
    EXPECT_EQ(0, std::memcmp(buffer, "012345", 6));
    ASSERT_EQ(NURVO_OK, end->Read(buffer, 4, 10000));
    EXPECT_EQ(0, std::memcmp(buffer, "6789", 4));
    // The message ends 4 bytes short of the request, so Read fails instead of waiting for more,
    // even with the largest time-out. The 6 bytes that did come are still in the buffer.
    EXPECT_EQ(NURVO_E_COMMUNICATION, end->Read(buffer, 10, 0xFFFFFFFF));
    EXPECT_EQ(0, std::memcmp(buffer, "abcdef", 6));

    // Nothing waits: a time-out of 0 answers at once.
    const DWORD before = GetTickCount();
    EXPECT_EQ(NURVO_E_TIMEOUT, end->Read(buffer, 4, 0));
    // Unsigned subtraction stays right when the tick count wraps to 0 between the two calls.
    EXPECT_LT(GetTickCount() - before, 5000u);

    // The child echoes what it reads.
    ASSERT_EQ(NURVO_OK, end->Write("hello", 5, 10000));
    // The zeros supply the terminator that EXPECT_STREQ needs after the 5 bytes read.
    std::memset(buffer, 0, sizeof(buffer));
    ASSERT_EQ(NURVO_OK, end->Read(buffer, 5, 10000));
    EXPECT_STREQ("hello", buffer);
    // Close comes before Wait because the child sits in its last Read until this end goes away or
    // 30000 ms pass.
    end->Close();
    EXPECT_EQ(0, child.Wait());
}

// The server end: sends 10 then 6 bytes, echoes one 5-byte message.
TEST(XpPipeWindowsChild, DISABLED_Server)
{
    // Without an argument the test was not started as a child, for example in a run that includes
    // disabled tests, and it passes without doing anything.
    const char* name = WinChildArg();
    if (name == nullptr)
        return;
    std::unique_ptr<IXpPipeListener> listener(TheXpInstance.NewPipeListener());
    ASSERT_EQ(NURVO_OK, listener->Init(name));
    IXpPipeConnection* raw = nullptr;
    ASSERT_EQ(NURVO_OK, listener->WaitConnection(raw));
    // The accepted connection arrives as a raw pointer that the caller owns from here on.
    std::unique_ptr<IXpPipeConnection> end(raw);
    ASSERT_EQ(NURVO_OK, end->Write("0123456789", 10, 10000));
    ASSERT_EQ(NURVO_OK, end->Write("abcdef", 6, 10000));
    char echo[5];
    ASSERT_EQ(NURVO_OK, end->Read(echo, 5, 30000));
    ASSERT_EQ(NURVO_OK, end->Write(echo, 5, 10000));
    // Until the client has read it and closed.
    char rest[1];
    // The client sends nothing more, so this Read can end only in failure. Waiting here keeps the
    // server end open while the client fetches the echo.
    EXPECT_NE(NURVO_OK, end->Read(rest, 1, 30000));
}

TEST(XpPipeWindowsTest, ConnectWithoutListenerFailsAtOnce)
{
    std::unique_ptr<IXpPipeConnection> end(TheXpInstance.NewPipeConnection());
    ASSERT_EQ(NURVO_OK, end->Init());
    const DWORD before = GetTickCount();
    EXPECT_EQ(NURVO_E_NOT_FOUND, end->Connect(PipeTestName("nobody").c_str()));
    // No waits for a free instance (they would take 1000 ms each).
    EXPECT_LT(GetTickCount() - before, 900u);
    char buffer[4];
    // Init succeeded but Connect did not, so the end still has no pipe to work on.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, end->Read(buffer, 4, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, end->Write("x", 1, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, end->ClearRx());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, end->ResumeIo());
    EXPECT_TRUE(end->CleanupOrphanPipe("any", 1));
}

TEST(XpPipeWindowsTest, NameLengthsOfConnectionAndListener)
{
    // "\\.\pipe\" takes 9 characters: 259 fit a connection, 99 a listener.
    std::unique_ptr<IXpPipeConnection> end(TheXpInstance.NewPipeConnection());
    ASSERT_EQ(NURVO_OK, end->Init());
    // 251 + 9 = 260 is one too many. 250 + 9 = 259 passes the length check and then fails because
    // nobody listens.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, end->Connect(std::string(251, 'c').c_str()));
    EXPECT_EQ(NURVO_E_NOT_FOUND, end->Connect(std::string(250, 'c').c_str()));

    std::unique_ptr<IXpPipeListener> tooLong(TheXpInstance.NewPipeListener());
    // 91 + 9 = 100 exceeds the 99 allowed, and the failed Init leaves the listener uninitialized
    // for the two calls below.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, tooLong->Init(std::string(91, 'l').c_str()));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, tooLong->StopWaiting());
    IXpPipeConnection* none = nullptr;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, tooLong->WaitConnection(none));

    const std::string name = PipeTestName("long") + std::string(90, 'l');
    std::unique_ptr<IXpPipeListener> listener(TheXpInstance.NewPipeListener());
    // Cutting to 90 characters gives 90 + 9 = 99, the longest name accepted. The unique part
    // stands in front, so the cut removes just padding.
    ASSERT_EQ(NURVO_OK, listener->Init(name.substr(0, 90).c_str()));
    EXPECT_EQ(NURVO_E_IN_USE, listener->Init(name.substr(0, 90).c_str()));
}

// A pair of ends in this process: listener thread and client.
struct PipePair
{
    std::string m_Name = PipeTestName("pair");
    std::unique_ptr<IXpPipeListener> m_pListener{TheXpInstance.NewPipeListener()};
    std::unique_ptr<IXpPipeConnection> m_pClient{TheXpInstance.NewPipeConnection()};
    std::unique_ptr<IXpPipeConnection> m_pServer;
    std::unique_ptr<IXpThread> m_pThread{TheXpInstance.NewThread()};
    // Written by the listener thread; Open moves it into m_pServer, which then owns it.
    IXpPipeConnection* m_pAccepted = nullptr;
    // Starts as a failure, so Open cannot report success unless the thread has stored a result.
    NURVO_RESULT m_WaitResult = NURVO_E_INTERNAL;

    bool Open()
    {
        if (m_pListener->Init(m_Name.c_str()) != NURVO_OK)
            return false;
        m_pThread->Create([](void* self) {
            PipePair* pair = static_cast<PipePair*>(self);
            pair->m_WaitResult = pair->m_pListener->WaitConnection(pair->m_pAccepted);
        }, this);
        // The listener's signal is awaited before the client connects, and ConnectWhenListening
        // still retries if the pipe is not found.
        if (m_pListener->WaitPipeCreated() != NURVO_OK || m_pClient->Init() != NURVO_OK
            || ConnectWhenListening(*m_pClient, m_Name) != NURVO_OK)
            return false;
        // Close must come before m_pAccepted and m_WaitResult are read, because the thread writes
        // both without a lock.
        m_pThread->Close();
        m_pServer.reset(m_pAccepted);
        return m_WaitResult == NURVO_OK && m_pServer != nullptr;
    }
};

TEST(XpPipeWindowsTest, StopIoEndsABlockedReadAndResumeIoAllowsMore)
{
    PipePair pair;
    ASSERT_TRUE(pair.Open());
    struct Blocked
    {
        IXpPipeConnection* m_pEnd;
        unsigned m_Timeout;
        std::atomic<int> m_Result{-1};
    };
    // Both time-outs are far longer than the 50 ms sleep, so a prompt end of the read comes from
    // StopIo and not from the time-out.
    for (unsigned timeout : {0xFFFFFFFFu, 60000u})
    {
        Blocked blocked{pair.m_pClient.get(), timeout};
        std::unique_ptr<IXpThread> reader(TheXpInstance.NewThread());
        ASSERT_EQ(NURVO_OK, reader->Create([](void* b) {
            Blocked* blocked = static_cast<Blocked*>(b);
            char buffer[4];
            blocked->m_Result = blocked->m_pEnd->Read(buffer, 4, blocked->m_Timeout);
        }, &blocked));
        Sleep(50);      // mostly blocked by now; a stop before the read ends it too
        EXPECT_EQ(NURVO_OK, pair.m_pClient->StopIo());
        ASSERT_EQ(NURVO_OK, reader->Close());
        EXPECT_EQ(NURVO_E_CANCELLED, blocked.m_Result.load()) << timeout;
        char buffer[4];
        // The stop lasts: later calls are cancelled too, and with a time-out of 0 the answer is
        // still NURVO_E_CANCELLED, not NURVO_E_TIMEOUT, until ResumeIo.
        EXPECT_EQ(NURVO_E_CANCELLED, pair.m_pClient->Read(buffer, 4, 0));
        EXPECT_EQ(NURVO_E_CANCELLED, pair.m_pClient->Write("x", 1, 0));
        EXPECT_EQ(NURVO_OK, pair.m_pClient->ResumeIo());
    }
    // Still connected after the stops.
    ASSERT_EQ(NURVO_OK, pair.m_pServer->Write("ping", 4, 10000));
    ASSERT_EQ(NURVO_OK, pair.m_pServer->Write("more", 4, 10000));
    char buffer[5] = {};
    // Gives both messages time to arrive, so that ClearRx has to drop two waiting messages and not
    // just the first.
    Sleep(50);
    EXPECT_EQ(NURVO_OK, pair.m_pClient->ClearRx());
    EXPECT_EQ(NURVO_E_TIMEOUT, pair.m_pClient->Read(buffer, 4, 0));
    ASSERT_EQ(NURVO_OK, pair.m_pServer->Write("pong", 4, 10000));
    ASSERT_EQ(NURVO_OK, pair.m_pClient->Read(buffer, 4, 10000));
    EXPECT_STREQ("pong", buffer);
}

TEST(XpPipeWindowsTest, StopWaitingEndsAWaitForAConnection)
{
    std::unique_ptr<IXpPipeListener> listener(TheXpInstance.NewPipeListener());
    ASSERT_EQ(NURVO_OK, listener->Init(PipeTestName("stop").c_str()));
    // A stop with no wait under way ends the next wait at once.
    ASSERT_EQ(NURVO_OK, listener->StopWaiting());
    IXpPipeConnection* connection = nullptr;
    // The earlier stop is remembered, so this returns without a client, and the output pointer
    // stays null.
    EXPECT_EQ(NURVO_E_CANCELLED, listener->WaitConnection(connection));
    EXPECT_EQ(nullptr, connection);
    EXPECT_EQ(NURVO_OK, listener->WaitPipeCreated());   // stays signalled
}

} // namespace
