// The modulator output channel through the public output channel on the
// emulated block-based I/Q modulator (type 2116) and the USB modulator
// (type 315): attach, set-up, transmit control, the data path into the
// capture file, the failure codes, and the blocks and registers the settings
// reach.
#include "Modulation/ModOutpChannel.h"

#include "BlockRequest.h"
#include "ModOutpChannelFixture.h"
#include "PeerProgram.h"

#include "Core/EmuControl.h"
#include "TestChild.h"
#include "Hal/YulHal.h"
#include "Hal/YulHeronModControl.h"
#include "Modulation/IqModChannel.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxyIqBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include "DefaultCards.h"

namespace {


using Seen = BlockRequest;

class ModOutpChannelTest : public ModOutpChannelFixture
{
protected:
    void SetUp() override
    {
        ModOutpChannelFixture::SetUp();
        EmuControl::SetRequestTap([this](const EmuControl::Request& raw, int&) {
            Seen seen;
            if (!seen.Parse(raw))
                return false;
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Seen.push_back(seen);
            return false;
        });
    }
    void TearDown() override
    {
        EmuControl::SetRequestTap(nullptr);
        ModOutpChannelFixture::TearDown();
    }

    // The payload words of the last request of a block with the command.
    std::vector<int32_t> LastSet(unsigned code, int command)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return LastWords(m_Seen, code, command);
    }
    // The attenuator steps last set: third, second, first.
    std::vector<uint8_t> Attenuators()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return LastAttenuators(m_Seen);
    }
    // The DAC registers as the SPI writes left them.
    std::map<int, int> DacRegisters()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::map<int, int> registers;
        for (const Seen& seen : m_Seen)
            if (seen.m_Code == KY_IOCTL_SPIM && seen.m_Command == 2 && seen.m_Payload.size() >= 7 && seen.Words()[0] == 3)
                registers[(seen.m_Payload[4] & 0x7F) << 8 | seen.m_Payload[5]] = seen.m_Payload[6];
        return registers;
    }
    // The last operational mode each I/Q or DMA block was set to.
    std::map<unsigned, int> LastModes()
    {
        const std::map<unsigned, int> modeCommands = {
            {KY_IOCTL_IQUNPCK, 2}, {KY_IOCTL_IQFIR, 4},   {KY_IOCTL_IQUP, 5},      {KY_IOCTL_IQMISC, 10},
            {KY_IOCTL_IQJESD, 4},  {KY_IOCTL_IQSYNC, 6},  {KY_IOCTL_BURSTFIFO, 8}, {KY_IOCTL_CDMAC, 10},
        };
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::map<unsigned, int> modes;
        for (const Seen& seen : m_Seen)
        {
            auto it = modeCommands.find(seen.m_Code);
            if (it != modeCommands.end() && it->second == seen.m_Command && !seen.Words().empty())
                modes[seen.m_Code] = seen.Words()[0];
        }
        return modes;
    }

    // The I/Q-direct parameters of the transmission: 10 Msps, 16-bit pairs,
    // no roll-off.
    static KyIqDirectPars IqDirect()
    {
        KyIqDirectPars pars;
        pars.m_SampRateNum = 10000000;
        pars.m_SampRateDen = 1;
        pars.m_SampFormat = 0;
        pars.m_RollOff = 0;
        return pars;
    }

    std::mutex m_Mutex;
    std::vector<Seen> m_Seen;
};

//-----------------------------------------------------------------------------
// Block-based I/Q modulator

TEST_F(ModOutpChannelTest, BlockBasedAttachReadsTheModulatorsProperties)
{
    KyOutpChannel& channel = Attached(KestrelType);
    ModOutpChannel* impl = Impl(channel);
    ASSERT_NE(nullptr, impl);
    ASSERT_NE(nullptr, dynamic_cast<IqModChannel*>(impl->ModControl()));
    const int expected[][2] = {{1, -20},     {2, 700},       {3, 1},          {4, 3275},        {5, 32},
                               {6, 3225},    {7, 32},        {8, 125000000},  {9, 100000},      {21, 1300}};
    for (const auto& e : expected)
    {
        int value = 0;
        ASSERT_EQ(NURVO_OK, channel.GetAttribute(e[0], value)) << e[0];
        EXPECT_EQ(e[1], value) << e[0];
    }
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.GetAttribute(10, value));
    // The device answers the same without a channel.
    KyDevice& other = Device(KestrelType);
    ASSERT_EQ(NURVO_OK, other.GetAttribute(1, 4, value));
    EXPECT_EQ(3275, value);
    // Filters of the capabilities: none, the 5 % of DTMB, the ATSC filter,
    // and the low-pass filter the card has.
    const auto& filters = impl->Filters();
    for (int code : {0, 2, 4, 15})
        EXPECT_EQ(1u, filters.count(code)) << code;
    // Initialised muted at the lowest frequency.
    EXPECT_EQ(1, impl->RfMode());
    double hz = 0;
    int lock = -1;
    ASSERT_EQ(NURVO_OK, channel.GetRfControl(hz, lock));
    EXPECT_EQ(32e6, hz);
    // The port is taken: a second attach (another process's view) fails.
    KyOutpChannel& second = Attached(KestrelType, NURVO_E_IN_USE);
    EXPECT_EQ(nullptr, Impl(second));
}

// In another process: the result of attaching the block-based modulator's
// port, then the port is let go with the process.
NURVO_TEST_CHILD_ROLE(AttachKestrelModulator)
{
    KyDevice device;
    if (device.AttachToType(KestrelType) != NURVO_OK)
        return 2;
    KyOutpChannel channel;
    TestChildReport(std::to_string(channel.AttachToPort(&device, 1)));
    return 0;
}

TEST_F(ModOutpChannelTest, IqDirectStreamArrivesByteIdentical)
{
    // The card takes the samples as fast as they come.
    WriteCards(UnpacedKestrelCards());
    KyOutpChannel& channel = Attached(KestrelType);
    ASSERT_NE(nullptr, Impl(channel));
    KyIqDirectPars pars = IqDirect();
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetOutputLevel(-100));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(3, state);

    // The DAC's NCO at 474 MHz: ftw 22,236,523,160,141, delta 103, modulus 125.
    std::map<int, int> dac = DacRegisters();
    const uint64_t ftw = 22236523160141ull;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<int>((ftw >> (8 * i)) & 0xFF), dac[0x114 + i]) << i;
    EXPECT_EQ(103, dac[0x12A]);
    EXPECT_EQ(125, dac[0x124]);
    // The up-sampler's ratio of 10 Msps.
    EXPECT_EQ((std::vector<int32_t>{171798691, 21, 25}), LastSet(KY_IOCTL_IQUP, 4));
    // -10.0 dBm of a -5.0 dBm maximum (-2.0 dBm of the port less 3 dB for
    // I/Q samples): ten 0.5 dB steps more over the first two attenuators
    // than at the maximum ({0, 7, 7}), the digital gain unchanged.
    EXPECT_EQ((std::vector<uint8_t>{0, 12, 12}), Attenuators());
    EXPECT_EQ((std::vector<int32_t>{62875}), LastSet(KY_IOCTL_IQMISC, 11));

    // 64 MiB in writes of 1 MiB, each retried while the FIFO is full.
    constexpr size_t Total = 64u << 20;
    constexpr int Chunk = 1 << 20;
    std::vector<char> block(Chunk);
    std::vector<char> sent;
    sent.reserve(Total);
    for (size_t at = 0; at < Total; at += Chunk)
    {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((at + i) * 13 + (at + i) / 4093);
        NURVO_RESULT result;
        while ((result = channel.Write(block.data(), Chunk)) == NURVO_E_BUF_TOO_LARGE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(NURVO_OK, result) << at;
        sent.insert(sent.end(), block.begin(), block.end());
    }
    int load = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(NURVO_OK, channel.GetFifoLoad(load));
        if (load == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(0, load);

    EXPECT_EQ(std::to_string(NURVO_E_IN_USE), TestChild::ReportOf("AttachKestrelModulator"));
    ASSERT_EQ(NURVO_OK, channel.Detach(0));
    const std::vector<char> captured = ReadFile(PathOf("kypcie2116-port1.iq"));
    ASSERT_EQ(sent.size(), captured.size());
    EXPECT_TRUE(sent == captured);
    // Detached: every block idle, and the port free for another process
    // and again for this one.
    for (const auto& mode : LastModes())
        EXPECT_EQ(0, mode.second) << std::hex << mode.first;
    EXPECT_EQ(std::to_string(NURVO_OK), TestChild::ReportOf("AttachKestrelModulator"));
    KyOutpChannel& again = Attached(KestrelType);
    EXPECT_NE(nullptr, Impl(again));
}

TEST_F(ModOutpChannelTest, TransmitControlFailureCodes)
{
    KyOutpChannel& channel = Attached(KestrelType);
    // Nothing set: no arm, no rate.
    EXPECT_EQ(NURVO_E_MODPARS_NOT_SET, channel.SetTxControl(3));
    EXPECT_EQ(NURVO_E_MODPARS_NOT_SET, channel.SetTsRateBps(1000000));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(1, state);
    // A type the port cannot transmit is refused and cleared.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetModControl(0, -1, -1, -1));
    int type = 0, x0 = 0, x1 = 0, x2 = 0;
    void* extra = nullptr;
    ASSERT_EQ(NURVO_OK, channel.GetModControl(type, x0, x1, x2, extra));
    EXPECT_EQ(-1, type);

    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetTxMode(18, 0));
    ASSERT_EQ(NURVO_OK, channel.SetTxMode(0x1000000 | 19, 1));
    int mode = 0, stuffing = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxMode(mode, stuffing));
    EXPECT_EQ(0x1000000 | 19, mode);

    KyIqDirectPars pars = IqDirect();
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    // In idle the load is 0 without asking anyone.
    int load = -1;
    ASSERT_EQ(NURVO_OK, channel.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    // The current state again: nothing to do.
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    EXPECT_EQ(NURVO_E_IDLE, channel.SetModControl(pars));
    EXPECT_EQ(NURVO_E_IDLE, channel.SetFifoSize(1 << 20));
    EXPECT_EQ(NURVO_E_NOT_IDLE, channel.SetTxMode(17, 0));
    // While transmitting, a level outside [min, max] is refused.
    EXPECT_EQ(NURVO_E_INVALID_LEVEL, channel.SetOutputLevel(0));
    EXPECT_EQ(NURVO_E_INVALID_LEVEL, channel.SetOutputLevel(-1351));
    EXPECT_EQ(NURVO_OK, channel.SetOutputLevel(-50));
    EXPECT_EQ(NURVO_OK, channel.SetOutputLevel(-1350));
    // A write on another input is refused with hardware modulation.
    std::vector<char> data(4096);
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.Write(data.data(), 4096, 1));
    bool swm = true;
    int a = 11, b = 12, c = 13;
    ASSERT_EQ(NURVO_OK, Impl(channel)->GetModBufLoads(swm, a, b, c));
    EXPECT_FALSE(swm);
    EXPECT_EQ(11, a);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(1, state);
}

TEST_F(ModOutpChannelTest, HostModulationWithoutDataStaysInHold)
{
    KyOutpChannel& channel = Attached(KestrelType);
    // DVB-T is modulated on the host: with nothing written the send is
    // refused and the channel holds; back to idle, nothing is left running.
    KyDvbTPars dvbt;
    ASSERT_EQ(NURVO_OK, channel.SetModControl(dvbt));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    EXPECT_EQ(NURVO_E_INSUF_LOAD, channel.SetTxControl(3));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(2, state);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(1, state);
    const std::map<unsigned, int> modes = LastModes();
    for (unsigned code : {KY_IOCTL_IQUP, KY_IOCTL_IQSYNC, KY_IOCTL_CDMAC})
    {
        const auto it = modes.find(code);
        EXPECT_TRUE(it == modes.end() || it->second == 0) << std::hex << code;
    }
}

TEST_F(ModOutpChannelTest, RfLimitsAndModes)
{
    KyOutpChannel& channel = Attached(KestrelType);
    ModOutpChannel* impl = Impl(channel);
    // Absolute limits 32 to 3275 MHz, normal 32 to 3225 MHz.
    EXPECT_EQ(NURVO_OK, channel.SetRfControl(32e6));
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(31.999e6));
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(3275.001e6));
    double hz = 0;
    int lock = 0;
    ASSERT_EQ(NURVO_OK, channel.GetRfControl(hz, lock));
    EXPECT_EQ(32e6, hz);
    // Between the normal and the absolute maximum: set, but reported.
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(3250e6));
    ASSERT_EQ(NURVO_OK, channel.GetRfControl(hz, lock));
    EXPECT_EQ(3250e6, hz);

    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetRfMode(0x105));
    EXPECT_EQ(1, impl->RfMode());
    EXPECT_EQ(NURVO_OK, channel.SetRfMode(0x002));
    EXPECT_EQ(2, impl->RfMode());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetRfMode(0x200, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, impl->SetTestTone(true, 3));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, impl->SetNlcControl(true, 0, 0, 0, 0));
}

//-----------------------------------------------------------------------------
// USB modulator

class ModOutpChannelUsbTest : public ModOutpChannelTest
{
protected:
    // The device's registers through a layer of its own.
    uint32_t Reg(uint32_t address)
    {
        if (!m_pHal)
        {
            m_pHal.reset(new YulHal);
            EXPECT_EQ(NURVO_OK, m_pHal->Open(1, 0, false));
        }
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(NURVO_OK, m_pHal->RegRead(address, value));
        return value;
    }
    uint32_t NcoWord()
    {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word |= (Reg(0x3000002 + i) & 0xFF) << (8 * i);
        return word;
    }
    void TearDown() override
    {
        m_pHal.reset();
        ModOutpChannelTest::TearDown();
    }

    std::unique_ptr<YulHal> m_pHal;
};

TEST_F(ModOutpChannelUsbTest, AttachRunsTheControlAndAnswersTheProperties)
{
    KyOutpChannel& channel = Attached(HeronType);
    ModOutpChannel* impl = Impl(channel);
    ASSERT_NE(nullptr, impl);
    ASSERT_NE(nullptr, dynamic_cast<YulHeronModControl*>(impl->ModControl()));
    // The control took the port's power mode (high quality): OFDM keeps
    // its programmable filter.
    EXPECT_TRUE(impl->HasProgrammableLpFilter());
    // The digital range is missing: the level range stands in for it.
    const int expected[][2] = {{1, 0},  {2, 315},  {3, 5},          {4, 1100},     {5, 47},     {6, 1000},
                               {7, 50}, {8, 80000000}, {9, 250000}, {11, 75000000}, {12, 500000}, {13, 80000000},
                               {14, 250000}, {15, 75000000}, {16, 500000}, {21, 315}};
    KyDevice& device = Device(HeronType);
    for (const auto& e : expected)
    {
        int value = -1;
        ASSERT_EQ(NURVO_OK, channel.GetAttribute(e[0], value)) << e[0];
        EXPECT_EQ(e[1], value) << e[0];
        value = -1;
        ASSERT_EQ(NURVO_OK, device.GetAttribute(1, e[0], value)) << e[0];
        EXPECT_EQ(e[1], value) << e[0];
    }
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.GetAttribute(17, value));
    // The lowest level: the maximum less the (digital) range.
    int level = 1;
    ASSERT_EQ(NURVO_OK, channel.GetOutputLevel(level));
    EXPECT_EQ(-315, level);
    // The roll-off filters of the capabilities and the low-pass filters of
    // the firmware (0.833 is the one DVB-T asks for).
    for (int code : {0, 7, 14, 15})
        EXPECT_EQ(1u, impl->Filters().count(code)) << code;
    // The compensation curve of the driver.
    ASSERT_EQ(1u, impl->CompTables().size());
    EXPECT_EQ(3u, impl->CompTables()[0].m_Points.size());
}

TEST_F(ModOutpChannelUsbTest, SampleRateAttributesFollowThe16MhzCapability)
{
    std::string cards = EmuControl::DefaultDescription();
    const std::string caps = "caps = OUTPUT MOD ADJLVL";
    const size_t at = cards.find(caps);
    ASSERT_NE(std::string::npos, at);
    cards.replace(at, caps.size(), "caps = OUTPUT MOD TX_16MHZ ADJLVL");
    const std::string anchor = "property = MOD_SAMPRATE_HW_ABSMAX 80000000\n";
    const size_t where = cards.find(anchor);
    ASSERT_NE(std::string::npos, where);
    cards.insert(where, "property = MOD_SAMPRATE_HW_ABSMAX_TX_16MHZ 16000000\n"
                        "property = MOD_SAMPRATE_HW_ABSMIN_TX_16MHZ 1000000\n"
                        "property = MOD_SAMPRATE_HW_MAX_TX_16MHZ 15000000\n"
                        "property = MOD_SAMPRATE_HW_MIN_TX_16MHZ 2000000\n"
                        "property = MOD_SAMPRATE_SRC_ABSMAX_TX_16MHZ 16000001\n"
                        "property = MOD_SAMPRATE_SRC_ABSMIN_TX_16MHZ 1000001\n"
                        "property = MOD_SAMPRATE_SRC_MAX_TX_16MHZ 15000001\n"
                        "property = MOD_SAMPRATE_SRC_MIN_TX_16MHZ 2000001\n");
    WriteCards(cards);
    KyOutpChannel& channel = Attached(HeronType);
    const int expected[][2] = {{8, 16000000},  {9, 1000000},  {11, 15000000}, {12, 2000000},
                               {13, 16000001}, {14, 1000001}, {15, 15000001}, {16, 2000001}, {4, 1100}};
    for (const auto& e : expected)
    {
        int value = -1;
        ASSERT_EQ(NURVO_OK, channel.GetAttribute(e[0], value)) << e[0];
        EXPECT_EQ(e[1], value) << e[0];
    }
}

TEST_F(ModOutpChannelUsbTest, FrequencyAndNoiseReachTheRegisters)
{
    KyOutpChannel& channel = Attached(HeronType);
    // The RF chain comes up with the firmware an arm prepares.
    KyIqDirectPars iq = IqDirect();
    ASSERT_EQ(NURVO_OK, channel.SetModControl(iq));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474e6));
    // The DAC runs at 4.6 GHz in the high-quality power mode: word = f / fs x 2^33.
    EXPECT_EQ(static_cast<uint32_t>(std::floor(474e6 * 8589934592.0 / 4.6e9)), NcoWord());
    const uint32_t before = NcoWord();
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(1100.5e6));
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(46e6));
    EXPECT_EQ(before, NcoWord());
    // Inside the absolute limits but beyond the normal ones: set and reported.
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(1050e6));
    EXPECT_EQ(static_cast<uint32_t>(std::floor(1050e6 * 8589934592.0 / 4.6e9)), NcoWord());

    // 30 dB of uniform noise: what the control programs for 30 dB with the
    // modulation's level offset (0 dB here).
    ASSERT_EQ(NURVO_OK, channel.SetSnr(1, 300));
    auto noise = [this]() {
        std::vector<uint32_t> words;
        for (uint32_t address = 0x340; address < 0x350; address += 4)
            words.push_back(Reg(address));
        return words;
    };
    const std::vector<uint32_t> programmed = noise();
    YulHeronModControl reference(m_pHal.get());
    ASSERT_EQ(NURVO_OK, channel.SetSnr(0, 0));
    EXPECT_NE(programmed, noise());
    ASSERT_EQ(NURVO_OK, reference.SetSnr(1, 30.0, 0.0));
    EXPECT_EQ(programmed, noise());
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetSnr(3, 300));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetSnr(2, 300));
}

// The RF synthesiser starts with the firmware the first arm prepares: until
// then a valid frequency is refused as asked of an idle channel.
TEST_F(ModOutpChannelUsbTest, TheFrequencyNeedsTheFirstArm)
{
    KyOutpChannel& channel = Attached(HeronType);
    const uint32_t before = NcoWord();
    EXPECT_EQ(NURVO_E_IDLE, channel.SetRfControl(474e6));
    EXPECT_EQ(NURVO_E_IDLE, channel.SetRfControl(474000000LL));
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetRfControl(1100.5e6)) << "the limits come first";
    KyIqDirectPars iq = IqDirect();
    ASSERT_EQ(NURVO_OK, channel.SetModControl(iq));
    EXPECT_EQ(NURVO_E_IDLE, channel.SetRfControl(474e6)) << "parameters alone start nothing";
    EXPECT_EQ(before, NcoWord());

    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474e6));
    EXPECT_EQ(static_cast<uint32_t>(std::floor(474e6 * 8589934592.0 / 4.6e9)), NcoWord());
    // Back in idle the synthesiser keeps running.
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(498e6));
    EXPECT_EQ(static_cast<uint32_t>(std::floor(498e6 * 8589934592.0 / 4.6e9)), NcoWord());
}

TEST_F(ModOutpChannelUsbTest, DvbTArmsWithItsLowPassFilter)
{
    KyOutpChannel& channel = Attached(HeronType);
    KyDvbTPars dvbt;
    ASSERT_EQ(NURVO_OK, channel.SetModControl(dvbt));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(2, state);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474e6));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
}

TEST_F(ModOutpChannelUsbTest, SendWithoutDataHoldsThenIdleStopsTheDevice)
{
    KyOutpChannel& channel = Attached(HeronType);
    KyIqDirectPars iq = IqDirect();
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(NURVO_OK, channel.SetModControl(iq)) << i;
        EXPECT_EQ(NURVO_E_INSUF_LOAD, channel.SetTxControl(3)) << i;
        int state = 0;
        ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
        EXPECT_EQ(2, state) << i;
        int hwState = 0;
        ASSERT_EQ(NURVO_OK, Impl(channel)->ModControl()->GetTxControl(hwState));
        EXPECT_EQ(YulHeronModControl::TxHold, hwState) << i;
        int load = -1;
        ASSERT_EQ(NURVO_OK, channel.GetFifoLoad(load));
        EXPECT_EQ(0, load) << i;
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(1)) << i;
        ASSERT_EQ(NURVO_OK, Impl(channel)->ModControl()->GetTxControl(hwState));
        EXPECT_EQ(YulHeronModControl::TxIdle, hwState) << i;
    }
}

} // namespace
