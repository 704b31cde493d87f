// The driver event of the AV-over-IP card's receive pipe (/dev/KyPcie5, port
// 2 on a host interface in a namespace of its own, fed datagrams by a peer
// in another): it is raised as a driver raises its event, once, and then
// not again until the waiter has taken it (read where the card writes), and
// it reaches the thread that registered it, never the others. The card's
// receive thread's processor time is the card's.
#include "AvNetPair.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "NetNamespace.h"
#include "ThreadCpu.h"
#include "WaitUntilSteady.h"

#include "Core/EmuCpuAccount.h"

#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalPipe_Nw.h"
#include "Xp/XpTrigEvtDriverLinux.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The deliveries of the driver's signal and the thread of the last one; the
// library's handler runs after the count.
std::atomic<int> g_Deliveries{0};
std::atomic<long> g_LastThread{0};
struct sigaction g_LibraryHandler;

void CountingHandler(int signal, siginfo_t* info, void* context)
{
    g_Deliveries.fetch_add(1);
    g_LastThread.store(static_cast<long>(syscall(SYS_gettid)));
    if (g_LibraryHandler.sa_sigaction != nullptr)
        g_LibraryHandler.sa_sigaction(signal, info, context);
}

long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

class EmuKyNetworkEvent : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Card, &m_Peer}));
        // The card's port 2 on eth2 (10.79.7.2), the peer on eth1.
        std::string error;
        ASSERT_TRUE(AvJoinNamespaces(*m_Peer, "02:00:00:00:0e:01", *m_Card, "02:4e:56:00:05:02", "10.79.7", error))
            << error;
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie5Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // Datagrams from the peer to the card's address, in bursts with pauses
    // between them, so that the card takes them in many batches.
    void Send(int bursts, int perBurst)
    {
        m_Peer->Run([&]() {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(5000);
            inet_pton(AF_INET, "10.79.7.2", &to.sin_addr);
            const char payload[64] = "a datagram for the receive pipe";
            for (int b = 0; b < bursts; ++b)
            {
                for (int i = 0; i < perBurst; ++i)
                    sendto(fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            close(fd);
        });
        // The card's receive thread stores what came.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Port 2's receive pipe, running, with the filter of the peer's
    // datagrams (on af, which must be entered into the card's namespace).
    KyPalPipe_Nw* RunPipe(KyAf& af)
    {
        KyPalPipe_Nw* pipe = nullptr;
        KyProxyNw* nw = nullptr;
        int size = 0;
        const unsigned char address[4] = {10, 79, 7, 2};
        const unsigned short port = 5000;
        const unsigned short* ports[3] = {&port, nullptr, nullptr};
        const unsigned short* anySource[3] = {};
        if (KyPalPipe_Nw::OpenOnPort(af, m_Device.m_pDevice->GetProxyCore(), 1, KyPalPipe_Nw::PIPE_RX_0,
                                     KyPalPipe_Nw::PIPE_RX_1, pipe, nw) != NURVO_OK ||
            pipe->AllocateSharedBuffer(1 << 20, size) != NURVO_OK ||
            pipe->SetIpFilter(nullptr, address, anySource, ports, true, false, false, 0, 0) != NURVO_OK ||
            pipe->SetOperationalMode(KY_OPMODE_RUN) != NURVO_OK)
            return nullptr;
        return pipe;
    }
    static void StopPipe(KyPalPipe_Nw* pipe)
    {
        EXPECT_EQ(NURVO_OK, pipe->SetOperationalMode(KY_OPMODE_IDLE));
        pipe->ReleaseSharedBuffer();
        pipe->DetachPipe();
    }

    std::unique_ptr<NetNamespace> m_Card;
    std::unique_ptr<NetNamespace> m_Peer;
    KyDevice m_Device;
};

TEST_F(EmuKyNetworkEvent, RaisedOnceUntilTakenAndOnlyToTheRegisteringThread)
{
    NetNamespace::Enter in(*m_Card);
    ASSERT_TRUE(in.Ok());
    KyAf af;
    KyPalPipe_Nw* pipe = RunPipe(af);
    ASSERT_NE(nullptr, pipe);

    XpTrigEvtDriverLinux event;
    ASSERT_EQ(NURVO_OK, event.Init(1));
    struct sigaction counting = {};
    counting.sa_sigaction = CountingHandler;
    counting.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(0, sigaction(XpTrigEvtDriverLinux::kSignal, &counting, &g_LibraryHandler));
    g_Deliveries = 0;

    // The waiter registers the event and, when told, takes it: waits for it
    // and reads where the card has written to, as a receive thread does.
    std::mutex mutex;
    std::condition_variable wake;
    int takes = 0;
    bool done = false;
    std::atomic<long> waiter{0};
    std::atomic<int> taken{0};
    std::thread thread([&]() {
        waiter = ThreadId();
        EXPECT_EQ(NURVO_OK, pipe->RegisterEvent(&event, 1));
        std::unique_lock<std::mutex> lock(mutex);
        for (int seen = 0;;)
        {
            wake.wait(lock, [&] { return done || takes > seen; });
            if (done)
                break;
            ++seen;
            if (event.WaitTimeout(1000) == NURVO_OK)
                ++taken;
            int load = 0;
            pipe->GetRxReadPointer(load);
            pipe->Seek(load);
        }
        EXPECT_EQ(NURVO_OK, pipe->DeregisterEvent(&event));
    });
    while (waiter == 0)
        std::this_thread::yield();
    // Registered before the first datagram.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    Send(40, 8);
    EXPECT_EQ(1, g_Deliveries.load()) << "the card raised its event that often before it was taken";
    EXPECT_EQ(waiter.load(), g_LastThread.load()) << "delivered to another thread than the registering one";
    auto take = [&]() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++takes;
        }
        wake.notify_all();
        for (int i = 0; i < 500 && taken < takes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    take();
    EXPECT_EQ(1, taken.load());
    // Taken: the next datagrams raise it once more.
    Send(20, 8);
    EXPECT_EQ(2, g_Deliveries.load());
    EXPECT_EQ(waiter.load(), g_LastThread.load());
    take();
    EXPECT_EQ(2, taken.load());
    // Nothing new, nothing raised.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(2, g_Deliveries.load());

    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    thread.join();
    sigaction(XpTrigEvtDriverLinux::kSignal, &g_LibraryHandler, nullptr);
    StopPipe(pipe);
}

TEST_F(EmuKyNetworkEvent, TheReceiveThreadsTimeIsTheCards)
{
    NetNamespace::Enter in(*m_Card);
    ASSERT_TRUE(in.Ok());
    KyAf af;
    KyPalPipe_Nw* pipe = RunPipe(af);
    ASSERT_NE(nullptr, pipe);
    // The scheduler's figure of a running thread lags its processor clock
    // by up to a tick: both are read while the receive thread waits.
    const auto idle = [] { return WaitUntilSteady([] { return ThreadCpuNsByName("emu nw rx"); }); };
    const int64_t threadBefore = idle();
    const int64_t cardBefore = EmuCpuAccount::CardNs();
    // The host makes no request meanwhile: what the card counts is its
    // thread's taking and storing of the datagrams.
    Send(20, 64);
    const int64_t thread = idle() - threadBefore;
    const int64_t card = EmuCpuAccount::CardNs() - cardBefore;
    ASSERT_GT(thread, 0);
    EXPECT_GE(card, thread * 9 / 10) << "the receive thread's time is not the card's";
    StopPipe(pipe);
}

} // namespace
