// Hardware layer of a host network card.
//
// A host Ethernet interface used as an IP port has no kernel driver of ours
// behind it: NicHal numbers the host's interfaces, describes the chosen one,
// answers a small fixed property store and carries one UDP socket through
// which the IP channels receive or send datagrams, with multicast group
// membership and a link test. Besides the real interfaces it offers a pseudo
// interface that stands for any local interface (MAC FF:FF:FF:FF:FF:FF,
// sub-type 2, no address of its own).
//
// The layer holds no lock. One socket exists per layer; each set-up replaces
// it, so a channel uses its own layer (or clone).
#ifndef NURVO_HAL_NICHAL_H
#define NURVO_HAL_NICHAL_H

#include "Hal/KyHal.h"
#include "Hal/KyHalUnsupported.h"

#include <cstdint>
#include <string>

// Description of one host network card.
struct NicDeviceInfo
{
    int32_t m_TypeNumber;
    int32_t m_SubType;          // 2 for the any-local-interface pseudo device, else 0
    int64_t m_Serial;
    uint8_t m_IpV4[4];
    uint8_t m_IpV6[3][16];      // found addresses first, unused slots zero
    uint8_t m_MacAddr[6];
    uint32_t m_ItfIndex;
};

// One row of the property store of host network cards.
struct NicProperty
{
    const char* m_Name;
    uint64_t m_Value;
    _KyPropertyValueType m_Type;
    int32_t m_Port;             // -1 for the device
};

// The property store every host network card answers.
extern const NicProperty NIC_PROPERTY_STORE[7];

// The family interface of the host network-card layer.
class INicHal : public IInterface
{
public:
    virtual NURVO_RESULT AddMultiCastMemberShip(KyIpPars2* pars) = 0;
    virtual NURVO_RESULT DropMultiCastMemberShip(KyIpPars2* pars) = 0;
    virtual NURVO_RESULT GetDeviceInfo(NicDeviceInfo& info) = 0;
    virtual NURVO_RESULT NwTxIpParsSet(int port, KyIpPars2* pars) = 0;
    virtual NURVO_RESULT Read(char* buffer, int size, int& received, int timeoutMs) = 0;
    virtual NURVO_RESULT Write(char* data, int length, int timeoutMs) = 0;
};

class NicHal : public KyHal, public INicHal
{
public:
    // Settings: the type number of every host network card, and the MAC
    // prefix of the maker's own interfaces, which are not offered.
    static const int NIC_TYPE_NUMBER;
    static const uint8_t MAKER_MAC_PREFIX[3];
    // Name of the pseudo interface that stands for any local interface.
    static const char ANY_LOCAL_NIC_NAME[];

    NicHal();
    ~NicHal() override;

    static int MaxDevicesSupported() { return 50; }
    // The serial number of the card with this interface name and MAC:
    // the MAC as a big-endian 48-bit number plus 2^62, XOR the name's hash
    // shifted left by 24.
    static int64_t ComputeNicSerial(const std::string& name, const uint8_t* mac);

    // A layer for a channel: NURVO_E_INTERNAL while a socket is open.
    virtual NURVO_RESULT Init(int port, bool exclusive);
    // Whether any listed interface is up, for the pseudo device: one whose
    // address of the family equals the destination, or whose link is up.
    virtual NURVO_RESULT IsAnyLocalNicLinkUp(bool ipv6, KyIpPars2* pars);

    //-------------------------------------------------------------------------
    // Life cycle: Open takes the index-th usable interface.
    NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) override;
    NURVO_RESULT Open(int index, int port, bool exclusive) override;
    NURVO_RESULT Close() override;

    // INicHal
    NURVO_RESULT AddMultiCastMemberShip(KyIpPars2* pars) override;
    NURVO_RESULT DropMultiCastMemberShip(KyIpPars2* pars) override;
    NURVO_RESULT GetDeviceInfo(NicDeviceInfo& info) override;
    NURVO_RESULT NwTxIpParsSet(int port, KyIpPars2* pars) override;
    NURVO_RESULT Read(char* buffer, int size, int& received, int timeoutMs) override;
    NURVO_RESULT Write(char* data, int length, int timeoutMs) override;

    // Properties, identity, clock and sockets
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                             int& length) override;
    NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                          _KyTableEntry* entries, uint32_t& count) override;
    NURVO_RESULT NwMacAddressGet(int port, uint8_t* mac) override;
    NURVO_RESULT GetRefClkCnt(int& count) override;
    NURVO_RESULT GetRefClkCnt(uint64_t& count) override;
    NURVO_RESULT VpdMaxItemLength() override;
    NURVO_RESULT VpdIntMaxItemLength() override;
    NURVO_RESULT NwRxIpParsSet(int channel, KyIpPars2* pars) override;

    // The hardware-layer forms of these names are not supported.
    using KyHal::NwTxIpParsSet;
    NURVO_RESULT Read(char* buffer, int length, int* count) override;
    NURVO_RESULT Write(char* buffer, int length, int* count) override;

    // Everything that needs a driver, registers or board hardware: a host
    // network card has none of them.
    using KyHal::RegRead;
    using KyHal::RegReadMasked;
    using KyHal::RegWrite;
    using KyHal::RegWriteMasked;
    KYHAL_DRIVER_OPS_NOT_SUPPORTED
    KYHAL_REGISTER_WINDOWS_NOT_SUPPORTED

private:
    bool IsAnyLocal() const;
    // The interface index for socket requests: 0 (the system chooses) on the
    // pseudo device, whose index names no interface.
    unsigned SocketIfIndex() const;
    // Closes and deletes the socket, if any.
    void DeleteSocket();
    // A new UDP socket of the family, not yet set up.
    NURVO_RESULT NewSocket(bool ipv6);
    // The interface's link state through the socket, for a send set-up.
    NURVO_RESULT LinkState();
    void FillDeviceInfo(const _IpItfInfo& itf);
    // The common checks of the membership requests; group tells whether the
    // address is a group of its family.
    NURVO_RESULT CheckMembership(const KyIpPars2* pars, bool& group) const;

    IXpSocket* m_pSocket;       // owned; null when none
    NicDeviceInfo m_Info;
};

#endif // NURVO_HAL_NICHAL_H
