// The PCIe card layer: driver events, exclusive access, target id, reboot,
// I2C, VPD, I/O configuration and the SPI master flash.
#include "OrbHalFixture.h"
#include "TestChild.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include "DefaultCards.h"

namespace {

// Configuration codes used below.
constexpr int INPUT = 21;
// IoConfigurationRoundTrip expects this code as the IOSTD value of public port 3, so that check
// also depends on how the default card configures its third port.
constexpr int ASI = 34;

// Holds exclusive access to port 2 of /dev/Orb0 until it is killed.
NURVO_TEST_CHILD_ROLE(HoldPortAccess)
{
    // The layer lives on the child's stack and the role never returns after reporting, so no
    // destructor runs here: the access ends with the process. The second argument 1 is a
    // zero-based port index, hence port 2 in the description above. The two early returns use
    // different exit codes to tell a failed open from a refused access.
    OrbHal hal;
    if (hal.Open(0, 1, false) != NURVO_OK)
        return 1;
    if (hal.ExclusiveAccess(1, -1) != NURVO_OK)
        return 2;
    // The report must follow the successful request. The parent blocks in WaitReport until it
    // arrives, and an earlier report would let the parent probe the port before it is held.
    TestChildReport("held");
    // pause() returns after a handled signal, so it is repeated; otherwise such a signal would end
    // the role and give up the access.
    for (;;)
        ::pause();
}

class OrbHalServicesTest : public OrbHalFixture
{
protected:
    // Waits for one driver event through the asynchronous request.
    NURVO_RESULT WaitEvent(OrbHal& hal, int& event, int& value1, int& value2)
    {
        // The request belongs to this call and must outlive the wait, because the result is
        // decoded from its buffer at the end. Each later step runs only while the result is still
        // NURVO_OK, so the first failure is what the caller sees, and the three outputs are then
        // not touched by this helper.
        std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
        NURVO_RESULT result = hal.PrepIoCtlEventsGetWait(request.get());
        if (result == NURVO_OK)
            result = hal.IoCtlAsync(request.get());
        if (result == NURVO_OK)
            result = hal.WaitIoCtl(request.get());
        if (result == NURVO_OK)
            result = hal.EventsGetWaitGetResult(request.get(), event, value1, value2);
        return result;
    }
};

// Answers the request code with the driver status (or -1 and the errno).
OrbRequestLog::Answer Refuse(unsigned code, int result, int error = 0)
{
    // The closure captures its values by copy, because it is called long after Refuse has
    // returned. Returning false declines a request with another code. With a result of 0 the same
    // helper accepts a command, which lets a test look at the request alone without needing a card
    // that supports it.
    return [code, result, error](const OrbLoggedRequest& request, void*, int& answer) {
        if (request.m_Code != code)
            return false;
        // errno is set just before answering, as a failing ioctl would leave it. It is left alone
        // when no error is given, since statuses such as -65546 carry their meaning in the result
        // itself.
        if (error != 0)
            errno = error;
        answer = result;
        return true;
    };
}

//-----------------------------------------------------------------------------
// Events

TEST_F(OrbHalServicesTest, EventRegistrationMasksAreTheDriversOwn)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // Library bit 4 becomes driver bit 1 and library bit 16 becomes driver bit 4, so 20 (16 + 4)
    // is sent as 5. Bit 8 has no driver bit and gives 0. The value -1 is special and goes out as
    // all ones instead of 5. 0x7FFFFFEB has every bit below the sign except 4 and 16, and so also
    // gives 0.
    const struct
    {
        int m_Mask;
        uint32_t m_Driver;
    } cases[] = {{20, 5}, {8, 0}, {-1, 0xFFFFFFFF}, {4, 1}, {16, 4}, {0x7FFFFFEB, 0}};
    for (const auto& c : cases)
    {
        // A new log for each mask keeps the count at exactly one registration per case.
        OrbRequestLog log;
        ASSERT_EQ(NURVO_OK, hal->EventsRegister(c.m_Mask));
        std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_REGISTER_EVENTS);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.m_Driver, requests[0].Word<uint32_t>(0)) << c.m_Mask;
    }
    OrbRequestLog log;
    EXPECT_EQ(NURVO_OK, hal->EventsUnregister());
    EXPECT_EQ(1u, log.Of(ORB_IOCTL_UNREGISTER_EVENTS).size());
}

TEST_F(OrbHalServicesTest, DriverEventsBecomeLibraryEvents)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(NURVO_OK, hal->EventsRegister(-1));
    // Type 1 becomes event 4 with its values 1 and 2 exchanged and the second value dropped (9
    // gives 0). Type 2 becomes event 8 with the value unchanged. Type 4 becomes event 16 with the
    // value raised by one (3 gives 4) and the second value passed on. Values outside 1 and 2 for
    // the first two types, and the types 3 and 8, are driver errors that set all three outputs to
    // 0.
    const struct
    {
        uint32_t m_Type;
        int32_t m_Value;
        uint32_t m_Value2;
        NURVO_RESULT m_Result;
        int m_Event;
        int m_Value1Out;
        int m_Value2Out;
    } cases[] = {
        {1, 1, 0, NURVO_OK, 4, 2, 0},
        {1, 2, 9, NURVO_OK, 4, 1, 0},
        {2, 1, 0, NURVO_OK, 8, 1, 0},
        {2, 2, 0, NURVO_OK, 8, 2, 0},
        {4, 0, 7, NURVO_OK, 16, 1, 7},
        {4, 3, 0, NURVO_OK, 16, 4, 0},
        {1, 3, 0, NURVO_E_DEV_DRIVER, 0, 0, 0},
        {2, 0, 0, NURVO_E_DEV_DRIVER, 0, 0, 0},
        {3, 1, 0, NURVO_E_DEV_DRIVER, 0, 0, 0},
        {8, 1, 0, NURVO_E_DEV_DRIVER, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Type << "/" << c.m_Value);
        // The event is injected before WaitEvent asks for it, on the same thread, so the test
        // relies on the registration made above to keep the event until the wait collects it.
        ASSERT_EQ(1, EmuControl::InjectEvent("/dev/Orb0", c.m_Type, c.m_Value, c.m_Value2));
        // Starting at -5 tells an output that was written as 0 from one that was never written,
        // which matters for the error rows.
        int event = -5;
        int value1 = -5;
        int value2 = -5;
        EXPECT_EQ(c.m_Result, WaitEvent(*hal, event, value1, value2));
        EXPECT_EQ(c.m_Event, event);
        EXPECT_EQ(c.m_Value1Out, value1);
        EXPECT_EQ(c.m_Value2Out, value2);
    }

    // A reply shorter than the event record is the driver's fault.
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    // The event record is 12 bytes, so 8 bytes cannot hold it. Here the outputs keep their -5,
    // unlike the complete but unknown events above, which clear them. The request is never sent;
    // only its output size is set.
    request->SetOutputSize(8);
    int event = -5;
    int value = -5;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->EventsGetWaitGetResult(request.get(), event, value, value));
    EXPECT_EQ(-5, event);
}

TEST_F(OrbHalServicesTest, AnEventWaitCanBeCancelled)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    ASSERT_EQ(NURVO_OK, hal->PrepIoCtlEventsGetWait(request.get()));
    EXPECT_EQ(ORB_IOCTL_GET_EVENT, request->m_IoCtlCode);
    unsigned size = 0;
    // The call is made for the size it reports. The 12 bytes are the three 32-bit words of an
    // event: type, value and second value.
    request->GetOutputBuf(size);
    EXPECT_EQ(12u, size);
    ASSERT_EQ(NURVO_OK, hal->IoCtlAsync(request.get()));
    // This test registers for no events and injects none, so the cancellation is what ends the
    // request. Cancelling does not replace the wait: the outcome is still collected by WaitIoCtl,
    // here through the form that takes a set of requests.
    ASSERT_EQ(NURVO_OK, hal->CancelIoCtl(request.get()));
    std::vector<IXpAsyncIoCtl*> set{request.get()};
    int index = 0;
    EXPECT_EQ(NURVO_E_CANCELLED, hal->WaitIoCtl(set, index));
}

//-----------------------------------------------------------------------------
// Exclusive access

TEST_F(OrbHalServicesTest, ExclusiveAccessHeldByAnotherProcessIsInUseUntilItEnds)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 1);
    ASSERT_NE(nullptr, hal);
    // The second layer has no port of its own. It is needed for sub-command 3, which takes the
    // port from the second argument, while sub-commands 1 and 2 use the port the layer was opened
    // on.
    std::unique_ptr<OrbHal> device = OpenHal(0);
    ASSERT_NE(nullptr, device);

    TestChild child;
    ASSERT_TRUE(child.Start("HoldPortAccess"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    ASSERT_EQ("held", line);

    EXPECT_EQ(NURVO_E_IN_USE, hal->ExclusiveAccess(1, -1));
    EXPECT_EQ(NURVO_E_IN_USE, device->ExclusiveAccess(3, 1)) << "the probe names the port";
    EXPECT_EQ(NURVO_OK, device->ExclusiveAccess(3, 2));

    // SIGKILL gives the child no chance to clean up, so the access has to be freed by the end of
    // the process alone. Wait then makes sure the process is gone before the port is probed again.
    child.Kill(SIGKILL);
    child.Wait();
    // The probe comes before hal takes the port, and must not take it itself: the request on the
    // next line, made through another open layer, still succeeds.
    EXPECT_EQ(NURVO_OK, device->ExclusiveAccess(3, 1));
    EXPECT_EQ(NURVO_OK, hal->ExclusiveAccess(1, -1));
    EXPECT_EQ(NURVO_OK, hal->ExclusiveAccess(2, -1));
}

TEST_F(OrbHalServicesTest, EveryExclusiveAccessFamilySendsItsCommand)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 2);
    ASSERT_NE(nullptr, hal);
    using Access = NURVO_RESULT (OrbHal::*)(int, int);
    // The port and encoder families send the layer's own port (2 here) for sub-commands 1 and 2
    // and the caller's argument for 3. The flash and programming families send the argument for
    // each sub-command. m_Last is the highest sub-command a family accepts, and m_FirstIsIndex
    // marks the one method whose arguments come in the opposite order.
    const struct
    {
        const char* m_Name;
        unsigned m_Code;
        uint32_t m_Cmd;
        int m_Last;
        bool m_FirstIsIndex;   // the first argument is the flash index
        int (*m_PortWord)(int sub, int arg);
        Access m_Access;
    } families[] = {
        {"port", ORB_IOCTL_GEN_CMD, 1, 3, false, [](int sub, int arg) { return sub == 3 ? arg : 2; },
         &OrbHal::ExclusiveAccess},
        {"encoder", ORB_IOCTL_ENDEC_CMD, 0, 3, false, [](int sub, int arg) { return sub == 3 ? arg : 2; },
         &OrbHal::EnDecExclusiveAccess},
        {"flash", ORB_IOCTL_SPIMF_CMD, 0, 3, true, [](int, int arg) { return arg; },
         &OrbHal::SpiMfExclusiveAccess},
        {"programming", ORB_IOCTL_PROGITF_CMD, 0, 4, false, [](int, int arg) { return arg; },
         &OrbHal::ProgItfExclusiveAccess},
    };
    for (const auto& family : families)
    {
        SCOPED_TRACE(family.m_Name);
        OrbRequestLog log;
        // Every command of the family is accepted, so a NURVO_E_NOT_SUPPORTED below can only come
        // from the layer's own check of the sub-command.
        log.SetAnswer(Refuse(family.m_Code, 0));
        // The range passes both ends of what is valid. For a family with m_Last 3, the values -1,
        // 0, 4 and 5 are refused and 1 to 3 are sent, which leaves three requests in the log.
        for (int sub = -1; sub <= 5; ++sub)
        {
            const int arg = 1;
            const NURVO_RESULT result = family.m_FirstIsIndex ? (hal.get()->*family.m_Access)(arg, sub)
                                                              : (hal.get()->*family.m_Access)(sub, arg);
            const bool valid = sub >= 1 && sub <= family.m_Last;
            EXPECT_EQ(valid ? NURVO_OK : NURVO_E_NOT_SUPPORTED, result) << sub;
        }
        std::vector<OrbLoggedRequest> requests = log.Of(family.m_Code);
        ASSERT_EQ(static_cast<size_t>(family.m_Last), requests.size()) << "refused sub-commands send nothing";
        for (int sub = 1; sub <= family.m_Last; ++sub)
        {
            // The valid sub-commands were sent in rising order and the refused ones left no entry,
            // so sub-command n is found at index n - 1.
            const OrbLoggedRequest& request = requests[static_cast<size_t>(sub - 1)];
            ASSERT_EQ(12u, request.m_In.size());
            EXPECT_EQ(family.m_Cmd, request.Command());
            EXPECT_EQ(family.m_PortWord(sub, 1), request.Word<int32_t>(4)) << sub;
            EXPECT_EQ(static_cast<uint32_t>(sub), request.Word<uint32_t>(8));
        }
    }
}

TEST_F(OrbHalServicesTest, ARefusedAccessIsInUseOnlyForTheInUseStatus)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    // A status of -65546 means in use for all three sub-commands. Other statuses keep their own
    // translation: -65541 is not supported and -65549 a driver error. A plain -1 is a failed call
    // whose reason is in errno, and EPERM there must become a communication error, not in use.
    const struct
    {
        int m_Sub;
        int m_Answer;
        int m_Errno;
        NURVO_RESULT m_Result;
    } cases[] = {
        {1, -65546, 0, NURVO_E_IN_USE},
        {3, -65546, 0, NURVO_E_IN_USE},
        {2, -65546, 0, NURVO_E_IN_USE},             // the request's own code
        {1, -65541, 0, NURVO_E_NOT_SUPPORTED},
        {1, -1, EPERM, NURVO_E_COMMUNICATION},
        {2, -1, EPERM, NURVO_E_COMMUNICATION},
        {1, -65549, 0, NURVO_E_DEV_DRIVER},
    };
    for (const auto& c : cases)
    {
        OrbRequestLog log;
        log.SetAnswer(Refuse(ORB_IOCTL_GEN_CMD, c.m_Answer, c.m_Errno));
        EXPECT_EQ(c.m_Result, hal->ExclusiveAccess(c.m_Sub, 0)) << c.m_Sub << " " << c.m_Answer;
    }
}

TEST_F(OrbHalServicesTest, TargetIdAndReboot)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 2);
    ASSERT_NE(nullptr, hal);
    int kind = -1;
    int id = -1;
    ASSERT_EQ(NURVO_OK, hal->TargetIdGet(kind, id));
    EXPECT_EQ(0, kind);
    EXPECT_EQ(2, id);
    {
        OrbRequestLog log;
        log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
            if (request.m_Code != ORB_IOCTL_GEN_CMD)
                return false;
            // A first word of 4 is no kind the layer accepts. On that failure kind keeps its old
            // value, but id has already taken the 9 from the reply, so a caller must not use id
            // after an error.
            const int32_t reply[2] = {4, 9};
            std::memcpy(argument, reply, sizeof(reply));
            result = 0;
            return true;
        });
        kind = -1;
        EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->TargetIdGet(kind, id));
        EXPECT_EQ(-1, kind);
        EXPECT_EQ(9, id);
    }

    // A reboot returns the registers to their power-on state.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x100, 7));
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, hal->RebootFirmware(3));
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_REBOOT_FIRMWARE);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(3, requests[0].Word<int32_t>(0));
    EXPECT_EQ(0, requests[0].Word<int32_t>(4));
    uint32_t value = 1;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x100, value));
    EXPECT_EQ(0u, value);
}

//-----------------------------------------------------------------------------
// I2C

TEST_F(OrbHalServicesTest, I2cTransfersReachTheDevicesOfTheBus)
{
    WriteCards(Card("", AsiPort(1) + "[i2c 0xA0]\nsize = 256\n"));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(NURVO_OK, hal->I2cLock(1000));
    // The first byte sets the device's internal address and the rest are stored from there, so 1,
    // 2 and 3 land at 0x10, 0x11 and 0x12.
    char data[4] = {0x10, 1, 2, 3};
    // The address-first form takes address, buffer, length and then the port. The odd address 0xA1
    // still reaches the device at 0xA0, as a write clears the lowest bit.
    ASSERT_EQ(NURVO_OK, hal->I2cWrite(0xA1, data, 4, -1));
    char pointer = 0x10;
    char back[3] = {};
    ASSERT_EQ(NURVO_OK, hal->I2cWriteRead(0xA0, &pointer, 1, 0xA1, back, 3, -1));
    EXPECT_EQ(1, back[0]);
    EXPECT_EQ(3, back[2]);
    // Writing a single byte moves the internal address without storing data. The separate read
    // that follows starts at 0x11 and returns 2 and 3. Nothing may address the device between the
    // two transfers, which is what the lock around them is for.
    pointer = 0x11;
    ASSERT_EQ(NURVO_OK, hal->I2cWrite(0xA0, &pointer, 1, -1));
    std::memset(back, 0, sizeof(back));
    ASSERT_EQ(NURVO_OK, hal->I2cRead(0xA0, back, 2, -1));
    EXPECT_EQ(2, back[0]);
    EXPECT_EQ(3, back[1]);
    ASSERT_EQ(NURVO_OK, hal->I2cUnlock());

    // Nothing answers at another address.
    EXPECT_EQ(NURVO_E_I2C, hal->I2cRead(-1, 0x30, back, 3));
    EXPECT_EQ(NURVO_E_I2C, hal->I2cWrite(-1, 0x30, data, 2));
    EXPECT_EQ(NURVO_E_I2C, hal->I2cWriteRead(-1, 0x30, data, 1, 0x31, back, 1));
}

TEST_F(OrbHalServicesTest, I2cAddressesAndLengths)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    // Each transfer is answered with success, so no device is needed at these addresses and the
    // test sees just how the layer fills the request.
    log.SetAnswer(Refuse(ORB_IOCTL_I2C_CMD, 0));
    std::vector<char> buffer(600, 0);
    ASSERT_EQ(NURVO_OK, hal->I2cRead(-1, 0x51, buffer.data(), 2));
    ASSERT_EQ(NURVO_OK, hal->I2cRead(-1, 0x50, buffer.data(), 2));
    ASSERT_EQ(NURVO_OK, hal->I2cWrite(-1, 0x51, buffer.data(), 2));
    ASSERT_EQ(NURVO_OK, hal->I2cWriteRead(-1, 0x51, buffer.data(), 3, 0x53, buffer.data(), 4));
    ASSERT_EQ(NURVO_OK, hal->I2cRead(2, 0x50, buffer.data(), 512));
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_I2C_CMD);
    ASSERT_EQ(5u, requests.size());
    // A read sets the lowest address bit and a write clears it: reads of 0x51 and 0x50 both send
    // 0x51, and a write to 0x51 sends 0x50. The combined transfer keeps both of its addresses as
    // given.
    EXPECT_EQ(0x51, requests[0].Word<int32_t>(8));
    EXPECT_EQ(0x51, requests[1].Word<int32_t>(8));
    EXPECT_EQ(0x50, requests[2].Word<int32_t>(8));
    // A write request is a 16-byte header followed by its data, so two bytes make 18.
    EXPECT_EQ(18u, requests[2].m_In.size());
    EXPECT_EQ(0x51, requests[3].Word<int32_t>(8)) << "write-read addresses pass unchanged";
    EXPECT_EQ(0x53, requests[3].Word<int32_t>(12));
    EXPECT_EQ(3, requests[3].Word<int32_t>(16));
    EXPECT_EQ(4, requests[3].Word<int32_t>(20));
    EXPECT_EQ(2, requests[4].Word<int32_t>(4));
    EXPECT_EQ(512, requests[4].Word<int32_t>(12));

    // 512 bytes was accepted above, so 513 is the first length refused. In a combined transfer
    // both lengths are checked separately. The address-first forms also refuse 0 and 1 as the last
    // argument. Clearing the log first lets the final check show that none of these calls reached
    // the driver.
    log.Clear();
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cRead(-1, 0x50, buffer.data(), 513));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cWrite(-1, 0x50, buffer.data(), 513));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cWriteRead(-1, 0x50, buffer.data(), 513, 0x51, buffer.data(), 1));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cWriteRead(-1, 0x50, buffer.data(), 1, 0x51, buffer.data(), 513));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cRead(-1, 0x50, buffer.data(), -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->I2cRead(0x50, buffer.data(), 2, 0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->I2cWrite(0x50, buffer.data(), 2, 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->I2cWriteRead(0x50, buffer.data(), 1, 0x51, buffer.data(), 1, 0));
    EXPECT_TRUE(log.All().empty());
}

TEST_F(OrbHalServicesTest, TheI2cLockIsHeldPerOpenFile)
{
    std::unique_ptr<OrbHal> first = OpenHal(0);
    std::unique_ptr<OrbHal> second = OpenHal(0);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(NURVO_OK, first->I2cLock(-1, 100));
    // Both layers belong to the same process, so the refusal shows that the owner of the lock is
    // the open file and not the process. A timeout of 0 makes the second layer give up at once
    // instead of waiting for the first.
    EXPECT_EQ(NURVO_E_TIMEOUT, second->I2cLock(-1, 0));
    EXPECT_EQ(NURVO_OK, second->I2cLock(1, 0)) << "each port has its own bus";
    ASSERT_EQ(NURVO_OK, first->I2cUnlock(-1));
    EXPECT_EQ(NURVO_OK, second->I2cLock(-1, 0));
}

//-----------------------------------------------------------------------------
// VPD

TEST_F(OrbHalServicesTest, VpdItemsAreReadWrittenAndDeleted)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    EXPECT_EQ(63u, hal->VpdMaxItemLength());
    EXPECT_EQ(0xFFFFu, hal->VpdIntMaxItemLength());

    OrbRequestLog log;
    // One byte more than the longest internal item of 0xFFFF bytes, since the calls with length 0
    // set no limit of their own.
    char buffer[0x10000];
    // A length of 0 on input asks for the longest item of its kind: 63 bytes for item kind 2 and
    // 0xFFFF for kind 6. On success it returns the actual length, 8 for the text below. It has to
    // be set again before each call because it is both input and output.
    int length = 0;
    ASSERT_EQ(NURVO_OK, hal->VpdReadItem(2, "PN", buffer, length, -1));
    EXPECT_EQ("ORB-2144", std::string(buffer, static_cast<size_t>(length)));
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_VPD_CMD);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(36u, requests[0].m_In.size());
    EXPECT_EQ(2u, requests[0].Word<uint32_t>(4));
    EXPECT_EQ(2u, requests[0].Word<uint32_t>(8));
    EXPECT_EQ("PN", requests[0].Text(12, 2));
    EXPECT_EQ(63u, requests[0].Word<uint32_t>(32)) << "a standard item without a length";
    // The reply holds a 4-byte length in front of the item, so 63 + 4 bytes are asked for.
    EXPECT_EQ(67u, requests[0].m_OutSize);

    log.Clear();
    length = 0;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->VpdReadItem(6, "ABCDEFGH", buffer, length, -1));
    EXPECT_EQ(0xFFFFu, log.Of(ORB_IOCTL_VPD_CMD).at(0).Word<uint32_t>(32)) << "an internal item";

    // An item longer than the caller's length is not delivered.
    length = 4;
    std::memset(buffer, '#', 16);
    EXPECT_EQ(NURVO_E_EEPROM_READ, hal->VpdReadItem(2, "PN", buffer, length, -1));
    EXPECT_EQ('#', buffer[0]);
    // Without a buffer only the length is reported: the size query.
    for (int asked : {0, 63})
    {
        length = asked;
        EXPECT_EQ(NURVO_OK, hal->VpdReadItem(2, "PN", nullptr, length, -1)) << asked;
        EXPECT_EQ(8, length) << asked;
    }

    const char value[] = "hello";
    // The item is written and deleted through kind 4 but read through kind 6, and both reach the
    // same entry.
    ASSERT_EQ(NURVO_OK, hal->VpdWriteItem(4, "Z1", value, 5, 0, -1));
    length = 16;
    ASSERT_EQ(NURVO_OK, hal->VpdReadItem(6, "Z1", buffer, length, -1));
    EXPECT_EQ("hello", std::string(buffer, static_cast<size_t>(length)));
    ASSERT_EQ(NURVO_OK, hal->VpdDeleteItem(4, "Z1", -1));
    length = 16;
    std::memset(buffer, '#', 16);
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->VpdReadItem(6, "Z1", buffer, length, -1));
    // When the item is not found, the length keeps the caller's 16 as well as the buffer its
    // contents, so an unchanged length is no sign of success.
    EXPECT_EQ(16, length);
    EXPECT_EQ('#', buffer[0]);
}

TEST_F(OrbHalServicesTest, VpdArgumentsAreCheckedBeforeTheDriver)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    char buffer[64];
    int length = 0;
    uint8_t raw[8];
    uint32_t rawLength = sizeof(raw);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdReadItem(0, "PN", buffer, length, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdReadItem(2, "PN", buffer, length, 0));
    // The request has 16 bytes for the name, from offset 12 to the flags at 28. A name of 16
    // characters would leave no room for a terminator and is refused.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->VpdReadItem(2, "ABCDEFGHIJKLMNOP", buffer, length, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdWriteItem(0, "PN", "x", 1, 0, -1));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->VpdWriteItem(4, "ABCDEFGHIJKLMNOP", "x", 1, 0, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdDeleteItem(0, "PN", -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdReadRaw(1, raw, 0, rawLength, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdReadRaw(0, raw, 0, rawLength, 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdWriteRaw(2, raw, 0, rawLength, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->VpdWriteItem(4, "Z1", nullptr, 3, 0, -1));
    // The empty log proves that every refusal above came from the layer itself and not from the
    // card.
    EXPECT_TRUE(log.All().empty());
}

TEST_F(OrbHalServicesTest, VpdWriteFlagsHaveTheirLowBitsExchanged)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // Flag 1 is sent as 2 and flag 2 as 1, while 3 and 0 look the same after the exchange. Higher
    // bits are dropped: 4 gives 0 and 7 gives 3.
    const struct
    {
        int m_Flags;
        uint32_t m_Driver;
    } cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {7, 3}};
    for (const auto& c : cases)
    {
        OrbRequestLog log;
        ASSERT_EQ(NURVO_OK, hal->VpdWriteItem(4, "Z2", "abc", 3, c.m_Flags, -1));
        std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_VPD_CMD);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(ORB_VPD_CMD_WRITE_ITEM, requests[0].Command());
        EXPECT_EQ(c.m_Driver, requests[0].Word<uint32_t>(28)) << c.m_Flags;
        EXPECT_EQ(3u, requests[0].Word<uint32_t>(32));
        EXPECT_EQ("abc", requests[0].Text(36, 3));
    }
}

TEST_F(OrbHalServicesTest, AnItemLongerThanTheReplyIsRefused)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_VPD_CMD)
            return false;
        // The driver claims more than the reply it was given can hold.
        const uint32_t claimed = 5000;
        // With a length of 0 the layer asks for 63 bytes of item data, far fewer than the 5000
        // claimed here. The claimed length must be compared with the reply before anything is
        // copied, or the copy would read past the reply and overrun the caller's 64 bytes.
        std::memcpy(argument, &claimed, 4);
        result = 0;
        return true;
    });
    char buffer[64];
    std::memset(buffer, '#', sizeof(buffer));
    int length = 0;
    EXPECT_EQ(NURVO_E_EEPROM_READ, hal->VpdReadItem(2, "PN", buffer, length, -1));
    EXPECT_EQ(0, length);
    EXPECT_EQ('#', buffer[0]);
}

TEST_F(OrbHalServicesTest, RawVpdIsTheWholeImage)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    uint8_t image[512];
    uint32_t length = sizeof(image);
    ASSERT_EQ(NURVO_OK, hal->VpdReadRaw(0, image, 0, length, -1));
    EXPECT_EQ(0x82, image[88]);
    EXPECT_EQ(0x91, image[256]);
    EXPECT_EQ(0x78, image[511]);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The four bytes cover the offsets 500 to 503. Reading six bytes from 499 also returns one
    // neighbour on each side, which must still match the image read earlier.
    ASSERT_EQ(NURVO_OK, hal->VpdWriteRaw(0, bytes, 500, 4, -1));
    uint8_t back[6] = {};
    length = 6;
    ASSERT_EQ(NURVO_OK, hal->VpdReadRaw(0, back, 499, length, -1));
    EXPECT_EQ(image[499], back[0]);
    EXPECT_EQ(1, back[1]);
    EXPECT_EQ(4, back[4]);
    EXPECT_EQ(image[504], back[5]);
}

//-----------------------------------------------------------------------------
// I/O configuration

TEST_F(OrbHalServicesTest, IoConfigurationRoundTrip)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 1);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    KyIoConfig configs[2];
    // Ports count from 1 in KyIoConfig and from 0 in the request: ports 1 and 3 are sent as 0 and
    // 2, and the caller's structures keep their own numbers.
    configs[0].m_Port = 1;
    configs[0].m_Group = IODIR;
    configs[1].m_Port = 3;
    configs[1].m_Group = IOSTD;
    ASSERT_EQ(NURVO_OK, hal->IoConfigGet(configs, 2));
    EXPECT_EQ(1, configs[0].m_Port);
    EXPECT_EQ(IODIR, configs[0].m_Group);
    EXPECT_EQ(INPUT, configs[0].m_Value);
    EXPECT_EQ(INPUT, configs[0].m_SubValue);
    EXPECT_EQ(3, configs[1].m_Port);
    EXPECT_EQ(ASI, configs[1].m_Value);
    std::vector<OrbLoggedRequest> gets = log.Of(ORB_IOCTL_GET_IOCONFIG);
    ASSERT_EQ(1u, gets.size());
    // The request is a 4-byte count and one 56-byte record per entry, so the records start at 4
    // and 60. Each begins with the port word, followed by the group name in a 50-byte field. The
    // reply has 136 bytes for each entry.
    ASSERT_EQ(4u + 2 * 56, gets[0].m_In.size());
    EXPECT_EQ(2u, gets[0].Word<uint32_t>(0));
    EXPECT_EQ(0, gets[0].Word<int32_t>(4));
    EXPECT_EQ("IODIR", gets[0].Text(8, 50));
    EXPECT_EQ(2, gets[0].Word<int32_t>(60));
    EXPECT_EQ("IOSTD", gets[0].Text(64, 50));
    EXPECT_EQ(2u * 136, gets[0].m_OutSize);

    // Set two ports; the record of the layer's own port is marked.
    KyIoConfig set[2];
    set[0] = IoConfig(2, IODIR, OUTPUT, OUTPUT);
    set[1] = IoConfig(1, IODIR, INPUT, INPUT);
    ASSERT_EQ(NURVO_OK, hal->IoConfigSet(set, 2));
    std::vector<OrbLoggedRequest> sets = log.Of(ORB_IOCTL_SET_IOCONFIG);
    ASSERT_EQ(1u, sets.size());
    // Here 8 bytes precede records of 200 bytes, which start at 8 and 208. In each, the port is at
    // 0, the group name at 4, the value name at 54 and the mark for the layer's own port at 192.
    // The layer is open on index 1, so the record for public port 2 is marked and the one for port
    // 1 is not.
    ASSERT_EQ(8u + 2 * 200, sets[0].m_In.size());
    EXPECT_EQ(2u, sets[0].Word<uint32_t>(0));
    EXPECT_EQ(1, sets[0].Word<int32_t>(8));
    EXPECT_EQ("IODIR", sets[0].Text(12, 50));
    EXPECT_EQ("OUTPUT", sets[0].Text(62, 50));
    EXPECT_EQ(1u, sets[0].Word<uint8_t>(8 + 192));
    EXPECT_EQ(0, sets[0].Word<int32_t>(208));
    EXPECT_EQ(0u, sets[0].Word<uint8_t>(208 + 192));

    KyIoConfig back;
    back.m_Port = 2;
    back.m_Group = IODIR;
    ASSERT_EQ(NURVO_OK, hal->IoConfigGet(&back, 1));
    EXPECT_EQ(OUTPUT, back.m_Value);
    EXPECT_EQ(OUTPUT, back.m_SubValue);

    // A group the definitions do not know never reaches the driver.
    log.Clear();
    back.m_Group = 500;
    EXPECT_NE(NURVO_OK, hal->IoConfigGet(&back, 1));
    // The second entry is still valid, so this shows that one unknown group refuses the whole call
    // before any of it is sent.
    set[0].m_Group = 500;
    EXPECT_NE(NURVO_OK, hal->IoConfigSet(set, 2));
    EXPECT_TRUE(log.All().empty());
    EXPECT_EQ(NURVO_OK, hal->IoConfigGet(nullptr, 0));
}

TEST_F(OrbHalServicesTest, IoConfigurationRepliesAreReadWithinTheirFields)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_GET_IOCONFIG)
            return false;
        // Names without terminators.
        std::memset(argument, 'Q', 136);
        result = 0;
        return true;
    });
    KyIoConfig config;
    config.m_Port = 1;
    config.m_Group = IODIR;
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->IoConfigGet(&config, 1));
}

//-----------------------------------------------------------------------------
// SPI master flash

TEST_F(OrbHalServicesTest, SpiMasterFlashRequests)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    uint8_t data[8] = {};
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->SpiMfRead(0, data, 0, 8)) << "the card has no SPI master flash";

    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_SPIMF_CMD)
            return false;
        result = 0;
        if (request.Command() == ORB_SPIMF_CMD_PROPERTIES)
        {
            // The layer returns the last three words in reverse order: 1 << 20 first, then 4096,
            // then 256.
            const int32_t reply[5] = {0, 0, 256, 4096, 1 << 20};
            std::memcpy(argument, reply, sizeof(reply));
        }
        else if (request.Command() == ORB_SPIMF_CMD_READ)
        {
            uint8_t* reply = static_cast<uint8_t*>(argument);
            // Each byte encodes its own offset, behind a 4-byte header. Reading 6 bytes at offset
            // 5 therefore gives 0x45 to 0x4A, which shows that both the offset and the header are
            // taken into account.
            for (int32_t i = 0; i < request.Word<int32_t>(12); ++i)
                reply[4 + i] = static_cast<uint8_t>(0x40 + request.Word<int32_t>(8) + i);
        }
        return true;
    });
    int values[3] = {};
    ASSERT_EQ(NURVO_OK, hal->SpiMfGetProperties(2, values[0], values[1], values[2]));
    EXPECT_EQ(1 << 20, values[0]);
    EXPECT_EQ(4096, values[1]);
    EXPECT_EQ(256, values[2]);
    ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(2, true));
    ASSERT_EQ(NURVO_OK, hal->SpiMfErase(2, 0x10000, 0x20000));
    const uint8_t written[3] = {7, 8, 9};
    ASSERT_EQ(NURVO_OK, hal->SpiMfWrite(2, const_cast<uint8_t*>(written), 0x100, 3));
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(2, data, 5, 6));
    EXPECT_EQ(0x45, data[0]);
    EXPECT_EQ(0x4A, data[5]);
    EXPECT_EQ(0, data[6]);

    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_SPIMF_CMD);
    // The five are properties, lock, erase, write and read, in that order. The first read of this
    // test is not among them because the log did not exist yet.
    ASSERT_EQ(5u, requests.size());
    EXPECT_EQ(20u, requests[0].m_OutSize);
    const OrbLoggedRequest& lock = requests[1];
    ASSERT_EQ(12u, lock.m_In.size());
    EXPECT_EQ(ORB_SPIMF_CMD_DEVICE_LOCK, lock.Command());
    EXPECT_EQ(2, lock.Word<int32_t>(4));
    EXPECT_EQ(1, lock.Word<int32_t>(8));
    const OrbLoggedRequest& erase = requests[2];
    EXPECT_EQ(0x10000, erase.Word<int32_t>(8));
    EXPECT_EQ(0x20000, erase.Word<int32_t>(12));
    const OrbLoggedRequest& write = requests[3];
    // The data follow a 16-byte header, so 3 bytes make 19 and the last of them, 9, is at offset
    // 18. The read's reply size of 10 is its 4-byte header plus 6 bytes.
    ASSERT_EQ(19u, write.m_In.size());
    EXPECT_EQ(0x100, write.Word<int32_t>(8));
    EXPECT_EQ(3, write.Word<int32_t>(12));
    EXPECT_EQ(9u, write.Word<uint8_t>(18));
    EXPECT_EQ(10u, requests[4].m_OutSize);

    log.Clear();
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->SpiMfRead(2, data, 0, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->SpiMfWrite(2, nullptr, 0, 4));
    EXPECT_TRUE(log.All().empty());
}

} // namespace
