// Network-attached devices end to end: the background service stand-in
// publishes two devices, the device stand-in serves their SOAP ports on
// loopback addresses of this process's own, and the library scans, attaches,
// configures, probes, programs and services them.
#include "NetDevice/KyInpChannelRpc.h"
#include "NetDevice/KyOutpChannelRpc.h"
#include "NetDevice/ZepDevice.h"
#include "NetDevice/ZepHal.h"
#include "NetDevice/ZepManuf.h"
#include "Programming/KyDeviceInt.h"
#include "Soap/ZepNamespaces.h"
#include "Util/Utility.h"

#include "JamAssembler.h"
#include "JamDesignProgram.h"
#include "NetDevicePeer.h"
#include "PipeFixtures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// Both serials also stand as decimal text in Description() and in the log text checked below, so a
// change here must be made there too. They exceed the signed 32-bit maximum of 2147483647, hence
// long long.
constexpr long long SerialA = 3100000042LL;
constexpr long long SerialB = 3100000043LL;
constexpr int TypeNumber = 3120;
// The tests compare only the first word with the device: register 0xF8 reads back Design[0] once
// programming has succeeded.
const std::vector<uint32_t> Design = {0x2468ACE0, 0x13579BDF, 0x00FF00FF};

std::vector<unsigned char> Ip4(const std::string& text)
{
    std::vector<unsigned char> bytes(4);
    inet_pton(AF_INET, text.c_str(), bytes.data());
    return bytes;
}

// Device A in operation (three ports: an input, an output, a port with a
// direction code the library does not know) with a JTAG chain; device B in
// operation mode 1.
std::string Description(const std::string& ipA, const std::string& ipB)
{
    return "[card]\n"
           "name = zepA\n"
           "family = zep\n"
           "type-number = 3120\n"
           "serial = 3100000042\n"
           "firmware-version = 12\n"
           "firmware-variant = 1\n"
           "ip = " + ipA + "\n"
           "mac = 00:14:f4:a1:b2:c3\n"
           "op-mode = 0\n"
           "property = REF_CLK_FREQ 54000000\n"
           "[port 1]\n"
           "caps = INPUT ASI\n"
           "io-config = IODIR INPUT\n"
           "[port 2]\n"
           "caps = OUTPUT ASI DBLBUF\n"
           "io-config = IODIR OUTPUT\n"
           "[port 3]\n"
           "caps = OUTPUT ASI\n"
           "io-code = 5\n"
           "[jtag]\n"
           "design-register = 0xF8\n"
           "[card]\n"
           "name = zepB\n"
           "family = zep\n"
           "type-number = 3120\n"
           "serial = 3100000043\n"
           "firmware-version = 12\n"
           "firmware-variant = 1\n"
           "ip = " + ipB + "\n"
           "mac = 00:14:f4:a1:b2:c4\n"
           "op-mode = 1\n"
           "property = REF_CLK_FREQ 54000000\n"
           "[port 1]\n"
           "caps = INPUT ASI\n"
           "io-config = IODIR INPUT\n";
}

size_t Count(const std::vector<NetDevicePeer::Request>& requests, const std::string& op)
{
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const NetDevicePeer::Request& r) { return r.m_Op == op; }));
}

// Decodes by shifting six bits per digit into an accumulator and taking a byte whenever eight are
// there. "AQI=" has the digits 0, 16 and 8: after the second, 12 bits hold 16, and 16 >> 4 gives
// byte 1; after the third, 1032 >> 2 is 258, cut to byte 2. The two bits left over are dropped.
std::vector<uint8_t> Base64(const std::string& text)
{
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text)
    {
        const size_t value = digits.find(c);
        // Padding, line breaks and other characters outside the alphabet are skipped and add no
        // bits.
        if (value == std::string::npos)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            // The cast cuts off bits of bytes already stored. They stay in the accumulator until
            // the shifts push them out, which does no harm because at most 12 bits are pending at
            // a time.
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

// The text of the first child element `name` of a request body.
std::string Element(const std::string& body, const std::string& name)
{
    // Matches the bare tag only, so an element written with a prefix or with attributes is not
    // found and gives an empty string, the same as an empty element.
    const size_t open = body.find("<" + name + ">");
    if (open == std::string::npos)
        return "";
    // The 2 stands for the angle brackets around the name. The text comes back as it was sent,
    // with no entities decoded.
    const size_t start = open + name.size() + 2;
    return body.substr(start, body.find("</" + name + ">", start) - start);
}

class ZepDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_IpA = NetDevicePeer::UniqueLoopback(1);
        m_IpB = NetDevicePeer::UniqueLoopback(2);
        m_State = m_Pipes.Base() + "/state";
        ASSERT_EQ(0, mkdir(m_State.c_str(), 0700));
        const std::string cards = m_Pipes.Base() + "/zep.ini";
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before the service is started on it.
        std::ofstream(cards) << Description(m_IpA, m_IpB);
        m_Service.reset(new ServiceStandIn(m_Pipes));
        ASSERT_TRUE(m_Service->Start({"--network-devices", cards}));
        StartPeer();
    }

    // Kept apart from SetUp() so that a test can drop m_Peer and start a second run of the device
    // with the same address and state directory.
    void StartPeer()
    {
        m_Peer.reset(new NetDevicePeer);
        m_Peer->UseDevicePorts(m_State);
        ASSERT_TRUE(m_Peer->Start(m_IpA, Description(m_IpA, m_IpB)));
    }

    // The internal device object of device A (one reference, the caller's).
    IDevice* ScanA()
    {
        // Scans by serial and takes the device object itself instead of a descriptor. The check is
        // EXPECT_EQ because a fatal assertion cannot be used in a function that returns a value.
        // The pointer starts as null, so callers test it before use, and they call Release() when
        // done.
        int found = 0;
        IDevice* device = nullptr;
        EXPECT_EQ(NURVO_OK, Utility::DeviceScan(Utility::SCAN_SERIAL, 1, 0, found, nullptr, &device, -1,
                                                -1, -1, -1, SerialA, nullptr, false, true, false, false));
        return device;
    }

    TempPipeDir m_Pipes;
    std::string m_IpA, m_IpB, m_State;
    std::unique_ptr<ServiceStandIn> m_Service;
    std::unique_ptr<NetDevicePeer> m_Peer;
};

// Checks the descriptor field by field against Description(), then that the scan itself leaves no
// attachment behind.
TEST_F(ZepDeviceTest, ScanListsTheDevicesInOperationAndOpensEachOnce)
{
    std::vector<KyDeviceDesc> descs(8);
    int found = 0;
    ASSERT_EQ(NURVO_OK, NurvoDeviceScan(8, found, descs.data(), true, 0));
    ASSERT_EQ(1, found) << "device B is not in operation";
    const KyDeviceDesc& desc = descs[0];
    EXPECT_EQ(3, desc.m_Category);
    EXPECT_EQ(SerialA, desc.m_Serial);
    EXPECT_EQ(TypeNumber, desc.m_TypeNumber);
    EXPECT_EQ(12, desc.m_FirmwareVersion);
    EXPECT_EQ(0, desc.m_HwRevision);
    EXPECT_EQ(3, desc.m_NumPorts);
    EXPECT_EQ(0, std::memcmp(desc.m_IpAddr, Ip4(m_IpA).data(), 4));
    const unsigned char mac[6] = {0x00, 0x14, 0xF4, 0xA1, 0xB2, 0xC3};
    EXPECT_EQ(0, std::memcmp(desc.m_MacAddr, mac, 6));

    const auto requests = m_Peer->Requests();
    // To fill the descriptor the scan has to open the device, so one attach is expected, and one
    // detach must match it.
    EXPECT_EQ(1u, Count(requests, "KyDev:Attach"));
    EXPECT_EQ(1u, Count(requests, "KyDev:Detach"));
    EXPECT_EQ("0 0", m_Peer->Control("attached zepA"));

    // Capacity 0 only counts.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoDeviceScan(0, found, nullptr, true, 0));
    // The count is delivered although the call fails and no descriptor array was given, so a
    // caller can size its array from it.
    EXPECT_EQ(1, found);
    // Without the network flag the family is not asked.
    NurvoDeviceScan(8, found, descs.data(), false, 0);
    // The number of other devices is left open here; the loop only rules out category 3, the one
    // device A was listed with above.
    for (int i = 0; i < found; i++)
        EXPECT_NE(3, descs[static_cast<size_t>(i)].m_Category);

    // The ports of the listed device.
    std::vector<KyHwFuncDesc> ports(8);
    ASSERT_EQ(NURVO_OK, NurvoHwFuncScan(8, found, ports.data(), true, 0));
    // Port 3 counts as well, although its direction code is unknown to the library.
    ASSERT_EQ(3, found);
    EXPECT_EQ(1, ports[0].m_ChanType);
    EXPECT_EQ(2, ports[1].m_ChanType);
}

// A device the service lists but the library cannot open is left out of the
// listing; the library's log says which device and why.
TEST_F(ZepDeviceTest, ADeviceLeftOutOfTheListingIsLoggedWithTheReason)
{
    // The service publishes device A without its reference clock frequency.
    std::string description = Description(m_IpA, m_IpB);
    const std::string refClk = "property = REF_CLK_FREQ 54000000\n";
    description.erase(description.find(refClk), refClk.size());
    // The old service goes before its file is rewritten and a new one is started on the same
    // pipes.
    m_Service.reset();
    const std::string cards = m_Pipes.Base() + "/zep.ini";
    std::ofstream(cards) << description;
    m_Service.reset(new ServiceStandIn(m_Pipes));
    ASSERT_TRUE(m_Service->Start({"--network-devices", cards}));

    std::vector<KyDeviceDesc> descs(8);
    // Starting from -1 keeps the loop below from running if the scan never sets the count.
    int found = -1;
    ::testing::internal::CaptureStdout();
    // Only the scan runs while stdout is captured, so the log text holds nothing from the steps
    // around it. The scan as a whole still succeeds when one device is left out.
    const NURVO_RESULT result = NurvoDeviceScan(8, found, descs.data(), true, 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(NURVO_OK, result);
    for (int i = 0; i < found; i++)
        EXPECT_NE(3, descs[static_cast<size_t>(i)].m_Category);
    EXPECT_EQ(1u, Count(m_Peer->Requests(), "KyDev:Attach")) << "the device was tried";
    EXPECT_NE(std::string::npos,
              log.find("Network device 3100000042 at " + m_IpA +
                       " is left out of the device list: its property REF_CLK_FREQ cannot be read"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("3100000043")) << "device B is not in operation: " << log;
}

// Attaches to device A in three ways at once and checks that each object reports the same device
// and that the device counts three attachments.
TEST_F(ZepDeviceTest, AttachesBySerialTypeIndexAndAddress)
{
    KyDevice bySerial, byIp, publicType;
    KyDeviceInt byType, second;
    ASSERT_EQ(NURVO_OK, bySerial.AttachToSerial(SerialA));
    // The public attach by type asks the card families only; the internal
    // one takes network devices by their type numbers, in any mode.
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, publicType.AttachToType(TypeNumber, 0));
    ASSERT_EQ(NURVO_OK, byType.AttachToType(TypeNumber, 0, false));
    // Index 1 reaches device B, so with false as the last argument a device in operation mode 1
    // takes part in the numbering.
    ASSERT_EQ(NURVO_OK, second.AttachToType(TypeNumber, 1, false));
    KyDeviceDesc secondDesc;
    ASSERT_EQ(NURVO_OK, second.GetDescriptor(secondDesc));
    EXPECT_EQ(SerialB, secondDesc.m_Serial);
    ASSERT_EQ(NURVO_OK, second.Detach());
    std::vector<unsigned char> ip = Ip4(m_IpA);
    ASSERT_EQ(NURVO_OK, byIp.AttachToIpAddr(ip.data()));
    // The cast gives the braced list a single element type, which the loop needs to deduce it;
    // byType is a KyDeviceInt, the others are KyDevice.
    for (KyDevice* device : {&bySerial, static_cast<KyDevice*>(&byType), &byIp})
    {
        KyDeviceDesc desc;
        ASSERT_EQ(NURVO_OK, device->GetDescriptor(desc));
        EXPECT_EQ(SerialA, desc.m_Serial);
        EXPECT_EQ(0, std::memcmp(desc.m_IpAddr, ip.data(), 4));
        // The last MAC byte tells the two devices apart: 0xC3 is device A, 0xC4 is device B.
        EXPECT_EQ(0xC3, desc.m_MacAddr[5]);
    }
    EXPECT_EQ("3 0", m_Peer->Control("attached zepA"));
    for (KyDevice* device : {&bySerial, static_cast<KyDevice*>(&byType), &byIp})
        EXPECT_EQ(NURVO_OK, device->Detach());
    EXPECT_EQ("0 0", m_Peer->Control("attached zepA"));

    // A device in operation mode 1: only the internal API attaches it.
    KyDevice hidden;
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, hidden.AttachToSerial(SerialB));
    KyDeviceInt service;
    ASSERT_EQ(NURVO_OK, service.AttachToSerial(SerialB, false));
    KyDeviceDesc desc;
    ASSERT_EQ(NURVO_OK, service.GetDescriptor(desc));
    EXPECT_EQ(0, std::memcmp(desc.m_IpAddr, Ip4(m_IpB).data(), 4));
}

// Follows the display name to the device and back, including over a restart of the device.
TEST_F(ZepDeviceTest, DisplayNameAndFlashingReachTheDeviceAndLast)
{
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA));
    char name[] = "Studio 7";
    ASSERT_EQ(NURVO_OK, device.SetDisplayName(name));
    // The old content shows whether the call really writes the buffer. Its 16 bytes hold the
    // longest accepted name, 15 characters and the terminator.
    char read[16] = "garbage";
    ASSERT_EQ(NURVO_OK, device.GetDisplayName(read));
    EXPECT_STREQ("Studio 7", read);
    ASSERT_EQ(NURVO_OK, device.FlashDisplay(3, 200, 150));
    EXPECT_EQ("3 200 150", m_Peer->Control("flashes zepA"));

    // A name longer than 15 characters from the device is not copied.
    char longName[] = "A name of twenty chars";
    // Setting the name does not check the length: 22 characters are accepted here and refused only
    // when read back.
    ASSERT_EQ(NURVO_OK, device.SetDisplayName(longName));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, device.GetDisplayName(read));
    // The buffer still held "Studio 7" from the read above, so the empty string proves that a
    // failed read clears it.
    EXPECT_STREQ("", read);
    // Puts the short name back, since the read after the restart needs one that fits.
    ASSERT_EQ(NURVO_OK, device.SetDisplayName(name));
    ASSERT_EQ(NURVO_OK, device.Detach());

    // The next run of the device reads what this one wrote.
    m_Peer.reset();
    StartPeer();
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA));
    ASSERT_EQ(NURVO_OK, device.GetDisplayName(read));
    EXPECT_STREQ("Studio 7", read);
}

TEST_F(ZepDeviceTest, IoDirectionsMapToTheDeviceCodes)
{
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA));
    int value = -1, subValue = -1;
    // A direction without a sub-setting comes back twice, as value and as subValue: 21 for the
    // input port, 25 for the output port.
    ASSERT_EQ(NURVO_OK, device.GetIoConfig(1, 0, value, subValue));
    EXPECT_EQ(21, value);
    EXPECT_EQ(21, subValue);
    ASSERT_EQ(NURVO_OK, device.GetIoConfig(2, 0, value, subValue));
    EXPECT_EQ(25, value);
    EXPECT_EQ(25, subValue);
    // A code with no known direction is reported as a driver error; it is not mapped to some
    // default.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, device.GetIoConfig(3, 0, value, subValue)) << "code 5";

    ASSERT_EQ(NURVO_OK, device.SetIoConfig(2, 0, 25, 27, 7));
    long long parXtra = -1;
    ASSERT_EQ(NURVO_OK, device.GetIoConfig(2, 0, value, subValue, parXtra));
    EXPECT_EQ(25, value);
    EXPECT_EQ(27, subValue);
    EXPECT_EQ(7, parXtra);
    // The count serves as the baseline for the repeated call below, which must succeed without
    // raising it.
    const size_t sets = Count(m_Peer->Requests(), "KyDev:SetIoConfig");
    EXPECT_EQ(1u, sets);
    // Already in code 3: nothing is sent.
    ASSERT_EQ(NURVO_OK, device.SetIoConfig(2, 0, 25, 27, 7));
    EXPECT_EQ(sets, Count(m_Peer->Requests(), "KyDev:SetIoConfig"));
    ASSERT_EQ(NURVO_OK, device.SetIoConfig(2, 0, 25, 25));
}

TEST_F(ZepDeviceTest, VpdReadsFillTheServiceCacheAndWritesClearIt)
{
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA));
    char item[] = "8 bytes!";
    ASSERT_EQ(NURVO_OK, device.VpdWrite("ZEPNOTE", item, 8));
    char buffer[64] = {};
    // The length goes in as the size of the buffer and comes out as the size of the item, so it
    // has to be set again before each read.
    int length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, device.VpdRead("ZEPNOTE", buffer, length));
    EXPECT_EQ(8, length);
    EXPECT_EQ(0, std::memcmp(buffer, item, 8));
    EXPECT_EQ(1u, Count(m_Peer->Requests(), "KyDev:VpdRead"));
    length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, device.VpdRead("ZEPNOTE", buffer, length));
    EXPECT_EQ(1u, Count(m_Peer->Requests(), "KyDev:VpdRead")) << "served by the service's cache";

    length = 4;
    // The item has 8 bytes and the buffer claims 4. The call fails and leaves the length at 4, so
    // it does not tell the caller how much room is needed.
    EXPECT_EQ(NURVO_E_EEPROM_READ, device.VpdRead("ZEPNOTE", buffer, length));
    EXPECT_EQ(4, length);

    // A delete clears the cache: the next read asks the device again.
    ASSERT_EQ(NURVO_OK, device.VpdDelete("ZEPNOTE"));
    length = sizeof(buffer);
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.VpdRead("ZEPNOTE", buffer, length));
    // The total of two is the first read and the one after the delete; the read with the short
    // buffer did not reach the device either.
    EXPECT_EQ(2u, Count(m_Peer->Requests(), "KyDev:VpdRead"));
    EXPECT_EQ(0, length);
}

// Probes both ports while they are free, then again while separate RPC clients hold them, and
// expects the second round to report them as in use.
TEST_F(ZepDeviceTest, ProbesFindAPortHeldByAnotherClient)
{
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA));
    KyInpChannel input;
    KyOutpChannel output;
    EXPECT_EQ(NURVO_OK, input.AttachToPort(&device, 1, false, true));
    EXPECT_EQ(NURVO_OK, output.AttachToPort(&device, 2, true));

    // Another client holds both ports.
    const std::string endpoint = "http://" + m_IpA + ":8000";
    // These clients speak to the device's port directly, without going through the KyDevice
    // object, so the device sees them as someone else.
    KyInpChannelRpc inp;
    KyOutpChannelRpc outp;
    inp.SetEndpoint(endpoint.c_str());
    outp.SetEndpoint(endpoint.c_str());
    // Each RPC call reports twice: its return value says whether the exchange worked, and result
    // carries the device's own answer. Starting at 1 makes an answer that was never filled in fail
    // the first check.
    uint32_t result = 1, inpId = 0, outpId = 0;
    ASSERT_EQ(0, inp.Attach(1, false, result, inpId));
    ASSERT_EQ(0u, result);
    ASSERT_EQ(0, outp.Attach(2, false, result, outpId));
    ASSERT_EQ(0u, result);
    EXPECT_EQ(NURVO_E_IN_USE, input.AttachToPort(&device, 1, false, true));
    EXPECT_EQ(NURVO_E_IN_USE, output.AttachToPort(&device, 2, true));
    // The ids handed out by Attach name the attachment to give up.
    ASSERT_EQ(0, inp.Detach(inpId, result));
    ASSERT_EQ(0, outp.Detach(outpId, result));
    // The one attachment left is that of the KyDevice object itself, which is still attached.
    EXPECT_EQ("1 0", m_Peer->Control("attached zepA")) << "the probes left nothing attached";
}

TEST_F(ZepDeviceTest, ManufacturingOperationsPassThrough)
{
    IDevice* device = ScanA();
    ASSERT_NE(nullptr, device);
    // The cast gives another view of the same object and takes no reference, so the single
    // Release() on device below ends the use of both pointers.
    IZepDeviceInt* zep = dynamic_cast<IZepDeviceInt*>(device);
    ASSERT_NE(nullptr, zep);

    // Megabytes, so that the request takes many sends. Not tens of them:
    // between the last byte and its answer, for which the library waits 5 s,
    // the stand-in logs and stores the whole request, and a sanitized
    // stand-in on a loaded machine did not always manage 16 MiB (22 MB of
    // base64) in that time.
    std::vector<unsigned char> image(4 << 20);
    // Spreads the index over the byte values so that lost or swapped blocks would change the hash.
    // For i = 1, 2654435761 >> 13 is 324027, whose low byte is 0xBB.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    int progress = -1;
    ASSERT_EQ(NURVO_OK, zep->UploadFirmware(image.data(), static_cast<int>(image.size()), 0, progress));
    EXPECT_EQ(100, progress);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char byte : image)
        hash = (hash ^ byte) * 0x100000001B3ull;
    char expected[80];
    snprintf(expected, sizeof(expected), "%zu 0 %016llx", image.size(), static_cast<unsigned long long>(hash));
    EXPECT_EQ(expected, m_Peer->Control("upload zepA"));
    ASSERT_EQ(NURVO_OK, zep->UploadFirmware(nullptr, 0, 0, progress));
    // With no bytes to hash, the FNV start value itself comes back. The middle number is the flag,
    // which is 1 for an empty image although the caller passed 0.
    EXPECT_EQ("0 1 cbf29ce484222325", m_Peer->Control("upload zepA"));

    uint32_t code = 0;
    ASSERT_EQ(NURVO_OK, zep->ExecuteTest(0x12345678, 0x0F0F0F0F, 0, code));
    EXPECT_EQ(0x12345678u ^ 0x0F0F0F0Fu, code);
    ASSERT_EQ(NURVO_OK, zep->SetApplication(0xA5A5A5A5u, 0));
    uint32_t application = 0;
    ASSERT_EQ(NURVO_OK, zep->GetApplication(application));
    EXPECT_EQ(0xA5A5A5A5u, application);
    device->Release();

    // A second client of the port and the order of the calls.
    ZepManuf manuf;
    std::vector<unsigned char> ip = Ip4(m_IpA);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, manuf.GetApplication(application));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, manuf.ExecuteTest(1, 2, 0, code));
    ASSERT_EQ(NURVO_OK, manuf.AttachToIpAddr(ip.data()));
    // A second attach is refused and leaves the first one working, as the calls after it show.
    EXPECT_EQ(NURVO_E_ATTACHED, manuf.AttachToIpAddr(ip.data()));
    char vpd[16];
    int length = 0;
    ASSERT_EQ(NURVO_OK, manuf.VpdWrite(8, "MFGDATE", "20261217", 8));
    // The length goes in as 0 and the read still succeeds with 8 bytes, unlike KyDevice::VpdRead,
    // which fails when the length is too small. The caller has to provide enough room itself.
    ASSERT_EQ(NURVO_OK, manuf.VpdRead(8, "MFGDATE", vpd, length));
    EXPECT_EQ(8, length);
    // This must follow the read directly, because back() is simply the latest request the device
    // has logged.
    EXPECT_EQ("0", Element(m_Peer->Requests().back().Body(), "ItemSize"));
    const uint8_t raw[4] = {1, 2, 3, 4};
    ASSERT_EQ(NURVO_OK, manuf.VpdWriteRaw(2, 16, raw, 4));
    uint8_t back[8] = {};
    length = 4;
    ASSERT_EQ(NURVO_OK, manuf.VpdReadRaw(2, 16, back, length));
    EXPECT_EQ(0, std::memcmp(raw, back, 4));
    ASSERT_EQ(NURVO_OK, manuf.Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, manuf.GetApplication(application));
}

// Runs the operations of the previous test through KyDeviceInt, where UploadFirmware takes no
// flags argument.
TEST_F(ZepDeviceTest, TheInternalApiForwardsManufacturingOperations)
{
    KyDeviceInt device;
    uint32_t code = 0, application = 0;
    int progress = -1;
    unsigned char image[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.ExecuteTest(1, 2, 0, code));
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA, false));
    ASSERT_EQ(NURVO_OK, device.ExecuteTest(0x0F00, 0x00F0, 0, code));
    EXPECT_EQ(0x0FF0u, code);
    ASSERT_EQ(NURVO_OK, device.SetApplication(7, 0));
    ASSERT_EQ(NURVO_OK, device.GetApplication(application));
    EXPECT_EQ(7u, application);
    ASSERT_EQ(NURVO_OK, device.UploadFirmware(image, 6, progress));
    EXPECT_EQ(100, progress);
    // Only the size and the flag are compared; the hash that follows them is cut off.
    EXPECT_EQ("6 0", m_Peer->Control("upload zepA").substr(0, 3));
    // An empty image goes out with Flags 1.
    ASSERT_EQ(NURVO_OK, device.UploadFirmware(image, 0, progress));
    EXPECT_EQ("0 1", m_Peer->Control("upload zepA").substr(0, 3));
}

TEST_F(ZepDeviceTest, JtagProgramsTheConfigurationMemoryThroughCommandLists)
{
    KyDeviceInt device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA, false));
    JamImage image = JamAssemble(JamDesignProgram(Design));
    ASSERT_EQ(NURVO_OK, device.EepromProgramJtag(image.Data(), static_cast<int>(image.Size()), true, false));
    uint32_t design = 0;
    // Register 0xF8 is the design register named in Description(). Reading the first design word
    // there shows that the programmed data took effect in the device.
    ASSERT_EQ(NURVO_OK, device.RegRead(0xF8, design, -1));
    EXPECT_EQ(Design[0], design);
    const auto requests = m_Peer->Requests();
    // Each scan is one command list; single cycles are register accesses.
    EXPECT_GT(Count(requests, "KyDbg:RegisterCmd"), 10u);

    // The protection operations send their exact bytes.
    ASSERT_EQ(NURVO_OK, device.EepromProtectClear());
    ASSERT_EQ(NURVO_OK, device.EepromProtect());
    // Collects the command lists in the order they were sent. Clearing and then protecting were
    // the last operations, so their lists are the last two, and the comparison below depends on
    // that order.
    std::vector<std::vector<uint8_t>> lists;
    for (const auto& request : m_Peer->Requests())
        if (request.m_Op == "KyDbg:RegisterCmd")
            lists.push_back(Base64(Element(request.Body(), "CmdIn")));
    // Guards the index arithmetic below: with fewer than two lists, size() - 2 would wrap around
    // to a huge value.
    ASSERT_GE(lists.size(), 2u);
    const std::vector<uint8_t> clear = {0x12, 0x07, 0x84, 0, 0, 0, 13, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 15, 0,
                                        0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0, 0x01, 0x01, 0x88, 0, 0, 0};
    const std::vector<uint8_t> protect = {0x12, 0x02, 0x84, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0x01, 0x01, 0x88, 0, 0, 0};
    EXPECT_EQ(clear, lists[lists.size() - 2]);
    EXPECT_EQ(protect, lists.back());

    // The configuration memory outlives the device's run.
    ASSERT_EQ(NURVO_OK, device.Detach());
    m_Peer.reset();
    // The new run gets the same state directory, and the design must be readable without
    // programming it again.
    StartPeer();
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA, false));
    ASSERT_EQ(NURVO_OK, device.RegRead(0xF8, design, -1));
    EXPECT_EQ(Design[0], design);
}

TEST_F(ZepDeviceTest, RegistersOfTheDebugPort)
{
    IDevice* device = ScanA();
    ASSERT_NE(nullptr, device);
    // The HAL is reached through the device and is used only until the device is released at the
    // end of the test.
    IKyHal* hal = device->GetKyHal();
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x40, 0xFFFF0000u));
    // Only the field changes, whatever the value holds beyond it.
    ASSERT_EQ(NURVO_OK, hal->RegWriteMasked(0x40, 0x0000FF00u, 8, 0x1234));
    uint32_t value = 0;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x40, value));
    // 0x1234 << 8 is 0x123400, and the mask 0xFF00 leaves 0x3400 of it. The upper half keeps the
    // 0xFFFF written before, giving 0xFFFF3400.
    EXPECT_EQ(0xFFFF3400u, value);
    // The masked read shifts the field down: 0xFFFF3400 & 0x00FF0000 is 0x00FF0000, and >> 16
    // makes it 0xFF.
    ASSERT_EQ(NURVO_OK, hal->RegReadMasked(0x40, 0x00FF0000u, 16, value));
    EXPECT_EQ(0xFFu, value);

    // I2C sends text: a zero byte is refused before anything is sent.
    char data[4] = {'a', 0, 'b', 'c'};
    const size_t writes = Count(m_Peer->Requests(), "KyDev:I2CWrite");
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->I2cWrite(-1, 0x50, data, 4));
    // The unchanged count shows that the refusal came from the library and not from the device.
    EXPECT_EQ(writes, Count(m_Peer->Requests(), "KyDev:I2CWrite"));
    char text[4] = {'w', 'x', 'y', 'z'};
    ASSERT_EQ(NURVO_OK, hal->I2cWrite(-1, 0x50, text, 4));
    char back[4] = {};
    ASSERT_EQ(NURVO_OK, hal->I2cRead(-1, 0x50, back, 4));
    EXPECT_EQ(0, std::memcmp(text, back, 4));
    char more[8] = {};
    EXPECT_EQ(NURVO_E_COMMUNICATION, hal->I2cRead(-1, 0x50, more, 8)) << "a shorter answer";
    // A size of 513 is refused as an argument, with a different error from the short answer above.
    // The buffer has only 8 bytes, so the test relies on nothing being copied.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->I2cRead(-1, 0x50, more, 513));
    device->Release();
}

// Covers three kinds of failure: a result code from the device, a reply without a result, and a
// device that is gone.
TEST_F(ZepDeviceTest, DeviceResultsAndFailures)
{
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(SerialA));
    ASSERT_EQ("OK", m_Peer->Control("result KyDev:FlashDisplay 4128"));
    EXPECT_EQ(NURVO_E_INVALID_ROLLOFF, device.FlashDisplay(1, 1, 1));
    ASSERT_EQ("OK", m_Peer->Control("result KyDev:FlashDisplay 4106"));
    EXPECT_EQ(NURVO_E_INTERNAL, device.FlashDisplay(1, 1, 1));
    ASSERT_TRUE(m_Peer->Reply("KyDev:FlashDisplay",
                              "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                              "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
                              "xmlns:KyDev=\"http://" NURVO_SOAP_HOST "/ws/v1/nurvo/KyDevice\"><SOAP-ENV:Body>"
                              "<KyDev:FlashDisplayResponse></KyDev:FlashDisplayResponse>"
                              "</SOAP-ENV:Body></SOAP-ENV:Envelope>"));
    EXPECT_EQ(NURVO_E_COMMUNICATION, device.FlashDisplay(1, 1, 1)) << "no NurvoResult";
    // Takes back the prepared answers, so that the failures below come from the dead device alone.
    ASSERT_EQ("OK", m_Peer->Control("clear"));

    // A dead device: every port fails at once.
    KyDeviceInt service;
    // Attached while the device is still alive, so that the calls below fail by themselves and not
    // for want of an attachment.
    ASSERT_EQ(NURVO_OK, service.AttachToSerial(SerialA, false));
    m_Peer->Kill();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NURVO_E_COMMUNICATION, device.FlashDisplay(1, 1, 1));
    uint32_t value = 0;
    EXPECT_EQ(NURVO_E_COMMUNICATION, service.RegRead(0x40, value, -1));
    uint32_t code = 0;
    EXPECT_EQ(NURVO_E_COMMUNICATION, service.ExecuteTest(1, 2, 0, code));
    // The library waits up to 5 s for an answer. All three calls together have to stay below that,
    // so none of them may sit out a full wait.
    EXPECT_LT(MillisecondsSince(start), 5000);
}

// Makes the step after the attach fail and checks that Open() then undoes the attach itself, since
// the caller has no open device to close.
TEST_F(ZepDeviceTest, OpenLeavesNothingAttachedWhenTheDescriptorFails)
{
    ASSERT_EQ("OK", m_Peer->Control("result KyDev:GetDescriptor 4126"));
    ZepHal hal;
    std::vector<unsigned char> ip = Ip4(m_IpA);
    EXPECT_EQ(NURVO_E_INTERNAL, hal.Open(ip.data()));
    const auto requests = m_Peer->Requests();
    EXPECT_EQ(1u, Count(requests, "KyDev:Attach"));
    EXPECT_EQ(1u, Count(requests, "KyDev:Detach"));
    EXPECT_EQ("0 0", m_Peer->Control("attached zepA"));
}

// Runs without the fixture: the pipe directory is there, but no service is started in it.
TEST(ZepHalTest, OpenNeedsTheService)
{
    TempPipeDir pipes;
    ZepHal hal;
    const unsigned char ip[4] = {127, 0, 0, 1};
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, hal.Open(ip));
    int found = 0, passed = 0;
    IDevice* device = nullptr;
    // Without a service, a scan finds nothing and says so with the ordinary "no such device"
    // result, whereas Open() reports the failed connection.
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, ZepDevice::DeviceScan(Utility::SCAN_SLOT, 0, 0, found, nullptr, &device,
                                                            -1, -1, passed, -1, nullptr, false));
}

// Many device codes keep their number in the library, 4128 gets a different result, and others
// become NURVO_E_INTERNAL.
TEST(ZepHalTest, ResultMapping)
{
    struct Case
    {
        uint32_t Device;
        NURVO_RESULT Library;
    };
    // Several cases sit side by side where the treatment changes: 4105 passes through and 4106
    // does not, 4127 passes through and 4128 is translated, 4190 becomes internal and 4191 passes
    // through.
    const Case cases[] = {
        {0, 0}, {1, 1}, {4096, 4096}, {4105, 4105}, {4106, NURVO_E_INTERNAL}, {4127, 4127},
        {4128, NURVO_E_INVALID_ROLLOFF}, {4179, 4179}, {4180, NURVO_E_INTERNAL}, {4184, 4184},
        {4190, NURVO_E_INTERNAL}, {4191, 4191}, {4213, 4213}, {4277, 4277}, {2, NURVO_E_INTERNAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Library, ZepHal::ZepToKyError(c.Device)) << c.Device;
}

} // namespace
