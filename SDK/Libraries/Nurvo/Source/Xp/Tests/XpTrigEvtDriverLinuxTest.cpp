/*
 * Tests events that are set by a signal sent to the process, with the test playing the driver's
 * part. An event is given an id, fills a record that carries this id and its own address, and is
 * later set by a queued signal whose value is that address. The signal handler is shared by the
 * events of the process: it stays installed while one of them is open and gives way to the default
 * action at the last Close. Events left open by one test would therefore disturb the handler and
 * limit checks of another.
 */
#include "Xp/Xp.h"
#include "Xp/XpTrigEvtDriverLinux.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Raises the driver's signal with a value, as the driver does.
void RaiseDriverSignal(const void* value)
{
    sigval sv;
    sv.sival_ptr = const_cast<void*>(value);
    // Queues the signal to this very process. A failed assertion here ends just this helper, not
    // the calling test, but still marks the test as failed.
    ASSERT_EQ(0, sigqueue(getpid(), XpTrigEvtDriverLinux::kSignal, sv));
}

TEST(XpTrigEvtDriverLinuxTest, InitChecksAndUseBeforeInit)
{
    std::unique_ptr<IXpTrigEvtDriver> event(TheXpInstance.NewTrigEvtDriver());
    _KyTrigEvtDriver record;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->FillTrigEvtDriver(&record));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->WaitTimeout(0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->Close());
    // Zero and negative ids are refused, and the object can still be initialised with a valid id
    // afterwards.
    EXPECT_EQ(NURVO_E_INVALID_ARG, event->Init(0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, event->Init(-3));
    ASSERT_EQ(NURVO_OK, event->Init(7));
    EXPECT_EQ(NURVO_E_IN_USE, event->Init(7));
}

TEST(XpTrigEvtDriverLinuxTest, RecordCarriesIdAndObjectAndNothingElse)
{
    std::unique_ptr<IXpTrigEvtDriver> event(TheXpInstance.NewTrigEvtDriver());
    ASSERT_EQ(NURVO_OK, event->Init(0x1234));
    _KyTrigEvtDriver record;
    // Filled with a nonzero pattern first, so a byte that FillTrigEvtDriver leaves unwritten shows
    // up as 0xEE instead of passing for zero.
    std::memset(&record, 0xEE, sizeof(record));
    ASSERT_EQ(NURVO_OK, event->FillTrigEvtDriver(&record));
    unsigned char bytes[32];
    std::memcpy(bytes, &record, sizeof(bytes));
    int32_t id;
    uint64_t object;
    // Expected layout of the 32 bytes: id in 0 to 3, zeros in 4 to 7, the object address in 8 to
    // 15, zeros from 16 on.
    std::memcpy(&id, bytes, 4);
    std::memcpy(&object, bytes + 8, 8);
    EXPECT_EQ(0x1234, id);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event.get()), object);
    for (int i : {4, 5, 6, 7})
        EXPECT_EQ(0, bytes[i]) << i;
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(0, bytes[i]) << i;
}

TEST(XpTrigEvtDriverLinuxTest, DriverSignalSetsTheEventItNames)
{
    std::unique_ptr<IXpTrigEvtDriver> first(TheXpInstance.NewTrigEvtDriver());
    std::unique_ptr<IXpTrigEvtDriver> second(TheXpInstance.NewTrigEvtDriver());
    ASSERT_EQ(NURVO_OK, first->Init(1));
    ASSERT_EQ(NURVO_OK, second->Init(2));
    _KyTrigEvtDriver record;
    ASSERT_EQ(NURVO_OK, second->FillTrigEvtDriver(&record));

    // Uses the address taken from the record rather than second.get(), so the full round trip is
    // tested.
    RaiseDriverSignal(reinterpret_cast<const void*>(static_cast<uintptr_t>(record.m_Object)));
    // 30000 ms is a ceiling for slow machines; the wait returns as soon as the event is set.
    EXPECT_EQ(NURVO_OK, second->WaitTimeout(30000));
    EXPECT_EQ(NURVO_E_TIMEOUT, second->WaitTimeout(0));     // automatic reset
    EXPECT_EQ(NURVO_E_TIMEOUT, first->WaitTimeout(0));

    // Two signals before a wait count as one.
    RaiseDriverSignal(first.get());
    RaiseDriverSignal(first.get());
    EXPECT_EQ(NURVO_OK, first->WaitTimeout(30000));
    EXPECT_EQ(NURVO_E_TIMEOUT, first->WaitTimeout(0));
}

TEST(XpTrigEvtDriverLinuxTest, ASignalWithAForeignValueIsIgnored)
{
    std::unique_ptr<IXpTrigEvtDriver> event(TheXpInstance.NewTrigEvtDriver());
    ASSERT_EQ(NURVO_OK, event->Init(1));
    int notAnEvent = 0;
    RaiseDriverSignal(&notAnEvent);
    // Neither 0x10 nor null can be dereferenced, so the handler has to recognise its events
    // without reading through the value.
    RaiseDriverSignal(reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10)));
    RaiseDriverSignal(nullptr);
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(20));
}

TEST(XpTrigEvtDriverLinuxTest, ClosingOneEventKeepsTheHandlerForTheOthers)
{
    std::unique_ptr<IXpTrigEvtDriver> staying(TheXpInstance.NewTrigEvtDriver());
    ASSERT_EQ(NURVO_OK, staying->Init(1));
    {
        std::unique_ptr<IXpTrigEvtDriver> leaving(TheXpInstance.NewTrigEvtDriver());
        ASSERT_EQ(NURVO_OK, leaving->Init(2));
        EXPECT_EQ(NURVO_OK, leaving->Close());
    }
    // With the default action back, this signal would end the test program.
    RaiseDriverSignal(staying.get());
    EXPECT_EQ(NURVO_OK, staying->WaitTimeout(30000));
    EXPECT_EQ(NURVO_OK, staying->Close());

    struct sigaction current;
    // A null new action makes sigaction report the current handler without changing it.
    ASSERT_EQ(0, sigaction(XpTrigEvtDriverLinux::kSignal, nullptr, &current));
    EXPECT_EQ(SIG_DFL, current.sa_handler);     // the last Close restored it
}

TEST(XpTrigEvtDriverLinuxTest, EventsBeyondTheProcessLimitAreRefused)
{
    std::vector<std::unique_ptr<IXpTrigEvtDriver>> events;
    for (int i = 0; i < XpTrigEvtDriverLinux::kMaxEvents; ++i)
    {
        events.emplace_back(TheXpInstance.NewTrigEvtDriver());
        ASSERT_EQ(NURVO_OK, events.back()->Init(i + 1)) << i;
    }
    std::unique_ptr<IXpTrigEvtDriver> extra(TheXpInstance.NewTrigEvtDriver());
    EXPECT_EQ(NURVO_E_OUT_OF_RESOURCES, extra->Init(1));
    // Destroying an event without calling Close also gives its place back, so extra can now be
    // initialised.
    events.pop_back();
    EXPECT_EQ(NURVO_OK, extra->Init(1));
}

} // namespace
