// The I/Q modulator control on the emulated block-based modulator card
// (/dev/KyPcie1, type 2116): DAC start-up, NCO, sample rate and SFN, level
// and attenuation, power measurement, transmit control and the data path,
// checked at the driver boundary.
#include "Modulation/IqModChannel.h"

#include "BlockRequest.h"

#include "Device/IDevice.h"
#include "Core/EmuControl.h"
#include "Ky/EmuKyPcieCard.h"
#include "EmulationFixture.h"
#include "Hal/YulHeronModControl.h"
#include "Modulation/KyRfCalV1.h"
#include "PeerProgram.h"
#include "Programming/KyDeviceInt.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxyIqBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include "DefaultCards.h"

namespace {

// The modulator card's device file: block-based cards are numbered in the
// order of the default set.
std::string DevicePathOf()
{
    // Counts the block-based families listed before the modulator card's name; one such entry
    // gives /dev/KyPcie1. If the name is absent, card is npos and the loop counts each family
    // entry in the description.
    const std::string description = EmuControl::DefaultDescription();
    const size_t card = description.find("name = kypcie2116");
    int index = 0;
    for (size_t at = description.find("family = kypcie"); at < card; at = description.find("family = kypcie", at + 1))
        ++index;
    return "/dev/KyPcie" + std::to_string(index);
}

using Seen = BlockRequest;

// Block names and the commands that set their operational mode.
const std::map<unsigned, std::pair<const char*, int>>& Blocks()
{
    // Keyed by ioctl code; the number is the command whose first payload word is the mode. IQSYNC
    // with command 6 and word 2 is therefore shown as IQSYNC=2. The code carries no instance name,
    // so two blocks of one kind look the same in the list.
    static const std::map<unsigned, std::pair<const char*, int>> s_Blocks = {
        {KY_IOCTL_IQUNPCK, {"IQUNPCK", 2}}, {KY_IOCTL_IQFIR, {"IQFIR", 4}},   {KY_IOCTL_IQUP, {"IQUP", 5}},
        {KY_IOCTL_IQMISC, {"IQMISC", 10}},  {KY_IOCTL_IQNOISE, {"IQNOISE", 2}}, {KY_IOCTL_IQJESD, {"IQJESD", 4}},
        {KY_IOCTL_IQSYNC, {"IQSYNC", 6}},   {KY_IOCTL_DATACDC, {"CDC", 1}},   {KY_IOCTL_DDRFIFO, {"DDR", 3}},
        {KY_IOCTL_BURSTFIFO, {"BURST", 8}}, {KY_IOCTL_CDMAC, {"CDMAC", 10}},
    };
    return s_Blocks;
}

// Records the block requests that reach the driver boundary and can refuse chosen ones. Tests go
// through Attach, Channel and Started to build objects the fixture owns, then compare what Take,
// LastSet or the other helpers return with the expected requests. Init issues requests of its own,
// so a test that looks at a later step calls Take first to empty the record.
class IqModChannelTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // Returning true answers the request with the result set here; returning false lets it go
        // on to the emulation. Requests that do not parse as block requests pass through
        // unrecorded.
        EmuControl::SetRequestTap([this](const EmuControl::Request& raw, int& result) {
            Seen seen;
            if (!seen.Parse(raw))
                return false;
            // The same lock guards the record in Take, LastSet and Attenuators. It is held while
            // m_Fail runs, so a predicate that called one of them would deadlock.
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (m_Fail && m_Fail(seen))
            {
                result = -1;
                errno = EIO;
                return true;
            }
            m_Seen.push_back(seen);
            return false;
        });
    }
    void TearDown() override
    {
        // The tap captures this fixture, so it goes first. The channels follow, before the devices
        // whose m_pDevice they were built with are detached and destroyed.
        EmuControl::SetRequestTap(nullptr);
        m_Channels.clear();
        for (auto& device : m_Devices)
            device->Detach();
        m_Devices.clear();
        EmulationFixture::TearDown();
    }

    // The default card set with one replacement in the modulator card.
    void UseCard(const std::string& from, const std::string& to)
    {
        std::string description = EmuControl::DefaultDescription();
        const size_t at = description.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        description.replace(at, from.size(), to);
        WriteCards(description);
    }
    KyDeviceInt& Attach()
    {
        // Held by unique_ptr, so the returned reference stays valid when the vector grows. Each
        // call makes a separate device object, which lets a test act as a second user of the card.
        m_Devices.emplace_back(new KyDeviceInt);
        EXPECT_EQ(NURVO_OK, m_Devices.back()->AttachToType(KestrelType, 0, false));
        return *m_Devices.back();
    }
    IqModChannel& Channel(KyDeviceInt& device)
    {
        m_Channels.emplace_back(new IqModChannel(device.m_pDevice, 1));
        return *m_Channels.back();
    }
    IqModChannel& Started()
    {
        IqModChannel& channel = Channel(Attach());
        EXPECT_EQ(NURVO_OK, channel.Init());
        return channel;
    }
    std::vector<Seen> Take()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<Seen> seen;
        seen.swap(m_Seen);
        return seen;
    }
    // The block requests, NAME=mode for a mode set, NAME#command otherwise.
    std::vector<std::string> BlockRequests()
    {
        std::vector<std::string> names;
        for (const Seen& seen : Take())
        {
            auto it = Blocks().find(seen.m_Code);
            if (it == Blocks().end())
                continue;
            if (seen.m_Command == it->second.second)
                names.push_back(std::string(it->second.first) + "=" + std::to_string(seen.Word(0)));
            else
                names.push_back(std::string(it->second.first) + "#" + std::to_string(seen.m_Command));
        }
        return names;
    }
    // The DAC register writes (three-byte SPI writes) as (address, value).
    std::vector<std::pair<int, int>> DacWrites()
    {
        std::vector<std::pair<int, int>> writes;
        // Four bytes of count, here 3, are followed by two address bytes and the value. The top
        // address bit is masked off, so 01 14 4D reads as register 0x114, value 0x4D. Calling Take
        // means the record is empty afterwards.
        for (const Seen& seen : Take())
            if (seen.m_Code == KY_IOCTL_SPIM && seen.m_Command == 2 && seen.Word(0) == 3)
                writes.push_back({(seen.m_Payload[4] & 0x7F) << 8 | seen.m_Payload[5], seen.m_Payload[6]});
        return writes;
    }
    // The payload words of the last request of the block with the command.
    std::vector<int32_t> LastSet(unsigned code, int command)
    {
        // Leaves the record in place, unlike Take, so several checks can follow one operation.
        std::lock_guard<std::mutex> guard(m_Mutex);
        return LastWords(m_Seen, code, command);
    }
    // The attenuator steps last set: third, second, first.
    std::vector<uint8_t> Attenuators()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return LastAttenuators(m_Seen);
    }

    std::mutex m_Mutex;
    std::vector<Seen> m_Seen;
    std::function<bool(const Seen&)> m_Fail;
    // Members are destroyed in reverse order, which would take the devices before the channels;
    // TearDown clears both by hand in the needed order.
    std::vector<std::unique_ptr<IqModChannel>> m_Channels;
    std::vector<std::unique_ptr<KyDeviceInt>> m_Devices;
};

// The position of a sequence of writes inside the writes, from a start.
size_t Find(const std::vector<std::pair<int, int>>& writes, const std::vector<std::pair<int, int>>& part, size_t from)
{
    // Writing the bound as a sum avoids the wrap-around that writes.size() - part.size() would
    // give when the part is longer. The part must match without gaps; the index of its first write
    // is returned, or npos.
    for (size_t i = from; i + part.size() <= writes.size(); ++i)
        if (std::equal(part.begin(), part.end(), writes.begin() + static_cast<ptrdiff_t>(i)))
            return i;
    return std::string::npos;
}

//-----------------------------------------------------------------------------
// Set-up

TEST_F(IqModChannelTest, InitStartsTheDacInOrderAndTunesTheNco)
{
    IqModChannel& channel = Channel(Attach());
    Take();
    ASSERT_EQ(NURVO_OK, channel.Init());
    const std::vector<std::pair<int, int>> writes = DacWrites();
    // The boot and init groups are expected twice, after register 0x000 is written with 0x00 and
    // again after 0x81; the serdes group is required only after the second.
    const std::vector<std::pair<int, int>> boot = {{0x0D2, 0x52}, {0x0D2, 0xD2}, {0x606, 0x02}, {0x607, 0x00}, {0x604, 0x01}};
    const std::vector<std::pair<int, int>> init = {{0x058, 0x03}, {0x090, 0x1E}, {0x080, 0x00},
                                                   {0x040, 0x00}, {0x09E, 0x85}, {0x091, 0xE9}};
    const std::vector<std::pair<int, int>> serdes = {{0x300, 0x00}, {0x480, 0x38}, {0x481, 0x38},
                                                     {0x482, 0x38}, {0x483, 0x38}, {0x484, 0x38},
                                                     {0x485, 0x38}, {0x486, 0x38}, {0x487, 0x38}};
    size_t at = Find(writes, {{0x000, 0x00}}, 0);
    // Each search starts where the previous group was found, which enforces the order of the
    // groups while other writes may lie between them.
    for (const auto* part : {&boot, &init})
        ASSERT_NE(std::string::npos, at = Find(writes, *part, at));
    ASSERT_NE(std::string::npos, at = Find(writes, {{0x000, 0x81}}, at));
    for (const auto* part : {&boot, &init, &serdes})
        ASSERT_NE(std::string::npos, at = Find(writes, *part, at));

    // 474 MHz: ftw 22,236,523,160,141, delta 103, modulus 125.
    std::vector<std::pair<int, int>> nco;
    // Follows from 474 MHz / 6 GHz x 2^48 = 22236523160141.824. The whole part is the tuning word
    // and the rest, 0.824 = 103/125, goes into delta and modulus.
    const uint64_t ftw = 22236523160141ull;
    // Least significant byte at the lowest address. The delta registers are expected before the
    // modulus registers although their addresses are higher.
    for (int i = 0; i < 6; ++i)
        nco.push_back({0x114 + i, static_cast<int>((ftw >> (8 * i)) & 0xFF)});
    for (int i = 0; i < 6; ++i)
        nco.push_back({0x12A + i, i == 0 ? 103 : 0});
    for (int i = 0; i < 6; ++i)
        nco.push_back({0x124 + i, i == 0 ? 125 : 0});
    EXPECT_NE(std::string::npos, Find(writes, nco, at));
    double hz = 0;
    ASSERT_EQ(NURVO_OK, channel.GetRfFrequency(hz));
    EXPECT_EQ(474000000.0, hz);
    EXPECT_FALSE(channel.LevelTablesOk());

    // 1.5 GHz: exact, no modulus written.
    Take();
    // 1.5 GHz is a quarter of 6 GHz, so the tuning word is exactly 2^46 and no fraction is left.
    // The range checked below covers both the modulus and the delta registers.
    ASSERT_EQ(NURVO_OK, channel.SetRfFrequency(1.5e9));
    for (const auto& write : DacWrites())
        EXPECT_FALSE(write.first >= 0x124 && write.first <= 0x12F) << std::hex << write.first;
    ASSERT_EQ(NURVO_OK, channel.GetRfFrequency(hz));
    EXPECT_EQ(1.5e9, hz);
    EXPECT_EQ(NURVO_E_INTERNAL, channel.SetRfFrequency(6000000001.0));
    EXPECT_TRUE(DacWrites().empty());
}

TEST_F(IqModChannelTest, FailedInitLeavesThePortFree)
{
    const std::string sync = "[block BC_IQSYNC_1]\ncode = 59\nstatus = 2 0 0 0\n";
    const struct
    {
        std::vector<std::pair<std::string, std::string>> m_Edits;
        NURVO_RESULT m_Result;
    } cases[] = {
        {{{"slave = ad9163", "slave = ad9163\nproduct-id = 0x9162"}}, NURVO_E_DEVICE},
        {{{"slave = ad9163", "slave = ad9163\nfail = dll"}}, NURVO_E_DEVICE},
        {{{"slave = ad9163", "slave = ad9163\nfail = pll"}}, NURVO_E_TIMEOUT},
        {{{"slave = ad9163", "slave = ad9163\nfail = boot"}}, NURVO_E_NOT_INITIALIZED},
        {{{"slave = ad9163", "slave = ad9163\nfail = nco-ack"}}, NURVO_E_INTERNAL},
        {{{"blocks = BC_IQSYNC_1 BC_DATACDC_TS_1", "blocks = BC_DATACDC_TS_1"}, {sync, ""}}, NURVO_E_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        std::string description = EmuControl::DefaultDescription();
        for (const auto& edit : c.m_Edits)
        {
            const size_t at = description.find(edit.first);
            ASSERT_NE(std::string::npos, at) << edit.first;
            description.replace(at, edit.first.size(), edit.second);
        }
        RewriteCards(description);
        Reload();
        const std::string what = c.m_Edits.front().second;
        KyDeviceInt& device = Attach();
        IqModChannel& channel = Channel(device);
        EXPECT_EQ(c.m_Result, channel.Init()) << what;
        EXPECT_FALSE(channel.HasApiFunctions()) << what;
        // Another device object (another open file) finds the port free.
        KyDeviceInt& other = Attach();
        // ProbeAccess counts ports from 0 while the constructor counts from 1, so 0 here is the
        // port of the channel above.
        EXPECT_EQ(NURVO_OK, IqModChannel::ProbeAccess(other.m_pDevice, 0)) << what;
        // The next round reloads the cards, so the objects of this one go first, channels before
        // devices as in TearDown.
        m_Channels.clear();
        for (auto& d : m_Devices)
            d->Detach();
        m_Devices.clear();
    }
}

TEST_F(IqModChannelTest, PortIsExclusiveWhileInitialised)
{
    IqModChannel& channel = Started();
    KyDeviceInt& other = Attach();
    EXPECT_EQ(NURVO_E_IN_USE, IqModChannel::ProbeAccess(other.m_pDevice, 0));
    IqModChannel& second = Channel(other);
    EXPECT_EQ(NURVO_E_IN_USE, second.Init());
    EXPECT_FALSE(second.HasApiFunctions());
    (void)channel;
    // Destroying the first channel is what releases the port. The reference channel dangles from
    // here on, while second stays valid because the vector only moves the pointers.
    m_Channels.erase(m_Channels.begin());
    EXPECT_EQ(NURVO_OK, IqModChannel::ProbeAccess(other.m_pDevice, 0));
}

TEST_F(IqModChannelTest, ExclusiveAccessToTheSpiBusesReportsRefusal)
{
    IqModChannel& channel = Started();
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.SetExclAccess("OTHER", true));
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.SetExclAccess(nullptr, true));
    // Lets go of the bus so that the proxy on the other device can acquire it below.
    ASSERT_EQ(NURVO_OK, channel.SetExclAccess("RF_POWER_CTRL", false));
    KyDeviceInt& other = Attach();
    KyAf af;
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_SPIM, "RF_POWER_CTRL", other.m_pDevice->GetProxyCore(), 0));
    ASSERT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
    EXPECT_EQ(NURVO_E_IN_USE, channel.SetExclAccess("RF_POWER_CTRL", true));
    ASSERT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_RELEASE));
    EXPECT_EQ(NURVO_OK, channel.SetExclAccess("RF_POWER_CTRL", true));
    EXPECT_EQ(NURVO_OK, channel.SetExclAccess("DAC_CTRL", true));
}

TEST_F(IqModChannelTest, PropertiesTablesAndDriverCalibration)
{
    unsigned long long value = 0;
    ASSERT_EQ(NURVO_OK, IqModChannel::PropertyGet("MOD_LEVEL_MAX", KyPropScope(5), PROPERTY_VALUE_TYPE_BOOL, value));
    // The value is -20, sign-extended to 64 bits; asking for a bool neither narrows it nor fails.
    EXPECT_EQ(0xFFFFFFFFFFFFFFECull, value);
    ASSERT_EQ(NURVO_OK, IqModChannel::PropertyGet("MOD_FREQ_MAX", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(3225u, value);
    ASSERT_EQ(NURVO_OK, IqModChannel::PropertyGet("MOD_HW_RFPLL", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(static_cast<unsigned long long>(KestrelType), value);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, IqModChannel::PropertyGet("mod_freq_max", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));

    // Concurrent first use fills the store once.
    std::vector<std::thread> threads;
    std::vector<unsigned long long> seen(8, 0);
    // The index is captured by value because it changes while the threads run. Each thread writes
    // its own element, so seen needs no lock, and the joins come before the reads.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i]() {
            IqModChannel::PropertyGet("MOD_LEVEL_RANGE", KyPropScope(), PROPERTY_VALUE_TYPE_INT, seen[i]);
        });
    for (auto& t : threads)
        t.join();
    for (unsigned long long v : seen)
        EXPECT_EQ(700u, v);

    IqModChannel& channel = Started();
    _KyTableEntry* entries = nullptr;
    int capacity = 0, count = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTable(0, 0, "MOD_ROLLOFF_5PCT", entries, capacity, count));
    EXPECT_EQ(5, capacity);
    EXPECT_EQ(5, count);
    ASSERT_NE(nullptr, entries);
    EXPECT_EQ(16383, entries[2].m_Value);
    // The caller owns the array GetTable hands out. Clearing the pointer lets the next check show
    // that a failed lookup returns no array.
    delete[] entries;
    entries = nullptr;
    EXPECT_NE(NURVO_OK, channel.GetTable(0, 0, "NO_SUCH_TABLE", entries, capacity, count));
    EXPECT_EQ(nullptr, entries);

    KyRfCalV1 cal;
    ASSERT_EQ(NURVO_OK, channel.GetAttnTablesDriver(1, &cal));
    EXPECT_EQ(2, cal.RfCalNTables());
    EXPECT_EQ(3, cal.RfCalNFrequency());
    EXPECT_EQ(47, cal.m_StartFrequency);
    EXPECT_EQ(144, cal.m_FrequencyStep);    // 400 in 8 bits
    EXPECT_EQ(-20, cal.RfCalPower(0));
    EXPECT_EQ(-40, cal.RfCalPower(1));
    EXPECT_EQ(1, cal.RfCalOffset(0, 0));
    EXPECT_EQ(0, cal.RfCalOffset(0, 1));
    EXPECT_EQ(-1, cal.RfCalOffset(0, 2));
    EXPECT_EQ(-1, cal.RfCalOffset(1, 2));   // -1.4
}

TEST_F(IqModChannelTest, OverriddenOperations)
{
    // No device is needed, as the test asks only about overrides and calls operations that fall
    // back to the interface.
    IqModChannel channel(nullptr, 1);
    const IModControl& control = channel;
    EXPECT_TRUE(control.Overrides(ModControlOp::Init));
    EXPECT_TRUE(control.Overrides(ModControlOp::SfnApplyDelay));
    EXPECT_TRUE(control.Overrides(ModControlOp::Write));
    EXPECT_FALSE(control.Overrides(ModControlOp::GetExtClkFreq));
    EXPECT_FALSE(control.Overrides(ModControlOp::LedControl));
    EXPECT_FALSE(control.Overrides(ModControlOp::SfnMaxTimeDiffGet));
    EXPECT_FALSE(control.Overrides(ModControlOp::GetIqMap));
    // What it does not override answers as the interface does.
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.GetExtClkFreq(value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SfnMaxTimeDiffGet(value));

    YulHeronModControl heron(nullptr);
    EXPECT_TRUE(heron.Overrides(ModControlOp::Write));
    EXPECT_TRUE(heron.Overrides(ModControlOp::GetTxFifoLoad));
    EXPECT_TRUE(heron.Overrides(ModControlOp::SetTxControl));
    EXPECT_FALSE(heron.Overrides(ModControlOp::SfnApplyDelay));
    EXPECT_FALSE(heron.Overrides(ModControlOp::Init));
    EXPECT_FALSE(heron.Overrides(ModControlOp::LedControl));
}

//-----------------------------------------------------------------------------
// Sample rate and SFN

TEST_F(IqModChannelTest, SampleRateProgramsTheUpsampler)
{
    unsigned integer = 0, numerator = 0, denominator = 0;
    // 10 MHz / 250 MHz x 2^32 = 171798691.84, split into the whole part and 0.84 = 21/25. At 125
    // MHz the ratio is exactly 2^31, so the numerator is 0.
    IqModChannel::DetermineNcoRatio(KyFraction(10000000), integer, numerator, denominator, true);
    EXPECT_EQ(171798691u, integer);
    EXPECT_EQ(21u, numerator);
    EXPECT_EQ(25u, denominator);
    IqModChannel::DetermineNcoRatio(KyFraction(125000000), integer, numerator, denominator, true);
    EXPECT_EQ(2147483648u, integer);
    EXPECT_EQ(0u, numerator);
    long long delay = 0;
    IqModChannel::CalcUpsamplerDelay(KyFraction(10000000), 1, 171798691, 0, 0, 250000000, delay, true);
    EXPECT_EQ(399219, delay);
    IqModChannel::CalcUpsamplerDelay(KyFraction(6875000), 1, 118111600, 0, 0, 250000000, delay, true);
    EXPECT_EQ(578136, delay);

    IqModChannel& channel = Started();
    Take();
    ASSERT_EQ(NURVO_OK, channel.SetSampleRate(KyFraction(10000000)));
    EXPECT_EQ((std::vector<int32_t>{171798691, 21, 25}), LastSet(KY_IOCTL_IQUP, 4));
    KyFraction rate;
    ASSERT_EQ(NURVO_OK, channel.GetSampleRate(rate));
    EXPECT_EQ(KyFraction(10000000), rate);
}

TEST_F(IqModChannelTest, SfnDelayOfTheWorkedExample)
{
    IqModChannel& channel = Started();
    int minDelay = -1, trigger = -1;
    unsigned offset = 0;
    // In mode 1 the trigger is the wanted delay less 12312: 0 - 12312 = -12312. Mode 5 with a
    // delay of 20000 follows the same sum below, 20000 - 12312 = 7688.
    ASSERT_EQ(NURVO_OK, channel.SfnCalcDelay(1, KyFraction(10000000), 0, 0, minDelay, trigger, offset));
    EXPECT_EQ(-12312, trigger);
    EXPECT_EQ(147274428u, offset);
    ASSERT_EQ(NURVO_OK, channel.SfnCalcDelay(5, KyFraction(10000000), 0, 0, minDelay, trigger, offset));
    EXPECT_EQ(12336, minDelay);
    EXPECT_EQ(0, trigger);
    EXPECT_EQ(0u, offset);
    ASSERT_EQ(NURVO_OK, channel.SfnCalcDelay(5, KyFraction(10000000), 0, 20000, minDelay, trigger, offset));
    EXPECT_EQ(12332, minDelay);
    EXPECT_EQ(7688, trigger);
    EXPECT_EQ(147274428u, offset);
    int ns = 0;
    ASSERT_EQ(NURVO_OK, channel.SfnMinTriggerModeDelayGet(KyFraction(10000000), ns));
    EXPECT_EQ(12336, ns);

    // Trigger mode without a delay starts at the earliest moment.
    Take();
    ASSERT_EQ(NURVO_OK, channel.SfnSetParams(5, KyFraction(10000000), 0));
    ASSERT_EQ(NURVO_OK, channel.SfnApplyDelay(0));
    EXPECT_EQ((std::vector<int32_t>{147274428}), LastSet(KY_IOCTL_IQUP, 3));
    // Half the upsampler's ratio for this rate: 171798691.84 / 2 = 85899345.92, and 0.92 = 23/25.
    EXPECT_EQ((std::vector<int32_t>{85899345, 23, 25}), LastSet(KY_IOCTL_IQSYNC, 7));
    // SfnSetParams accepts 10000, which is below the 12336 minimum; the refusal comes when the
    // delay is applied.
    ASSERT_EQ(NURVO_OK, channel.SfnSetParams(5, KyFraction(10000000), 10000));
    EXPECT_EQ(NURVO_E_INVALID_DELAY, channel.SfnApplyDelay(0));

    long long builtIn = 0;
    ASSERT_EQ(NURVO_OK, channel.SetSfnFixedDelay(-1, builtIn));
    EXPECT_EQ(516210, builtIn);
}

TEST_F(IqModChannelTest, SfnFlagsStaySetUntilCleared)
{
    IqModChannel& channel = Started();
    ASSERT_EQ(NURVO_OK, channel.SfnSetParams(1, KyFraction(10000000), 0));
    ASSERT_EQ(NURVO_OK, channel.SfnStatusFlagsClear(0x83));
    int status = -1, flags = -1;
    ASSERT_EQ(NURVO_OK, channel.SfnStatusFlagsGet(status, flags));
    EXPECT_EQ(1, status);
    EXPECT_EQ(0, flags);

    ASSERT_TRUE(EmuControl::SetKyBlockField(DevicePathOf().c_str(), "BC_IQSYNC_1", "status", {2, 4, 1, 0}));
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(NURVO_OK, channel.SfnStatusFlagsGet(status, flags));
        EXPECT_EQ(0x81, flags);
        EXPECT_EQ(0, status);
    }
    // Takes away only the given bit: 0x81 without 0x80 leaves 0x01. The emulated status words are
    // unchanged, and 0x80 does not come back on the next read.
    ASSERT_EQ(NURVO_OK, channel.SfnStatusFlagsClear(0x80));
    ASSERT_EQ(NURVO_OK, channel.SfnStatusFlagsGet(status, flags));
    EXPECT_EQ(0x01, flags);
    // In trigger mode only the first counter counts.
    ASSERT_EQ(NURVO_OK, channel.SfnSetParams(5, KyFraction(10000000), 0));
    ASSERT_EQ(NURVO_OK, channel.SfnStatusFlagsGet(status, flags));
    EXPECT_EQ(0, flags);
    EXPECT_EQ(1, status);
    // A field update is refused when the number of words is wrong, here one instead of four, or
    // when the block does not exist.
    EXPECT_FALSE(EmuControl::SetKyBlockField(DevicePathOf().c_str(), "BC_IQSYNC_1", "status", {1}));
    EXPECT_FALSE(EmuControl::SetKyBlockField(DevicePathOf().c_str(), "NO_BLOCK", "status", {2, 0, 0, 0}));
}

//-----------------------------------------------------------------------------
// Level and power

TEST_F(IqModChannelTest, AttenuatorSplitAndLimits)
{
    // Columns are the total, then first, second and third. 1750 is 850 + 900; the extra 50 of 1800
    // goes to the third; 5000 fills 900 + 950 + 3150. In each row the three add up to the total.
    const int cases[][4] = {{1750, 850, 900, 0}, {1800, 850, 900, 50}, {5000, 900, 950, 3150}, {0, 0, 0, 0}};
    for (const auto& c : cases)
    {
        int first = -1, second = -1, third = -1;
        IqModChannel::GetAtnValues(c[0], first, second, third);
        EXPECT_EQ(c[1], first) << c[0];
        EXPECT_EQ(c[2], second) << c[0];
        EXPECT_EQ(c[3], third) << c[0];
    }
    // 1000.0 still belongs to the band with -20, while 1000.1 already gets -90. Port indices out
    // of range, 2 and -1, give 0 instead of an error.
    EXPECT_EQ(-20, IqModChannel::GetMaxLevel(1000.0, 0));
    EXPECT_EQ(-90, IqModChannel::GetMaxLevel(1000.1, 0));
    EXPECT_EQ(0, IqModChannel::GetMaxLevel(500, 2));
    EXPECT_EQ(0, IqModChannel::GetMaxLevel(500, -1));
}

TEST_F(IqModChannelTest, UncalibratedLevel)
{
    IqModChannel& channel = Started();
    Take();
    // 7 + 7 steps of 50 make 700, and the scale 62875 = 65536 x 10^(-36/2000) takes a further 36,
    // for 736 in total.
    ASSERT_EQ(NURVO_OK, channel.SetOutputLevel(-2.0, -2.0, 474.0));
    EXPECT_EQ((std::vector<uint8_t>{0, 7, 7}), Attenuators());  // third, second, first
    EXPECT_EQ((std::vector<int32_t>{62875}), LastSet(KY_IOCTL_IQMISC, 11));
    // A level too high to reach ends at no attenuation and a scale of 65536, that is 1.0; the
    // scale does not rise above it.
    ASSERT_EQ(NURVO_OK, channel.SetOutputLevel(-2.0, 30.0, 474.0));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), Attenuators());
    EXPECT_EQ((std::vector<int32_t>{65536}), LastSet(KY_IOCTL_IQMISC, 11));

    // Element 0 is the digital scale and elements 2 to 4 are the first, second and third
    // attenuator. A setting of 64 is refused; 63, the value SetMute uses, is the top step, 63 x 50
    // = 3150.
    int values[5] = {40000, 20, 1, 64, 3};
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.SetAttnControl(5, values));
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.SetAttnControl(4, values));
    values[3] = 2;
    ASSERT_EQ(NURVO_OK, channel.SetAttnControl(5, values));
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1}), Attenuators());
    EXPECT_EQ((std::vector<int32_t>{40000}), LastSet(KY_IOCTL_IQMISC, 11));

    ASSERT_EQ(NURVO_OK, channel.SetSnr(1, 10.0, 6.3));
    EXPECT_EQ((std::vector<int32_t>{262143}), LastSet(KY_IOCTL_IQMISC, 8));
    EXPECT_EQ((std::vector<int32_t>{2}), LastSet(KY_IOCTL_IQNOISE, 2));
}

TEST_F(IqModChannelTest, CalibratedLevelPicksTheAttenuatorSetting)
{
    {
        // The tables have to be in the card's VPD before Started runs, because Init loads them.
        KyDeviceInt& writer = Attach();
        ModPowerCalibrationData::FrequencyParams f;
        f.m_Start = 47;
        f.m_Stop = 862;
        f.m_SeqStart = 50;
        f.m_Step = 10;
        ModPowerCalibrationData::AttenuationParams a;
        a.m_Start = 0;
        a.m_Stop = 3150;
        a.m_Step = 50;
        ModPowerCalibrationData loss, attn;
        ASSERT_EQ(NURVO_OK, loss.SetCalibrationConfig(f, a, 3150, 1));
        ASSERT_EQ(NURVO_OK, attn.SetCalibrationConfig(f, a, 3150, 1));
        // Walks the 64 settings from 0 to 3150. The loss is 0 throughout and the measured
        // attenuation equals the setting, so the attenuators are ideal and the expected split can
        // be worked out by hand. The sum is an int, hence the cast back to short.
        for (short value = 0; value <= 3150; value = static_cast<short>(value + 50))
            for (int i = 0; i < f.NumFrequencies(); ++i)
            {
                loss.AddMeasuredAttn(static_cast<short>(f.IndexToFreq(i)), value, 0, 0);
                attn.AddMeasuredAttn(static_cast<short>(f.IndexToFreq(i)), value, value, 0);
            }
        ASSERT_EQ(NURVO_OK, loss.WriteToVpd(writer, 1, "RFCAL_LOSS"));
        ASSERT_EQ(NURVO_OK, attn.WriteToVpd(writer, 1, "RFCAL_ATTN"));
        writer.Detach();
    }
    IqModChannel& channel = Started();
    ASSERT_TRUE(channel.LevelTablesOk());
    // Sent during Init, so it has to be checked before Take empties the record.
    EXPECT_EQ((std::vector<int32_t>{28000}), LastSet(KY_IOCTL_IQFIR, 5));
    Take();
    // Wanted attenuation 1096: the setting 1050 (10 + 11 steps), the rest digital.
    ASSERT_EQ(NURVO_OK, channel.SetOutputLevel(-2.0, -20.0, 474.0));
    // The next setting, 1100, would exceed 1096, so 1050 is chosen and 1096 - 1050 = 46 is left to
    // the scale, truncated to a whole number.
    EXPECT_EQ((std::vector<uint8_t>{0, 11, 10}), Attenuators());
    EXPECT_EQ((std::vector<int32_t>{static_cast<int32_t>(std::trunc(std::pow(10.0, -46 / 2000.0) * 65536))}),
              LastSet(KY_IOCTL_IQMISC, 11));
}

TEST_F(IqModChannelTest, PowerMeasurementFollowsTheRfSwitch)
{
    IqModChannel& channel = Started();
    double dbm = 0;
    unsigned adc = 99;
    ASSERT_EQ(NURVO_OK, channel.MeasurePowerLevel(dbm, adc, 0));
    EXPECT_EQ(0u, adc);
    EXPECT_DOUBLE_EQ(IqModChannel::DefaultPowerOffset, dbm);
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.MeasurePowerLevel(dbm, adc, -1));
    ASSERT_EQ(NURVO_OK, channel.MeasurePowerLevel(dbm, adc, 2));
    EXPECT_EQ(30000u, adc);
    // The reading is scaled to a range of 3.0 first, 30000 x 3.0 / 65536 = 1.373, then slope and
    // offset are applied.
    EXPECT_DOUBLE_EQ(30000 * 3.0 / 65536 * IqModChannel::DefaultPowerSlope + IqModChannel::DefaultPowerOffset, dbm);
    // Back on the output, the meter sees nothing.
    ASSERT_EQ(NURVO_OK, channel.GetAdcPowerMeter(adc));
    EXPECT_EQ(0u, adc);
    int locked = -1;
    ASSERT_EQ(NURVO_OK, channel.RfPllLockGet(locked));
    EXPECT_EQ(1, locked);
}

//-----------------------------------------------------------------------------
// Transmit control and data

TEST_F(IqModChannelTest, TransmitStatesIssueTheBlockRequests)
{
    IqModChannel& channel = Started();
    Take();
    // After Init the control is idle, state 1. BlockRequests empties the record, so each list
    // holds the requests of one transition.
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2, -1));
    const std::vector<std::string> idleToHold = BlockRequests();
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3, -1));
    const std::vector<std::string> holdToSend = BlockRequests();
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2, -1));
    const std::vector<std::string> sendToHold = BlockRequests();
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1, -1));
    const std::vector<std::string> holdToIdle = BlockRequests();
    // The DMA layer's send: the host offset back to 0 (13), then run.
    EXPECT_EQ((std::vector<std::string>{"CDMAC#9", "CDMAC#13", "CDMAC=2", "BURST=1", "DDR=2", "IQSYNC=1"}),
              idleToHold);
    // On the way to send, IQSYNC is switched to mode 2 after the other blocks; on the way back it
    // is the first to leave that mode. CDC appears twice because two requests carry the same ioctl
    // code.
    EXPECT_EQ((std::vector<std::string>{"IQJESD=2", "CDMAC#1", "BURST=2", "DDR=2", "IQUNPCK=2", "CDC=2", "CDC=2",
                                        "IQFIR=2", "IQMISC=2", "IQUP=2", "IQSYNC=2", "BURST#0", "BURST#4"}),
              holdToSend);
    EXPECT_EQ((std::vector<std::string>{"IQSYNC=1", "IQUP=0", "IQMISC=0", "IQFIR=0", "CDC=0", "CDC=0", "IQUNPCK=0",
                                        "BURST=1", "DDR=2", "IQJESD=0"}),
              sendToHold);
    EXPECT_EQ((std::vector<std::string>{"IQSYNC=0", "BURST=0", "DDR=0", "CDMAC=0", "CDMAC#9", "BURST#4"}),
              holdToIdle);
}

TEST_F(IqModChannelTest, FailureInsideASequenceKeepsTheState)
{
    IqModChannel& channel = Started();
    // Refuses IQSYNC=2, which belongs to the step from hold to send; the IQSYNC=1 of the step to
    // hold still passes.
    m_Fail = [](const Seen& seen) { return seen.m_Code == KY_IOCTL_IQSYNC && seen.m_Command == 6 && seen.Word(0) == 2; };
    // Asked for send from idle, the control goes through hold first. The second step fails, so
    // state 2, the last one completed, is what GetTxControl reports.
    EXPECT_NE(NURVO_OK, channel.SetTxControl(3, -1));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(2, state);
    m_Fail = nullptr;
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3, -1));
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(3, state);
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.TxReset(2));
    ASSERT_EQ(NURVO_OK, channel.TxReset(0));
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(1, state);
}

TEST_F(IqModChannelTest, SamplesWrittenInSendArriveInTheCaptureFile)
{
    IqModChannel& channel = Started();
    std::vector<char> samples(65536);
    // The term i * 7 repeats after 256 bytes, and i / 256 shifts each 256-byte block by one more,
    // so a lost, doubled or swapped block shows up in the comparison.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>(i * 7 + i / 256);
    int written = -1;
    // Still idle, so the write is refused and written is set to 0 instead of keeping its -1.
    EXPECT_EQ(NURVO_E_INTERNAL, channel.Write(samples.data(), 4096, &written));
    EXPECT_EQ(0, written);
    ASSERT_EQ(NURVO_OK, channel.SetSampleRate(KyFraction(10000000)));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3, -1));
    ASSERT_EQ(NURVO_OK, channel.Write(samples.data(), static_cast<int>(samples.size()), &written));
    EXPECT_EQ(65536, written);
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, channel.Write(samples.data(), IqModChannel::TxFifoSizeMax, &written));

    // At 10 MS/s (40 MB/s) the card takes the 64 KiB within milliseconds.
    std::vector<char> captured;
    // 65536 bytes at 40 MB/s take about 1.6 ms; the five seconds are an upper limit for a slow
    // machine or missing data.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (captured.size() < samples.size() && std::chrono::steady_clock::now() < deadline)
    {
        // The file may be read while it is still growing, so a short result means another try. The
        // comparison after the loop also fails on surplus bytes.
        captured = ReadFile(PathOf("kypcie2116-port1.iq"));
        if (captured.size() < samples.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(samples, captured);
    int load = -1;
    ASSERT_EQ(NURVO_OK, channel.GetTxFifoLoad(load));
    EXPECT_GE(load, 0);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1, -1));
    ASSERT_EQ(NURVO_OK, channel.GetTxFifoLoad(load));
    EXPECT_EQ(0, load);
}

TEST_F(IqModChannelTest, MuteTestPatternsFilterAndModType)
{
    IqModChannel& channel = Started();
    EXPECT_FALSE(channel.RestoreOutpLvlRequired());
    // Muting sets the three attenuators to their top step of 63, which overwrites the level;
    // RestoreOutpLvlRequired turns true once one of the two mutes is lifted.
    ASSERT_EQ(NURVO_OK, channel.SetMute(true, true));
    EXPECT_EQ((std::vector<uint8_t>{63, 63, 63}), Attenuators());
    EXPECT_FALSE(channel.RestoreOutpLvlRequired());
    ASSERT_EQ(NURVO_OK, channel.SetMute(false, true));
    EXPECT_TRUE(channel.RestoreOutpLvlRequired());
    bool i = false, q = false;
    ASSERT_EQ(NURVO_OK, channel.GetMute(i, q));
    EXPECT_FALSE(i);
    EXPECT_TRUE(q);

    ASSERT_EQ(NURVO_OK, channel.SetSpectrumInv(true));
    EXPECT_EQ((std::vector<int32_t>{0}), LastSet(KY_IOCTL_IQMISC, 12));
    bool inverted = false;
    ASSERT_EQ(NURVO_OK, channel.GetSpectrumInv(inverted));
    EXPECT_TRUE(inverted);

    ASSERT_EQ(NURVO_OK, channel.SetRfMode(0, 3));
    EXPECT_EQ((std::vector<int32_t>{4}), LastSet(KY_IOCTL_IQMISC, 13));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetRfMode(0, 5));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetRfMode(7, 0));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2, -1));
    ASSERT_EQ(NURVO_OK, channel.SetRfMode(0, 0));

    FiltCoeff coeffs[3] = {{0, 1}, {1, 2}, {2, 3}};
    ASSERT_EQ(NURVO_OK, channel.SetFilterCoeffs(coeffs, 3));
    // The count comes first, then the coefficients last to first: 1, 2, 3 is sent as 3, 2, 1.
    // GetFilterCoeffs returns the sent order with indices from 0, so back[0] holds 3.
    EXPECT_EQ((std::vector<int32_t>{3, 3, 2, 1}), LastSet(KY_IOCTL_IQFIR, 3));
    FiltCoeff back[3] = {};
    ASSERT_EQ(NURVO_OK, channel.GetFilterCoeffs(back, 3));
    EXPECT_EQ(3, back[0].m_Value);
    EXPECT_EQ(2, back[2].m_Index);
    EXPECT_EQ(1, back[2].m_Value);

    ASSERT_EQ(NURVO_OK, channel.SetHwModType(15));
    EXPECT_EQ((std::vector<int32_t>{1}), LastSet(KY_IOCTL_IQUNPCK, 3));
    // The refused type leaves the earlier one in force, as the read-back of 15 shows.
    EXPECT_EQ(NURVO_E_INTERNAL, channel.SetHwModType(12));
    int type = 0;
    ASSERT_EQ(NURVO_OK, channel.GetHwModType(type));
    EXPECT_EQ(15, type);
    EXPECT_EQ(NURVO_E_INVALID_SIZE, channel.SetTxFifoSize(IqModChannel::TxFifoSizeMax + 1));
}

} // namespace
