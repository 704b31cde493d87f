/*
 * Tests the network-card hardware layer NicHal in two stages. The first tests need no interfaces:
 * they check the fixed property store, serial number computation, and what an unopened layer
 * answers. The later ones use the NicHalTest fixture, whose veth pair joins a host and a peer
 * network namespace. There a layer is opened on a card number, given IP parameters for sending or
 * receiving, joined to a group if needed, and then exchanges datagrams with the peer. Opening and
 * parameter calls run inside the host namespace; reads and writes on the finished socket do not
 * have to.
 */
#include "Hal/NicHal.h"

#include "NetNamespace.h"
#include "Xp/NwUtility.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// All ones: the MAC address expected of the pseudo device, which stands for any local interface.
// With the name "va" hashed beside it, this value also tests that the serial keeps its top marker
// bit when the 48 MAC bits are full.
const uint8_t AnyMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

_KyIpSrcFlt Filter(const char* text)
{
    _KyIpSrcFlt filter;
    // An IPv4 text fills only the first 4 bytes of m_Ip, so clearing the whole filter first keeps
    // the remaining bytes defined.
    std::memset(&filter, 0, sizeof(filter));
    const Bytes ip = IpBytes(text);
    std::memcpy(filter.m_Ip, ip.data(), ip.size());
    return filter;
}

// IP parameters of one stream to ip:port; IPv6 when ip is an IPv6 text.
KyIpPars2 Pars(const char* ip, unsigned short port, std::vector<_KyIpSrcFlt> filters = {})
{
    KyIpPars2 pars;
    const Bytes bytes = IpBytes(ip);
    std::memcpy(pars.m_Ip, bytes.data(), bytes.size());
    pars.m_Port = port;
    pars.m_Flags = bytes.size() == 16 ? 1 : 0;
    pars.m_SrcFlt = filters;
    pars.m_TimeToLive = 4;
    return pars;
}

Bytes Ip(const uint8_t* bytes, size_t size)
{
    return Bytes(bytes, bytes + size);
}

// The fields of a card description, for comparisons that see no padding.
std::vector<Bytes> Fields(const NicDeviceInfo& info)
{
    // Copies a field's raw bytes, so numbers and arrays end up in one comparable type. Padding
    // between struct members has no defined value and could make equal descriptions differ.
    const auto raw = [](const void* field, size_t size) {
        return Ip(static_cast<const uint8_t*>(field), size);
    };
    // The sizes are written out by hand and must follow NicDeviceInfo: 48 is three IPv6 addresses
    // of 16 bytes. A field added to the struct is not compared until it is listed here as well.
    return {raw(&info.m_TypeNumber, 4), raw(&info.m_SubType, 4), raw(&info.m_Serial, 8),
            raw(info.m_IpV4, 4), raw(info.m_IpV6, 48), raw(info.m_MacAddr, 6),
            raw(&info.m_ItfIndex, 4)};
}

//-----------------------------------------------------------------------------
// Without interfaces

TEST(NicHalProperties, FixedStore)
{
    struct Case
    {
        const char* Name;
        // -1 asks for the device itself, 0 for its first port. The scope is part of the lookup:
        // PORT_COUNT is found at -1 but not at 0.
        int Port;
        _KyPropertyValueType Type;
        NURVO_RESULT Result;
        // What the output variable holds after the call. It is preset to 77, so 77 here means that
        // a failing call left it alone, while 0 for an absent capability means that the call
        // really wrote the answer.
        uint64_t Value;
    } cases[] = {
        {"PORT_COUNT", -1, PROPERTY_VALUE_TYPE_INT, NURVO_OK, 1},
        {"REF_CLK_FREQ", -1, PROPERTY_VALUE_TYPE_UINT, NURVO_OK, 54000000},
        {"CAP_IP", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 1},
        {"CAP_INTTSRATE", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 1},
        {"CAP_TS", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 1},
        {"CAP_TRPMODE", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 1},
        {"CAP_TX_T2MI", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 1},
        // The row's value type only.
        {"CAP_IP", 0, PROPERTY_VALUE_TYPE_INT, NURVO_E_INVALID_TYPE, 77},
        {"PORT_COUNT", -1, PROPERTY_VALUE_TYPE_UINT, NURVO_E_INVALID_TYPE, 77},
        // Capabilities the store does not list for the scope are absent.
        {"CAP_IP", -1, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 0},
        {"CAP_ASI", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 0},
        {"CAP_ip", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_OK, 0},
        // Other names only where the store has them.
        {"PORT_COUNT", 0, PROPERTY_VALUE_TYPE_INT, NURVO_E_NOT_FOUND, 77},
        {"MAIN_PORT_COUNT", -1, PROPERTY_VALUE_TYPE_INT, NURVO_E_NOT_FOUND, 77},
        {"CA", 0, PROPERTY_VALUE_TYPE_BOOL, NURVO_E_NOT_FOUND, 77},
        {"", -1, PROPERTY_VALUE_TYPE_INT, NURVO_E_NOT_FOUND, 77},
    };
    NicHal hal;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name) + " port " + std::to_string(c.Port));
        // Set anew for each row, so that a value written by one lookup cannot pass for the result
        // of the next.
        uint64_t value = 77;
        EXPECT_EQ(c.Result, hal.PropertyGet(c.Name, KyPropScope(c.Port), c.Type, value));
        EXPECT_EQ(c.Value, value);
    }
    uint64_t value = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal.PropertyGet(nullptr, KyPropScope(0),
                                                   PROPERTY_VALUE_TYPE_BOOL, value));
    char text[32];
    int length = sizeof(text);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal.PropertyGet("PORT_COUNT", KyPropScope(), text, length));
    _KyTableEntry entries[2];
    uint32_t count = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              hal.GetTable(KyPropScope(0), "SUB_PORT_MAP", 2, entries, count));
}

// A serial has bit 62 set, holds the MAC in its low 48 bits and has the name hash XORed in from
// bit 24 upwards. Changing this layout would give existing cards other serials.
TEST(NicHalSerial, MacAndNameHash)
{
    // The hash of "" is 5381 (0x1505).
    const uint8_t one[6] = {0, 0, 0, 0, 0, 1};
    // Traced: 0x1505 shifted left by 24 is 0x1505000000; with bit 62 and the MAC value 1 this
    // gives 0x4000001505000001.
    EXPECT_EQ(0x4000001505000001ll, NicHal::ComputeNicSerial("", one));
    // The MAC is read big-endian; the hash only reaches bits 24 to 55.
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
    const int64_t serial = NicHal::ComputeNicSerial("", mac);
    // Here hash and MAC do not overlap in set bits, so the result is 0x4000021505000A01. The ll
    // suffix matters, because 0x1505 shifted by 24 does not fit in 32 bits.
    EXPECT_EQ(0x4000020000000A01ll ^ (0x1505ll << 24), serial);
    for (const std::string name : {"eth0", "va", "Any local NIC"})
    {
        SCOPED_TRACE(name);
        // The hash stops at bit 55, so bit 62 survives any name. The serial is therefore at least
        // 2^62 and still positive as a signed number.
        EXPECT_GE(NicHal::ComputeNicSerial(name, AnyMac), 1ll << 62);
        EXPECT_NE(NicHal::ComputeNicSerial(name, AnyMac), NicHal::ComputeNicSerial("", AnyMac));
    }
}

TEST(NicHalUnopened, AnswersWithoutHardware)
{
    NicHal hal;
    // Calling through the base interfaces makes the compiler pick the overloads declared there, as
    // for a caller that holds only an IKyHal or IKyHalInt, and not those that NicHal itself offers
    // under the same name.
    IKyHal& kyHal = hal;
    IKyHalInt& kyHalInt = hal;
    uint32_t value = 0;
    int number = 0;
    uint64_t count64 = 0;
    KyIoConfig config;
    std::vector<std::string> paths;
    const struct
    {
        const char* Name;
        // The lambdas capture the locals above by reference, so these must outlive the table. The
        // calls only run in the loop below, where the name tells which one failed.
        std::function<NURVO_RESULT()> Call;
    } unsupported[] = {
        {"RegRead", [&] { return kyHal.RegRead(0, value); }},
        {"TxRegWrite", [&] { return kyHalInt.TxRegWrite(0, 1); }},
        {"GpsRegReadMasked", [&] { return kyHal.GpsRegReadMasked(0, 1, 0, value); }},
        {"RegRead with index", [&] { return kyHal.RegRead(0, value, 1); }},
        {"I2cLock", [&] { return kyHal.I2cLock(100); }},
        {"IoConfigGet", [&] { return kyHal.IoConfigGet(&config, 1); }},
        {"VpdReadRaw", [&] { return kyHalInt.VpdReadRaw(0, nullptr, 0, value, 0); }},
        {"GetDevicePath", [&] { return kyHal.GetDevicePath(paths); }},
        {"EventsRegister", [&] { return kyHal.EventsRegister(1); }},
        {"ProgItfExclusiveAccess", [&] { return kyHal.ProgItfExclusiveAccess(1, 0); }},
        {"GetRefClkCnt 64-bit", [&] { return kyHal.GetRefClkCnt(count64); }},
        {"hardware-layer Read", [&] { return kyHal.Read(nullptr, 0, &number); }},
        {"hardware-layer NwTxIpParsSet",
         [&] { return kyHal.NwTxIpParsSet(0, nullptr, nullptr, nullptr); }},
        // Register-level defaults of the base fail at their first access.
        {"TxControlSet", [&] { return kyHal.TxControlSet(1); }},
        {"LedControl", [&] { return kyHal.LedControl(1); }},
        {"Gps1ppsToleranceSet", [&] { return kyHal.Gps1ppsToleranceSet(0); }},
    };
    for (const auto& call : unsupported)
    {
        SCOPED_TRACE(call.Name);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, call.Call());
    }
    EXPECT_EQ(NURVO_OK, kyHal.OpenPort(0, false));
    EXPECT_EQ(0u, kyHal.VpdMaxItemLength());
    EXPECT_EQ(0u, kyHal.VpdIntMaxItemLength());
    EXPECT_EQ(50, NicHal::MaxDevicesSupported());

    // Socket operations need a set-up socket.
    char buffer[8];
    int received = 5;
    // A proper multicast group, so the errors below come from the lacking socket and not from a
    // bad address.
    KyIpPars2 pars = Pars("239.1.1.1", 5000);
    EXPECT_EQ(NURVO_E_INTERNAL, hal.Read(buffer, sizeof(buffer), received, 10));
    EXPECT_EQ(NURVO_E_INTERNAL, hal.Write(buffer, sizeof(buffer), 10));
    EXPECT_EQ(NURVO_E_INTERNAL, hal.AddMultiCastMemberShip(&pars));
    EXPECT_EQ(NURVO_E_INTERNAL, hal.DropMultiCastMemberShip(&pars));
    // Init succeeds only because there is no socket yet; MembershipNeedsAGroupOfTheFamily shows
    // the opposite case.
    EXPECT_EQ(NURVO_OK, hal.Init(0, false));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal.NwRxIpParsSet(0, nullptr));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal.NwTxIpParsSet(0, nullptr));

    // Only the device and its one port have a MAC address.
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, hal.NwMacAddressGet(1, mac));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), Ip(mac, 6));
    EXPECT_EQ(NURVO_OK, hal.NwMacAddressGet(0, mac));
    EXPECT_EQ(Bytes(6, 0), Ip(mac, 6));
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal.NwMacAddressGet(0, nullptr));
}

TEST(NicHalUnopened, ReferenceClockFollowsTheTick)
{
    NicHal hal;
    const uint32_t before = XpUtil::GetTickCount();
    int count = 0;
    ASSERT_EQ(NURVO_OK, hal.GetRefClkCnt(count));
    const uint32_t after = XpUtil::GetTickCount();
    bool matches = false;
    // The exact tick used inside the call is unknown, so every tick from before to after is tried.
    // Comparing with != instead of < keeps the loop right when the tick itself wraps, and the
    // unsigned product wraps just as the counter does.
    for (uint32_t tick = before; tick != after + 1 && !matches; tick++)
        matches = static_cast<uint32_t>(count) == tick * 54000u;
    EXPECT_TRUE(matches) << count;
}

//-----------------------------------------------------------------------------
// Against real interfaces: namespace "host" carries va, "peer" vb.

class NicHalTest : public AddressedVethPairTest
{
protected:
    // Opens hal inside the host namespace on card number index.
    NURVO_RESULT OpenOnHost(NicHal& hal, int index)
    {
        // Starts as an error, so that a namespace run that never reaches the lambda cannot look
        // like a success.
        NURVO_RESULT result = NURVO_E_INTERNAL;
        m_Host->Run([&] { result = hal.Open(index, -1, false); });
        return result;
    }

    // For calls that look at interfaces or create sockets, since both depend on the network
    // namespace they are made in. A Linux socket stays in the namespace it was created in, which
    // is why later reads and writes can be made directly.
    NURVO_RESULT OnHost(const std::function<NURVO_RESULT()>& call)
    {
        NURVO_RESULT result = NURVO_E_INTERNAL;
        m_Host->Run([&] { result = call(); });
        return result;
    }

    // Repeats call inside the host namespace until it gives expected, for
    // link changes that the kernel reports a moment later.
    void ExpectSoon(NURVO_RESULT expected, const std::function<NURVO_RESULT()>& call)
    {
        // Allows ten seconds, with a try every 20 ms, on a clock that changes of the system time
        // do not affect. The call may run many times, so it must be repeatable; the last result is
        // the one reported.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        NURVO_RESULT result = OnHost(call);
        while (result != expected && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            result = OnHost(call);
        }
        EXPECT_EQ(expected, result);
    }

    static std::string ReadOn(NicHal& hal)
    {
        char buffer[256];
        int received = -1;
        EXPECT_EQ(NURVO_OK, hal.Read(buffer, sizeof(buffer), received, 10000));
        // If the read fails without setting received, the -1 would turn into a huge length; the
        // lower limit of 0 yields an empty string instead.
        return std::string(buffer, static_cast<size_t>(std::max(received, 0)));
    }
};

TEST_F(NicHalTest, OffersTheInterfaceAndThePseudoDevice)
{
    NicHal hal;
    ASSERT_EQ(NURVO_OK, OpenOnHost(hal, 0));
    NicDeviceInfo info;
    ASSERT_EQ(NURVO_OK, hal.GetDeviceInfo(info));
    EXPECT_EQ(NicHal::NIC_TYPE_NUMBER, info.m_TypeNumber);
    EXPECT_EQ(0, info.m_SubType);
    EXPECT_EQ(Ip(HostMac, 6), Ip(info.m_MacAddr, 6));
    EXPECT_EQ(m_HostIndex, info.m_ItfIndex);
    EXPECT_EQ(NicHal::ComputeNicSerial("va", HostMac), info.m_Serial);
    EXPECT_EQ(IpBytes("10.77.1.1"), Ip(info.m_IpV4, 4));
    // The addresses are expected in the order link-local, unique local, global. The first one
    // matters for sending: SendsToThePeer expects it as the sender address.
    EXPECT_EQ(IpBytes("fe80::a"), Ip(info.m_IpV6[0], 16));
    EXPECT_EQ(IpBytes("fd77::a"), Ip(info.m_IpV6[1], 16));
    EXPECT_EQ(IpBytes("2001:db8:77::a"), Ip(info.m_IpV6[2], 16));
    uint8_t mac[6] = {0};
    EXPECT_EQ(NURVO_OK, hal.NwMacAddressGet(-1, mac));
    EXPECT_EQ(Ip(HostMac, 6), Ip(mac, 6));

    // A clone describes the same card, without a socket of its own.
    IKyHal* clone = nullptr;
    ASSERT_EQ(NURVO_OK, hal.Clone(clone, 0, false));
    ASSERT_NE(nullptr, clone);
    // Clone hands out the general interface, while GetDeviceInfo is called on NicHal, so the cast
    // also proves that the clone is of the same class. The caller owns the clone and deletes it
    // below.
    NicHal* nicClone = dynamic_cast<NicHal*>(clone);
    ASSERT_NE(nullptr, nicClone);
    NicDeviceInfo cloned;
    EXPECT_EQ(NURVO_OK, nicClone->GetDeviceInfo(cloned));
    EXPECT_EQ(Fields(info), Fields(cloned));
    char buffer[4];
    EXPECT_EQ(NURVO_E_INTERNAL, nicClone->Write(buffer, sizeof(buffer), 10));
    delete clone;

    // Number 1 is the pseudo device for any local interface.
    ASSERT_EQ(NURVO_OK, OpenOnHost(hal, 1));
    ASSERT_EQ(NURVO_OK, hal.GetDeviceInfo(info));
    EXPECT_EQ(NicHal::NIC_TYPE_NUMBER, info.m_TypeNumber);
    EXPECT_EQ(2, info.m_SubType);
    EXPECT_EQ(Ip(AnyMac, 6), Ip(info.m_MacAddr, 6));
    // The pseudo device has no kernel index of its own; it gets the highest interface index plus
    // one, so it cannot be mistaken for a real interface.
    EXPECT_EQ(m_HostIndex + 1, info.m_ItfIndex);
    EXPECT_EQ(NicHal::ComputeNicSerial(NicHal::ANY_LOCAL_NIC_NAME, AnyMac), info.m_Serial);
    EXPECT_EQ(Bytes(4, 0), Ip(info.m_IpV4, 4));
    EXPECT_EQ(Bytes(48, 0), Ip(info.m_IpV6[0], 48));

    // With one usable interface only numbers 0 and 1 exist. The failed open must also wipe the
    // description left by the pseudo device, which the zero fields below confirm.
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, OpenOnHost(hal, 2));
    ASSERT_EQ(NURVO_OK, hal.GetDeviceInfo(info));
    EXPECT_EQ(0, info.m_TypeNumber);
    EXPECT_EQ(0, info.m_Serial);
}

TEST_F(NicHalTest, NumbersOnlyUsableInterfacesOnce)
{
    // vc and vd: a second veth pair inside the host namespace, vd with the
    // maker's prefix; va gets a second IPv4 address, which the system lists
    // as an interface of its own.
    ASSERT_TRUE(NetNamespace::AddVethPair(*m_Host, "vc", "02:00:00:00:0c:01", *m_Host, "vd",
                                          "0a:4e:56:00:0d:01"))
        << m_Host->Error();
    // vd gets an address just like vc, so that its absence from the cards can only be due to its
    // MAC prefix and not to a missing address.
    ASSERT_TRUE(IpCommands(*m_Host, {"addr add 10.77.1.5/24 dev va",
                                     "addr add 10.78.1.1/24 dev vc",
                                     "addr add 10.78.1.2/24 dev vd"}));
    // vd counts here although it is not offered as a card: the pseudo device's index must lie
    // above the real ones, including skipped interfaces.
    const unsigned last =
        std::max({m_HostIndex, m_Host->IfIndex("vc"), m_Host->IfIndex("vd")});

    NicHal hal;
    NicDeviceInfo info;
    std::vector<Bytes> macs;
    for (int number = 0; number < 3; number++)
    {
        SCOPED_TRACE(number);
        ASSERT_EQ(NURVO_OK, OpenOnHost(hal, number));
        ASSERT_EQ(NURVO_OK, hal.GetDeviceInfo(info));
        macs.push_back(Ip(info.m_MacAddr, 6));
    }
    // Numbers 0, 1 and 2 are va, vc and the pseudo device. A second entry for va's extra address,
    // or one for vd, would shift the list and make number 3 valid.
    EXPECT_EQ((std::vector<Bytes>{Ip(HostMac, 6), Bytes({2, 0, 0, 0, 0x0c, 1}), Ip(AnyMac, 6)}),
              macs);
    // info still describes number 2, the last one opened in the loop.
    EXPECT_EQ(last + 1, info.m_ItfIndex);
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, OpenOnHost(hal, 3));
}

TEST_F(NicHalTest, NoInterfaceNoCard)
{
    NicHal hal;
    // Opened successfully first, so that the description holds real data which the failing open
    // then has to clear.
    ASSERT_EQ(NURVO_OK, OpenOnHost(hal, 0));
    NetNamespace empty;
    ASSERT_TRUE(empty.Ok()) << empty.Error();
    NURVO_RESULT result = NURVO_OK;
    // Without a usable interface even the pseudo device is not offered, so number 0 fails here
    // rather than naming it.
    empty.Run([&] { result = hal.Open(0, -1, false); });
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, result);
    NicDeviceInfo info;
    ASSERT_EQ(NURVO_OK, hal.GetDeviceInfo(info));
    const NicDeviceInfo zero = {};
    EXPECT_EQ(Fields(zero), Fields(info));

    // The pseudo device finds no interface up there.
    KyIpPars2 pars = Pars("10.77.1.2", 5300);
    empty.Run([&] { result = hal.IsAnyLocalNicLinkUp(false, &pars); });
    EXPECT_EQ(NURVO_E_NO_LINK, result);
}

TEST_F(NicHalTest, SendsToThePeer)
{
    struct Case
    {
        const char* Name;
        int Card;                   // 0 va, 1 the pseudo device
        const char* Destination;
        const char* Group;          // the peer joins it
        const char* Source;         // expected sender address, null: not checked
    } cases[] = {
        {"IPv4 unicast", 0, "10.77.1.2", nullptr, "10.77.1.1"},
        {"IPv4 group", 0, "239.77.1.1", "239.77.1.1", "10.77.1.1"},
        {"IPv6 link-local", 0, "fe80::b", nullptr, "fe80::a"},
        {"IPv6 global", 0, "2001:db8:77::b", nullptr, "fe80::a"},
        {"IPv6 link-scope group", 0, "ff02::77", "ff02::77", "fe80::a"},
        {"IPv6 site-scope group", 0, "ff05::77", "ff05::77", "fe80::a"},
        {"any interface, IPv4 unicast", 1, "10.77.1.2", nullptr, "10.77.1.1"},
        {"any interface, IPv4 group", 1, "239.77.1.2", "239.77.1.2", "10.77.1.1"},
        {"any interface, IPv6 site-scope group", 1, "ff05::78", "ff05::78", nullptr},
    };
    unsigned short port = 5400;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A port of its own per case, 5401 for the first, keeps a late datagram of one case out of
        // the next one's socket.
        port++;
        KyIpPars2 pars = Pars(c.Destination, port);
        // The peer must listen, and have joined the group, before anything is sent, as UDP does
        // not keep datagrams for a later listener.
        const int peer = PeerListen((pars.m_Flags & 1) != 0, port, c.Group);
        ASSERT_GE(peer, 0);
        NicHal hal;
        ASSERT_EQ(NURVO_OK, OpenOnHost(hal, c.Card));
        EXPECT_EQ(NURVO_OK, OnHost([&] { return hal.NwTxIpParsSet(0, &pars); }));
        char payload[] = "datagram";
        // Length 8 leaves out the terminating zero, so the received text compares equal to
        // "datagram".
        EXPECT_EQ(NURVO_OK, hal.Write(payload, 8, 1000));
        Bytes from;
        unsigned short fromPort = 0;
        EXPECT_EQ("datagram", ReceiveOn(peer, &from, &fromPort));
        close(peer);
        if (c.Source != nullptr)
        {
            // Sent from the card's own address and the stream's port.
            EXPECT_EQ(IpBytes(c.Source), from);
            EXPECT_EQ(port, fromPort);
        }
    }
}

TEST_F(NicHalTest, ReceivesFromThePeer)
{
    struct Case
    {
        const char* Name;
        const char* Destination;
        // Empty accepts any sender. Naming the same source twice must work like naming it once.
        std::vector<_KyIpSrcFlt> Filters;
        const char* OtherSource;    // sends first, filtered out
        const char* Source;
    } cases[] = {
        {"IPv4 unicast", "10.77.1.1", {}, nullptr, "10.77.1.2"},
        {"IPv4 any source", "239.77.2.1", {}, nullptr, "10.77.1.2"},
        {"IPv4 one source", "232.77.2.1", {Filter("10.77.1.2")}, "10.77.1.3", "10.77.1.2"},
        {"IPv4 repeated source", "232.77.2.2", {Filter("10.77.1.2"), Filter("10.77.1.2")},
         "10.77.1.3", "10.77.1.2"},
        {"IPv6 link-local unicast", "fe80::a", {}, nullptr, "fe80::b"},
        {"IPv6 global unicast", "2001:db8:77::a", {}, nullptr, "2001:db8:77::b"},
        {"IPv6 any source", "ff15::77", {}, nullptr, "fd77::b"},
        {"IPv6 one source", "ff3e::8000:77", {Filter("2001:db8:77::b")}, "fd77::b",
         "2001:db8:77::b"},
    };
    unsigned short port = 5500;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        port++;
        KyIpPars2 pars = Pars(c.Destination, port, c.Filters);
        // m_Ip holds either family in the same bytes, so bit 0 of the flags decides which test
        // applies.
        const bool group = (pars.m_Flags & 1) != 0 ? NwUtility::IsMulticastAddressV6(pars.m_Ip)
                                                   : NwUtility::IsMulticastAddressV4(pars.m_Ip);
        NicHal hal;
        ASSERT_EQ(NURVO_OK, OpenOnHost(hal, 0));
        ASSERT_EQ(NURVO_OK, OnHost([&] { return hal.NwRxIpParsSet(0, &pars); }));
        if (group)
        {
            ASSERT_EQ(NURVO_OK, OnHost([&] { return hal.AddMultiCastMemberShip(&pars); }));
        }
        // The unwanted datagram goes first on purpose: if the source filter let it through, it
        // would be queued ahead and the read would return "filtered" instead of "wanted".
        if (c.OtherSource != nullptr)
            PeerSend(c.OtherSource, c.Destination, port, "filtered");
        PeerSend(c.Source, c.Destination, port, "wanted");
        EXPECT_EQ("wanted", ReadOn(hal));
        // Also expected to succeed for the unicast cases, which never joined a group.
        EXPECT_EQ(NURVO_OK, hal.DropMultiCastMemberShip(&pars));
    }
}

TEST_F(NicHalTest, MembershipNeedsAGroupOfTheFamily)
{
    NicHal hal;
    ASSERT_EQ(NURVO_OK, OpenOnHost(hal, 0));
    KyIpPars2 pars = Pars("10.77.1.1", 5600);
    ASSERT_EQ(NURVO_OK, OnHost([&] { return hal.NwRxIpParsSet(0, &pars); }));
    struct Case
    {
        const char* Ip;
        int Flags;
    } cases[] = {
        {"192.168.1.1", 0},
        {"10.77.1.1", 0},
        {"224.1.1.1", 1},           // not an IPv6 group
        {"fe80::1", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Ip);
        KyIpPars2 other = Pars(c.Ip, 5600);
        other.m_Flags = c.Flags;
        EXPECT_EQ(NURVO_E_INVALID_ARG, hal.AddMultiCastMemberShip(&other));
        // Dropping is lenient where adding is strict: an address that is no group, and was never
        // joined, is not an error.
        EXPECT_EQ(NURVO_OK, hal.DropMultiCastMemberShip(&other));
    }
    // A layer with a socket cannot be initialised for a channel again.
    EXPECT_EQ(NURVO_E_INTERNAL, hal.Init(0, false));
    EXPECT_EQ(NURVO_OK, hal.Close());
    EXPECT_EQ(NURVO_OK, hal.Init(0, false));
}

TEST_F(NicHalTest, SendSetUpReportsTheLink)
{
    NicHal card, any;
    ASSERT_EQ(NURVO_OK, OpenOnHost(card, 0));
    ASSERT_EQ(NURVO_OK, OpenOnHost(any, 1));
    KyIpPars2 peer = Pars("10.77.1.2", 5700);
    KyIpPars2 own = Pars("10.77.1.1", 5700);
    KyIpPars2 localhost = Pars("127.0.0.1", 5700);
    ASSERT_TRUE(IpCommands(*m_Host, {"link set lo up"}));
    EXPECT_EQ(NURVO_OK, OnHost([&] { return card.NwTxIpParsSet(0, &peer); }));
    EXPECT_EQ(NURVO_OK, OnHost([&] { return any.NwTxIpParsSet(0, &peer); }));

    // With the peer's end down, va has no link.
    ASSERT_TRUE(IpCommands(*m_Peer, {"link set vb down"}));
    // Setting vb down takes the carrier from va, but the kernel may report it with a delay, hence
    // the retries. Once both layers have seen it, the IPv6 check below can do with a single call.
    ExpectSoon(NURVO_E_NO_LINK, [&] { return card.NwTxIpParsSet(0, &peer); });
    ExpectSoon(NURVO_E_NO_LINK, [&] { return any.NwTxIpParsSet(0, &peer); });
    KyIpPars2 peer6 = Pars("fe80::b", 5700);
    EXPECT_EQ(NURVO_E_NO_LINK, OnHost([&] { return any.IsAnyLocalNicLinkUp(true, &peer6); }));
    // The pseudo device's own address needs no link.
    EXPECT_EQ(NURVO_OK, OnHost([&] { return any.NwTxIpParsSet(0, &own); }));

    // The loop-back destination gets no bind and no link test.
    ASSERT_EQ(NURVO_OK, OnHost([&] { return card.NwTxIpParsSet(0, &localhost); }));

    ASSERT_TRUE(IpCommands(*m_Peer, {"link set vb up"}));
    ExpectSoon(NURVO_OK, [&] { return card.NwTxIpParsSet(0, &peer); });
    EXPECT_EQ(NURVO_OK, OnHost([&] { return any.IsAnyLocalNicLinkUp(true, &peer6); }));
}

TEST_F(NicHalTest, LoopBackStreamWithoutTheInterface)
{
    // A stream to 127.0.0.1 is received on the loop-back address and sent
    // from an address the system picks.
    NicHal receiver, sender;
    ASSERT_EQ(NURVO_OK, OpenOnHost(receiver, 0));
    ASSERT_EQ(NURVO_OK, OpenOnHost(sender, 0));
    KyIpPars2 pars = Pars("127.0.0.1", 5800);
    ASSERT_TRUE(IpCommands(*m_Host, {"link set lo up"}));
    // va loses its link after both layers were opened, so the datagram can only arrive if neither
    // side depends on that interface.
    ASSERT_TRUE(IpCommands(*m_Peer, {"link set vb down"}));
    ASSERT_EQ(NURVO_OK, OnHost([&] { return receiver.NwRxIpParsSet(0, &pars); }));
    ASSERT_EQ(NURVO_OK, OnHost([&] { return sender.NwTxIpParsSet(0, &pars); }));
    char payload[] = "local";
    ASSERT_EQ(NURVO_OK, sender.Write(payload, 5, 1000));
    EXPECT_EQ("local", ReadOn(receiver));
}

TEST_F(NicHalTest, FailedReadReportsNothing)
{
    // Nothing listens at the peer: its refusal fails the next read.
    NicHal hal;
    ASSERT_EQ(NURVO_OK, OpenOnHost(hal, 0));
    KyIpPars2 pars = Pars("10.77.1.2", 5900);
    ASSERT_EQ(NURVO_OK, OnHost([&] { return hal.NwTxIpParsSet(0, &pars); }));
    char payload[] = "nobody";
    ASSERT_EQ(NURVO_OK, hal.Write(payload, 6, 1000));
    char buffer[64];
    // Preset to -1, so that the 0 expected below must have been written by the failing read
    // itself.
    int received = -1;
    EXPECT_TRUE(NurvoFailed(hal.Read(buffer, sizeof(buffer), received, 10000)));
    EXPECT_EQ(0, received);

    // A read that times out is no failure and receives nothing.
    KyIpPars2 quiet = Pars("10.77.1.1", 5901);
    // The same layer changes from sending to receiving. The refusal of the earlier datagram must
    // not carry over, or the next read would fail instead of timing out.
    ASSERT_EQ(NURVO_OK, OnHost([&] { return hal.NwRxIpParsSet(0, &quiet); }));
    received = -1;
    EXPECT_EQ(NURVO_OK, hal.Read(buffer, sizeof(buffer), received, 1));
    EXPECT_EQ(0, received);
}

} // namespace
