// The PCIe card layer's board peripherals: fans, temperature sensors, the
// VCXO, the HDMI transmitter, the RS-422 port and the encoder board.
#include "OrbHalFixture.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int IoCard = 3;          // /dev/Orb3 of the default set
// OpenHal counts ports from 0, so the index is one below the public number: 3 opens public port 4.
constexpr int HdmiPort = 3;        // its public port 4
constexpr int Rs422Port = 4;       // its public port 5

// Runs OrbHal on the emulated driver and checks both ends of a call: the value a method returns
// and the ioctl requests that an OrbRequestLog recorded meanwhile. A test opens a card of the
// default set with OpenHal or describes its own through Load. For replies such as a failed
// transfer or an oversized count, it installs an answer on the log; the answer fills in the reply
// and returns true, or declines the request by returning false.
class OrbHalBoardTest : public OrbHalFixture
{
protected:
    // Puts a single card in place of the card set and opens /dev/Orb0 at device level, since
    // OpenHal's port stays at -1. It can be called repeatedly in one test: m_Written selects
    // WriteCards for the first set and RewriteCards for those after it.
    std::unique_ptr<OrbHal> Load(const std::string& lines, const std::string& sections = std::string())
    {
        if (m_Written)
            RewriteCards(Card(lines, sections));
        else
            WriteCards(Card(lines, sections));
        m_Written = true;
        return OpenHal(0);
    }
    // Answers I2C write-reads to the address with a byte per register.
    static OrbRequestLog::Answer I2cRegisters(int address, std::map<uint8_t, uint8_t> registers)
    {
        // The address and the map are captured by copy, so the answer can outlive the caller's
        // temporary map. Requests with another code, command or address are declined, which leaves
        // the bus lock and unlock to the emulated driver.
        return [address, registers](const OrbLoggedRequest& request, void* argument, int& result) {
            if (request.m_Code != ORB_IOCTL_I2C_CMD || request.Command() != ORB_I2C_CMD_WRITE_READ ||
                request.Word<int32_t>(8) != address)
                return false;
            // The register number is byte 24 of the request, and its value goes back in byte 4 of
            // an eight-byte reply. A register that the map lacks reads as 0.
            auto it = registers.find(request.m_In[24]);
            uint8_t reply[8] = {};
            reply[4] = it != registers.end() ? it->second : 0;
            std::memcpy(argument, reply, sizeof(reply));
            result = 0;
            return true;
        };
    }
    // Lock, unlock, write and write-read share one ioctl code, so selecting by code is not enough
    // and the command is compared too.
    static std::vector<OrbLoggedRequest> I2c(const OrbRequestLog& log, uint32_t command)
    {
        std::vector<OrbLoggedRequest> found;
        for (const OrbLoggedRequest& request : log.Of(ORB_IOCTL_I2C_CMD))
            if (request.Command() == command)
                found.push_back(request);
        return found;
    }

    bool m_Written = false;
};

TEST_F(OrbHalBoardTest, Max6639SpeedFromClockSelectAndCount)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    int rpm = -1;
    // Created after the layer is open, so the requests counted below come from GetFanSpeed and not
    // from Open.
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, hal->GetFanSpeed(0, rpm));
    EXPECT_EQ(2400, rpm);
    std::vector<OrbLoggedRequest> locks = I2c(log, ORB_I2C_CMD_LOCK);
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ(100, locks[0].Word<int32_t>(8));
    EXPECT_EQ(1u, I2c(log, ORB_I2C_CMD_UNLOCK).size());
    EXPECT_EQ(NURVO_E_INVALID_PORT, hal->GetFanSpeed(1, rpm));

    // The low two bits of the configuration select the clock, and speed times count is constant
    // for a selection: 240000 for 2 (100 gives 2400) and 480000 for 3 (160 gives 3000). 0xFE also
    // ends in 2, which shows that the upper bits are ignored. Counts 255 and 0 both mean a speed
    // of 0; the latter must not reach the division.
    const struct
    {
        uint8_t m_Config;
        uint8_t m_Count;
        int m_Rpm;
    } cases[] = {{2, 100, 2400}, {0xFE, 100, 2400}, {3, 160, 3000}, {0, 255, 0}, {1, 0, 0}};
    for (const auto& c : cases)
    {
        log.SetAnswer(I2cRegisters(0x5C, {{0x10, c.m_Config}, {0x20, c.m_Count}}));
        rpm = -1;
        ASSERT_EQ(NURVO_OK, hal->GetFanSpeed(0, rpm));
        EXPECT_EQ(c.m_Rpm, rpm) << int(c.m_Config) << " " << int(c.m_Count);
    }

    // A failed transfer gives its code and the bus lock is released.
    log.SetAnswer([](const OrbLoggedRequest& request, void*, int& result) {
        if (request.m_Code != ORB_IOCTL_I2C_CMD || request.Command() != ORB_I2C_CMD_WRITE_READ)
            return false;
        // A driver result that the layer has to translate into its own NURVO_E_I2C.
        result = -65549;
        return true;
    });
    // Forgets the requests of the cases above, so that the single unlock counted below belongs to
    // the failed read. The installed answer stays in force.
    log.Clear();
    EXPECT_EQ(NURVO_E_I2C, hal->GetFanSpeed(0, rpm));
    EXPECT_EQ(1u, I2c(log, ORB_I2C_CMD_UNLOCK).size());
}

TEST_F(OrbHalBoardTest, FanBlocksAndCardsWithoutAFan)
{
    // Fan types 1 and 2 both read the block at FAN_ADDR, so one card description serves for the
    // two.
    for (int type : {1, 2})
    {
        std::unique_ptr<OrbHal> hal =
            Load("property = FAN_COUNT 2\nproperty = FAN_TYPE " + std::to_string(type) +
                     "\nproperty = FAN_ADDR 0x2000\n",
                 "[port 1]\ncaps = INPUT ASI\n[fan-block 0x2000]\nrpm = 1800\n");
        ASSERT_NE(nullptr, hal);
        int rpm = -1;
        ASSERT_EQ(NURVO_OK, hal->GetFanSpeed(0, rpm));
        EXPECT_EQ(1800, rpm);
        // FAN_COUNT is 2, so index 1 is in range, but the card describes a block for one fan only.
        // The result is therefore NURVO_E_INTERNAL and not the NURVO_E_INVALID_PORT of an index
        // beyond the count.
        EXPECT_EQ(NURVO_E_INTERNAL, hal->GetFanSpeed(1, rpm));
    }
    std::unique_ptr<OrbHal> hal = Load("property = FAN_COUNT 1\n", "[port 1]\ncaps = INPUT ASI\n");
    ASSERT_NE(nullptr, hal);
    int rpm = -1;
    // A card without FAN_TYPE is reported as not supported, whereas type 0 without its FAN_ADDR,
    // as loaded next, is an internal error.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->GetFanSpeed(0, rpm));
    hal = Load("property = FAN_COUNT 1\nproperty = FAN_TYPE 0\n", "[port 1]\ncaps = INPUT ASI\n");
    ASSERT_NE(nullptr, hal);
    EXPECT_EQ(NURVO_E_INTERNAL, hal->GetFanSpeed(0, rpm));
}

TEST_F(OrbHalBoardTest, TemperatureSensors)
{
    const std::string sensors = "property = TEMP_SENS_COUNT 2\nproperty = TEMP_SENS_I2C_ADDR 0x98\n";
    const std::string sections = "[port 1]\ncaps = INPUT ASI\n[temp-sensor 0x98]\ndegrees = 40 70\n";
    // The second sensor of the m_TempOffsetModel type is corrected by 24 degrees: the raw 70
    // becomes 46, while sensor 0 keeps its 40. Type 2100 reports both values as they are.
    for (int type : {2100, OrbHal::m_TempOffsetModel})
    {
        std::string lines = sensors + "property = TEMP_SENS_TYPE 0\n";
        std::unique_ptr<OrbHal> hal = Load(lines, sections);
        ASSERT_NE(nullptr, hal);
        if (type != 2100)
        {
            // Card always writes type 2100, so another type needs the text patched and the layer
            // opened again. The old layer is closed before its card is replaced.
            hal.reset();
            std::string card = Card(lines, sections);
            // 18 is the length of "type-number = 2100"; the two must change together.
            card.replace(card.find("type-number = 2100"), 18, "type-number = " + std::to_string(type));
            RewriteCards(card);
            hal = OpenHal(0);
            ASSERT_NE(nullptr, hal);
        }
        int degrees = -1;
        ASSERT_EQ(NURVO_OK, hal->GetTemperature(0, degrees));
        EXPECT_EQ(40, degrees);
        ASSERT_EQ(NURVO_OK, hal->GetTemperature(1, degrees));
        EXPECT_EQ(type == 2100 ? 70 : 46, degrees);
        EXPECT_EQ(NURVO_E_INVALID_PORT, hal->GetTemperature(2, degrees));
    }
    std::unique_ptr<OrbHal> hal = Load(sensors + "property = TEMP_SENS_TYPE 1\n", sections);
    ASSERT_NE(nullptr, hal);
    int degrees = -1;
    // The sensor is present at its address, so the refusal comes from TEMP_SENS_TYPE alone.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->GetTemperature(0, degrees));
}

// The last argument of VcxoStateSet is the kind, which decides the route: 4 goes through the
// driver's VCXO request, 2 through a DAC on the I2C bus, and 1 through register 0x40. VcxoFreqGet
// takes no kind, yet returns the applied setting after each of them.
TEST_F(OrbHalBoardTest, VcxoKinds)
{
    std::unique_ptr<OrbHal> hal = Load("", "[port 1]\ncaps = INPUT ASI\n[vcxo]\ndac = 0x18\n");
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, hal->VcxoStateSet(false, 5, 4));
    std::vector<OrbLoggedRequest> vcxo = log.Of(ORB_IOCTL_VCXO_CMD);
    ASSERT_EQ(1u, vcxo.size());
    EXPECT_EQ(0u, vcxo[0].Command());
    // Switching off sends -1 as the setting; the 5 passed by the caller is dropped.
    EXPECT_EQ(-1, vcxo[0].Word<int32_t>(4));
    ASSERT_EQ(NURVO_OK, hal->VcxoStateSet(true, 321, 4));
    int setting = -1;
    ASSERT_EQ(NURVO_OK, hal->VcxoFreqGet(setting));
    EXPECT_EQ(321, setting);

    log.Clear();
    ASSERT_EQ(NURVO_OK, hal->VcxoStateSet(true, 0x1234, 2));
    std::vector<OrbLoggedRequest> locks = I2c(log, ORB_I2C_CMD_LOCK);
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ(100, locks[0].Word<int32_t>(8));
    std::vector<OrbLoggedRequest> writes = I2c(log, ORB_I2C_CMD_WRITE);
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(0x18, writes[0].Word<int32_t>(8));
    EXPECT_EQ(2, writes[0].Word<int32_t>(12));
    // The DAC takes the setting high byte first: 0x1234 goes out as 0x12, 0x34 under the bus lock.
    // Bit 0 of register 0x40 is found set afterwards, as it is for kind 1.
    EXPECT_EQ(0x12, writes[0].m_In[16]);
    EXPECT_EQ(0x34, writes[0].m_In[17]);
    EXPECT_EQ(1u, I2c(log, ORB_I2C_CMD_UNLOCK).size());
    ASSERT_EQ(NURVO_OK, hal->VcxoFreqGet(setting));
    EXPECT_EQ(0x1234, setting);
    uint32_t control = 0;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x40, control));
    EXPECT_EQ(1u, control & 1);

    // Kind 1 keeps the setting to its ten bits.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x40, 0xF0000000));
    ASSERT_EQ(NURVO_OK, hal->VcxoStateSet(true, 0x7FF, 1));
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x40, control));
    // 0x7FF is cut to 0x3FF and placed from bit 8, giving 0x3FF00; bit 0 is the enable. The
    // 0xF0000000 written beforehand survives, so the update is a read-modify-write.
    EXPECT_EQ(0xF003FF01u, control);
    ASSERT_EQ(NURVO_OK, hal->VcxoFreqGet(setting));
    EXPECT_EQ(0x3FF, setting);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->VcxoStateSet(true, 1, 3));

    // Starts from a nonzero value, so that the 0 read back can be credited to the reset.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x500, 7));
    ASSERT_EQ(NURVO_OK, hal->OrbMerlinTestChkReset());
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x500, control));
    EXPECT_EQ(0u, control);
}

TEST_F(OrbHalBoardTest, HdmiStatusListsTheMonitorsStandards)
{
    std::unique_ptr<OrbHal> hal = OpenHal(IoCard, HdmiPort);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(NURVO_OK, hal->HdmiTxForceTestPicture(true));
    ASSERT_EQ(NURVO_OK, hal->HdmiTxSetVidMod(2));
    OrbRequestLog log;
    KyHdmiTxStatus status;
    ASSERT_EQ(NURVO_OK, hal->HdmiTxGetStatus(status));
    EXPECT_TRUE(status.m_Flags[0]);
    EXPECT_TRUE(status.m_Flags[2]);
    EXPECT_FALSE(status.m_Flags[1]);
    EXPECT_EQ(NURVO_VIDSTD_1080I50, status.m_VidStd);
    EXPECT_EQ(2, status.m_AspectRatio);
    EXPECT_EQ(2, status.m_VideoMode);
    ASSERT_EQ(3u, status.m_MonitorStds.size());
    EXPECT_EQ(NURVO_VIDSTD_1080I50, status.m_MonitorStds[0].m_VidStd);
    EXPECT_EQ(NURVO_VIDSTD_720P50, status.m_MonitorStds[2].m_VidStd);
    EXPECT_EQ(2, status.m_MonitorStds[2].m_AspectRatio);
    std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_HDMI_TX_CMD);
    // Three standards take four requests. The last one asks for index 5, so the driver's indexes
    // are not positions in m_MonitorStds; index 2 lies in a gap and is not found below.
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(ORB_HDMI_CMD_VIDSTD_INDEX, sent[3].Command());
    EXPECT_EQ(5, sent[3].Word<int32_t>(8));

    KyHdmiVidStd missing;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->HdmiTxGetVidStdIndex(2, missing));
}

TEST_F(OrbHalBoardTest, EdidBlocks)
{
    std::unique_ptr<OrbHal> hal = OpenHal(IoCard, HdmiPort);
    ASSERT_NE(nullptr, hal);
    uint8_t edid[128] = {};
    ASSERT_EQ(NURVO_OK, hal->HdmiTxGetEdidData(0, edid));
    const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(0, std::memcmp(header, edid, 8));
    // The 128 bytes of an EDID block add up to 0 modulo 256, which the eight-bit sum checks
    // directly.
    uint8_t sum = 0;
    for (uint8_t byte : edid)
        sum = static_cast<uint8_t>(sum + byte);
    EXPECT_EQ(0, sum);

    OrbRequestLog log;
    // A null block is refused with mode 0, and mode 2 is refused even with a block; neither sends
    // a request. Mode -1 further down is the one that accepts null.
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->HdmiTxSetEdidData(0, nullptr, 0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->HdmiTxSetEdidData(0, edid, 2));
    EXPECT_TRUE(log.Of(ORB_IOCTL_HDMI_TX_CMD).empty());
    uint8_t mine[128];
    // The pattern has no EDID header, so reading it back unchanged shows that the layer passes the
    // content through unchecked.
    std::memset(mine, 0x5A, sizeof(mine));
    ASSERT_EQ(NURVO_OK, hal->HdmiTxSetEdidData(0, mine, 0));
    ASSERT_EQ(NURVO_OK, hal->HdmiTxGetEdidData(0, edid));
    EXPECT_EQ(0, std::memcmp(mine, edid, 128));
    log.Clear();
    ASSERT_EQ(NURVO_OK, hal->HdmiTxSetEdidData(0, nullptr, -1));
    std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_HDMI_TX_CMD);
    ASSERT_EQ(1u, sent.size());
    // The request is always full size: 16 bytes of header fields and a 128-byte block, zeroed when
    // the caller gives none. After it the monitor's own block, with the standard header, is read
    // again.
    ASSERT_EQ(144u, sent[0].m_In.size());
    EXPECT_EQ(-1, sent[0].Word<int32_t>(12));
    EXPECT_EQ(std::vector<uint8_t>(128, 0), std::vector<uint8_t>(sent[0].m_In.begin() + 16, sent[0].m_In.end()));
    ASSERT_EQ(NURVO_OK, hal->HdmiTxGetEdidData(0, edid));
    EXPECT_EQ(0, std::memcmp(header, edid, 8));
}

TEST_F(OrbHalBoardTest, Rs422LoopBack)
{
    std::unique_ptr<OrbHal> hal = OpenHal(IoCard, Rs422Port);
    ASSERT_NE(nullptr, hal);
    char text[] = "hello, plug";
    ASSERT_EQ(NURVO_OK, hal->Rs422Write(text, 11, false));
    char buffer[256] = {};
    int count = -1;
    ASSERT_EQ(NURVO_OK, hal->Rs422Read(buffer, 0, 0, count));
    ASSERT_EQ(11, count);
    EXPECT_EQ(std::string(text), std::string(buffer, 11));
    // Leaves five bytes waiting in the loop for Rs422Flush to discard. The read after it succeeds
    // with a count of 0, so an empty port is not an error.
    ASSERT_EQ(NURVO_OK, hal->Rs422Write(text, 5, true));
    ASSERT_EQ(NURVO_OK, hal->Rs422Flush());
    ASSERT_EQ(NURVO_OK, hal->Rs422Read(buffer, 0, 0, count));
    EXPECT_EQ(0, count);

    OrbRequestLog log;
    std::vector<char> big(257, 'x');
    // The limit is 256 bytes. A longer write is refused, and an empty one succeeds at once;
    // neither reaches the driver.
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, hal->Rs422Write(big.data(), 257, false));
    EXPECT_EQ(NURVO_OK, hal->Rs422Write(big.data(), 0, false));
    EXPECT_TRUE(log.Of(ORB_IOCTL_RS422_CMD).empty());
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_RS422_CMD || request.Command() != ORB_RS422_CMD_READ)
            return false;
        _OrbIoctlRs422ReadOutput output = {};
        // More than the 256 bytes of the caller's buffer, so the count has to be rejected before
        // anything is copied by it.
        output.m_Count = 300;
        std::memcpy(argument, &output, sizeof(output));
        result = 0;
        return true;
    });
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->Rs422Read(buffer, 0, 0, count));
}

TEST_F(OrbHalBoardTest, EncoderBoardExchanges)
{
    std::unique_ptr<OrbHal> hal = OpenHal(IoCard, 0);
    ASSERT_NE(nullptr, hal);
    // A DMA read of board word 12 (the directory address): the word, then
    // the 36 request bytes.
    uint32_t read[9] = {0, 0x1234, 12, 4, 0, 0, 0, 0, 0};
    unsigned char* command = reinterpret_cast<unsigned char*>(read);
    unsigned char response[64] = {};
    // In: the room in the response; out: the bytes delivered. Here that is 4 + 36 = 40. With room
    // for 2 the call still succeeds and cuts the response short.
    int length = sizeof(response);
    ASSERT_EQ(NURVO_OK, hal->VexorSendCommand(command, 36, response, length, 100));
    ASSERT_EQ(40, length);
    EXPECT_EQ(0x01, response[2]);
    EXPECT_EQ(0, std::memcmp(response + 4, command, 36));
    length = 2;
    ASSERT_EQ(NURVO_OK, hal->VexorSendCommand(command, 36, response, length, 100));
    EXPECT_EQ(2, length);
    // Not a DMA request.
    length = sizeof(response);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VexorSendCommand(command, 3, response, length, 100));

    // A reboot restarts the boot: status 0, then 5; the counters stay.
    int words[4] = {};
    ASSERT_EQ(NURVO_OK, hal->VexorReboot());
    ASSERT_EQ(NURVO_OK, hal->VexorStatusGet(words[0], words[1], words[2], words[3]));
    EXPECT_EQ(0, words[0]);
    EXPECT_EQ(0, words[1]);
    // Polls for at most 500 times 10 ms, about five seconds, and stops at the first nonzero
    // status. If the boot never ends, the check for 5 fails instead of the test hanging.
    for (int i = 0; i < 500 && words[0] == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(NURVO_OK, hal->VexorStatusGet(words[0], words[1], words[2], words[3]));
    }
    EXPECT_EQ(5, words[0]);
    EXPECT_EQ(0, words[1]);
    EXPECT_EQ(0, words[2]);

    unsigned char debug[64] = {};
    length = sizeof(debug);
    ASSERT_EQ(NURVO_OK, hal->VexorDebugRead(0, debug, length, 0));
    EXPECT_EQ("encoder board ready", std::string(reinterpret_cast<char*>(debug), static_cast<size_t>(length)));

    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_VEXOR_CMD)
            return false;
        // Claims 10 bytes where the caller has room for 4. The call fails and leaves length at 4.
        const int32_t reply = 10;
        std::memcpy(argument, &reply, sizeof(reply));
        result = 0;
        return true;
    });
    length = 4;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->VexorSendCommand(command, 36, response, length, 100));
    EXPECT_EQ(4, length);
}

} // namespace
