// The advanced demodulator attached to a port: on the classic demodulator
// card /dev/Orb4 the I/Q port's front end feeds the host demodulator, whose
// streams reach the callbacks; on the block-based card /dev/KyPcie3 the
// transparent-packet port hands whole ATSC 3.0 link-layer packets to the
// time-stamped callback. Both with the stand-in demodulation service.
#include "Nurvo.h"

#include "AdvDemodSink.h"
#include "DefaultCards.h"
#include "DemodClassicInp.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"
#include "PipeFixtures.h"
#include "TestStreamCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Register blocks of the card's port 1. The tests reach a register as block plus offset, such as
// AdvPortRx + 0x04, whose bit 5 is set while the port receives.
constexpr uint32_t AdvPortRx = 0x1000;
constexpr uint32_t AdvPortIqd = 0x1300;
constexpr uint32_t AdvPortSrc = 0x1400;
constexpr uint32_t AdvPortRxLed = 0x1600;
constexpr int64_t AdvPortTuneHz = 474000000;
// An upper bound for waits that normally end early; reaching it means a failure, so a generous
// value costs time only then.
constexpr std::chrono::seconds AdvPortPatience(60);

// Drops every line that starts with `prefix`.
void AdvPortDropLines(std::string& text, const std::string& prefix)
{
    // The search includes the line break before the prefix, so a match on the very first line of
    // the text is not found. Erasing up to the next line break leaves that break at the same
    // position, so a matching line that follows directly is found too. A last line without a break
    // is erased to the end of the text.
    size_t at = 0;
    while ((at = text.find("\n" + prefix, at)) != std::string::npos)
    {
        const size_t end = text.find('\n', at + 1);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
}

// The PLP id is stored after the words are cleared, and just for STREAM_ATSC3_ALP; for another
// type plpId is ignored and the selection carries only its id, its type and zeroed words.
KyStreamSelPars AdvPortSelection(long long id, KyStreamType type, int plpId = 0)
{
    KyStreamSelPars selection{};
    selection.m_Id = id;
    selection.m_StreamType = type;
    for (int& word : selection.m_Words)
        word = 0;
    if (type == STREAM_ATSC3_ALP)
        selection.m_Atsc3.m_PlpId = plpId;
    return selection;
}

// Keeps the order of the writes and their repeats, so a test can demand that a register was
// written exactly once, or count the writes.
std::vector<uint32_t> AdvPortWritesTo(const std::vector<std::pair<uint32_t, uint32_t>>& journal, uint32_t offset)
{
    std::vector<uint32_t> words;
    for (const auto& write : journal)
        if (write.first == offset)
            words.push_back(write.second);
    return words;
}

} // namespace

//-----------------------------------------------------------------------------
// The classic demodulator card

class KyAdvDemodOrbPort : public EmulationFixture
{
protected:
    // Only prepares the card description and starts the service. Nothing is written or attached
    // yet, so a test can still edit m_Cards before it calls Use. A fatal failure here keeps the
    // test body from running.
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // The I/Q port plays its signal slower than the air would; without a
        // power meter the channel RF level comes from the hardware layer.
        m_Cards = Orb4CardsPlayingAt(4000000);
        ASSERT_FALSE(m_Cards.empty());
        AdvPortDropLines(m_Cards, "property = REGISTERS_RPM");
        ASSERT_TRUE(m_Service.Start());
    }
    // To be called once m_Cards is final: the device attaches to the cards as they were written
    // here, so later edits to the text have no effect on them.
    void Use()
    {
        WriteCards(m_Cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb4Serial));
    }
    // Runs after a failed SetUp or an early end of the test as well, so the results of both
    // detaches are ignored. The demodulator goes first because it works on a port of the device.
    void TearDown() override
    {
        m_Demod.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // Reads the emulated register directly, without going through the device or the demodulator
    // under test. A failed read is recorded as a test failure and gives 0.
    uint32_t Peek(uint32_t offset)
    {
        uint32_t value = 0;
        EXPECT_TRUE(EmuControl::PeekRegister(Orb4Path, offset, value));
        return value;
    }

    // The declaration order matters: the service is constructed from the pipe directory, so the
    // directory must come first. Destruction runs in reverse, so the demodulator and the device go
    // before the service, and the service before the directory.
    std::string m_Cards;
    TempPipeDir m_PipeDir;
    ServiceStandIn m_Service{m_PipeDir};
    KyDevice m_Device;
    KyAdvDemod m_Demod;
};

TEST_F(KyAdvDemodOrbPort, AttachChecksTheRequest)
{
    // Port 2 goes both ways here and is configured as an output.
    ASSERT_TRUE(ReplaceFirst(m_Cards, "caps = INPUT IFADC", "caps = INPUT OUTPUT IFADC"));
    ASSERT_TRUE(ReplaceFirst(m_Cards, "io-config = IODIR INPUT INPUT\nio-config = IOSTD IFADC",
                               "io-config = IODIR OUTPUT OUTPUT\nio-config = IOSTD IFADC"));
    Use();
    KyDevice detached;
    const struct
    {
        const char* m_What;
        KyDevice* m_Device;
        int m_Port;
        bool m_Exclusive;
        bool m_ProbeOnly;
        NURVO_RESULT m_Result;
    } cases[] = {
        {"no device", nullptr, 1, true, false, NURVO_E_DEVICE},
        {"device not attached", &detached, 1, true, false, NURVO_E_DEVICE},
        {"port 0", &m_Device, 0, true, false, NURVO_E_NO_SUCH_PORT},
        {"port beyond the card", &m_Device, 4, true, false, NURVO_E_NO_SUCH_PORT},
        {"shared access", &m_Device, 1, false, false, NURVO_E_EXCL_MANDATORY},
        {"probe of a free port", &m_Device, 1, true, true, NURVO_OK},
        {"probe of a port set to output", &m_Device, 2, true, true, NURVO_E_NO_KY_INPUT},
        {"port set to output", &m_Device, 2, true, false, NURVO_E_NO_KY_INPUT},
    };
    // No row may leave an attachment behind, or the next one would get NURVO_E_ATTACHED instead of
    // its own result. That includes the successful probe, which reports that port 1 could be
    // attached without attaching it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        EXPECT_EQ(c.m_Result, m_Demod.AttachToPort(c.m_Device, c.m_Port, c.m_Exclusive, c.m_ProbeOnly));
        // Nothing stays attached.
        KyHwFuncDesc desc;
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Demod.GetDescriptor(desc));
    }

    // The attach sits in a lambda so that the helper can repeat it until the service answers.
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    EXPECT_EQ(NURVO_E_ATTACHED, m_Demod.AttachToPort(&m_Device, 1, true));
    // The null arguments play no part here: an existing attachment is reported first.
    EXPECT_EQ(NURVO_E_ATTACHED, m_Demod.AttachVirtual(&m_Device, nullptr, nullptr));
    KyHwFuncDesc desc;
    ASSERT_EQ(NURVO_OK, m_Demod.GetDescriptor(desc));
    EXPECT_EQ(1, desc.m_Port);
    EXPECT_EQ(Orb4Serial, desc.m_DvcDesc.m_Serial);
    // The device's descriptor array counts from 0, so entry 0 belongs to port 1.
    EXPECT_TRUE(desc.m_Flags == m_Device.m_pHwFuncDesc[0].m_Flags);
}

TEST_F(KyAdvDemodOrbPort, DvbtOnThePortsSamplesReachesTheCallbacks)
{
    Use();
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    AdvDemodSink sink;
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Stream, &sink));
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Rate, &sink));
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Measurement, &sink));

    // The journal is on just around Tune, so the writes made while attaching stay out of the lists
    // compared below. It has to be taken before it is switched off again.
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(Orb4Path, true));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Demod.Tune(AdvPortTuneHz, &dvbt));
    // The port's front end set for host demodulation of the 8 MHz channel:
    // NCO increment of the tuner's 36 MHz IF, the converter at 64/7 MHz, the
    // 8 MHz low-pass filter.
    std::vector<std::pair<uint32_t, uint32_t>> journal;
    ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(Orb4Path, false));
    // The expected list has one element, so a second write to the register would fail the test
    // even with the same value.
    EXPECT_EQ((std::vector<uint32_t>{235930}), AdvPortWritesTo(journal, AdvPortIqd + 0x04));
    // The whole-number division gives 9142857 Hz. The register holds its ratio to 20 MHz with 31
    // fraction bits, rounded: the shift by 32 computes twice the value, and adding 1 before
    // halving rounds it. 9142857 / 20000000 is about 0.457, which becomes 981706795. The shift
    // needs the 64-bit type.
    const uint64_t rate = 64000000 / 7;
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(((rate << 32) / 20000000 + 1) / 2)}),
              AdvPortWritesTo(journal, AdvPortSrc + 0x10));
    // The filter goes through a single register in eleven successive writes; their number is
    // checked, not their values.
    EXPECT_EQ(11u, AdvPortWritesTo(journal, AdvPortIqd + 0x14).size());
    KyDemodPars current;
    ASSERT_EQ(NURVO_OK, m_Demod.GetDemodControl(&current));
    EXPECT_EQ(NURVO_MOD_DVBT, current.GetModType());
    long long frequency = 0;
    ASSERT_EQ(NURVO_OK, m_Demod.GetTunerFrequency(frequency));
    EXPECT_EQ(AdvPortTuneHz, frequency);

    // The ids 5 and 6 are the caller's own. They return below: 5 selects the stream whose rate is
    // asked for, and 6 is the stream that the measurement callback must name.
    ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvPortSelection(5, STREAM_DVBT)));
    ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvPortSelection(6, STREAM_CONSTELLATION)));
    std::vector<KyStreamSelPars> open;
    ASSERT_EQ(NURVO_OK, m_Demod.GetStreamSelection(open));
    EXPECT_EQ(2u, open.size());
    ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(1));
    // Waits for 200 transport packets of 188 bytes, 37,600 bytes in all, which is also the least
    // amount checked after the stop.
    ASSERT_TRUE(sink.WaitFor(200 * 188));
    // The port receives while the engine demodulates.
    EXPECT_EQ(1u << 5, Peek(AdvPortRx + 0x04) & (1u << 5));
    int tsRate = 0;
    EXPECT_EQ(NURVO_OK, m_Demod.GetTsRateBps(5, tsRate));
    EXPECT_GT(tsRate, 0);
    ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(0));

    // Reception is stopped before the lock is taken, and the lock is then held while the collected
    // data is read.
    std::lock_guard<std::mutex> hold(sink.lock);
    // The played test stream: packets on PID 0x0100 whose payload bytes and
    // continuity counter count.
    ASSERT_GE(sink.ts.size(), 200u * 188);
    // The value -1 stands for no packet seen so far. The loop takes whole packets only, and the
    // message of a failure gives the byte offset of the packet at fault.
    int last = -1;
    for (size_t at = 0; at + 188 <= sink.ts.size(); at += 188)
        ASSERT_EQ("", TestStreamPacketFault(&sink.ts[at], last)) << at;
    // Equal neighbouring stamps are accepted; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(sink.stamps.begin(), sink.stamps.end()));
    EXPECT_GT(sink.rate, 0);
    EXPECT_EQ(6, sink.measuredStream);
}

TEST_F(KyAdvDemodOrbPort, ChannelRfLevelIsAddedAndComesFromThePort)
{
    Use();
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Demod.Tune(AdvPortTuneHz, &dvbt));

    // The count works both ways: it goes in as the room in the array, here 128, and comes back as
    // the number of entries filled in.
    std::vector<KyStatistic> stats(128);
    int count = static_cast<int>(stats.size());
    ASSERT_EQ(NURVO_OK, m_Demod.GetSupportedStatistics(count, stats.data()));
    ASSERT_GE(count, 2);
    // Statistic 5 is the level that the port adds, and it stands behind the entries of the engine.
    EXPECT_EQ(5, stats[static_cast<size_t>(count - 1)].m_StatisticId);
    // No room for it after the engine's list.
    int exact = count - 1;
    // The room now suffices for the engine's entries alone. The call must fail as a whole and not
    // drop the added entry silently.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Demod.GetSupportedStatistics(exact, stats.data()));

    // The level of the port's demodulator (the stand-in answers ten times
    // the identifier); the engine's own statistics beside it.
    KyStatistic asked[2] = {KyStatistic(5), KyStatistic(512)};
    // One request mixes both sources: 5 is answered by the port and 512 by the engine. The
    // expected level is 10 * 5 = 50, which shows that the question reached the port's own
    // demodulator.
    ASSERT_EQ(NURVO_OK, m_Demod.GetStatistics(2, asked));
    EXPECT_EQ(NURVO_OK, asked[0].m_NurvoResult);
    int level = 0;
    ASSERT_EQ(NURVO_OK, asked[0].GetValue(level));
    EXPECT_EQ(50, level);
    int byItself = 0;
    // Asking for a single statistic must take the same way to the port as the list does.
    EXPECT_EQ(NURVO_OK, m_Demod.GetStatistic(5, byItself));
    EXPECT_EQ(50, byItself);
}

TEST_F(KyAdvDemodOrbPort, PortOperationsAndTheirChecks)
{
    Use();
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    // The receive LED: switched on at attach, each state, back to the
    // hardware's own with 5.
    const struct
    {
        int m_Value;
        NURVO_RESULT m_Result;
        uint32_t m_Bits;
    } leds[] = {{4, NURVO_E_INVALID_MODE, 1}, {-1, NURVO_E_INVALID_MODE, 1}, {2, NURVO_OK, 2},
                {3, NURVO_OK, 3},           {5, NURVO_OK, 0},             {1, NURVO_OK, 1}};
    // The order of the rows matters. The two refused values come first and must leave the 1 that
    // attaching had put there; each later row shows its own effect. The state sits in bits 20 and
    // 21 of the register, and value 5 clears both.
    for (const auto& c : leds)
    {
        SCOPED_TRACE(c.m_Value);
        EXPECT_EQ(c.m_Result, m_Demod.LedControl(c.m_Value));
        EXPECT_EQ(c.m_Bits, (Peek(AdvPortRxLed) >> 20) & 3);
    }
    int value = -1, subValue = -1;
    long long par0 = 7, par1 = 7;
    ASSERT_EQ(NURVO_OK, m_Demod.GetIoConfig(0, value, subValue, par0, par1));
    // This is the value the shared-antenna row below passes on, there with 26 as its sub-value.
    EXPECT_EQ(21, value);
    const struct
    {
        const char* m_What;
        std::function<NURVO_RESULT()> m_Call;
        NURVO_RESULT m_Result;
    } cases[] = {
        {"antenna power without the capability", [&] { return m_Demod.SetAntPower(1); }, NURVO_E_NOT_SUPPORTED},
        {"shared antenna without the capability", [&] { return m_Demod.SetIoConfig(0, 21, 26, 1, -1); },
         NURVO_E_NOT_SUPPORTED},
        {"output direction", [&] { return m_Demod.SetIoConfig(0, 25, -1, -1, -1); }, NURVO_E_INVALID_ARG},
        {"not a configuration", [&] { return m_Demod.SetIoConfig(0, 9999, -1, -1, -1); }, NURVO_E_INVALID_ARG},
        {"frequency above the port's range", [&] { return m_Demod.SetTunerFrequency(860000001); },
         NURVO_E_INVALID_FREQ},
        {"a set the engine cannot demodulate", [&] {
             KyDemodPars s2;
             s2.SetModType(NURVO_MOD_DVBS2_QPSK);
             return m_Demod.SetDemodControl(&s2);
         }, NURVO_E_NOT_SUPPORTED},
        {"reset mode 2", [&] { return m_Demod.Reset(2); }, NURVO_E_INVALID_MODE},
    };
    // Each call is stored as a function and made only here, under its own trace, so a failure
    // names its row. As every row is refused, no row depends on an earlier one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        EXPECT_EQ(c.m_Result, c.m_Call());
    }
    // A valid frequency still gets through after the refusals, and reads back unchanged.
    EXPECT_EQ(NURVO_OK, m_Demod.SetTunerFrequency(500000000));
    long long frequency = 0;
    ASSERT_EQ(NURVO_OK, m_Demod.GetTunerFrequency(frequency));
    EXPECT_EQ(500000000, frequency);
}

TEST_F(KyAdvDemodOrbPort, SharedAntennaPortNumbersAreOneBased)
{
    // Port 1 can take its signal from another port's antenna here.
    ASSERT_TRUE(ReplaceFirst(m_Cards, "caps = INPUT DEMOD RX_DVBT", "caps = INPUT SHAREDANT DEMOD RX_DVBT"));
    Use();
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    const struct
    {
        long long m_Par;
        NURVO_RESULT m_Result;
    } cases[] = {{0, NURVO_E_INVALID_ARG}, {-1, NURVO_E_INVALID_ARG}, {4, NURVO_E_INVALID_ARG}, {2, NURVO_OK},
                 {1, NURVO_OK}};
    // On this card port numbers run from 1 to 3, so 0, -1 and 4 are refused. The accepted rows
    // overwrite one another, and the last one, port 1, is the setting read back below; reordering
    // the rows would change those expectations.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Par);
        EXPECT_EQ(c.m_Result, m_Demod.SetIoConfig(0, 21, 26, c.m_Par, -1));
    }
    // The card holds the zero-based port; the facade shows the number.
    int value = -1, subValue = -1;
    long long raw = -1, par1 = -1;
    // The device's call takes the port as its first argument, while the demodulator's call leaves
    // it out, being attached to one port already. The same setting reads as 1 - 1 = 0 here and as
    // 1 through the demodulator.
    ASSERT_EQ(NURVO_OK, m_Device.GetIoConfig(1, 0, value, subValue, raw, par1));
    EXPECT_EQ(21, value);
    EXPECT_EQ(26, subValue);
    EXPECT_EQ(0, raw);
    long long shown = -1;
    ASSERT_EQ(NURVO_OK, m_Demod.GetIoConfig(0, value, subValue, shown));
    EXPECT_EQ(26, subValue);
    EXPECT_EQ(1, shown);
}

TEST_F(KyAdvDemodOrbPort, DetachStopsReceptionAndEndsTheAttachment)
{
    Use();
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Demod.Tune(AdvPortTuneHz, &dvbt));
    ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(1));
    ASSERT_EQ(NURVO_OK, m_Demod.LedControl(2));
    // The engine's reader switches the port's receiver on.
    const auto deadline = std::chrono::steady_clock::now() + AdvPortPatience;
    // SetRxControl returns before the receiver is on, so the register is polled every 10 ms. The
    // loop also ends at the deadline, and the check after it tells the two cases apart.
    while ((Peek(AdvPortRx + 0x04) & (1u << 5)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u << 5, Peek(AdvPortRx + 0x04) & (1u << 5));

    // A call in progress holds the detach back.
    ASSERT_EQ(NURVO_OK, m_Demod.DetachLock());
    // The refused detach must change nothing: the demodulator stays attached and its receive state
    // is still 1. After the unlock the same call succeeds.
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Demod.Detach(1));
    ASSERT_EQ(NURVO_OK, m_Demod.DetachUnlock());
    int control = -1;
    ASSERT_EQ(NURVO_OK, m_Demod.GetRxControl(control));
    EXPECT_EQ(1, control);

    ASSERT_EQ(NURVO_OK, m_Demod.Detach(1));
    // Detaching undoes both things switched on above: the receiver bit is cleared, and the LED,
    // set to 2 before, goes back to the hardware's own control.
    EXPECT_EQ(0u, Peek(AdvPortRx + 0x04) & (1u << 5));
    EXPECT_EQ(0u, (Peek(AdvPortRxLed) >> 20) & 3);
    long long frequency = 0;
    KyStatistic statistic(512);
    int value = 0;
    KyHwFuncDesc desc;
    // The calls in a braced list run from left to right, each of them once. All must be refused in
    // the same way, including a second detach. A failure prints the index of the call in this
    // list.
    const NURVO_RESULT after[] = {
        m_Demod.GetRxControl(control),
        m_Demod.SetRxControl(1),
        m_Demod.Tune(AdvPortTuneHz, &dvbt),
        m_Demod.GetTunerFrequency(frequency),
        m_Demod.GetStatistics(1, &statistic),
        m_Demod.LedControl(5),
        m_Demod.GetIoConfig(0, value),
        m_Demod.OpenStream(AdvPortSelection(5, STREAM_DVBT)),
        m_Demod.GetDescriptor(desc),
        m_Demod.Detach(0),
    };
    for (size_t i = 0; i < sizeof after / sizeof after[0]; ++i)
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, after[i]) << i;

    // The port is free again.
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, 1, true); }));
    // Receiving was on when the first attachment ended. A new one must start from 0 and not take
    // over that state.
    ASSERT_EQ(NURVO_OK, m_Demod.GetRxControl(control));
    EXPECT_EQ(0, control);
}

//-----------------------------------------------------------------------------
// The block-based demodulator card: ATSC 3.0 link-layer packets

namespace {

constexpr int AdvPortTrpPort = 3;
constexpr const char* AdvPortAlpFile = "adv-alp.trp";
constexpr uint32_t AdvPortFirstSecond = 1000;
constexpr uint32_t AdvPortRecordNs = 80000;

} // namespace

// An ALP packet the stream carries and where it must arrive.
struct AdvPortAlp
{
    std::vector<unsigned char> m_Bytes;
    int m_Plp;            // the selection's PLP id it must reach
    size_t m_Group;       // the group of packets whose start packet stamps it
};

// Byte i holds fill + i, cut to 8 bits, and each packet has its own fill, so lost, shifted or
// mixed bytes show up in a comparison. Byte 1 gets the pattern too, so the caller must overwrite
// it where it is the length.
std::vector<unsigned char> AdvPortAlpPacket(unsigned char first, size_t total, unsigned char fill)
{
    std::vector<unsigned char> bytes(total);
    bytes[0] = first;
    for (size_t i = 1; i < total; ++i)
        bytes[i] = static_cast<unsigned char>(fill + i);
    return bytes;
}

// The groups of ALP data, each starting in a TS packet of its own.
// Group 0: a PLP marker for PLP 5, a packet for it, a packet without one.
// Group 1: a signalling packet whose last 5 bytes read as a packet of their
// own when signalling packets have no additional header, then a packet.
// Group 2: a packet of 16 TS packets (2,993 bytes), then a short one.
struct AdvPortAlpStream
{
    std::vector<std::vector<unsigned char>> groups;
    std::vector<AdvPortAlp> withHeader;       // as delivered without AINCA
    std::vector<AdvPortAlp> withoutHeader;    // as delivered with AINCA

    AdvPortAlpStream()
    {
        // The marker has no payload, and its last byte carries the PLP id in the upper six bits: 5
        // << 2 is 0x14. It appears in neither expected list: it is not delivered itself and only
        // directs the packet right after it to PLP 5.
        const std::vector<unsigned char> marker = {0x08, 0x00, 0x05, 0xF1, 0x00, 5 << 2};
        // The length in byte 1 excludes the two header bytes: 2 + 100 = 102.
        std::vector<unsigned char> a = AdvPortAlpPacket(0x00, 102, 0x10);
        a[1] = 100;
        std::vector<unsigned char> b = AdvPortAlpPacket(0x00, 52, 0x30);
        b[1] = 50;
        // The length of 40 covers the payload only. With an additional header the packet takes 2 +
        // 5 + 40 = 47 bytes. Without one it ends after 2 + 40 = 42, and the remaining five bytes,
        // 0x00 0x03 and three data bytes, form a packet of 2 + 3 bytes.
        std::vector<unsigned char> signalling = AdvPortAlpPacket(0x80, 47, 0x50);
        signalling[1] = 40;
        const unsigned char tail[5] = {0x00, 0x03, 0x71, 0x72, 0x73};
        std::copy(tail, tail + 5, signalling.end() - 5);
        std::vector<unsigned char> c = AdvPortAlpPacket(0x00, 22, 0x90);
        c[1] = 20;
        // 0xE0 is packet type 7 with a count field of 0, which stands for 16 transport packets.
        // They travel without their sync bytes, so the size is 1 + 16 * 187 = 2993. Byte 1 is data
        // here, not a length, and keeps the pattern.
        const std::vector<unsigned char> t = AdvPortAlpPacket(0xE0, 2993, 0x20);
        std::vector<unsigned char> d = AdvPortAlpPacket(0x00, 12, 0x40);
        d[1] = 10;

        groups.push_back(marker);
        groups[0].insert(groups[0].end(), a.begin(), a.end());
        groups[0].insert(groups[0].end(), b.begin(), b.end());
        groups.push_back(signalling);
        groups[1].insert(groups[1].end(), c.begin(), c.end());
        groups.push_back(t);
        groups[2].insert(groups[2].end(), d.begin(), d.end());

        withHeader = {{a, 5, 0}, {b, 0, 0}, {signalling, 0, 1}, {c, 0, 1}, {t, 0, 2}, {d, 0, 2}};
        const std::vector<unsigned char> shortSignalling(signalling.begin(), signalling.end() - 5);
        const std::vector<unsigned char> tiny(signalling.end() - 5, signalling.end());
        // The same order as above, with the signalling packet split into its two readings: seven
        // deliveries instead of six.
        withoutHeader = {{a, 5, 0}, {b, 0, 0}, {shortSignalling, 0, 1}, {tiny, 0, 1}, {c, 0, 1}, {t, 0, 2}, {d, 0, 2}};
    }

    // The transparent-packet records of the groups: start packets with
    // pointer 0, continuation packets, the rest padded with 0xFF; the
    // records' times advance by 80 us from second 1000. first[g] is the
    // record of group g's start packet.
    std::vector<unsigned char> Records(std::vector<size_t>& first) const
    {
        std::vector<unsigned char> records;
        size_t record = 0;
        auto put = [&](const unsigned char* packet) {
            // A record has 216 bytes: seconds and nanoseconds, low byte first, in the first 8, the
            // packet in the next 188, and a trailer in the last 4 with the packet size and the low
            // 16 bits of the record number. The bytes in between stay 0.
            unsigned char r[216] = {};
            const uint64_t ns = static_cast<uint64_t>(record) * AdvPortRecordNs;
            const uint32_t seconds = AdvPortFirstSecond + static_cast<uint32_t>(ns / 1000000000);
            const uint32_t nanos = static_cast<uint32_t>(ns % 1000000000);
            for (int i = 0; i < 4; ++i)
            {
                r[i] = static_cast<unsigned char>(seconds >> (8 * i));
                r[4 + i] = static_cast<unsigned char>(nanos >> (8 * i));
            }
            std::copy(packet, packet + 188, r + 8);
            r[212] = 0x58;
            r[213] = 188;
            r[214] = static_cast<unsigned char>(record);
            r[215] = static_cast<unsigned char>(record >> 8);
            records.insert(records.end(), r, r + 216);
            ++record;
        };
        first.clear();
        for (const std::vector<unsigned char>& group : groups)
        {
            // The three groups take 1, 1 and 17 packets, so their start packets are records 0, 1
            // and 2. A group always begins in a new packet, even when the one before has room
            // left.
            first.push_back(record);
            size_t at = 0;
            bool start = true;
            while (at < group.size())
            {
                unsigned char packet[188];
                std::fill(packet, packet + 188, 0xFF);
                packet[0] = 0x47;
                packet[1] = start ? 0x40 : 0x00;
                packet[2] = 0x2D;
                // A start packet has the pointer in byte 3, so it carries 184 bytes of the group;
                // a continuation packet carries 185. For group 2 that is 184 + 15 * 185 + 46 =
                // 3005 bytes.
                const size_t from = start ? 4 : 3;
                if (start)
                    packet[3] = 0;
                const size_t n = std::min(group.size() - at, static_cast<size_t>(188) - from);
                std::copy(group.begin() + static_cast<long>(at), group.begin() + static_cast<long>(at + n),
                          packet + from);
                at += n;
                start = false;
                put(packet);
            }
        }
        return records;
    }
};

namespace {

// Nanoseconds become ticks of 54 MHz by multiplying before dividing, which loses nothing here: one
// record of 80000 ns is 80000 * 54 / 1000 = 4320 ticks. Record 0 lies at 54,000,000,000 and record
// 2 at 8640 ticks after it.
long long AdvPortTicks(size_t record)
{
    const uint64_t ns = static_cast<uint64_t>(record) * AdvPortRecordNs;
    return static_cast<long long>(AdvPortFirstSecond + ns / 1000000000) * 54000000 +
           static_cast<long long>(ns % 1000000000) * 54 / 1000;
}

// One delivery of the time-stamped callback.
struct AdvPortDelivery
{
    int m_Plp;
    std::vector<unsigned char> m_Bytes;
    long long m_Stamp;
};

struct AdvPortAlpSink
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<AdvPortDelivery> got;

    static void Stream(void* opaque, KyStreamSelPars& selection, const unsigned char* data, int length,
                       long long timestamp)
    {
        // The bytes are copied, so the checks do not depend on the callback's buffer after it
        // returns. The PLP id is taken from the selection the packet was delivered for. Beyond 400
        // entries deliveries are dropped, which bounds the memory however long reception goes on.
        auto& self = *static_cast<AdvPortAlpSink*>(opaque);
        std::lock_guard<std::mutex> hold(self.lock);
        if (self.got.size() < 400)
            self.got.push_back({selection.m_Atsc3.m_PlpId, std::vector<unsigned char>(data, data + length), timestamp});
        self.changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is tested under the lock, also before the first wait, so deliveries that
        // came earlier count. The result is false when the time runs out.
        return changed.wait_for(hold, AdvPortPatience, [&] { return got.size() >= count; });
    }
};

} // namespace

class KyAdvDemodBbPort : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        // Port 3 plays the test's records instead of its built-in stream.
        if (PlaysTestRecords())
        {
            // Fails if the default description no longer holds this text; otherwise the port would
            // go on playing its built-in stream and the comparison would fail for an unclear
            // reason.
            ASSERT_TRUE(ReplaceFirst(cards, "rate = 2700000\nbuiltin = trp\n",
                                       std::string("rate = 1080000\ninput = ") + AdvPortAlpFile + "\n"));
        }
        WriteCards(cards);
        if (PlaysTestRecords())
        {
            // Building the records also fills m_First, from which the expected stamps are computed
            // later. The file is complete before the device attaches.
            const std::vector<unsigned char> records = m_Stream.Records(m_First);
            FILE* file = std::fopen(PathOf(AdvPortAlpFile).c_str(), "wb");
            ASSERT_NE(nullptr, file);
            ASSERT_EQ(records.size(), std::fwrite(records.data(), 1, records.size(), file));
            // The close is checked as well, because buffered bytes may be written only then.
            ASSERT_EQ(0, std::fclose(file));
        }
        ASSERT_TRUE(m_Service.Start());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie3Serial));
    }
    void TearDown() override
    {
        m_Demod.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // Called from SetUp, when the object is fully constructed, so the override of a derived
    // fixture takes effect.
    virtual bool PlaysTestRecords() const { return true; }
    // Receives with the AINCA flag and checks one whole pass of the stream,
    // from the first packet of PLP 5 on.
    void ExpectAlpPackets(bool ainca, const std::vector<AdvPortAlp>& expected)
    {
        KyDemodPars pars;
        ASSERT_EQ(NURVO_OK, pars.SetModType(NURVO_MOD_ATSC3));
        pars.Atsc3()->m_Bandwidth = 0;
        pars.Atsc3()->m_Ainca = ainca;
        ASSERT_EQ(NURVO_OK, m_Demod.Tune(AdvPortTuneHz, &pars));
        AdvPortAlpSink sink;
        ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvPortAlpSink::Stream, &sink));
        ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(1));
        // Reception may begin anywhere in the repeating stream, so three passes' worth is awaited,
        // 18 or 21 packets. However far into a pass the first delivery lies, a complete pass then
        // follows.
        ASSERT_TRUE(sink.WaitFor(3 * expected.size()));
        ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(0));
        // The sink is a local object, so its callback must be gone before the function returns.
        // The cast picks the overload for the time-stamped callback.
        ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(static_cast<KyAdvDemod::StreamTimeFunc>(nullptr), nullptr));

        std::lock_guard<std::mutex> hold(sink.lock);
        // The first packet for PLP 5 occurs once in a pass and marks where the comparison starts;
        // whatever arrived before it is skipped.
        const auto start = std::find_if(sink.got.begin(), sink.got.end(), [&](const AdvPortDelivery& d) {
            return d.m_Bytes == expected[0].m_Bytes;
        });
        ASSERT_NE(sink.got.end(), start);
        ASSERT_GE(static_cast<size_t>(sink.got.end() - start), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE(i);
            const AdvPortDelivery& d = start[static_cast<long>(i)];
            EXPECT_EQ(expected[i].m_Bytes.size(), d.m_Bytes.size());
            EXPECT_TRUE(expected[i].m_Bytes == d.m_Bytes);
            EXPECT_EQ(expected[i].m_Plp, d.m_Plp);
            // The start packet's time in 54 MHz ticks.
            EXPECT_EQ(AdvPortTicks(m_First[expected[i].m_Group]), d.m_Stamp);
            // Packets of one group share a stamp, so neighbours may be equal.
            if (i > 0)
            {
                EXPECT_GE(d.m_Stamp, start[static_cast<long>(i) - 1].m_Stamp);
            }
        }
    }

    AdvPortAlpStream m_Stream;
    std::vector<size_t> m_First;
    TempPipeDir m_PipeDir;
    ServiceStandIn m_Service{m_PipeDir};
    KyDevice m_Device;
    KyAdvDemod m_Demod;
};

TEST_F(KyAdvDemodBbPort, OnlyTransparentAtsc3PortsAttach)
{
    const struct
    {
        int m_Port;
        NURVO_RESULT m_Result;
    } cases[] = {{1, NURVO_E_NOT_SUPPORTED}, {4, NURVO_E_NOT_SUPPORTED}, {7, NURVO_E_NOT_SUPPORTED},
                 {AdvPortTrpPort, NURVO_OK}};
    // The one port that attaches has to be last, since the checks after the loop use that
    // attachment and a further attach would be refused.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Port);
        EXPECT_EQ(c.m_Result, m_Demod.AttachToPort(&m_Device, c.m_Port, true));
    }
    KyHwFuncDesc desc;
    ASSERT_EQ(NURVO_OK, m_Demod.GetDescriptor(desc));
    EXPECT_EQ(AdvPortTrpPort, desc.m_Port);
    // The engine's own operations need a classic port.
    int rate = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Demod.GetTsRateBps(1, rate));
    // A null callback is refused here too, so the port is judged before the pointer.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Demod.RegisterCallback(static_cast<KyAdvDemod::RateFunc>(nullptr), nullptr));
}

TEST_F(KyAdvDemodBbPort, WholeLinkLayerPacketsReachTheTimeStampedCallback)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, AdvPortTrpPort, true); }));
    // Packets without a PLP of their own go to the first selection.
    ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvPortSelection(1, STREAM_ATSC3_ALP, 0)));
    // The marked packet belongs here, while the others must all arrive with PLP 0. A mix-up of the
    // two selections therefore shows in the PLP id of a delivery.
    ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvPortSelection(2, STREAM_ATSC3_ALP, 5)));
    std::vector<KyStreamSelPars> open;
    ASSERT_EQ(NURVO_OK, m_Demod.GetStreamSelection(open));
    ASSERT_EQ(2u, open.size());
    {
        SCOPED_TRACE("signalling with its additional header");
        ExpectAlpPackets(false, m_Stream.withHeader);
    }
    {
        SCOPED_TRACE("signalling without it");
        // The second run uses the same attachment and the same open streams. Only the flag set by
        // Tune differs, and it decides whether the five tail bytes are part of the signalling
        // packet or a packet of their own.
        ExpectAlpPackets(true, m_Stream.withoutHeader);
    }
}

// Port 3 with its built-in stream, whose times follow the card's clock from
// each start of the channel.
class KyAdvDemodBbBuiltIn : public KyAdvDemodBbPort
{
protected:
    bool PlaysTestRecords() const override { return false; }
};

TEST_F(KyAdvDemodBbBuiltIn, AStartDeliversNothingCollectedBeforeTheStop)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Demod.AttachToPort(&m_Device, AdvPortTrpPort, true); }));
    // Opens ids 1 to 4 for the PLPs 0 to 3, so that packets of each of them are collected and
    // could be left over at a stop.
    for (int plp = 0; plp < 4; ++plp)
        ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvPortSelection(plp + 1, STREAM_ATSC3_ALP, plp)));
    KyDemodPars pars;
    ASSERT_EQ(NURVO_OK, pars.SetModType(NURVO_MOD_ATSC3));
    pars.Atsc3()->m_Bandwidth = 0;
    ASSERT_EQ(NURVO_OK, m_Demod.Tune(AdvPortTuneHz, &pars));
    // Each stop leaves the packet being collected unfinished, or finished
    // but not yet handed on; the next start packet would end it. Stamps of
    // a later reception lie at least the pause after every earlier one.
    constexpr long long PauseTicks = 54000000LL * 3 / 10;
    long long latest = 0;
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        // A new sink for each round, so what it holds arrived in this round alone.
        AdvPortAlpSink sink;
        ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvPortAlpSink::Stream, &sink));
        ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(1));
        ASSERT_TRUE(sink.WaitFor(10));
        ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(0));
        ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(static_cast<KyAdvDemod::StreamTimeFunc>(nullptr), nullptr));
        std::lock_guard<std::mutex> hold(sink.lock);
        // All packets of the round are compared before latest moves on; updating it in the same
        // loop would measure them against their own round and fail.
        for (const AdvPortDelivery& d : sink.got)
            EXPECT_GE(d.m_Stamp, latest + PauseTicks) << "a packet of an earlier reception";
        for (const AdvPortDelivery& d : sink.got)
            latest = std::max(latest, d.m_Stamp);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}
