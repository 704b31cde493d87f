// The port proxies against the device stand-in on ports of its own: answers
// whose lengths exceed the caller's buffer are refused whole, and replies of
// devices that succeed with information are still copied.
#include "NetDevice/KyDebugRpc.h"
#include "NetDevice/KyDeviceRpc.h"
#include "NetDevice/KyManufRpc.h"
#include "Nurvo.h"
#include "Soap/ZepNamespaces.h"

#include "NetDevicePeer.h"
#include "ZepReplies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

// Drives the debug, device and manufacturing port proxies against a loopback peer that is started
// anew for each test. A proxy call returns 0 when the exchange worked and hands the device's
// verdict back in result, so the tests check the two apart. A length argument carries the buffer's
// capacity in and a byte count out, so it has to be set again before the next call. Canned replies
// and delays stay on the peer until they are cleared, which lets one reply serve several calls
// with different capacities.
class ZepRpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed start ends SetUp here, before the endpoints are read, and gtest then skips the
        // test body.
        ASSERT_TRUE(m_Peer.Start(NetDevicePeer::UniqueLoopback(3)));
        m_Device = m_Peer.DeviceEndpoint();
        m_Service = m_Peer.ServiceEndpoint();
    }

    NetDevicePeer m_Peer;
    std::string m_Device, m_Service;
};

TEST_F(ZepRpcTest, RegisterCommandRepliesAreBoundedByTheCapacity)
{
    KyDebugRpc debug;
    debug.SetEndpoint(m_Service.c_str());
    // Write 0x40, then read it back.
    const uint8_t list[] = {24, 1, 0x40, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    uint8_t reply[8] = {};
    // 99 is a value the call has to replace, so the 0 checked below must come from the answer.
    uint32_t result = 99, length = sizeof(reply);
    ASSERT_EQ(0, debug.RegisterCmd(0, list, sizeof(list), result, reply, length));
    EXPECT_EQ(0u, result);
    ASSERT_EQ(4u, length);
    // The register value comes back least significant byte first: 0x78, 0x56, 0x34, 0x12 make
    // 0x12345678.
    EXPECT_EQ(0x12345678u, uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                               uint32_t(reply[3]) << 24);

    // A result of 1 still copies; a reply beyond the capacity copies nothing.
    ASSERT_TRUE(m_Peer.Reply("KyDbg:RegisterCmd",
                             Envelope("KyDbg", "/ws/v1/KyDebug",
                                      "<KyDbg:RegisterCmdResponse><NurvoResult>1</NurvoResult>"
                                      "<CmdOut>" + Base64Of(6, 'A') + "</CmdOut></KyDbg:RegisterCmdResponse>")));
    std::memset(reply, 0, sizeof(reply));
    length = sizeof(reply);
    ASSERT_EQ(0, debug.RegisterCmd(0, list, sizeof(list), result, reply, length));
    EXPECT_EQ(1u, result);
    // Six bytes 'A' are two Base64 groups of four digits; they fit the capacity of 8, and reply[5]
    // is the last one copied.
    EXPECT_EQ(6u, length);
    EXPECT_EQ('A', reply[5]);
    std::memset(reply, 0, sizeof(reply));
    // The same six bytes now meet a capacity of 4. The buffer was zeroed first, so a partial copy
    // would show in reply[0].
    length = 4;
    ASSERT_EQ(0, debug.RegisterCmd(0, list, sizeof(list), result, reply, length));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, result);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(0, reply[0]);

    // A malformed list changes nothing.
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    // This list names register 0x40 with the value 1, so reading 0x12345678 afterwards proves that
    // nothing was written. The canned reply had to be cleared first, or it would answer this call
    // too.
    const uint8_t bad[] = {24, 2, 0x40, 0, 0, 0, 1, 0, 0, 0};
    length = sizeof(reply);
    ASSERT_EQ(0, debug.RegisterCmd(0, bad, sizeof(bad), result, reply, length));
    EXPECT_EQ(NURVO_E_INVALID_ARG, result);
    uint32_t value = 0;
    ASSERT_EQ(0, debug.ReadRegister(0, 0x40, result, value));
    EXPECT_EQ(0x12345678u, value);
}

TEST_F(ZepRpcTest, TheDebugPortWaitsNoLongerThanTheOthers)
{
    KyDebugRpc debug;
    debug.SetEndpoint(m_Service.c_str());
    ASSERT_EQ("OK", m_Peer.Control("delay KyDbg:ReadRegister 8000"));
    const auto start = std::chrono::steady_clock::now();
    uint32_t result = 0, value = 0;
    // The answer is held back for 8000 ms, so the call has to give up by itself and report a
    // failed exchange.
    EXPECT_NE(0, debug.ReadRegister(0, 0x40, result, value));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 7000);
}

TEST_F(ZepRpcTest, VpdItemsAndNamesBeyondTheBufferAreRefused)
{
    KyDeviceRpc device;
    device.SetEndpoint(m_Device.c_str());
    ASSERT_TRUE(m_Peer.Reply("KyDev:VpdRead",
                             Envelope("KyDev", "/ws/v1/nurvo/KyDevice",
                                      "<KyDev:VpdReadResponse><NurvoResult>0</NurvoResult><VpdItem>" +
                                          Base64Of(300, 'A') + "</VpdItem></KyDev:VpdReadResponse>")));
    // The buffer has room for all 300 bytes, so the refusal comes from the length argument and not
    // from the array's size.
    char buffer[300];
    std::memset(buffer, 0, sizeof(buffer));
    // A length of 0 stands for the limit of 256 bytes; the refused call reports the item's real
    // size, 300.
    int length = 0;
    uint32_t result = 0;
    ASSERT_EQ(0, device.VpdRead(1, "BIG", result, buffer, length));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, result) << "above 256 bytes";
    EXPECT_EQ(300, length);
    EXPECT_EQ(0, buffer[0]);
    length = 8;
    ASSERT_EQ(0, device.VpdRead(1, "BIG", result, buffer, length));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, result);
    EXPECT_EQ(0, buffer[0]);

    char data[257] = {};
    ASSERT_EQ(0, device.VpdWrite(1, "BIG", data, 257, result));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, result);
    // The two requests are the reads above; the write of 257 bytes was refused in the proxy.
    EXPECT_EQ(2u, m_Peer.Requests().size()) << "nothing sent";

    ASSERT_TRUE(m_Peer.Reply("KyDev:I2CRead",
                             Envelope("KyDev", "/ws/v1/nurvo/KyDevice",
                                      "<KyDev:I2CReadResponse><NurvoResult>0</NurvoResult>"
                                      "<Buffer>abcdefgh</Buffer></KyDev:I2CReadResponse>")));
    // Eight Base64 digits without padding decode to six bytes, two more than the four asked for.
    char i2c[4] = {};
    ASSERT_EQ(0, device.I2CRead(1, 0x50, 4, result, i2c));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, result);
    EXPECT_EQ(0, i2c[0]);
}

TEST_F(ZepRpcTest, ManufacturingHandlesAreScrambled)
{
    KyManufRpc manuf;
    manuf.SetEndpoint(m_Service.c_str());
    uint32_t result = 0, handle = 0;
    // The key is the device's address as a little-endian word.
    const std::string address = m_Device.substr(7, m_Device.rfind(':') - 7);
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(4, sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d));
    ASSERT_EQ(0, manuf.Attach(a | b << 8 | c << 16 | d << 24, result, handle));
    ASSERT_EQ(0u, result);
    uint32_t application = 0;
    ASSERT_EQ(0, manuf.GetApplication(handle, result, application));
    EXPECT_EQ(0u, result);
    EXPECT_NE(handle, manuf.ScrambleDeviceId(handle, 0));
    // The scrambled value depends on the second argument as well as on the handle.
    EXPECT_NE(manuf.ScrambleDeviceId(handle, 0), manuf.ScrambleDeviceId(handle, 1));
    // Another handle is refused.
    ASSERT_EQ(0, manuf.Detach(manuf.ScrambleDeviceId(handle, 0) ^ 1, result));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, result);
    // The caller passes the plain handle. The refused detach before it left the attachment in
    // place, so this one still succeeds.
    ASSERT_EQ(0, manuf.Detach(handle, result));
    EXPECT_EQ(0u, result);
}

} // namespace
