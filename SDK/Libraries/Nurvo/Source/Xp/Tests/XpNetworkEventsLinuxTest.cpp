/*
 * Exercises two Linux event sources: a global one that reports itself unsupported yet still holds
 * a waiter until it is cancelled, and a network one that turns link and address changes into event
 * codes with arguments. The fixture registers ports and then initialises the network source inside
 * the host namespace. The tests change the interface va with ip commands while a second thread
 * waits for the event. Since a network namespace belongs to a thread, the waiting threads enter it
 * themselves.
 */
#include "NetNamespace.h"
#include "Xp/XpGlobalEventsLinux.h"
#include "Xp/XpNetworkEventsLinux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

TEST(XpGlobalEventsLinux, HasNoMonitorAndWaitsUntilCancelled)
{
    std::unique_ptr<IXpGlobalEvents> source(Xp::Instance()->NewGlobalEvents());
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, source->Init());

    std::atomic<bool> waiting(false);
    NURVO_RESULT result = NURVO_OK;
    std::thread waiter([&] {
        int event = 0;
        KyEventArgs args = {};
        // The flag goes up before the wait starts, so the cancel below may come first. The source
        // has to remember such an early cancel, or join() would hang.
        waiting = true;
        result = source->EventGetWait(event, args);
    });
    while (!waiting)
        std::this_thread::yield();
    EXPECT_EQ(NURVO_OK, source->EventGetCancel());
    waiter.join();
    EXPECT_EQ(NURVO_E_CANCELLED, result);
    EXPECT_EQ(NURVO_OK, source->UnInit());
    EXPECT_EQ(NURVO_OK, source->UnInit());
}

TEST(XpNetworkEventsLinux, WaitBeforeInitialisation)
{
    std::unique_ptr<IXpNetworkEvents> source(Xp::Instance()->NewNetworkEvents());
    ASSERT_NE(nullptr, source);
    int event = 0;
    KyEventArgs args = {};
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, source->EventGetWait(event, args));
    // The check for a null MAC address does not depend on Init: ports may be registered before it,
    // as the fixture does.
    EXPECT_EQ(NURVO_E_INVALID_ARG, source->AddPortToWatch(0, nullptr, true));
}

const unsigned char UnlistedMac[6] = {0x02, 0, 0, 0, 0x0e, 0x0e};

class XpNetworkEventsLinuxTest : public VethPairTest
{
protected:
    void SetUp() override
    {
        VethPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IpCommands(*m_Host, {"addr add 10.77.1.1/24 dev va"}));

        // A port whose MAC address no interface has comes first: it must
        // never produce an event.
        ASSERT_EQ(NURVO_OK, m_Source.AddPortToWatch(1, UnlistedMac, true));
        // Port 3 has the MAC address of va, so the link events of va carry 3 in m_Value1.
        ASSERT_EQ(NURVO_OK, m_Source.AddPortToWatch(3, HostMac, true));
        NURVO_RESULT result = NURVO_E_INTERNAL;
        // Sockets stay in the network namespace of the thread that creates them, so Init runs in
        // the host namespace.
        m_Host->Run([&] { result = m_Source.Init(); });
        ASSERT_EQ(NURVO_OK, result);
    }

    // Runs a command in the host namespace while a thread there waits for
    // the next event.
    void EventAfter(const char* command, int& event, KyEventArgs& args)
    {
        // Starting from an error value makes the check at the end fail if the thread leaves early:
        // a failed ASSERT_TRUE inside the lambda ends just the lambda, not the test.
        NURVO_RESULT result = NURVO_E_INTERNAL;
        std::thread waiter([&] {
            NetNamespace::Enter inside(*m_Host);
            ASSERT_TRUE(inside.Ok());
            result = m_Source.EventGetWait(event, args);
        });
        // The command may finish before the thread reaches EventGetWait. The change must therefore
        // be kept from Init onwards and handed to a later wait.
        EXPECT_TRUE(m_Host->Ip(command)) << m_Host->Error();
        waiter.join();
        EXPECT_EQ(NURVO_OK, result) << command;
    }

    XpNetworkEventsLinux m_Source;
};

TEST_F(XpNetworkEventsLinuxTest, AdministrativeStateChanges)
{
    struct Step
    {
        const char* Command;
        // The expected m_Value2. Down comes first because va starts up, and setting it up again
        // would change nothing.
        int Up;
    } steps[] = {{"link set va down", 0}, {"link set va up", 1}};
    for (const Step& step : steps)
    {
        int event = 0;
        KyEventArgs args = {};
        EventAfter(step.Command, event, args);
        EXPECT_EQ(0x2000000, event) << step.Command;
        EXPECT_EQ(2, args.m_Category);
        EXPECT_EQ(3, args.m_Value1);
        EXPECT_EQ(step.Up, args.m_Value2);
    }
}

TEST_F(XpNetworkEventsLinuxTest, NewAddressButNotItsRemoval)
{
    int event = 0;
    KyEventArgs args = {};
    EventAfter("addr add 10.77.2.1/24 dev va", event, args);
    EXPECT_EQ(0x1000000, event);
    EXPECT_EQ(2, args.m_Category);
    // A new address is not tied to a port: both values are 0, although va is watched as port 3.
    EXPECT_EQ(0, args.m_Value1);
    EXPECT_EQ(0, args.m_Value2);

    // The removal is announced too, but is no event: the next event is the
    // state change that follows it.
    ASSERT_TRUE(m_Host->Ip("addr del 10.77.2.1/24 dev va")) << m_Host->Error();
    EventAfter("link set va down", event, args);
    EXPECT_EQ(0x2000000, event);
    EXPECT_EQ(0, args.m_Value2);
}

TEST_F(XpNetworkEventsLinuxTest, CancelEndsTheWait)
{
    std::atomic<bool> waiting(false);
    NURVO_RESULT result = NURVO_OK;
    std::thread waiter([&] {
        NetNamespace::Enter inside(*m_Host);
        int event = 0;
        KyEventArgs args = {};
        waiting = true;
        result = m_Source.EventGetWait(event, args);
    });
    while (!waiting)
        std::this_thread::yield();
    EXPECT_EQ(NURVO_OK, m_Source.EventGetCancel());
    waiter.join();
    EXPECT_EQ(NURVO_E_CANCELLED, result);

    // A new initialisation makes the source usable again, with its ports.
    m_Host->Run([&] { result = m_Source.Init(); });
    ASSERT_EQ(NURVO_OK, result);
    int event = 0;
    KyEventArgs args = {};
    EventAfter("link set va down", event, args);
    EXPECT_EQ(0x2000000, event);
    EXPECT_EQ(3, args.m_Value1);
}

} // namespace
