// The USB hardware layer against the emulated USB driver and devices.
#include "EmulationFixture.h"

#include "Hal/YulHal.h"
#include "YulRequestLog.h"
#include "Xp/Xp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The default set: /dev/usb/Valmor/Yul0 is yul245 (port 1 ASI input with a
// receive window at 0x1000, port 2 ASI output with a transmit window at
// 0x1100), /dev/usb/Valmor/Yul1 the modulator yul315.
constexpr int Yul245 = 0;
constexpr int Yul315 = 1;

// A field that does not lie wholly inside the bytes reads as zero, so a request that is too short
// fails the comparison instead of reading beyond the vector.
template <class T>
T Field(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(&value, &bytes[offset], sizeof(T));
    return value;
}

// An unknown name is reported without stopping the test, which then goes on with -1.
int ConfigCode(const char* name)
{
    int code = -1;
    EXPECT_EQ(NURVO_OK, KyConfigDefs::Instance()->GetCode(name, code)) << name;
    return code;
}

// Gives the tests an opened layer and card descriptions to run it on. Tests that need other
// devices or registers that hold their values write the description first and open the device
// afterwards.
class YulHalTest : public EmulationFixture
{
protected:
    // Ports count from 0 here, so port 0 is the card's port 1; -1 opens the device as a whole. A
    // failed open is recorded as a test failure and gives null.
    std::unique_ptr<YulHal> Open(int index, int port = -1)
    {
        std::unique_ptr<YulHal> hal(new YulHal);
        NURVO_RESULT result = hal->Open(index, port, false);
        EXPECT_EQ(NURVO_OK, result) << "device " << index << " port " << port;
        return result == NURVO_OK ? std::move(hal) : nullptr;
    }

    // The default cards with Yul0's ports out of their loop: registers keep
    // what is written, DMA reads give null packets.
    void UnloopDefaultCards()
    {
        std::string cards = EmuControl::DefaultDescription();
        const std::string loop = "feeds = 1\n";
        // The search starts at the name of yul245, so the line removed is the first one after that
        // name and not one of a card described earlier.
        const size_t at = cards.find(loop, cards.find("name = yul245"));
        // A fatal assertion leaves just this helper; the calling test continues, with the cards
        // unchanged.
        ASSERT_NE(std::string::npos, at);
        cards.erase(at, loop.size());
        WriteCards(cards);
    }

    // A USB device of the type with the extra [card] lines and the ports.
    static std::string Card(int typeNumber, const std::string& extra,
                            const std::string& ports = "[port 1]\ncaps = INPUT ASI\nproperty = REGISTERS_RX 0x1000\n")
    {
        // The extra lines come before the ports and so belong to the [card] section. Text that a
        // test appends to the result, such as a [fault] or [i2c] section, follows the ports.
        return "[card]\nname = usb\nfamily = yul\ntype-number = " + std::to_string(typeNumber) +
               "\nserial = 77\n" + extra + "\n" + ports;
    }
};

//-----------------------------------------------------------------------------
// Opening and identity

TEST_F(YulHalTest, OpenReadsTheDeviceAndThePortWindows)
{
    // The default set has no device 7. The object stays closed after the failed open, and later
    // calls on it must fail instead of using a driver it does not have.
    YulHal absent;
    EXPECT_EQ(NURVO_E_NOT_FOUND, absent.Open(7, -1, false));
    _YulIoctlGetDevInfoOutput info;
    EXPECT_NE(NURVO_OK, absent.GetDeviceInfo(info)) << "nothing was opened";

    std::unique_ptr<YulHal> device = Open(Yul245);
    ASSERT_NE(nullptr, device);
    // Port -1 stands for the device as a whole, which is why the window accesses below are
    // refused.
    EXPECT_EQ(-1, device->OwnPort());
    ASSERT_EQ(NURVO_OK, device->GetDeviceInfo(info));
    EXPECT_EQ(245, info.m_TypeNumber);
    EXPECT_EQ(4700245000031, info.m_Serial);
    EXPECT_EQ(0x00F5, info.m_DeviceId);
    EXPECT_EQ(0x1A0E, info.m_SecondId);
    EXPECT_EQ(5u, info.m_UsbAddress);
    EXPECT_EQ(2, info.m_UsbSpeed);
    EXPECT_EQ(200, info.m_HardwareRevision);
    int version[4] = {};
    ASSERT_EQ(NURVO_OK, device->GetDeviceDriverVersion(version[0], version[1], version[2], version[3]));
    EXPECT_EQ(4, version[0]);
    EXPECT_EQ(12, version[1]);
    EXPECT_EQ(46, version[3]);
    int subType = -1;
    EXPECT_EQ(NURVO_OK, device->GetDeviceSubType(subType));
    EXPECT_EQ(0, subType);
    // The old entry must disappear: the list is replaced, not extended.
    std::vector<std::string> paths = {"old"};
    EXPECT_EQ(NURVO_OK, device->GetDevicePath(paths));
    EXPECT_EQ(std::vector<std::string>{"/dev/usb/Valmor/Yul0"}, paths);

    // A device-level object has no port windows.
    uint32_t value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device->RxRegRead(0, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device->TxRegWrite(0, 1));

    // A clone serves one port with that port's windows.
    IKyHal* clone = nullptr;
    ASSERT_EQ(NURVO_OK, device->Clone(clone, 1, false));
    // The clone belongs to the caller. The cast holds because a YulHal clones itself as a YulHal.
    std::unique_ptr<YulHal> output(static_cast<YulHal*>(clone));
    EXPECT_EQ(1, output->OwnPort());
    // Written relative to the window and read back at the absolute address through the other
    // object: 0x1100 + 0x14 = 0x1114.
    EXPECT_EQ(NURVO_OK, output->TxRegWrite(0x14, 0x1234));
    EXPECT_EQ(NURVO_OK, device->RegRead(0x1114, value));
    EXPECT_EQ(0x1234u, value) << "the transmit window of port 2 starts at 0x1100";
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output->RxRegRead(0, value)) << "port 2 has no receive window";
    EXPECT_EQ(NURVO_OK, device->GetDeviceInfo(info)) << "the clone's driver is a duplicate";
}

// The fault section makes the driver refuse the device information. Open passes the driver error
// on, and a later GetDeviceInfo on the same object reports the error again.
TEST_F(YulHalTest, AFailingDeviceInformationFailsTheOpen)
{
    WriteCards(Card(245, "") + "[fault]\nrequest = YUL_IOCTL_GET_DEV_INFO\nstatus = 65549\n");
    YulHal hal;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.Open(0, -1, false));
    _YulIoctlGetDevInfoOutput info;
    // Filled with a pattern so that the zeros expected below can come from nowhere but the call.
    std::memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.GetDeviceInfo(info));
    EXPECT_EQ(0, info.m_TypeNumber) << "a failed read leaves a zeroed record";
    EXPECT_EQ(0, info.m_Serial);
}

//-----------------------------------------------------------------------------
// Properties and tables

TEST_F(YulHalTest, PropertyNamesMustFitTheRequest)
{
    WriteCards(Card(245, "property = SHORT_TEXT abcd\ntable = CURVE 1:10 2:20 3:30\n"));
    std::unique_ptr<YulHal> hal = Open(0);
    // Created after the open, so that the counts cover just the requests made by the calls below.
    YulRequestLog log;
    // 49 characters is the longest name that still goes to the driver; with 50 the layer refuses
    // it itself. The property calls report this as a buffer that is too small, the table call as a
    // name that is too long.
    const std::string name49(49, 'N');
    const std::string name50(50, 'N');
    uint64_t value = 0;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->PropertyGet(name49.c_str(), KyPropScope(), PROPERTY_VALUE_TYPE_INT, value))
        << "sent, and not found";
    EXPECT_EQ(1u, log.Of(YUL_IOCTL_GET_PROPERTY).size());
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->PropertyGet(name50.c_str(), KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    char text[8];
    int size = sizeof(text);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->PropertyGet(name50.c_str(), KyPropScope(), text, size));
    // The size is cleared on refusal, so the caller does not take the old 8 for the length of a
    // text.
    EXPECT_EQ(0, size);
    _KyTableEntry entries[4];
    uint32_t count = 9;
    EXPECT_EQ(NURVO_E_TOO_LONG, hal->GetTable(KyPropScope(), name50.c_str(), 4, entries, count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, log.Count()) << "nothing too long is sent";

    // Value and text of the same entries; the library version closes the request.
    ASSERT_EQ(NURVO_OK, hal->PropertyGet("VPD_SIZE", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(512u, value);
    std::vector<YulRequestLog::Entry> sent = log.Of(YUL_IOCTL_GET_PROPERTY);
    // The name of 49 characters and VPD_SIZE; the refused names left no entry.
    ASSERT_EQ(2u, sent.size());
    ASSERT_EQ(NURVO_OK, hal->PropertyGet("CAP_ASI", KyPropScope(0, -1, -1, 0, 0, -1), PROPERTY_VALUE_TYPE_BOOL, value));
    EXPECT_EQ(1u, value);

    // A text exactly as long as the buffer has no room for its terminator.
    size = 4;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->PropertyGet("SHORT_TEXT", KyPropScope(), text, size));
    EXPECT_EQ(4, size);
    // Five bytes hold the four characters and the terminator. The size that comes back is the
    // length of the text alone, 4.
    size = 5;
    ASSERT_EQ(NURVO_OK, hal->PropertyGet("SHORT_TEXT", KyPropScope(), text, size));
    EXPECT_STREQ("abcd", text);
    EXPECT_EQ(4, size);

    // Tables: the full count, and the entries only when they all fit.
    ASSERT_EQ(NURVO_OK, hal->GetTable(KyPropScope(), "CURVE", 4, entries, count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(2, entries[1].m_Key);
    EXPECT_EQ(30, entries[2].m_Value);
    // A marker that the refused call below must leave in place.
    entries[0].m_Key = -7;
    // There is room for two of the three entries. The count still comes back as 3, which tells a
    // caller how much room to provide for a second try.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->GetTable(KyPropScope(), "CURVE", 2, entries, count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(-7, entries[0].m_Key) << "nothing copied";
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->GetTable(KyPropScope(), "NONE", 2, entries, count));
}

//-----------------------------------------------------------------------------
// Registers

TEST_F(YulHalTest, RegistersAreOneRequestEach)
{
    // Out of the loop the registers keep what is written, which the comparisons below depend on.
    UnloopDefaultCards();
    std::unique_ptr<YulHal> hal = Open(Yul245, 0);
    YulRequestLog log;
    EXPECT_EQ(NURVO_OK, hal->RegWrite(0x40, 0xA5A5F00F));
    // Puts 3 into bits 4 to 7, so the last byte changes from 0x0F to 0x3F and the rest of the word
    // stays.
    EXPECT_EQ(NURVO_OK, hal->RegWriteMasked(0x40, 0xF0, 4, 0x3));
    uint32_t value = 0;
    EXPECT_EQ(NURVO_OK, hal->RegRead(0x40, value));
    EXPECT_EQ(0xA5A5F03Fu, value);
    EXPECT_EQ(NURVO_OK, hal->RegReadMasked(0x40, 0xFF00, 8, value));
    EXPECT_EQ(0xF0u, value);
    // Two, because the whole-word write travels as a masked write as well. In the same way the
    // masked read is a plain read whose field the layer extracts: 0xF03F under mask 0xFF00,
    // shifted by 8, is 0xF0.
    EXPECT_EQ(2u, log.Of(YUL_IOCTL_REG_WRITE_MASKED).size());
    EXPECT_EQ(2u, log.Of(YUL_IOCTL_REG_READ).size());

    // The receive window of port 1 starts at 0x1000.
    EXPECT_EQ(NURVO_OK, hal->RxRegWrite(0x4C, 27000000));
    int rate = 0;
    EXPECT_EQ(NURVO_OK, hal->RxTsRateBpsGet(rate));
    EXPECT_EQ(27000000, rate);
    // Written at the absolute address, 0x1000 + 0x34, and read through the port's window.
    EXPECT_EQ(NURVO_OK, hal->RegWrite(0x1034, 12));
    int violations = 0;
    EXPECT_EQ(NURVO_OK, hal->RxViolCountGet(violations));
    EXPECT_EQ(12, violations);

    // Both pairs go out in a single request. Reading back the second one shows that the request
    // was carried out to its end.
    KyAddrDataPair pairs[2] = {{0x50, 1}, {0x54, 2}};
    log.Clear();
    EXPECT_EQ(NURVO_OK, hal->RegBulkWrite(pairs, 2));
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ(NURVO_OK, hal->RegRead(0x54, value));
    EXPECT_EQ(2u, value);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegBulkWrite(pairs, 0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegBulkWrite(nullptr, 1));

    // Nothing answers outside the register space.
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegRead(0x200000, value));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegWrite(0x42, 1)) << "unaligned";
}

//-----------------------------------------------------------------------------
// Channel status

TEST_F(YulHalTest, ChannelFlagsAreReportedOnceAndLatched)
{
    // Receive register 8 holds flags 9 and 13, transmit register 8 flags 9 and 10.
    WriteCards(Card(245, "register = 0x1008 0x2200\nregister = 0x1108 0x0600\n",
                    "[port 1]\ncaps = INPUT ASI\nproperty = REGISTERS_RX 0x1000\n"
                    "[port 2]\ncaps = OUTPUT ASI\nproperty = REGISTERS_TX 0x1100\n"));
    // Two layers on the same device, one for each port, each working through its own register
    // window.
    std::unique_ptr<YulHal> input = Open(0, 0);
    std::unique_ptr<YulHal> output = Open(0, 1);
    int flags = -1;
    int latched = -1;
    ASSERT_EQ(NURVO_OK, input->RxFlagsGet(flags, latched));
    // The layer renumbers the flags: bits 9 and 13 of the register come back as 2 and 8. On the
    // transmit side bits 9 and 10 together come back as 6.
    EXPECT_EQ(2 | 8, flags);
    EXPECT_EQ(2 | 8, latched);
    ASSERT_EQ(NURVO_OK, input->RxFlagsGet(flags, latched));
    EXPECT_EQ(0, flags) << "reading cleared them";
    EXPECT_EQ(2 | 8, latched);
    // Reading clears the current flags, while the latched ones collect until they are cleared by
    // name. Taking 2 out of 2 | 8 leaves 8.
    EXPECT_EQ(NURVO_OK, input->RxClearFlags(2));
    ASSERT_EQ(NURVO_OK, input->RxFlagsGet(flags, latched));
    EXPECT_EQ(8, latched);

    YulRequestLog log;
    ASSERT_EQ(NURVO_OK, output->TxFlagsGet(flags, latched));
    EXPECT_EQ(6, flags);
    EXPECT_EQ(1u, log.Of(YUL_IOCTL_REG_WRITE_MASKED).size()) << "the flags are written back";
    log.Clear();
    ASSERT_EQ(NURVO_OK, output->TxFlagsGet(flags, latched));
    EXPECT_EQ(0, flags);
    EXPECT_EQ(6, latched);
    EXPECT_TRUE(log.Of(YUL_IOCTL_REG_WRITE_MASKED).empty()) << "no flags, no write";

    // An unknown reset mode changes nothing; a reset clears the latched flags.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output->TxReset(2));
    // The unknown mode must be refused before a request goes out; otherwise the device could be
    // reset while the caller is told it was not.
    EXPECT_TRUE(log.Of(YUL_IOCTL_TX_RESET).empty());
    ASSERT_EQ(NURVO_OK, output->TxFlagsGet(flags, latched));
    EXPECT_EQ(6, latched);
    EXPECT_EQ(NURVO_OK, output->TxReset(1));
    ASSERT_EQ(NURVO_OK, output->TxFlagsGet(flags, latched));
    EXPECT_EQ(0, latched);
    EXPECT_EQ(NURVO_OK, input->RxReset(0));
    ASSERT_EQ(NURVO_OK, input->RxFlagsGet(flags, latched));
    EXPECT_EQ(0, latched);
}

// The two lowest bits of register 8 carry the packet size code, and bit 24 of register 4 selects
// how it is read. With the bit set, codes 0, 1 and 2 count and 3 gives -1; with it clear, 1 gives
// -1 and 3 is reported as 3. Bit 14 of register 8 is the lock. The clock result is -1 in each of
// these cases.
TEST_F(YulHalTest, ReceiveStatusFromTheReceiveRegisters)
{
    UnloopDefaultCards();
    std::unique_ptr<YulHal> hal = Open(Yul245, 0);
    struct Case
    {
        uint32_t m_Reg4;
        uint32_t m_Reg8;
        int m_PacketSize;
        int m_Lock;
    };
    const Case cases[] = {
        {1u << 24, 0, 0, 0},          {1u << 24, 1, 1, 0}, {1u << 24, 2, 2, 0}, {1u << 24, 3, -1, 0},
        {0, 0, 0, 0},                 {0, 1, -1, 0},       {0, 2, 2, 0},        {0, 3 | (1u << 14), 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Reg4) + " " + std::to_string(c.m_Reg8));
        ASSERT_EQ(NURVO_OK, hal->RxRegWrite(4, c.m_Reg4));
        ASSERT_EQ(NURVO_OK, hal->RxRegWrite(8, c.m_Reg8));
        // The results start at 9, a value no row expects, so an output that is left unwritten
        // shows up.
        int packetSize = 9;
        int clock = 9;
        int lock = 9;
        ASSERT_EQ(NURVO_OK, hal->RxStatusGet(packetSize, clock, lock));
        EXPECT_EQ(c.m_PacketSize, packetSize);
        EXPECT_EQ(-1, clock);
        EXPECT_EQ(c.m_Lock, lock);
    }
}

// A control value or FIFO size that was set is answered from the layer's memory, without a
// request. A reset drops the remembered control, so the next query has to ask the device. Clearing
// the log before each query keeps the requests of the setting call out of the count.
TEST_F(YulHalTest, ControlValuesAreCachedUntilAReset)
{
    std::unique_ptr<YulHal> output = Open(Yul245, 1);
    YulRequestLog log;
    ASSERT_EQ(NURVO_OK, output->TxControlSet(2));
    int control = 0;
    log.Clear();
    ASSERT_EQ(NURVO_OK, output->TxControlGet(control));
    EXPECT_EQ(2, control);
    EXPECT_EQ(0u, log.Count()) << "the cache answers";
    ASSERT_EQ(NURVO_OK, output->TxFifoSizeSet(0x100000));
    log.Clear();
    int size = 0;
    ASSERT_EQ(NURVO_OK, output->TxFifoSizeGet(size));
    EXPECT_EQ(0x100000, size);
    EXPECT_EQ(0u, log.Count());
    ASSERT_EQ(NURVO_OK, output->TxReset(0));
    log.Clear();
    ASSERT_EQ(NURVO_OK, output->TxControlGet(control));
    EXPECT_EQ(2, control) << "read from the register again";
    EXPECT_EQ(1u, log.Of(YUL_IOCTL_REG_READ).size());

    std::unique_ptr<YulHal> input = Open(Yul245, 0);
    // The receiver refuses control value 2, which the transmitter accepts, and takes 1.
    EXPECT_EQ(NURVO_E_INTERNAL, input->RxControlSet(2));
    ASSERT_EQ(NURVO_OK, input->RxControlSet(1));
    ASSERT_EQ(NURVO_OK, input->RxControlGet(control));
    EXPECT_EQ(1, control);
    int load = 0;
    EXPECT_EQ(NURVO_OK, output->TxExitLoadGet(load));
    EXPECT_EQ(2048, load);
}

// On this model transmit control goes out as a request of its own, not as a register write. The
// layer keeps the state and answers queries from it, starting with 1 before anything has been set.
TEST_F(YulHalTest, TheBlockModulatorHasItsOwnTransmitControl)
{
    std::unique_ptr<YulHal> hal = Open(Yul315, 0);
    YulRequestLog log;
    int control = 0;
    ASSERT_EQ(NURVO_OK, hal->TxControlGet(control));
    EXPECT_EQ(1, control) << "idle until set";
    EXPECT_EQ(0u, log.Count());
    // Without a sample buffer the device refuses to send; the layer goes on.
    EXPECT_EQ(NURVO_OK, hal->TxControlSet(3));
    EXPECT_EQ(NURVO_OK, hal->TxControlSet(2));
    std::vector<YulRequestLog::Entry> sent = log.Of(YUL_IOCTL_MOD_TX_CONTROL);
    // Both settings were sent, including the 3 that the device refused.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0u, sent[0].m_FirstWord) << "the own port";
    ASSERT_EQ(NURVO_OK, hal->TxControlGet(control));
    EXPECT_EQ(2, control);
}

//-----------------------------------------------------------------------------
// Events

TEST_F(YulHalTest, EventsTravelThroughTheWaitRequest)
{
    std::unique_ptr<YulHal> hal = Open(Yul245);
    std::vector<uint32_t> masks;
    // A tap of the test's own, because just the first word of the registration is wanted.
    // Returning false leaves the request to the emulation, so the registration really takes place.
    EmuControl::SetRequestTap([&masks](const EmuControl::Request& request, int&) {
        if (request.m_Code == YUL_IOCTL_REGISTER_EVENTS)
            masks.push_back(*static_cast<const uint32_t*>(request.m_pArgument));
        return false;
    });
    ASSERT_EQ(NURVO_OK, hal->EventsRegister(0x14));
    ASSERT_EQ(NURVO_OK, hal->EventsRegister(0x80000004));
    ASSERT_EQ(NURVO_OK, hal->EventsRegister(-1));
    // The tap refers to the local vector and has to go before that vector does.
    EmuControl::SetRequestTap(nullptr);
    // The caller's event bits differ from the driver's: 4 becomes 1 and 16 becomes 2, so 0x14 is
    // sent as 3. The top bit keeps its place, and -1 asks for everything.
    EXPECT_EQ((std::vector<uint32_t>{3u, 0x80000001u, 0xFFFFFFFFu}), masks);

    struct Case
    {
        uint32_t m_Type;
        int32_t m_Value;
        uint32_t m_Value2;
        NURVO_RESULT m_Result;
        int m_Event;
        int m_Value1Out;
        int m_Value2Out;
    };
    // The way back uses the same pairs: driver type 2 is event 16 and type 1 is event 4. For event
    // 16 the value goes up by one and the second value passes through. For event 4 the values 1
    // and 2 change places, and 3 is an error. The -5 marks outputs that the call must leave alone,
    // as it does on errors and for the top-bit event, whose values are not passed on.
    const Case cases[] = {
        {2, 0, 9, NURVO_OK, 16, 1, 9},
        {2, 1, 0, NURVO_OK, 16, 2, 0},
        {1, 1, 0, NURVO_OK, 4, 2, -5},
        {1, 2, 0, NURVO_OK, 4, 1, -5},
        {1, 3, 0, NURVO_E_DEV_DRIVER, -5, -5, -5},
        {0x80000000u, 4, 4, NURVO_OK, static_cast<int>(0x80000000u), -5, -5},
        {8, 0, 0, NURVO_E_DEV_DRIVER, -5, -5, -5},
    };
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Type) + " " + std::to_string(c.m_Value));
        // The result is 1 while the handle is registered and 0 after EventsUnregister, as the last
        // line checks. The event is put in first, so that the wait finds it there.
        ASSERT_EQ(1, EmuControl::InjectEvent("/dev/usb/Valmor/Yul0", c.m_Type, c.m_Value, c.m_Value2));
        // The order is fixed: prepare the request, send it, wait for it to finish, and then decode
        // the reply. The same request object serves all cases and is prepared anew for each.
        ASSERT_EQ(NURVO_OK, hal->PrepIoCtlEventsGetWait(request.get()));
        EXPECT_EQ(YUL_IOCTL_GET_EVENT, request->m_IoCtlCode);
        ASSERT_EQ(NURVO_OK, hal->IoCtlAsync(request.get()));
        ASSERT_EQ(NURVO_OK, hal->WaitIoCtl(request.get()));
        int event = -5;
        int value1 = -5;
        int value2 = -5;
        EXPECT_EQ(c.m_Result, hal->EventsGetWaitGetResult(request.get(), event, value1, value2));
        EXPECT_EQ(c.m_Event, event);
        EXPECT_EQ(c.m_Value1Out, value1);
        EXPECT_EQ(c.m_Value2Out, value2);
    }
    // Shortens the reply of the finished request to 8 bytes. The decoder has to check the length
    // before it reads the fields.
    request->SetOutputSize(8);
    int event = 0;
    int value1 = 0;
    int value2 = 0;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->EventsGetWaitGetResult(request.get(), event, value1, value2))
        << "a short reply";
    EXPECT_EQ(NURVO_OK, hal->EventsUnregister());
    EXPECT_EQ(0, EmuControl::InjectEvent("/dev/usb/Valmor/Yul0", 2, 0, 0));
}

//-----------------------------------------------------------------------------
// I2C

TEST_F(YulHalTest, I2cTransfersAndLocks)
{
    WriteCards(Card(245, "") + "[i2c 0xA0]\nsize = 16\n");
    // One layer works for port 1 and the other for the whole device, which gives two separate
    // holders for the lock checks at the end.
    std::unique_ptr<YulHal> hal = Open(0, 0);
    std::unique_ptr<YulHal> other = Open(0);
    YulRequestLog log;
    // The first byte sets the memory's address pointer, so 0x11 lands at address 2 and 0x22 at
    // address 3.
    char data[3] = {2, 0x11, 0x22};
    ASSERT_EQ(NURVO_OK, hal->I2cWrite(-1, 0xA0, data, 3));
    char pointer = 2;
    char read[2] = {};
    // The pointer is written to 0xA0 and the data is read from 0xA1, the same device with the read
    // bit set.
    ASSERT_EQ(NURVO_OK, hal->I2cWriteRead(-1, 0xA0, &pointer, 1, 0xA1, read, 2));
    EXPECT_EQ(0x11, read[0]);
    EXPECT_EQ(0x22, read[1]);
    std::vector<YulRequestLog::Entry> reads;
    for (const YulRequestLog::Entry& entry : log.Of(YUL_IOCTL_I2C_CMD))
        if (entry.m_FirstWord == YUL_I2C_CMD_READ)
            reads.push_back(entry);
    EXPECT_EQ(1u, reads.size()) << "a write and a read, no combined request";

    // Reads always go to the device's bus; the sub-device forms take -1 only.
    ASSERT_EQ(NURVO_OK, hal->I2cWrite(0xA0, &pointer, 1, -1));
    ASSERT_EQ(NURVO_OK, hal->I2cRead(5, 0xA1, read, 1));
    EXPECT_EQ(0x11, read[0]);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->I2cRead(0xA1, read, 1, 0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->I2cWriteRead(0xA0, &pointer, 1, 0xA1, read, 1, 2));

    log.Clear();
    // 513 bytes are refused by the layer itself, in both directions and without a request.
    std::vector<char> big(513);
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cRead(-1, 0xA1, big.data(), 513));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cWrite(-1, 0xA0, big.data(), 513));
    EXPECT_EQ(0u, log.Count());
    // Nobody answers 0x50: the write fails and nothing is read.
    EXPECT_EQ(NURVO_E_I2C, hal->I2cWriteRead(-1, 0x50, &pointer, 1, 0x51, read, 1));
    // The one request is the failed write; had the read been tried as well, there would be two.
    EXPECT_EQ(1u, log.Count());
    EXPECT_EQ(NURVO_E_I2C, hal->I2cRead(-1, 0x51, read, 1));

    // The device's bus has one holder at a time, so the second layer runs into its timeout until
    // the first one unlocks. The form that names a port locks that port's bus and is not held up.
    ASSERT_EQ(NURVO_OK, hal->I2cLock(10));
    EXPECT_EQ(NURVO_E_TIMEOUT, other->I2cLock(10));
    EXPECT_EQ(NURVO_OK, other->I2cLock(0, 10)) << "the port's bus is another";
    ASSERT_EQ(NURVO_OK, hal->I2cUnlock());
    EXPECT_EQ(NURVO_OK, other->I2cLock(10));
}

//-----------------------------------------------------------------------------
// VPD

TEST_F(YulHalTest, VpdItemsAndTheRawImage)
{
    std::unique_ptr<YulHal> hal = Open(Yul245);
    YulRequestLog log;
    char buffer[70] = {};
    // The length works both ways: the room on entry, the item's length on return. The text is
    // built from the length and does not count on a terminator.
    int length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, hal->VpdReadItem(6, "PN", buffer, length, -1));
    EXPECT_EQ("YUL-245", std::string(buffer, static_cast<size_t>(length)));
    // YUL-245 has seven characters, and with room for three the read fails instead of returning
    // part of the text.
    length = 3;
    EXPECT_EQ(NURVO_E_EEPROM_READ, hal->VpdReadItem(6, "PN", buffer, length, -1)) << "longer than the caller's room";

    // With length 0 the layer asks for the largest item of the keyword's kind.
    const struct
    {
        const char* m_Keyword;
        uint32_t m_Asked;
        NURVO_RESULT m_Result;
    } sizes[] = {{"ID", 63, NURVO_E_NOT_FOUND}, {"SN1", 65535, NURVO_E_NOT_FOUND}, {"SN", 63, NURVO_OK}};
    for (const auto& c : sizes)
    {
        log.Clear();
        length = 0;
        // Length 0 names no limit, so the buffer must hold the largest item the layer may ask for.
        std::vector<char> room(65535);
        EXPECT_EQ(c.m_Result, hal->VpdReadItem(6, c.m_Keyword, room.data(), length, -1)) << c.m_Keyword;
        std::vector<YulRequestLog::Entry> sent = log.Of(YUL_IOCTL_VPD_CMD);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(YUL_VPD_CMD_READ_ITEM, sent[0].m_FirstWord);
        EXPECT_EQ(c.m_Asked, Field<uint32_t>(sent[0].m_In, offsetof(_YulIoctlVpdItemInput, m_Length)));
    }
    // Left by the last row, SN, so that row has to stay last. The serial 4700245000031 has 13
    // digits.
    EXPECT_EQ(13, length) << "the serial number's length";

    const struct
    {
        int m_Section;
        const char* m_Keyword;
        int m_SubDvc;
        NURVO_RESULT m_Result;
    } refused[] = {{0, "PN", -1, NURVO_E_INVALID_ARG},
                   {6, "PN", 0, NURVO_E_INVALID_ARG},
                   {6, "KEYWORD_OF_16_CH", -1, NURVO_E_BUF_TOO_SMALL}};
    // Refused in turn are section 0, a sub-device other than -1, and a keyword of 16 characters
    // that leaves no room for a terminator.
    for (const auto& c : refused)
    {
        length = sizeof(buffer);
        EXPECT_EQ(c.m_Result, hal->VpdReadItem(c.m_Section, c.m_Keyword, buffer, length, c.m_SubDvc)) << c.m_Keyword;
    }

    // Items are written with bits 0 and 1 of the flags exchanged.
    log.Clear();
    ASSERT_EQ(NURVO_OK, hal->VpdWriteItem(4, "V1", "hello", 5, 0x11, -1));
    std::vector<YulRequestLog::Entry> written = log.Of(YUL_IOCTL_VPD_CMD);
    ASSERT_EQ(1u, written.size());
    // Bit 0 of 0x11 moves to bit 1 and bit 4 stays where it is, which makes 0x12.
    EXPECT_EQ(0x12u, Field<uint32_t>(written[0].m_In, offsetof(_YulIoctlVpdItemInput, m_Flags)));
    EXPECT_EQ(4u, Field<uint32_t>(written[0].m_In, offsetof(_YulIoctlVpdItemInput, m_SectionType)));
    length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, hal->VpdReadItem(4, "V1", buffer, length, -1));
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdWriteItem(4, "V1", "x", 1, 0, 3));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdDeleteItem(0, "V1", -1));
    ASSERT_EQ(NURVO_OK, hal->VpdDeleteItem(4, "V1", -1));
    length = sizeof(buffer);
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->VpdReadItem(4, "V1", buffer, length, -1));
    // The length is cleared when the item is missing, so the room passed in cannot be taken for a
    // result.
    EXPECT_EQ(0, length);

    // The raw image: section 0 only; the VPD begins at byte 88.
    uint8_t raw[4] = {};
    uint32_t rawLength = 4;
    // The read starts two bytes before the VPD: raw[0] is byte 86, still erased, and raw[2] is
    // byte 88, where the VPD begins with 0x82.
    ASSERT_EQ(NURVO_OK, hal->VpdReadRaw(0, raw, 86, rawLength, -1));
    EXPECT_EQ(0xFF, raw[0]);
    EXPECT_EQ(0x82, raw[2]);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdReadRaw(1, raw, 0, rawLength, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdWriteRaw(0, raw, 0, rawLength, 0));
    const uint8_t patch[2] = {0x12, 0x34};
    // Bytes 2 and 3 lie ahead of byte 88, so the patch does not touch the items.
    ASSERT_EQ(NURVO_OK, hal->VpdWriteRaw(0, patch, 2, 2, -1));
    ASSERT_EQ(NURVO_OK, hal->VpdReadRaw(0, raw, 0, rawLength, -1));
    EXPECT_EQ(0x12, raw[2]);
    EXPECT_EQ(0x34, raw[3]);
    EXPECT_EQ(63, hal->VpdMaxItemLength());
    EXPECT_EQ(65535, hal->VpdIntMaxItemLength());

    // A USB 3 device keeps its VPD behind the controller's boot header.
    std::unique_ptr<YulHal> usb3 = Open(Yul315);
    rawLength = 1;
    // On this device the VPD starts at byte 32. The item read that follows shows that the layer
    // finds the start without help from the caller.
    ASSERT_EQ(NURVO_OK, usb3->VpdReadRaw(0, raw, 32, rawLength, -1));
    EXPECT_EQ(0x82, raw[0]);
    length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, usb3->VpdReadItem(6, "PN", buffer, length, -1));
    EXPECT_EQ("YUL-315", std::string(buffer, static_cast<size_t>(length)));
}

//-----------------------------------------------------------------------------
// I/O configuration

TEST_F(YulHalTest, IoConfigurationOfThePorts)
{
    const int ioDir = ConfigCode("IODIR");
    const int ioStd = ConfigCode("IOSTD");
    // Opens the second port. In the configuration records below ports count from 1, so this
    // layer's own port is number 2 there.
    std::unique_ptr<YulHal> hal = Open(Yul245, 1);
    KyIoConfig configs[2];
    configs[0].m_Port = 1;
    configs[0].m_Group = ioDir;
    configs[1].m_Port = 2;
    configs[1].m_Group = ioDir;
    ASSERT_EQ(NURVO_OK, hal->IoConfigGet(configs, 2));
    EXPECT_EQ(ConfigCode("INPUT"), configs[0].m_Value);
    EXPECT_EQ(ConfigCode("OUTPUT"), configs[1].m_Value);
    EXPECT_EQ(1, configs[0].m_Port);
    EXPECT_EQ(2, configs[1].m_Port);

    YulRequestLog log;
    KyIoConfig change;
    change.m_Port = 2;
    change.m_Group = ioStd;
    change.m_Value = ConfigCode("SDI");
    // The second record asks for the same standard on the other port, so the two differ in nothing
    // but the port and its ownership mark.
    change.m_SubValue = ConfigCode("625I50");
    KyIoConfig other = change;
    other.m_Port = 1;
    KyIoConfig both[2] = {change, other};
    EXPECT_EQ(NURVO_OK, hal->IoConfigSet(both, 2));
    std::vector<YulRequestLog::Entry> sent = log.Of(YUL_IOCTL_SET_IOCONFIG);
    // Both changes travel in one request, as records one after the other behind the header.
    ASSERT_EQ(1u, sent.size());
    const size_t record = sizeof(_KyIoctlIoConfig);
    EXPECT_EQ(1, sent[0].m_In.at(YUL_SET_IOCONFIG_HDR_SIZE + offsetof(_KyIoctlIoConfig, m_OwnPort)))
        << "port 2 is the layer's own";
    EXPECT_EQ(0, sent[0].m_In.at(YUL_SET_IOCONFIG_HDR_SIZE + record + offsetof(_KyIoctlIoConfig, m_OwnPort)));

    // What one process sets, the next one reads.
    hal.reset();
    // The layer is closed first, so that nothing from before the reload stays in use. What is read
    // afterwards cannot come from its memory.
    Reload();
    hal = Open(Yul245);
    KyIoConfig read;
    read.m_Port = 2;
    read.m_Group = ioStd;
    ASSERT_EQ(NURVO_OK, hal->IoConfigGet(&read, 1));
    EXPECT_EQ(change.m_Value, read.m_Value);
    EXPECT_EQ(change.m_SubValue, read.m_SubValue);

    read.m_Group = 5000;
    log.Clear();
    EXPECT_NE(NURVO_OK, hal->IoConfigGet(&read, 1));
    EXPECT_EQ(0u, log.Count()) << "an unknown group is not sent";
}

//-----------------------------------------------------------------------------
// Exclusive access

TEST_F(YulHalTest, ThePortPairSharesOneExclusiveAccess)
{
    // The first argument selects the action: 1 takes the access, 2 gives it back, 3 asks whether
    // it could be had, and 4 is not supported. On this model taking it covers both ports,
    // whichever layer asks.
    std::unique_ptr<YulHal> input = Open(Yul245, 0);
    std::unique_ptr<YulHal> output = Open(Yul245, 1);
    ASSERT_EQ(NURVO_OK, input->ExclusiveAccess(1, -1));
    EXPECT_EQ(NURVO_E_IN_USE, output->ExclusiveAccess(1, -1)) << "port 2 went with port 1";
    EXPECT_EQ(NURVO_E_IN_USE, output->ExclusiveAccess(3, 1));
    EXPECT_EQ(NURVO_OK, input->ExclusiveAccess(3, 1)) << "held by the asker";
    ASSERT_EQ(NURVO_OK, input->ExclusiveAccess(2, -1));
    EXPECT_EQ(NURVO_OK, output->ExclusiveAccess(1, -1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output->ExclusiveAccess(4, -1));
    ASSERT_EQ(NURVO_OK, output->ExclusiveAccess(2, -1));

    // Another handle holds port 2 alone: taking the pair fails and leaves
    // port 1 free.
    std::unique_ptr<YulHal> holder = Open(Yul245, 1);
    // The internal form acts on the one port it is given, which makes it possible to hold half of
    // the pair.
    ASSERT_EQ(NURVO_OK, holder->ExclusiveAccessInt(1, 1));
    EXPECT_EQ(NURVO_E_IN_USE, input->ExclusiveAccess(1, -1));
    // This succeeds because the failed attempt released the port it had already taken. If it had
    // kept that port, a failed call would leave it blocked.
    EXPECT_EQ(NURVO_OK, holder->ExclusiveAccessInt(1, 0)) << "port 1 was given up again";
}

// On this type a layer takes its own port and nothing else, so two layers can hold one port each.
// The port argument is ignored when taking but used when asking, as the two probes show: port 0 is
// held by the other layer, port 1 by the asker.
TEST_F(YulHalTest, ExclusiveAccessOfOtherModelsIsPerPort)
{
    WriteCards(Card(260, "", "[port 1]\ncaps = INPUT ASI\n[port 2]\ncaps = OUTPUT ASI\n"));
    std::unique_ptr<YulHal> first = Open(0, 0);
    std::unique_ptr<YulHal> second = Open(0, 1);
    ASSERT_EQ(NURVO_OK, first->ExclusiveAccess(1, 1)) << "takes its own port whatever the argument";
    EXPECT_EQ(NURVO_OK, second->ExclusiveAccess(1, 0));
    EXPECT_EQ(NURVO_E_IN_USE, second->ExclusiveAccess(3, 0)) << "a probe asks for the given port";
    EXPECT_EQ(NURVO_OK, second->ExclusiveAccess(3, 1));
}

//-----------------------------------------------------------------------------
// Board services

TEST_F(YulHalTest, TemperaturesOfTheUsb3Controller)
{
    std::unique_ptr<YulHal> usb3 = Open(Yul315);
    int temperature = 0;
    ASSERT_EQ(NURVO_OK, usb3->GetTemperature(0, temperature));
    EXPECT_EQ(43, temperature);
    ASSERT_EQ(NURVO_OK, usb3->GetTemperature(1, temperature));
    EXPECT_EQ(38, temperature);
    // The device has two sensors, 0 and 1; indexes on either side of that range are refused.
    EXPECT_EQ(NURVO_E_INVALID_ARG, usb3->GetTemperature(2, temperature));
    EXPECT_EQ(NURVO_E_INVALID_ARG, usb3->GetTemperature(-1, temperature));
    int speed = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, usb3->GetFanSpeed(0, speed));

    std::unique_ptr<YulHal> usb2 = Open(Yul245);
    EXPECT_EQ(NURVO_E_INVALID_ARG, usb2->GetTemperature(0, temperature)) << "no sensors";
}

// The count of 1 lets index 0 pass the range check, so the refusal must come from the sensor type.
// The error therefore differs from that of a device without sensors.
TEST_F(YulHalTest, TemperatureSensorsOfAnotherTypeAreNotRead)
{
    WriteCards(Card(330, "property = TEMP_SENS_COUNT 1\nproperty = TEMP_SENS_TYPE 2\n"));
    std::unique_ptr<YulHal> hal = Open(0);
    int temperature = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->GetTemperature(0, temperature));
}

// Switching on involves a register field, the I2C device at 0xCA and the power stage request. The
// test checks the result of each: bits 4 and 5 of register 0x30 set, 0xA4 stored at address 0x20
// of the I2C device, and one request to switch on.
TEST_F(YulHalTest, ThePowerStageOfTheModulatorThatNeedsIt)
{
    WriteCards(Card(215, "", "[port 1]\ncaps = OUTPUT MOD\n") + "[i2c 0xCA]\nsize = 256\n");
    std::unique_ptr<YulHal> hal = Open(0, 0);
    YulRequestLog log;
    // Switching off is accepted on this model but sends nothing.
    EXPECT_EQ(NURVO_OK, hal->ModPowerEnable(false));
    EXPECT_EQ(0u, log.Count());
    ASSERT_EQ(NURVO_OK, hal->ModPowerEnable(true));
    EXPECT_EQ(1u, log.Of(YUL_IOCTL_MOD_POWER_STAGE_ON).size());
    uint32_t supply = 0;
    ASSERT_EQ(NURVO_OK, hal->RegReadMasked(0x30, 0x30, 4, supply));
    EXPECT_EQ(3u, supply);
    char pointer = 0x20;
    char command = 0;
    ASSERT_EQ(NURVO_OK, hal->I2cWriteRead(-1, 0xCA, &pointer, 1, 0xCB, &command, 1));
    // The cast makes both sides the same type; where char is signed, the byte 0xA4 would otherwise
    // compare as a negative number with 164.
    EXPECT_EQ(static_cast<char>(0xA4), command);

    // Switched on already: nothing more to do.
    log.Clear();
    // Calling again is allowed. Register reads are not ruled out here, just another switch-on
    // request or I2C transfer.
    ASSERT_EQ(NURVO_OK, hal->ModPowerEnable(true));
    EXPECT_TRUE(log.Of(YUL_IOCTL_MOD_POWER_STAGE_ON).empty());
    EXPECT_TRUE(log.Of(YUL_IOCTL_I2C_CMD).empty());
}

// Without an [i2c 0xCA] section nobody answers at that address. The I2C step comes before the
// switch-on request, so its failure must keep that request from being sent.
TEST_F(YulHalTest, APowerStageThatDoesNotAnswerStopsTheSequence)
{
    WriteCards(Card(215, "", "[port 1]\ncaps = OUTPUT MOD\n"));
    std::unique_ptr<YulHal> hal = Open(0, 0);
    YulRequestLog log;
    EXPECT_EQ(NURVO_E_I2C, hal->ModPowerEnable(true));
    EXPECT_TRUE(log.Of(YUL_IOCTL_MOD_POWER_STAGE_ON).empty());
}

// Here the call succeeds without a single request, so callers need not know which model they are
// driving.
TEST_F(YulHalTest, OtherModelsHaveNoPowerStageSequence)
{
    std::unique_ptr<YulHal> hal = Open(Yul315, 0);
    YulRequestLog log;
    EXPECT_EQ(NURVO_OK, hal->ModPowerEnable(true));
    EXPECT_EQ(0u, log.Count());
}

// Goes through the remaining requests of this family on one described card. Port 2 is given no
// state flags, so its expected zero shows that the value belongs to the port asked for and not to
// the layer's own port.
TEST_F(YulHalTest, RequestsOfTheUsbFamily)
{
    WriteCards(Card(245, "data-buf-size = 65536\n",
                    "[port 1]\ncaps = INPUT ASI\nstate-flags = 5\ndetected-vidstd = 0x014C\n"
                    "[port 2]\ncaps = OUTPUT ASI\n"));
    std::unique_ptr<YulHal> hal = Open(0, 0);
    int value = 0;
    ASSERT_EQ(NURVO_OK, hal->GetStateFlags(0, value));
    EXPECT_EQ(5, value);
    ASSERT_EQ(NURVO_OK, hal->GetStateFlags(1, value));
    EXPECT_EQ(0, value);
    // Port -1 is accepted as well, while index 4 is refused.
    EXPECT_EQ(NURVO_OK, hal->GetStateFlags(-1, value));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->GetStateFlags(4, value));
    ASSERT_EQ(NURVO_OK, hal->GetDataBufSize(value));
    EXPECT_EQ(65536, value);
    ASSERT_EQ(NURVO_OK, hal->SetRxMode(7, 1, value));
    EXPECT_EQ(7, value);
    KyVideoStandard standard;
    // The detected code 0x014C of the description comes back translated into the library's own
    // standard.
    ASSERT_EQ(NURVO_OK, hal->HdDetectedVidStd(0, standard));
    EXPECT_EQ(NURVO_VIDSTD_1080I50, standard.m_VidStd);
    EXPECT_EQ(0, standard.m_Variant);

    // Vendor requests: data to the device, and back.
    unsigned char data[4] = {1, 2, 3, 4};
    int length = 4;
    // The fourth argument is the direction: 0 sends to the device, 1 fetches, and anything else,
    // such as the 2 below, is refused. The emulated device keeps what was sent and returns it for
    // the same request and values.
    ASSERT_EQ(NURVO_OK, hal->VendorRequest(0xB2, 0x10, 3, 0, data, length));
    unsigned char back[8] = {};
    length = sizeof(back);
    ASSERT_EQ(NURVO_OK, hal->VendorRequest(0xB2, 0x10, 3, 1, back, length));
    // The length is the room on entry and the bytes received on return: 8 go in and 4 come back.
    // With room for 2 the call fails and the length stays as it was.
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, std::memcmp(data, back, 4));
    length = 2;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->VendorRequest(0xB2, 0x10, 3, 1, back, length));
    EXPECT_EQ(2, length);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VendorRequest(0xB2, 0x10, 3, 2, back, length));
    length = 8;
    ASSERT_EQ(NURVO_OK, hal->VendorRequest(0xB2, 0x11, 3, 1, back, length));
    EXPECT_EQ(0, length) << "nothing kept under another value";

    EXPECT_EQ(NURVO_OK, hal->TriggerWatchdog());
    EXPECT_EQ(NURVO_OK, hal->PowerCtrl(true, 0));
    unsigned char image[16] = {};
    EXPECT_EQ(NURVO_OK, hal->UploadFpgaFw(image, sizeof(image)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->UploadFpgaFw(nullptr, 16));

    // A firmware reboot returns the registers to their power-on contents.
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RebootFirmware(1));
    // Register 0x60 has no entry in the card description, so its power-on content is zero and the
    // 9 must be gone after the reboot.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x60, 9));
    ASSERT_EQ(NURVO_OK, hal->RebootFirmware(0));
    // Starts at 1 so that the expected zero has to come from the read.
    uint32_t word = 1;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x60, word));
    EXPECT_EQ(0u, word);
}

// The chosen variant must be kept outside the layer and its handle. After closing, reloading and
// opening again, the device information still has to report 2.
TEST_F(YulHalTest, TheFirmwareVariantOutlivesTheProcess)
{
    std::unique_ptr<YulHal> hal = Open(Yul315);
    ASSERT_EQ(NURVO_OK, hal->LoadPldFirmwareVariant(2));
    hal.reset();
    Reload();
    hal = Open(Yul315);
    _YulIoctlGetDevInfoOutput info;
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(2, info.m_FirmwareVariant);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->LoadPldFirmwareVariant(-1));
}

TEST_F(YulHalTest, DataTransferOfAPort)
{
    // Out of the loop a read delivers null packets, which gives the bytes below fixed values.
    UnloopDefaultCards();
    std::unique_ptr<YulHal> hal = Open(Yul245, 0);
    // 376 bytes are two transport packets of 188. Each starts with the sync byte 0x47, and 0x1F in
    // the second byte is the upper part of the null packet's PID, 0x1FFF.
    std::vector<char> data(376, 0);
    int done = 0;
    ASSERT_EQ(NURVO_OK, hal->Read(data.data(), 376, &done));
    EXPECT_EQ(376, done);
    EXPECT_EQ(0x47, data[0]);
    EXPECT_EQ(0x1F, data[1]);
    EXPECT_EQ(0x47, data[188]);
    // Cleared so that the 376 expected next must be set by Write and cannot be left over from
    // Read.
    done = 0;
    ASSERT_EQ(NURVO_OK, hal->Write(data.data(), 376, &done));
    EXPECT_EQ(376, done);
    // The size need not be a whole number of packets, and the count of bytes done may be left out.
    EXPECT_EQ(NURVO_OK, hal->Write(data.data(), 10, nullptr));

    std::unique_ptr<YulHal> device = Open(Yul245);
    EXPECT_EQ(NURVO_E_INVALID_ARG, device->Read(data.data(), 10, &done)) << "the device has no port -1";
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->SharedBufAlloc(0, 0, 0, 64, data.data())) << "no ring on this model";
}

// The interface is shared with other hardware, so these calls exist here without a device function
// behind them. Each must say that it is not supported, and the empty log shows that the layer
// decides this without asking the driver.
TEST_F(YulHalTest, OperationsTheUsbDevicesDoNotHave)
{
    std::unique_ptr<YulHal> hal = Open(Yul315, 0);
    YulRequestLog log;
    uint32_t word = 0;
    int value = 0;
    bool flag = false;
    uint8_t byte = 0;
    std::vector<KyPortMap> map;
    char buffer[4];
    const struct
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
    } calls[] = {
        {"SfnEnableSet", [&]() { return hal->SfnEnableSet(true); }},
        {"SfnStatusFlagsGet", [&]() { return hal->SfnStatusFlagsGet(value, value); }},
        {"ModAd9129Read", [&]() { return hal->ModAd9129Read(0, byte); }},
        {"ModAd9129Reset", [&]() { return hal->ModAd9129Reset(); }},
        {"ModCodeRateSet", [&]() { return hal->ModCodeRateSet(1); }},
        {"ModSpectralInv", [&]() { return hal->ModSpectralInv(true); }},
        {"ModOutputLevelSet", [&]() { return hal->ModOutputLevelSet(1); }},
        {"ModTestPatternGet", [&]() { return hal->ModTestPatternGet(value); }},
        {"ModDacIfResetDetGet", [&]() { return hal->ModDacIfResetDetGet(flag); }},
        {"MultiModRfLevelSet", [&]() { return hal->MultiModRfLevelSet(0, 0, 0, 0, 0, 0); }},
        {"DemodAntPowerSet", [&]() { return hal->DemodAntPowerSet(1); }},
        {"GpsRegRead", [&]() { return hal->GpsRegRead(0, word); }},
        {"GpsTimeGet", [&]() { return hal->GpsTimeGet(value); }},
        {"TxPowerSet", [&]() { return hal->TxPowerSet(1); }},
        {"SharedBufRead", [&]() { return hal->SharedBufRead(buffer, 0, 4); }},
        {"EepromProtect", [&]() { return hal->EepromProtect(); }},
        {"NwSpeedSet", [&]() { return hal->NwSpeedSet(0, true, 1); }},
        {"PortMapGet", [&]() { return hal->PortMapGet(map); }},
        {"VcxoFreqGet", [&]() { return hal->VcxoFreqGet(value); }},
        {"ProgItfExclusiveAccess", [&]() { return hal->ProgItfExclusiveAccess(1, 0); }},
    };
    // The name of the call is attached to the check, because a failure inside the loop would
    // otherwise not tell which operation it was.
    for (const auto& call : calls)
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, call.m_Call()) << call.m_Name;
    EXPECT_EQ(0u, log.Count());
}

} // namespace
