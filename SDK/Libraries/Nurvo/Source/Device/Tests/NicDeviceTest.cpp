/*
 * Checks the NIC family scan and the devices it hands out. One plain test calls DeviceScan
 * directly with requests that end in an error, while the fixture's tests work on a pair of virtual
 * interfaces and go through Scan, which enters the host namespace first. Out-parameters are
 * usually preset to odd values, so that a check also shows that the scan wrote them. A device that
 * comes back belongs to the test, which releases it. The last test goes one level down, clones the
 * device's layer for sending and receiving, and must delete those clones itself.
 */
#include "Device/NicDevice.h"

#include "Hal/NicHal.h"
#include "NetNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Expected address of the pseudo device. It also goes into ComputeNicSerial, so the serial
// expected for that device depends on these six bytes.
const uint8_t AnyMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes ToBytes(const unsigned char* bytes, size_t size)
{
    return Bytes(bytes, bytes + size);
}

TEST(NicDeviceScan, NothingByBusAndSlot)
{
    // Starts at 7 so that the 0 checked below must come from the scan, which resets the count even
    // when it fails.
    int found = 7;
    IDevice* device = nullptr;
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE,
              NicDevice::DeviceScan(Utility::SCAN_SLOT, 0, found, nullptr, &device, -1, 0, -1,
                                    nullptr));
    EXPECT_EQ(0, found);
    EXPECT_EQ(nullptr, device);
    // An address scan without an address is a bad argument, unlike the slot scan above, which is a
    // valid request that matches nothing.
    EXPECT_EQ(NURVO_E_INVALID_ARG,
              NicDevice::DeviceScan(Utility::SCAN_IPV4, 0, found, nullptr, &device, -1, 0, -1,
                                    nullptr));
    EXPECT_EQ(50, NicDevice::MaxDevicesSupported());
}

//-----------------------------------------------------------------------------
// Against real interfaces: namespace "host" carries va, "peer" vb.

class NicDeviceTest : public AddressedVethPairTest
{
protected:
    // Runs the family scan inside the host namespace.
    NURVO_RESULT Scan(Utility::EScanType type, int room, int& found, KyDeviceDesc* descs,
                      IDevice** device, int typeNumber = -1, int index = 0, int64_t serial = -1,
                      const unsigned char* ip = nullptr)
    {
        // The lambda writes this by reference and it is read right after Run, so the helper relies
        // on the call having finished by then. The error preset makes a lambda that did not run
        // show up as a failure.
        NURVO_RESULT result = NURVO_E_INTERNAL;
        m_Host->Run([&] {
            result = NicDevice::DeviceScan(type, room, found, descs, device, typeNumber, index,
                                           serial, ip);
        });
        return result;
    }

    // The card's own description from its layer.
    static NicDeviceInfo InfoOf(IDevice* device)
    {
        // Zeroed first, so a failed cast still returns defined values. The checks are EXPECT
        // because a gtest ASSERT cannot be used in a function that returns a value.
        NicDeviceInfo info = {};
        INicHal* hal = dynamic_cast<INicHal*>(device->GetKyHal());
        EXPECT_NE(nullptr, hal);
        if (hal != nullptr)
        {
            EXPECT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
        }
        return info;
    }
};

TEST_F(NicDeviceTest, ListsTheInterfaceAndThePseudoDevice)
{
    KyDeviceDesc descs[3];
    int found = 0;
    ASSERT_EQ(NURVO_OK, Scan(Utility::SCAN_ALL, 3, found, descs, nullptr));
    // This has to stop the test on failure, since descs[0] and descs[1] are read below.
    ASSERT_EQ(2, found);

    const KyDeviceDesc& va = descs[0];
    EXPECT_EQ(KY_CATEGORY_NIC, va.m_Category);
    EXPECT_EQ(NicHal::ComputeNicSerial("va", HostMac), va.m_Serial);
    EXPECT_EQ(NicHal::NIC_TYPE_NUMBER, va.m_TypeNumber);
    EXPECT_EQ(0, va.m_SubType);
    EXPECT_EQ(1, va.m_NumPorts);
    EXPECT_EQ(1, va.m_NumPorts2);
    EXPECT_EQ(1, va.m_NumInputs);
    EXPECT_EQ(1, va.m_NumOutputs);
    EXPECT_EQ(IpBytes("10.77.1.1"), ToBytes(va.m_IpAddr, 4));
    // The three IPv6 slots are checked in a fixed order: link-local first, then the fd77 address,
    // then the 2001:db8 one.
    EXPECT_EQ(IpBytes("fe80::a"), ToBytes(va.m_Ip6Addr[0], 16));
    EXPECT_EQ(IpBytes("fd77::a"), ToBytes(va.m_Ip6Addr[1], 16));
    EXPECT_EQ(IpBytes("2001:db8:77::a"), ToBytes(va.m_Ip6Addr[2], 16));
    EXPECT_EQ(ToBytes(HostMac, 6), ToBytes(va.m_MacAddr, 6));

    const KyDeviceDesc& any = descs[1];
    EXPECT_EQ(KY_CATEGORY_NIC, any.m_Category);
    EXPECT_EQ(2, any.m_SubType);
    EXPECT_EQ(NicHal::ComputeNicSerial(NicHal::ANY_LOCAL_NIC_NAME, AnyMac), any.m_Serial);
    EXPECT_EQ(ToBytes(AnyMac, 6), ToBytes(any.m_MacAddr, 6));
    // The pseudo device has no IPv4 address of its own, which the descriptor shows as four zero
    // bytes.
    EXPECT_EQ(Bytes(4, 0), ToBytes(any.m_IpAddr, 4));
    EXPECT_EQ(1, any.m_NumInputs);

    // Too little room: every card is counted, the room filled.
    KyDeviceDesc one[1];
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, Scan(Utility::SCAN_ALL, 1, found, one, nullptr));
    EXPECT_EQ(2, found);
    EXPECT_EQ(va.m_Serial, one[0].m_Serial);
    // Room 0 with a null array is the pure counting call. It also ends in NURVO_E_BUF_TOO_SMALL,
    // so a caller has to take the count from found in spite of the error.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, Scan(Utility::SCAN_ALL, 0, found, nullptr, nullptr));
    EXPECT_EQ(2, found);
}

TEST_F(NicDeviceTest, NoInterfaceNoDevice)
{
    // With no interface in the namespace the pseudo device is not listed either, and the listing
    // answers NURVO_E_NO_DEVICE instead of the NURVO_E_NO_SUCH_DEVICE of a targeted scan.
    NetNamespace empty;
    ASSERT_TRUE(empty.Ok()) << empty.Error();
    int found = 5;
    NURVO_RESULT result = NURVO_OK;
    empty.Run([&] {
        result = NicDevice::DeviceScan(Utility::SCAN_ALL, 0, found, nullptr, nullptr, -1, 0, -1,
                                       nullptr);
    });
    EXPECT_EQ(NURVO_E_NO_DEVICE, result);
    EXPECT_EQ(0, found);
}

TEST_F(NicDeviceTest, FindsOneCard)
{
    const int64_t vaSerial = NicHal::ComputeNicSerial("va", HostMac);
    const int64_t anySerial = NicHal::ComputeNicSerial(NicHal::ANY_LOCAL_NIC_NAME, AnyMac);
    // These vectors must outlive the table below, which keeps the raw pointers from data().
    const Bytes ipV4 = IpBytes("10.77.1.1");
    const Bytes siteLocal = IpBytes("fd77::a");
    const Bytes otherV4 = IpBytes("10.77.1.2");
    const Bytes otherV6 = IpBytes("fd77::b");
    struct Case
    {
        const char* Name;
        Utility::EScanType Type;
        int TypeNumber;
        int Index;
        int64_t Serial;
        const unsigned char* Ip;
        int64_t Expected;           // serial of the card found, 0: none
    } cases[] = {
        {"by serial", Utility::SCAN_SERIAL, -1, 0, vaSerial, nullptr, vaSerial},
        {"by serial, the pseudo device", Utility::SCAN_SERIAL, -1, 0, anySerial, nullptr,
         anySerial},
        {"by unknown serial", Utility::SCAN_SERIAL, -1, 0, vaSerial + 1, nullptr, 0},
        {"by type and index 0", Utility::SCAN_TYPE_INDEX, NicHal::NIC_TYPE_NUMBER, 0, -1,
         nullptr, vaSerial},
        {"by type and index 1", Utility::SCAN_TYPE_INDEX, NicHal::NIC_TYPE_NUMBER, 1, -1,
         nullptr, anySerial},
        {"by type and index 2", Utility::SCAN_TYPE_INDEX, NicHal::NIC_TYPE_NUMBER, 2, -1,
         nullptr, 0},
        {"by another type", Utility::SCAN_TYPE_INDEX, 100, 0, -1, nullptr, 0},
        {"by IPv4 address", Utility::SCAN_IPV4, -1, 0, -1, ipV4.data(), vaSerial},
        {"by another IPv4 address", Utility::SCAN_IPV4, -1, 0, -1, otherV4.data(), 0},
        {"by second IPv6 address", Utility::SCAN_IPV6, -1, 0, -1, siteLocal.data(), vaSerial},
        {"by another IPv6 address", Utility::SCAN_IPV6, -1, 0, -1, otherV6.data(), 0},
    };
    // Each row passes just the criteria its scan type needs and leaves the others at -1, 0 or
    // null. Index 0 gives va and index 1 the pseudo device, the same order as in the listing;
    // index 2 is past the end.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        IDevice* device = nullptr;
        int found = 7;
        const NURVO_RESULT result =
            Scan(c.Type, 0, found, nullptr, &device, c.TypeNumber, c.Index, c.Serial, c.Ip);
        if (c.Expected == 0)
        {
            EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, result);
            EXPECT_EQ(0, found);
            EXPECT_EQ(nullptr, device);
            continue;
        }
        EXPECT_EQ(NURVO_OK, result);
        EXPECT_EQ(1, found);
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(c.Expected, device->Serial());
        // The scan gives the reference to the caller, so it is released before the next row
        // overwrites the pointer.
        EXPECT_EQ(0, device->Release());
    }

    // Without an out-pointer the match is only counted.
    int found = 0;
    EXPECT_EQ(NURVO_OK, Scan(Utility::SCAN_SERIAL, 0, found, nullptr, nullptr, -1, 0, vaSerial));
    EXPECT_EQ(1, found);
}

TEST_F(NicDeviceTest, DeviceOverTheCard)
{
    IDevice* device = nullptr;
    int found = 0;
    const int64_t serial = NicHal::ComputeNicSerial("va", HostMac);
    ASSERT_EQ(NURVO_OK, Scan(Utility::SCAN_SERIAL, 0, found, nullptr, &device, -1, 0, serial));
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(KY_CATEGORY_NIC, device->Category());
    EXPECT_EQ(NicHal::NIC_TYPE_NUMBER, device->TypeNumber());
    // A NIC has no separate device id here: the type number is expected in both places.
    EXPECT_EQ(NicHal::NIC_TYPE_NUMBER, device->DeviceId());
    EXPECT_EQ(1, device->NumPorts());
    EXPECT_EQ(1, device->NumPublicPorts());
    EXPECT_EQ(54000000u, device->RefClkFreqHz());
    EXPECT_FALSE(device->IsBb20());
    // The capabilities of the property store, in index order.
    EXPECT_EQ("TRPMODE\nTS\nIP\nTX_T2MI\nINTTSRATE", device->PortCaps(0).ToString());
    // Ties the device to the real interface, because the index comes from the fixture and not from
    // the scan.
    EXPECT_EQ(m_HostIndex, InfoOf(device).m_ItfIndex);

    IDeviceInt* service = dynamic_cast<IDeviceInt*>(device);
    ASSERT_NE(nullptr, service);
    // The service interface exists for a NIC as well, but formatting VPD and rebooting firmware
    // are refused.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, service->VpdFormat(NicHal::NIC_TYPE_NUMBER, false, 0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, service->RebootFirmware(0));

    // A clone is the same card over a layer of its own.
    IDevice* clone = nullptr;
    ASSERT_EQ(NURVO_OK, device->Clone(clone, false));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(serial, clone->Serial());
    EXPECT_NE(device->GetKyHal(), clone->GetKyHal());
    KyDeviceDesc a, b;
    EXPECT_EQ(NURVO_OK, device->GetDescriptor(a));
    EXPECT_EQ(NURVO_OK, clone->GetDescriptor(b));
    EXPECT_EQ(a.m_Serial, b.m_Serial);
    EXPECT_EQ(a.m_NumInputs, b.m_NumInputs);
    EXPECT_EQ(ToBytes(a.m_IpAddr, 4), ToBytes(b.m_IpAddr, 4));
    // 48 bytes are three addresses of 16 bytes each, compared in one go from the first one on.
    EXPECT_EQ(ToBytes(a.m_Ip6Addr[0], 48), ToBytes(b.m_Ip6Addr[0], 48));
    EXPECT_EQ(ToBytes(a.m_MacAddr, 6), ToBytes(b.m_MacAddr, 6));
    EXPECT_EQ(0, clone->Release());
    EXPECT_EQ(0, device->Release());
}

TEST_F(NicDeviceTest, StreamsThroughTheCardsLayer)
{
    IDevice* device = nullptr;
    int found = 0;
    const Bytes ip = IpBytes("10.77.1.1");
    ASSERT_EQ(NURVO_OK,
              Scan(Utility::SCAN_IPV4, 0, found, nullptr, &device, -1, 0, -1, ip.data()));
    ASSERT_NE(nullptr, device);

    // A channel works on a clone of the device's layer for its port.
    IKyHal* tx = nullptr;
    IKyHal* rx = nullptr;
    ASSERT_EQ(NURVO_OK, device->GetKyHal()->Clone(tx, 0, false));
    ASSERT_EQ(NURVO_OK, device->GetKyHal()->Clone(rx, 0, false));
    INicHal* txNic = dynamic_cast<INicHal*>(tx);
    INicHal* rxNic = dynamic_cast<INicHal*>(rx);
    ASSERT_NE(nullptr, txNic);
    ASSERT_NE(nullptr, rxNic);

    // Out to a group the peer joined ...
    KyIpPars2 out;
    const Bytes group = IpBytes("239.77.3.1");
    std::memcpy(out.m_Ip, group.data(), 4);
    out.m_Port = 6001;
    // A time to live of 1 keeps the multicast datagram on the local link, which is enough to reach
    // the peer.
    out.m_TimeToLive = 1;
    // The peer has to join the group before the write below, since a datagram sent earlier would
    // be lost to it.
    const int peer = PeerListen(false, 6001, "239.77.3.1");
    ASSERT_GE(peer, 0);
    NURVO_RESULT result = NURVO_E_INTERNAL;
    // Only the setting of the parameters runs in the host namespace. Write is called outside it
    // and must still reach the peer.
    m_Host->Run([&] { result = txNic->NwTxIpParsSet(0, &out); });
    EXPECT_EQ(NURVO_OK, result);
    char payload[] = "to the peer";
    // 11 is the length of the text without its terminating zero.
    EXPECT_EQ(NURVO_OK, txNic->Write(payload, 11, 1000));
    EXPECT_EQ("to the peer", ReceiveOn(peer));
    close(peer);

    // ... and in from the peer to a group the card joined.
    KyIpPars2 in;
    std::memcpy(in.m_Ip, IpBytes("239.77.3.2").data(), 4);
    in.m_Port = 6002;
    // The group is joined only once the receive parameters are accepted, so result keeps the first
    // failure. Both steps must be done before PeerSend, or the datagram could be missed.
    m_Host->Run([&] {
        result = rx->NwRxIpParsSet(0, &in);
        if (!NurvoFailed(result))
            result = rxNic->AddMultiCastMemberShip(&in);
    });
    ASSERT_EQ(NURVO_OK, result);
    PeerSend("10.77.1.2", "239.77.3.2", 6002, "from the peer");
    char buffer[64];
    int received = 0;
    EXPECT_EQ(NURVO_OK, rxNic->Read(buffer, sizeof(buffer), received, 10000));
    // The string is built from the received length, as the datagram carries no terminating zero.
    EXPECT_EQ("from the peer", std::string(buffer, static_cast<size_t>(received)));

    // The clones came from the layer as raw pointers and are deleted here, before the device they
    // were cloned from is released.
    delete tx;
    delete rx;
    EXPECT_EQ(0, device->Release());
}

} // namespace
