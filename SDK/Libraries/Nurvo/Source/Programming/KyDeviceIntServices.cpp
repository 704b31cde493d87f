// The internal device API: forwards of the service operations to the
// attached device and its interfaces.
#include "Programming/KyDeviceInt.h"
#include "Hal/NicHal.h"

#include "Device/IOrbDevice.h"
#include "Device/YulDevice.h"
#include "Hal/NicHal.h"
#include "Hal/YulIoctl.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Xp/XpUtil.h"

namespace {

// Narrow copies of wide texts: at most 63 characters.
constexpr int NarrowTextSize = 64;

} // namespace

// Each forward: NURVO_E_NOT_ATTACHED without a device, NURVO_E_NOT_SUPPORTED
// when the device lacks the interface, else the interface's result.
#define KY_FORWARD_DEVICE(call)                                                                   \
    do                                                                                            \
    {                                                                                             \
        if (!IsAttached())                                                                        \
            return NURVO_E_NOT_ATTACHED;                                                          \
        return m_pDevice->call;                                                                   \
    } while (0)

// The call must be a complete expression that uses the local deviceInt declared here, which is
// what lets RegRead and its kin choose between two device calls with a conditional operator. Its
// arguments are evaluated only after both checks have passed. The macro returns from the enclosing
// method on every path, so a statement placed after it would not run.
#define KY_FORWARD_DEVICE_INT(call)                                                               \
    do                                                                                            \
    {                                                                                             \
        if (!IsAttached())                                                                        \
            return NURVO_E_NOT_ATTACHED;                                                          \
        IDeviceInt* deviceInt = DeviceInt();                                                      \
        if (deviceInt == nullptr)                                                                 \
            return NURVO_E_NOT_SUPPORTED;                                                         \
        return (call);                                                                            \
    } while (0)

//-----------------------------------------------------------------------------
// Driver properties

NURVO_RESULT KyDeviceInt::PropertyGetBool(const char* name, int port, bool& value,
                                          int typeNumber, int subType, int qualifier,
                                          int fwVersion, int fwVariant)
{
    // The device object itself answers property queries, so no IDeviceInt is looked up. Without a
    // device the macro returns before the call, and value keeps whatever the caller had put in it.
    KY_FORWARD_DEVICE(
        PropertyGetBool(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

// The integer getters differ in the type value refers to, not in their steps. Since value goes
// through as a non-const reference, a variable of another type does not bind to the device method,
// which keeps each width tied to its own getter.
NURVO_RESULT KyDeviceInt::PropertyGetUInt(const char* name, int port, unsigned int& value,
                                          int typeNumber, int subType, int qualifier,
                                          int fwVersion, int fwVariant)
{
    // The five selectors are plain ints and go on in the order in which they are declared, so the
    // compiler would not notice two of them being swapped.
    KY_FORWARD_DEVICE(
        PropertyGetUInt(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetUInt8(const char* name, int port, uint8_t& value,
                                           int typeNumber, int subType, int qualifier,
                                           int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(
        PropertyGetUInt8(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetUInt16(const char* name, int port, uint16_t& value,
                                            int typeNumber, int subType, int qualifier,
                                            int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(PropertyGetUInt16(name, port, value, typeNumber, subType, qualifier,
                                        fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetUInt32(const char* name, int port, uint32_t& value,
                                            int typeNumber, int subType, int qualifier,
                                            int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(PropertyGetUInt32(name, port, value, typeNumber, subType, qualifier,
                                        fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetUInt64(const char* name, int port, uint64_t& value,
                                            int typeNumber, int subType, int qualifier,
                                            int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(PropertyGetUInt64(name, port, value, typeNumber, subType, qualifier,
                                        fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetInt(const char* name, int port, int& value, int typeNumber,
                                         int subType, int qualifier, int fwVersion,
                                         int fwVariant)
{
    KY_FORWARD_DEVICE(
        PropertyGetInt(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetInt8(const char* name, int port, int8_t& value,
                                          int typeNumber, int subType, int qualifier,
                                          int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(
        PropertyGetInt8(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetInt16(const char* name, int port, int16_t& value,
                                           int typeNumber, int subType, int qualifier,
                                           int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(
        PropertyGetInt16(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetInt32(const char* name, int port, int32_t& value,
                                           int typeNumber, int subType, int qualifier,
                                           int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(
        PropertyGetInt32(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

NURVO_RESULT KyDeviceInt::PropertyGetInt64(const char* name, int port, int64_t& value,
                                           int typeNumber, int subType, int qualifier,
                                           int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(
        PropertyGetInt64(name, port, value, typeNumber, subType, qualifier, fwVersion, fwVariant));
}

// The buffer and its length go to the device as they come, and neither is checked here. The length
// is a reference, so the device can change the caller's variable.
NURVO_RESULT KyDeviceInt::PropertyGetString(const char* name, int port, char* buffer,
                                            int& length, int typeNumber, int subType,
                                            int qualifier, int fwVersion, int fwVariant)
{
    KY_FORWARD_DEVICE(PropertyGetString(name, port, buffer, length, typeNumber, subType,
                                        qualifier, fwVersion, fwVariant));
}

// Answers false without a device as well as for a port that has no sub-ports. A caller that must
// tell the two apart has to ask IsAttached itself.
bool KyDeviceInt::HasSubPorts(int port)
{
    // The attach test has to stay on the left: it keeps m_pDevice from being used while nothing is
    // attached.
    return IsAttached() && m_pDevice->HasSubPorts(port);
}

// Gives an empty list when nothing is attached, so a loop over the result simply does nothing;
// there is no error code to look at.
std::vector<int> KyDeviceInt::GetSubPorts(int port)
{
    return IsAttached() ? m_pDevice->GetSubPorts(port) : std::vector<int>();
}

//-----------------------------------------------------------------------------
// The service interface of every family

NURVO_RESULT KyDeviceInt::EepromProtect()
{
    KY_FORWARD_DEVICE_INT(deviceInt->EepromProtect());
}

NURVO_RESULT KyDeviceInt::EepromProtectClear()
{
    KY_FORWARD_DEVICE_INT(deviceInt->EepromProtectClear());
}

// The entries go into an array owned by the caller. maxEntries is passed along as the limit for
// it, and count is a reference through which the device can answer.
NURVO_RESULT KyDeviceInt::GetTable(int port, const char* name, int maxEntries,
                                   _KyTableEntry* entries, int& count)
{
    KY_FORWARD_DEVICE_INT(deviceInt->GetTable(port, name, maxEntries, entries, count));
}

NURVO_RESULT KyDeviceInt::GetDdrFrontProperties(int& value, long long& size)
{
    KY_FORWARD_DEVICE_INT(deviceInt->GetDdrFrontProperties(value, size));
}

NURVO_RESULT KyDeviceInt::DdrFrontReadAddress(uint32_t address, int count,
                                              std::vector<uint32_t>& words)
{
    KY_FORWARD_DEVICE_INT(deviceInt->DdrFrontReadAddress(address, count, words));
}

// Takes no count, unlike the read above, because the vector carries its own size.
NURVO_RESULT KyDeviceInt::DdrFrontWriteAddress(uint32_t address,
                                               const std::vector<uint32_t>& words)
{
    KY_FORWARD_DEVICE_INT(deviceInt->DdrFrontWriteAddress(address, words));
}

// The command length is passed by value and the reply length by reference, so only the latter can
// come back changed.
NURVO_RESULT KyDeviceInt::RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                      uint32_t& replyLength)
{
    KY_FORWARD_DEVICE_INT(deviceInt->RegisterCmd(command, length, reply, replyLength));
}

// The port is handed on as given, even when it is negative. Only the methods for a single register
// turn a negative port into a call without one.
NURVO_RESULT KyDeviceInt::RegBulkRead(uint32_t address, int count,
                                      std::vector<uint32_t>& values, int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->RegBulkRead(address, count, values, port));
}

NURVO_RESULT KyDeviceInt::RegRead(const std::vector<uint32_t>& addresses,
                                  std::vector<KyAddrDataPair>& values, int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->RegRead(addresses, values, port));
}

// A negative port selects the device's overload without a port, and 0 or more the one that takes
// it. So a read of 0x10 with port -1 becomes RegRead(0x10, value), while port 0 is passed on. The
// EPCS code depends on the first form, as it accesses its registers with -1.
NURVO_RESULT KyDeviceInt::RegRead(uint32_t address, uint32_t& value, int port)
{
    KY_FORWARD_DEVICE_INT(port < 0 ? deviceInt->RegRead(address, value)
                                   : deviceInt->RegRead(address, value, port));
}

// The device expects mask and shift before the value, whereas this method takes them after it. All
// three are uint32_t, so a mix-up in the order would still compile.
NURVO_RESULT KyDeviceInt::RegReadMasked(uint32_t address, uint32_t& value, uint32_t mask,
                                        uint32_t shift, int port)
{
    KY_FORWARD_DEVICE_INT(port < 0 ? deviceInt->RegReadMasked(address, mask, shift, value)
                                   : deviceInt->RegReadMasked(address, mask, shift, value, port));
}

// Picks the device overload by the sign of the port, in the same way as the single read, so that a
// register is written where it was read.
NURVO_RESULT KyDeviceInt::RegWrite(uint32_t address, uint32_t value, int port)
{
    KY_FORWARD_DEVICE_INT(port < 0 ? deviceInt->RegWrite(address, value)
                                   : deviceInt->RegWrite(address, value, port));
}

// The whole list goes to the device in one call, and the port is not tested for a negative value
// here.
NURVO_RESULT KyDeviceInt::RegWrite(const std::vector<KyAddrDataPair>& values, int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->RegWrite(values, port));
}

// Reorders its arguments like the masked read. The EPCS lock, for example, calls this with address
// 0x10, value 1, mask 0xF0000000, shift 28 and port -1, and the device receives 0x10, 0xF0000000,
// 28, 1 and no port.
NURVO_RESULT KyDeviceInt::RegWriteMasked(uint32_t address, uint32_t value, uint32_t mask,
                                         uint32_t shift, int port)
{
    KY_FORWARD_DEVICE_INT(port < 0
                              ? deviceInt->RegWriteMasked(address, mask, shift, value)
                              : deviceInt->RegWriteMasked(address, mask, shift, value, port));
}

// Ports count from 1 at this level and from 0 in the device interface, so port 1 is asked for as 0
// and port 2 as 1. The register methods above hand their port on without this shift.
NURVO_RESULT KyDeviceInt::GetMacCounter(int port, uint32_t counter, uint64_t& value)
{
    KY_FORWARD_DEVICE_INT(deviceInt->GetMacCounter(port - 1, counter, value));
}

NURVO_RESULT KyDeviceInt::GetPhyRegister(int port, uint32_t address, uint32_t& value)
{
    // Shifted by one exactly as in SetPhyRegister; both must keep the same shift, or a value
    // written for a port would be read back from its neighbour.
    KY_FORWARD_DEVICE_INT(deviceInt->GetPhyRegister(port - 1, address, value));
}

NURVO_RESULT KyDeviceInt::SetPhyRegister(int port, uint32_t address, uint32_t value)
{
    KY_FORWARD_DEVICE_INT(deviceInt->SetPhyRegister(port - 1, address, value));
}

// The section comes late in this signature but first in the device's. Section, offset and length
// are all ints, so take care with their order when either side changes. The length is a reference
// that the device can update.
NURVO_RESULT KyDeviceInt::VpdReadRaw(uint8_t* buffer, int offset, int& length, int section,
                                     int qualifier)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdReadRaw(section, buffer, offset, length, qualifier));
}

//-----------------------------------------------------------------------------
// VPD forwards; the wide forms take texts of at most 63 characters

NURVO_RESULT KyDeviceInt::VpdDeleteInRoSection(const char* keyword, int port)
{
    // The wide overload ends here too, so both forms share one path to the device. The port is not
    // shifted.
    KY_FORWARD_DEVICE_INT(deviceInt->VpdDeleteInRoSection(keyword, port));
}

NURVO_RESULT KyDeviceInt::VpdDeleteInRoSection(const wchar_t* keyword, int port)
{
    // Tested ahead of the conversion, so that a missing device is reported rather than a text that
    // does not convert. The narrow overload tests it again through its macro.
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    char narrow[NarrowTextSize];
    // The size given to the conversion must stay that of the array. A failed conversion returns
    // before the device is called, so the VPD is left as it was.
    const NURVO_RESULT result = XpUtil::WsToCs(narrow, keyword, NarrowTextSize);
    if (NurvoFailed(result))
        return result;
    // The argument is a char array, so this picks the const char* overload and does not call
    // itself.
    return VpdDeleteInRoSection(narrow, port);
}

NURVO_RESULT KyDeviceInt::VpdFormat(int typeNumber, bool flag, int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdFormat(typeNumber, flag, port));
}

// The section moves to the front here as well, ahead of the buffer, while offset and size keep
// their order.
NURVO_RESULT KyDeviceInt::VpdWriteRaw(const uint8_t* buffer, int offset, int size, int section,
                                      int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdWriteRaw(section, buffer, offset, size, port));
}

// Reaches the device's VpdRead. The length is a reference, unlike in the matching write, where the
// caller's count is passed by value.
NURVO_RESULT KyDeviceInt::VpdReadSection(int section, const char* keyword, char* buffer,
                                         int& length)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdRead(section, keyword, buffer, length));
}

NURVO_RESULT KyDeviceInt::VpdWriteSection(int section, const char* keyword, char* data,
                                          int length, int flags)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdWrite(section, keyword, data, length, flags));
}

NURVO_RESULT KyDeviceInt::VpdWriteIdString(const char* text, bool flag, int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdWriteIdString(text, flag, port));
}

// Follows the wide delete: attach test, conversion, then the narrow overload, with flag and port
// unchanged.
NURVO_RESULT KyDeviceInt::VpdWriteIdString(const wchar_t* text, bool flag, int port)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    char narrow[NarrowTextSize];
    const NURVO_RESULT result = XpUtil::WsToCs(narrow, text, NarrowTextSize);
    if (NurvoFailed(result))
        return result;
    return VpdWriteIdString(narrow, flag, port);
}

NURVO_RESULT KyDeviceInt::VpdWriteInRoSection(const char* keyword, const char* value, bool flag,
                                              int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdWriteInRoSection(keyword, value, flag, port));
}

// Here the caller states how long the value is; the overload above leaves the device with nothing
// but the pointer.
NURVO_RESULT KyDeviceInt::VpdWriteInRoSection(const char* keyword, const char* value,
                                              unsigned int length, bool flag, int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->VpdWriteInRoSection(keyword, value, length, flag, port));
}

NURVO_RESULT KyDeviceInt::VpdWriteInRoSection(const wchar_t* keyword, const wchar_t* value,
                                              bool flag, int port)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Two separate arrays are needed because both texts must exist at the same time for the one
    // call at the end.
    char narrowKeyword[NarrowTextSize];
    char narrowValue[NarrowTextSize];
    NURVO_RESULT result = XpUtil::WsToCs(narrowKeyword, keyword, NarrowTextSize);
    // The value is converted only if the keyword was, so result holds the first failure. Both
    // conversions must succeed before the write starts, otherwise a keyword could go out with an
    // unfinished value.
    if (!NurvoFailed(result))
        result = XpUtil::WsToCs(narrowValue, value, NarrowTextSize);
    if (NurvoFailed(result))
        return result;
    return VpdWriteInRoSection(narrowKeyword, narrowValue, flag, port);
}

//-----------------------------------------------------------------------------
// I2C

NURVO_RESULT KyDeviceInt::I2CLock(int port, int timeout)
{
    KY_FORWARD_DEVICE_INT(deviceInt->I2cLock(port, timeout));
}

// Uses -1 as the port. With a single argument the number is the time-out, so I2CLock(500) means
// port -1 and time-out 500, not port 500.
NURVO_RESULT KyDeviceInt::I2CLock(int timeout)
{
    return I2CLock(-1, timeout);
}

NURVO_RESULT KyDeviceInt::I2CUnlock(int port)
{
    KY_FORWARD_DEVICE_INT(deviceInt->I2cUnlock(port));
}

// Passes the same -1 as the lock without a port, so the two form a pair. A lock taken for a given
// port is to be released through the overload that names it.
NURVO_RESULT KyDeviceInt::I2CUnlock()
{
    return I2CUnlock(-1);
}

// The checks run in a fixed order and the first one that fails decides the result, so a negative
// length is reported even if the buffer is null as well.
NURVO_RESULT KyDeviceInt::I2CRead(int port, int address, char* buffer, int length, int subDevice)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IDeviceInt* deviceInt = DeviceInt();
    if (deviceInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    // The value -1 means not given, and port and sub-device exclude each other: 2 with -1 and -1
    // with 3 both pass, 2 with 3 does not. Giving neither passes too.
    if (port != -1 && subDevice != -1)
        return NURVO_E_INVALID_ARG;
    // An empty read succeeds without going to the device. It is settled before the buffer test, so
    // a null buffer is accepted with length 0.
    if (length == 0)
        return NURVO_OK;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    return deviceInt->I2cRead(port, address, buffer, length, subDevice);
}

NURVO_RESULT KyDeviceInt::I2CRead(int address, char* buffer, int length, int subDevice)
{
    return I2CRead(-1, address, buffer, length, subDevice);
}

// Makes the same checks as the read but in another order: an empty write returns NURVO_OK before
// port and sub-device are compared, so it succeeds even when both are given.
NURVO_RESULT KyDeviceInt::I2CWrite(int port, int address, char* buffer, int length,
                                   int subDevice)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IDeviceInt* deviceInt = DeviceInt();
    if (deviceInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    if (length == 0)
        return NURVO_OK;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (port != -1 && subDevice != -1)
        return NURVO_E_INVALID_ARG;
    return deviceInt->I2cWrite(port, address, buffer, length, subDevice);
}

NURVO_RESULT KyDeviceInt::I2CWrite(int address, char* buffer, int length, int subDevice)
{
    return I2CWrite(-1, address, buffer, length, subDevice);
}

// Hands the write and the read to the device as one call, so nothing at this level comes between
// the two halves.
NURVO_RESULT KyDeviceInt::I2CWriteRead(int port, int addressWrite, char* bufferWrite,
                                       int lengthWrite, int addressRead, char* bufferRead,
                                       int lengthRead, int subDevice)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IDeviceInt* deviceInt = DeviceInt();
    if (deviceInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (lengthWrite < 0 || lengthRead < 0)
        return NURVO_E_INVALID_SIZE;
    // Each half is judged by itself: a null buffer is accepted only where its own length is 0.
    // There is no early success for empty transfers here, so even two zero lengths reach the
    // device.
    if ((lengthWrite != 0 && bufferWrite == nullptr) || (lengthRead != 0 && bufferRead == nullptr))
        return NURVO_E_INVALID_BUF;
    if (port != -1 && subDevice != -1)
        return NURVO_E_INVALID_ARG;
    return deviceInt->I2cWriteRead(port, addressWrite, bufferWrite, lengthWrite, addressRead,
                                   bufferRead, lengthRead, subDevice);
}

// Leaves the sub-device free to be given, since the port passed on is -1 and the two cannot clash.
NURVO_RESULT KyDeviceInt::I2CWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                       int addressRead, char* bufferRead, int lengthRead,
                                       int subDevice)
{
    return I2CWriteRead(-1, addressWrite, bufferWrite, lengthWrite, addressRead, bufferRead,
                        lengthRead, subDevice);
}

//-----------------------------------------------------------------------------
// The time-of-day and event blocks of block-based devices

namespace {

// The core of a block-based device with a service interface, or null.
KyProxyCORE* ServiceCore(IDevice* device)
{
    // The cast is used only as a test and its result is dropped. A null device also fails it, so
    // GetProxyCore is not called through a null pointer.
    return dynamic_cast<IDeviceInt*>(device) != nullptr ? device->GetProxyCore() : nullptr;
}

} // namespace

// Unlike the macros above, this one takes just the member call, and appends it to the time-of-day
// proxy. Two things can be absent, the core and the proxy within it, and both are answered with
// NURVO_E_NOT_SUPPORTED. The core must be tested first because the proxy is read through it.
#define KY_FORWARD_TOD(call)                                                                      \
    do                                                                                            \
    {                                                                                             \
        if (!IsAttached())                                                                        \
            return NURVO_E_NOT_ATTACHED;                                                          \
        KyProxyCORE* core = ServiceCore(m_pDevice);                                               \
        if (core == nullptr || core->m_pProxyTod == nullptr)                                      \
            return NURVO_E_NOT_SUPPORTED;                                                         \
        return core->m_pProxyTod->call;                                                           \
    } while (0)

NURVO_RESULT KyDeviceInt::TodAdjustPpm(int64_t ppm)
{
    KY_FORWARD_TOD(AdjustPpm(ppm));
}

NURVO_RESULT KyDeviceInt::TodAdjustTime(int64_t offset)
{
    KY_FORWARD_TOD(AdjustTime(offset));
}

NURVO_RESULT KyDeviceInt::TodSetTime(const KyTimeOfDay& time)
{
    KY_FORWARD_TOD(SetTime(time));
}

// The increment is written by the proxy alone; when the device has no such block, the caller's
// fraction stays untouched.
NURVO_RESULT KyDeviceInt::TodGetPhaseIncrement(KyFraction& increment)
{
    KY_FORWARD_TOD(GetPhaseIncrement(increment));
}

// Takes the core straight from the device instead of through ServiceCore, so this call does not
// ask for an IDeviceInt. That is why it spells out its checks rather than using the macro for the
// time of day.
NURVO_RESULT KyDeviceInt::EventSetEvent(int kind, int value1, int value2, bool flag)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyProxyCORE* core = m_pDevice->GetProxyCore();
    if (core == nullptr || core->m_pProxyEvent == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return core->m_pProxyEvent->SetEvent(kind, value1, value2, flag);
}

//-----------------------------------------------------------------------------
// The service interface of classic PCIe cards

#define KY_FORWARD_ORB_DEVICE_INT(call)                                                           \
    do                                                                                            \
    {                                                                                             \
        if (!IsAttached())                                                                        \
            return NURVO_E_NOT_ATTACHED;                                                          \
        IOrbDeviceInt* orb = dynamic_cast<IOrbDeviceInt*>(m_pDevice);                             \
        if (orb == nullptr)                                                                       \
            return NURVO_E_NOT_SUPPORTED;                                                         \
        return (call);                                                                            \
    } while (0)

NURVO_RESULT KyDeviceInt::VexorDebugRead(int port, unsigned char* buffer, int& length,
                                         int timeout)
{
    // The port again counts from 1 on this side and from 0 in the device interface, so port 1 goes
    // on as 0.
    KY_FORWARD_ORB_DEVICE_INT(orb->VexorDebugRead(port - 1, buffer, length, timeout));
}

NURVO_RESULT KyDeviceInt::GetLastDmaStats(int port, KyDmaStats& stats)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->GetLastDmaStats(port - 1, stats));
}

// The parameter is a reference to a pointer, so that the device can set the pointer held by the
// caller. It stays as it was when the macro returns early.
NURVO_RESULT KyDeviceInt::GetRefClkReg(char*& address)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->GetRefClkReg(address));
}

NURVO_RESULT KyDeviceInt::MemTestGetErrors(uint16_t& errors)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->MemTestGetErrors(errors));
}

// The size and the time-out have different types but convert into each other silently, so keep
// them in this order.
NURVO_RESULT KyDeviceInt::MemTestInit(uint16_t pattern, uint32_t size, int timeout)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->MemTestInit(pattern, size, timeout));
}

NURVO_RESULT KyDeviceInt::MemTestExecute(int timeout)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->MemTestExecute(timeout));
}

NURVO_RESULT KyDeviceInt::MemTestStop(int timeout)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->MemTestStop(timeout));
}

NURVO_RESULT KyDeviceInt::SetMemoryTestMode(bool on)
{
    KY_FORWARD_ORB_DEVICE_INT(orb->SetMemoryTestMode(on));
}

//-----------------------------------------------------------------------------
// The service interface of USB devices

#define KY_FORWARD_YUL_DEVICE_INT(call)                                                           \
    do                                                                                            \
    {                                                                                             \
        if (!IsAttached())                                                                        \
            return NURVO_E_NOT_ATTACHED;                                                          \
        IYulDeviceInt* yul = dynamic_cast<IYulDeviceInt*>(m_pDevice);                             \
        if (yul == nullptr)                                                                       \
            return NURVO_E_NOT_SUPPORTED;                                                         \
        return (call);                                                                            \
    } while (0)

// Answered only by devices that implement IYulDeviceInt; for others the cast gives null and the
// result is NURVO_E_NOT_SUPPORTED.
NURVO_RESULT KyDeviceInt::TriggerWatchdog()
{
    KY_FORWARD_YUL_DEVICE_INT(yul->TriggerWatchdog());
}

NURVO_RESULT KyDeviceInt::UploadFpgaFw(unsigned char* image, int length)
{
    KY_FORWARD_YUL_DEVICE_INT(yul->UploadFpgaFw(image, length));
}

NURVO_RESULT KyDeviceInt::VendorRequest(unsigned char request, unsigned short value,
                                        unsigned short index, unsigned char* buffer, int length,
                                        int& transferred, bool in)
{
    // One variable carries the requested length in and can be changed by the device call. It is
    // set ahead of the checks, so after NURVO_E_NOT_ATTACHED it still equals length and is no
    // count of bytes moved. Look at the result before using it.
    transferred = length;
    KY_FORWARD_YUL_DEVICE_INT(yul->VendorRequest(request, value, index,
                                                 in ? YUL_VENDOR_TO_HOST : YUL_VENDOR_TO_DEVICE,
                                                 buffer, transferred));
}

// A plain function that needs no attached device, since it works from the name and address it is
// given.
int64_t NurvoComputeNicSerial(const char* interfaceName, const uint8_t* macAddress)
{
    // Both inputs are required. There is no result code, so a missing one is answered with 0,
    // which callers must not take for a serial.
    if (interfaceName == nullptr || macAddress == nullptr)
        return 0;
    return NicHal::ComputeNicSerial(interfaceName, macAddress);
}
