/*
 * Runs ZepSvcClient and the global KyEvents subscription against a fake service that lives in the
 * test process and talks over pipes. The fake answers requests on its own thread, while the test's
 * thread writes events to the pipe that the client named when it registered. A test that sends
 * events therefore makes the service first, registers or subscribes, waits in WaitRegistered and
 * only then sends. The test of a taken pipe name runs in a child instead, because it has to give
 * up root on the way.
 */
#include "NetDevice/ZepSvcClient.h"

#include "PipeFixtures.h"
#include "TestChild.h"
#include "Services/PipeMessenger.h"
#include "Events/KyEvents.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The waits that use this end as soon as their condition holds, so only a failing test spends the
// full 20 seconds.
constexpr auto Patience = std::chrono::seconds(20);

// One pipe directory for the whole program: the registry's service client
// takes its directory when it is made.
class PipeDirEnvironment : public ::testing::Environment
{
public:
    // The environment object is built during static initialization; the directory waits until
    // GoogleTest calls this, ahead of the first test.
    void SetUp() override { m_pDir.reset(new TempPipeDir()); }
    void TearDown() override { m_pDir.reset(); }

private:
    std::unique_ptr<TempPipeDir> m_pDir;
};
::testing::Environment* const g_PipeDir =
    ::testing::AddGlobalTestEnvironment(new PipeDirEnvironment());

using Bytes = std::vector<unsigned char>;

// Low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The message must
// already reach to offset + 4, as nothing here grows it.
void Put32(Bytes& message, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        message[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Get32(const Bytes& message, size_t offset)
{
    uint32_t value = 0;
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a high byte moved
    // up by 24 could run into the sign bit.
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(message[offset + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

// The network-device service as far as the event side goes: it answers the
// version request with its version, connects to the event pipe that a
// registration names and sends the events the test asks for.
class FakeService
{
public:
    explicit FakeService(int major = 4, int minor = 0, int fix = 0)
        : m_Server(ZepSvcClient::RequestPipeName), m_Major(major), m_Minor(minor), m_Fix(fix)
    {
        // Started in the body, not in the initializer list: the thread uses the mutex and the
        // flag, which are declared after m_Thread and would not exist yet.
        m_Thread = std::thread([this] {
            // One client after the other, until the service stops.
            while (!m_Stopping.load())
            {
                m_Server.Accept();
                std::unique_ptr<IXpPipeConnection> connection = m_Server.Accepted();
                if (!connection)
                    break;
                Serve(std::move(connection));
            }
        });
    }
    ~FakeService()
    {
        {
            // Under the lock, so that the service's thread neither deletes
            // the connection meanwhile nor takes a new one after it.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
            // Null while no client is being served. Otherwise the thread may sit in a read without
            // a time limit, and the join below would not return.
            if (m_pRequests != nullptr)
                m_pRequests->StopIo();
        }
        // The other place where the thread can be waiting is Accept. Both waits have to be ended
        // before the join.
        m_Server.Listener().StopWaiting();
        m_Thread.join();
        if (m_pEvents)
            m_pEvents->Close();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Waits until the client registered for events (and the event pipe is
    // connected); the registered name and mask.
    bool WaitRegistered(std::string& name, uint32_t& mask)
    {
        // The count never goes down, so a registration that came before this call is seen too. On
        // a timeout name and mask keep their old values.
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, Patience, [&] { return m_Registrations > 0; }))
            return false;
        name = m_EventPipeName;
        mask = m_EventMask;
        return true;
    }
    // Sends raw bytes on the event pipe.
    void SendEventBytes(const Bytes& bytes)
    {
        // Call this only after WaitRegistered succeeded with a nonzero mask: the service's thread
        // creates the pipe, and no lock is taken here. A failed ASSERT leaves this method, not the
        // calling test.
        ASSERT_TRUE(m_pEvents);
        ASSERT_EQ(NURVO_OK, m_pEvents->Write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<unsigned>(bytes.size()), 1000));
    }
    // The payload holds first at 0, the serial's low and high words at 8 and 12, and code at 16;
    // the rest is zero. The buffer starts with room for all fields and is cut at the end, so short
    // events can be built: size 8 fills 26 bytes, says 8 in the prefix and sends 10.
    static Bytes Event(uint32_t first, int64_t serial, uint32_t code, size_t size = 24)
    {
        // The 2-byte length, then the payload.
        Bytes message(2 + (size < 24 ? 24 : size), 0);
        message[0] = static_cast<unsigned char>(size);
        message[1] = static_cast<unsigned char>(size >> 8);
        Put32(message, 2, first);
        Put32(message, 2 + 8, static_cast<uint32_t>(serial));
        Put32(message, 2 + 12, static_cast<uint32_t>(static_cast<uint64_t>(serial) >> 32));
        Put32(message, 2 + 16, code);
        message.resize(2 + size);
        return message;
    }
    std::vector<uint32_t> Commands()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Commands;
    }

private:
    // Answers one client's requests in order and returns when a read or write fails, a request is
    // too short or the command is not one it answers.
    void Serve(std::unique_ptr<IXpPipeConnection> connection)
    {
        // Ownership goes to the messenger below; this plain pointer is kept only so that the
        // destructor can stop the connection's I/O.
        IXpPipeConnection* requests = connection.get();
        // The messenger deletes the connection it adopts.
        PipeMessenger messenger(connection.release());
        {
            // Checking the flag and publishing the pointer under one lock leaves no gap: either
            // the destructor finds the connection and stops it, or this thread finds the flag and
            // never starts to read.
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopping)
                return;
            m_pRequests = requests;
        }
        for (;;)
        {
            char* body = nullptr;
            int length = 0;
            if (!messenger.ReadMsg(body, length, 0xFFFFFFFFu))
                break;
            // Copied and freed at once, so none of the exits below has to release the message.
            Bytes request(body, body + length);
            free(body);
            if (request.size() < 4)
                break;
            const uint32_t command = Get32(request, 0);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Commands.push_back(command);
            }
            Bytes reply;
            if (command == 0)
            {
                // The version stands in the words at 8, 12 and 16 of the 24 bytes; the others stay
                // zero.
                reply.assign(24, 0);
                Put32(reply, 8, static_cast<uint32_t>(m_Major));
                Put32(reply, 12, static_cast<uint32_t>(m_Minor));
                Put32(reply, 16, static_cast<uint32_t>(m_Fix));
            }
            else if (command == 3 && request.size() == 264)
            {
                // After the command word come 64 name characters of four bytes each, then the mask
                // at 4 + 64 * 4 = 260, which makes 264 bytes. The name ends at the first zero or
                // after 64 characters.
                std::string name;
                for (size_t i = 0; i < 64 && Get32(request, 4 + 4 * i) != 0; i++)
                    name.push_back(static_cast<char>(Get32(request, 4 + 4 * i)));
                const uint32_t mask = Get32(request, 260);
                // Only the first registration with a nonzero mask connects; later ones keep using
                // that pipe. The connection is made before the count goes up, so a test released
                // by WaitRegistered finds it in place.
                if (mask != 0 && !m_pEvents)
                {
                    m_pEvents.reset(Xp::Instance()->NewPipeConnection());
                    m_pEvents->Init();
                    EXPECT_EQ(NURVO_OK, m_pEvents->Connect(name.c_str()));
                }
                reply.assign(8, 0);
                // Held only to the end of this branch, so the lock is free again while the reply
                // is written.
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_EventPipeName = name;
                m_EventMask = mask;
                m_Registrations++;
                m_Changed.notify_all();
            }
            else if (command == 0xFFFFFFFFu)
                break;
            else
                break;
            if (!messenger.WriteMsg(reinterpret_cast<const char*>(reply.data()),
                                    static_cast<int>(reply.size())))
                break;
        }
        // Before the messenger deletes it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Locals go in reverse order: the lock is released first, then the messenger deletes the
        // connection. A destructor that gets the lock in between already sees null.
        m_pRequests = nullptr;
    }

    PipeServer m_Server;
    int m_Major;
    int m_Minor;
    int m_Fix;
    std::thread m_Thread;
    // Set under the mutex, yet atomic because the accept loop reads it without the lock.
    std::atomic<bool> m_Stopping{false};
    IXpPipeConnection* m_pRequests = nullptr; // guarded by m_Mutex
    // Created by the service's thread, written to by the test's thread after WaitRegistered, and
    // closed by the destructor after the join; this order stands in for a lock.
    std::unique_ptr<IXpPipeConnection> m_pEvents;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<uint32_t> m_Commands;
    std::string m_EventPipeName;
    uint32_t m_EventMask = 0;
    int m_Registrations = 0;
};

TEST(ZepSvcClientTest, ServiceVersionCheck)
{
    struct Case
    {
        int Major, Minor, Fix;
        NURVO_RESULT Expected;
    };
    // The lowest version accepted is 3.2.0, compared part by part. 3.1.9 fails on the minor number
    // despite its higher fix, while 3.3.-5 passes because the minor number has already decided.
    const Case cases[] = {
        {3, 2, 0, NURVO_OK},
        {3, 2, -1, NURVO_E_SERVICE_INCOMP},
        {3, 1, 9, NURVO_E_SERVICE_INCOMP},
        {2, 9, 0, NURVO_E_SERVICE_INCOMP},
        {4, 0, 0, NURVO_OK},
        {3, 3, -5, NURVO_OK},
    };
    ZepSvcClient client;
    for (const Case& c : cases)
        EXPECT_EQ(c.Expected, client.CheckNurvoServiceVersion(c.Major, c.Minor, c.Fix, 0))
            << c.Major << "." << c.Minor << "." << c.Fix;
}

// "NurvoZepSvc_EvPipe_<pid>".
std::string EventPipeName(int pid)
{
    return "NurvoZepSvc_EvPipe_" + std::to_string(pid);
}

// The name that stands in for a taken one: "NurvoZepSvc_EvPipe_<pid>_" and
// eight hexadecimal digits.
bool IsFreshEventPipeName(const std::string& name, int pid)
{
    // For pid 42 the prefix has 22 characters, so a fresh name has 30. The plain name without a
    // suffix fails on its length, and capital hexadecimal digits are refused as well.
    const std::string prefix = EventPipeName(pid) + "_";
    return name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0
        && name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// As a user that is not root, with the event pipe's name taken in the shared
// pipe directory by yet another user: registers for events and reports
// "<result> <pid> <registered name>".
NURVO_TEST_CHILD_ROLE(ZepEventPipeNameTaken)
{
    const std::string pipes = std::getenv("NURVO_PIPES_PATH");
    const std::string taken = pipes + "/" + EventPipeName(getpid());
    // Making the pipe and giving it to user 65533 needs root, so the change to user 65534 comes
    // last. Mode 01777 lets the new user create pipes beside the taken one, but the sticky bit
    // keeps it from removing that one; the parent needs 0755 to be passable.
    if (chmod(pipes.c_str(), 01777) != 0 || chmod((pipes + "/..").c_str(), 0755) != 0
        || mkfifo(taken.c_str(), 0600) != 0 || chown(taken.c_str(), 65533, 65533) != 0
        || !TestChildBecomeUser(65534, 65534))
        return 1;
    std::string report;
    {
        // Made after the change of user, so service and client both run as 65534. The block ends
        // both before the report is sent.
        FakeService service;
        ZepSvcClient client;
        NURVO_RESULT result = client.InitClient();
        if (result == NURVO_OK)
            result = client.RegisterCallback(3);
        std::string name;
        uint32_t mask = 0;
        // A registration that never arrives is reported as "(none)". If the client itself failed,
        // the name stays empty and the report has only two fields.
        if (result == NURVO_OK && !service.WaitRegistered(name, mask))
            name = "(none)";
        report = std::to_string(result) + " " + std::to_string(getpid()) + " " + name;
        client.CloseClient();
    }
    TestChildReport(report);
    return 0;
}

TEST(ZepSvcClientTest, WithoutTheService)
{
    ZepSvcClient client;
    // No FakeService exists here. After the failed start, the later calls must answer "not
    // initialized" and not wait for a service.
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, client.InitClient());
    EXPECT_FALSE(client.CommandIfInitialized());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.RegisterCallback(3));
    int event = 0;
    KyEventArgs args = {};
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.EventGetWait(event, args));
}

TEST(ZepSvcClientTest, AnOldServiceIsRefused)
{
    FakeService service(3, 1, 9);
    ZepSvcClient client;
    // The service does answer, but with a version just below the limit. The client must then stay
    // uninitialized, as if it had never connected.
    EXPECT_EQ(NURVO_E_SERVICE_INCOMP, client.InitClient());
    EXPECT_FALSE(client.CommandIfInitialized());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.RegisterCallback(3));
}

TEST(ZepSvcClientTest, EventsOfTheService)
{
    FakeService service;
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    EXPECT_TRUE(client.CommandIfInitialized());
    EXPECT_EQ(NURVO_OK, client.InitClient());    // once is enough
    ASSERT_EQ(NURVO_OK, client.RegisterCallback(3));
    std::string name;
    uint32_t mask = 0;
    ASSERT_TRUE(service.WaitRegistered(name, mask));
    EXPECT_EQ(EventPipeName(XpUtil::GetCurrentProcessId()), name);
    EXPECT_EQ(3u, mask);

    // Not an event (first word 1): passed over; then an event.
    service.SendEventBytes(FakeService::Event(1, 5, 9));
    // 3100000123 is above 2147483647, so a serial cut to a signed 32-bit value would come out
    // negative and fail the check below.
    service.SendEventBytes(FakeService::Event(0, 3100000123LL, 0x40));
    int event = 0;
    KyEventArgs args = {};
    ASSERT_EQ(NURVO_OK, client.EventGetWait(event, args));
    EXPECT_EQ(0x40, event);
    // No field of the message holds this 3; the client adds the category.
    EXPECT_EQ(3, args.m_Category);
    EXPECT_EQ(3100000123LL, args.m_Serial);

    // A payload of under 16 bytes is an error.
    service.SendEventBytes(FakeService::Event(0, 0, 0, 8));
    EXPECT_EQ(NURVO_E_INTERNAL, client.EventGetWait(event, args));

    // A cancel ends a waiting call.
    std::thread canceller([&] { client.EventGetCancel(); });
    EXPECT_EQ(NURVO_E_CANCELLED, client.EventGetWait(event, args));
    canceller.join();
    EXPECT_EQ(NURVO_OK, client.CloseClient());
    EXPECT_FALSE(client.CommandIfInitialized());
}

// Calls of the global subscription.
struct GlobalCalls
{
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::pair<int, KyEventArgs>> m_Calls;

    // A plain function pointer carries no object, so the GlobalCalls comes back through the
    // context given to Subscribe. The arguments are copied, which frees the test from relying on
    // the pointer after the callback returns.
    static void Callback(int event, const KyEventArgs* args)
    {
        GlobalCalls* calls = static_cast<GlobalCalls*>(args->m_pContext);
        std::lock_guard<std::mutex> lock(calls->m_Mutex);
        calls->m_Calls.push_back({event, *args});
        calls->m_Changed.notify_all();
    }
    bool Wait(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, Patience, [&] { return m_Calls.size() >= count; });
    }
};

TEST(ZepSvcClientTest, GlobalSubscribersHearTheService)
{
    FakeService service;
    GlobalCalls calls;
    void* handle = nullptr;
    ASSERT_EQ(NURVO_OK, KyEvents::Instance().Subscribe(2, nullptr, &GlobalCalls::Callback, 0x2,
                                                       &calls, handle));
    std::string name;
    uint32_t mask = 0;
    ASSERT_TRUE(service.WaitRegistered(name, mask));
    // Sent first on purpose: the pipe keeps the order, so once event 0x2 has arrived, this one has
    // already been passed over. Exactly one recorded call then shows that the mask works.
    service.SendEventBytes(FakeService::Event(0, 3100000001LL, 0x1));   // not in the mask
    service.SendEventBytes(FakeService::Event(0, 3100000002LL, 0x2));
    ASSERT_TRUE(calls.Wait(1));
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    ASSERT_EQ(1u, calls.m_Calls.size());
    EXPECT_EQ(0x2, calls.m_Calls[0].first);
    EXPECT_EQ(3, calls.m_Calls[0].second.m_Category);
    EXPECT_EQ(3100000002LL, calls.m_Calls[0].second.m_Serial);
    EXPECT_EQ(&calls, calls.m_Calls[0].second.m_pContext);
}

TEST(ZepSvcClientTest, GlobalSubscribersHearARestartedService)
{
    GlobalCalls calls;
    void* handle = nullptr;
    {
        // The inner block ends the first service, thread and pipes included, before the second one
        // takes the same request pipe name.
        FakeService first;
        ASSERT_EQ(NURVO_OK, KyEvents::Instance().Subscribe(2, nullptr, &GlobalCalls::Callback, -1,
                                                           &calls, handle));
        std::string name;
        uint32_t mask = 0;
        ASSERT_TRUE(first.WaitRegistered(name, mask));
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    }
    // The service restarts: the next subscription hears the new one.
    FakeService second;
    // The same GlobalCalls is used again. The first service sent no event, so Wait(1) below can
    // only be met by the second.
    ASSERT_EQ(NURVO_OK, KyEvents::Instance().Subscribe(2, nullptr, &GlobalCalls::Callback, -1,
                                                       &calls, handle));
    std::string name;
    uint32_t mask = 0;
    ASSERT_TRUE(second.WaitRegistered(name, mask));
    second.SendEventBytes(FakeService::Event(0, 3100000005LL, 0x4));
    ASSERT_TRUE(calls.Wait(1));
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    EXPECT_EQ(3100000005LL, calls.m_Calls.back().second.m_Serial);
}

} // namespace

TEST(ZepSvcClientTest, AnEventPipeNameTakenByAnotherUserIsNoHindrance)
{
    const std::string report = TestChild::ReportOf("ZepEventPipeNameTaken");
    int result = -1;
    int pid = 0;
    char name[100] = {};
    // Two fields are enough here, so that a child whose client failed still shows its result code
    // below. %99s leaves room for the terminator in the 100 bytes.
    ASSERT_LE(2, std::sscanf(report.c_str(), "%d %d %99s", &result, &pid, name)) << report;
    EXPECT_EQ(NURVO_OK, result);
    EXPECT_TRUE(IsFreshEventPipeName(name, pid)) << name;
}
