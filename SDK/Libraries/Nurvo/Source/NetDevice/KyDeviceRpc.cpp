/*
 * Carries out the device-port calls as SOAP requests through the generated stubs. A method keeps
 * its response object on its own stack and gives Run two lambdas: the first calls the stub with
 * the context and endpoint, the second moves the response into the caller's references. Two
 * separate codes come back: the return value tells how the call went, and result tells what the
 * device, or a length check here, decided. Numbers are copied whatever the device's result is,
 * while text and byte buffers are filled only after a success and a length check.
 */
#include "NetDevice/KyDeviceRpc.h"

#include "Nurvo.h"
#include "Soap/ZepStubs.h"

#include <cstring>

using namespace NurvoSoap;

namespace {

// The stubs take text as plain char*, so const text has to lose its const here. Nothing may write
// through the returned pointer, since a caller may well pass a string literal.
char* Mutable(const char* text)
{
    return const_cast<char*>(text);
}

} // namespace

// On success result is left alone, so the device's own code stays in it. With capacity 16 a
// 20-byte item is refused; with capacity 0 the limit is 256; with capacity 1000 a 300-byte item is
// still refused, because MaxVpdItem holds in every case.
bool ZepCopyItem(const unsigned char* bytes, int size, char* buffer, int capacity,
                 uint32_t& result)
{
    // A negative capacity is treated like 0, so the buffer must then hold MaxVpdItem bytes.
    const int limit = capacity > 0 ? capacity : ZepRpc::MaxVpdItem;
    // The size was sent by the device, so a negative one has to be stopped before the cast to
    // size_t below would turn it into a huge length.
    if (size < 0 || size > limit || size > ZepRpc::MaxVpdItem || (size > 0 && bytes == nullptr))
    {
        result = NURVO_E_BUF_TOO_SMALL;
        return false;
    }
    // An empty item may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(buffer, bytes, static_cast<size_t>(size));
    return true;
}

KyDeviceRpc::KyDeviceRpc() : ZepRpc(NamespaceKyDeviceRpc) {}

// deviceId is written whatever the device's result was, so a caller has to look at result before
// using the id.
int KyDeviceRpc::Attach(uint32_t& result, uint32_t& deviceId)
{
    KyDev__AttachResponse r;
    // The lambdas capture the response and the arguments by reference, so they are valid only
    // while this method is still running.
    return Run([&](struct soap* s, const char* e) { return soap_call_KyDev__Attach(s, e, nullptr, r); },
               [&] {
                   result = Result(r.NurvoResult);
                   deviceId = r.DeviceId;
               });
}

int KyDeviceRpc::Detach(uint32_t deviceId, uint32_t& result)
{
    KyDev__DetachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__Detach(s, e, nullptr, deviceId, r);
    }, [&] { result = Result(r.NurvoResult); });
}

// The flash count and both times go out unchanged; result is where the device says whether it took
// them.
int KyDeviceRpc::FlashDisplay(uint32_t deviceId, int numFlashes, int onTime, int offTime,
                              uint32_t& result)
{
    KyDev__FlashDisplayResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__FlashDisplay(s, e, nullptr, deviceId, numFlashes, onTime, offTime, r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDeviceRpc::GetDescriptor(uint32_t& result, NurvoService::ZepListEntry& entry)
{
    KyDev__GetDescriptorResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__GetDescriptor(s, e, nullptr, r);
    }, [&] {
        result = Result(r.NurvoResult);
        const Nurvo__ZepDeviceInfo& info = r.ZepDeviceInfo;
        // Starts from a fresh entry, so fields the descriptor does not carry hold their defaults
        // rather than values of an earlier use. This happens on a failing device result too, so
        // the caller's old entry is lost then.
        entry = NurvoService::ZepListEntry();
        entry.m_Serial = info.m_Serial;
        entry.m_TypeNumber = static_cast<uint32_t>(info.m_TypeNumber);
        entry.m_FirmwareVersion = static_cast<uint32_t>(info.m_FirmwareVersion);
        entry.m_FirmwareVariant = static_cast<uint32_t>(info.m_FirmwareVariant);
        // The length is that of the destination array, so the wire structure's array must be at
        // least as long; the same goes for the MAC address.
        std::memcpy(entry.m_Ip, info.m_Ip, sizeof(entry.m_Ip));
        std::memcpy(entry.m_Mac, info.m_Mac, sizeof(entry.m_Mac));
        entry.m_OperationMode = static_cast<uint32_t>(info.m_OpMode);
        entry.m_Port = static_cast<uint32_t>(info.m_Port);
    });
}

// A success without a name is not an error: result keeps the device's code and the text stays
// empty.
int KyDeviceRpc::GetDisplayName(uint32_t deviceId, uint32_t& result, char* name)
{
    name[0] = '\0';
    KyDev__GetDisplayNameResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__GetDisplayName(s, e, nullptr, deviceId, r);
    }, [&] {
        result = Result(r.NurvoResult);
        if (!Succeeded(r.NurvoResult) || r.Name == nullptr)
            return;
        // Looks at 16 characters at most. A 15-character name measures 15 and fits; a longer one
        // measures 16, which is enough to refuse it without reading to its end.
        const size_t length = strnlen(r.Name, MaxDisplayName + 1);
        if (length > static_cast<size_t>(MaxDisplayName))
        {
            result = NURVO_E_BUF_TOO_SMALL;
            return;
        }
        // The extra byte is the terminator, so a 15-character name fills the 16-byte buffer
        // exactly.
        std::memcpy(name, r.Name, length + 1);
    });
}

int KyDeviceRpc::GetFirmwareVersion(uint32_t deviceId, uint32_t& result, int& version)
{
    KyDev__GetFirmwareVersionResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__GetFirmwareVersion(s, e, nullptr, deviceId, r);
    }, [&] {
        result = Result(r.NurvoResult);
        version = r.Version;
    });
}

int KyDeviceRpc::GetIoConfig(uint32_t deviceId, int port, uint32_t& result, int& ioConfig,
                             int& parXtra)
{
    KyDev__GetIoConfigResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__GetIoConfig(s, e, nullptr, deviceId, port, r);
    }, [&] {
        result = Result(r.NurvoResult);
        ioConfig = r.IoConfig;
        parXtra = r.ParXtra;
    });
}

int KyDeviceRpc::GetRefClkCnt(uint32_t deviceId, uint32_t& result, int& count)
{
    KyDev__GetRefClkCntResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__GetRefClkCnt(s, e, nullptr, deviceId, r);
    }, [&] {
        result = Result(r.NurvoResult);
        count = r.RefClkCnt;
    });
}

int KyDeviceRpc::GetRefClkFreq(uint32_t deviceId, uint32_t& result, int& frequency)
{
    KyDev__GetRefClkFreqResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__GetRefClkFreq(s, e, nullptr, deviceId, r);
    }, [&] {
        result = Result(r.NurvoResult);
        frequency = r.RefClkFreq;
    });
}

// The answer has no length field of its own, so its characters are counted. For count 4, five or
// more measure 5 and give 4097, three give 4166, and exactly four are copied, without a
// terminator.
int KyDeviceRpc::I2CRead(uint32_t deviceId, int address, int count, uint32_t& result,
                         char* buffer)
{
    KyDev__I2CReadResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__I2CRead(s, e, nullptr, deviceId, address, count, r);
    }, [&] {
        result = Result(r.NurvoResult);
        // Leaving here for a count of 0 or less also keeps a negative count from becoming a huge
        // size_t below.
        if (!Succeeded(r.NurvoResult) || count <= 0)
            return;
        // A missing buffer counts as size 0 and so ends as a too short answer.
        const size_t size = r.Buffer != nullptr ? strnlen(r.Buffer, static_cast<size_t>(count) + 1) : 0;
        if (size > static_cast<size_t>(count))
            result = NURVO_E_BUF_TOO_SMALL;
        else if (size < static_cast<size_t>(count))
            result = NURVO_E_COMMUNICATION;
        else
            std::memcpy(buffer, r.Buffer, size);
    });
}

int KyDeviceRpc::I2CWrite(uint32_t deviceId, int address, int count, const char* data,
                          uint32_t& result)
{
    KyDev__I2CWriteResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__I2CWrite(s, e, nullptr, deviceId, address, count, Mutable(data), r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDeviceRpc::LedControl(uint32_t deviceId, int control, uint32_t& result)
{
    KyDev__LedControlResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__LedControl(s, e, nullptr, deviceId, control, r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDeviceRpc::SetDisplayName(uint32_t deviceId, const char* name, uint32_t& result)
{
    KyDev__SetDisplayNameResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__SetDisplayName(s, e, nullptr, deviceId, Mutable(name), r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDeviceRpc::SetIoConfig(uint32_t deviceId, int port, int ioConfig, int parXtra,
                             uint32_t& result)
{
    KyDev__SetIoConfigResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__SetIoConfig(s, e, nullptr, deviceId, port, ioConfig, parXtra, r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDeviceRpc::VpdDelete(uint32_t deviceId, const char* keyword, uint32_t& result)
{
    KyDev__VpdDeleteResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__VpdDelete(s, e, nullptr, deviceId, Mutable(keyword), r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDeviceRpc::VpdRead(uint32_t deviceId, const char* keyword, uint32_t& result, char* buffer,
                         int& length)
{
    // length is both input and output, so the capacity must be saved before the answer overwrites
    // it.
    const int capacity = length;
    KyDev__VpdReadResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__VpdRead(s, e, nullptr, deviceId, Mutable(keyword), capacity, r);
    }, [&] {
        result = Result(r.NurvoResult);
        // Set before the copy is tried, so a refused item still tells its size: capacity 16 and a
        // 40-byte item give length 40 with result 4097.
        length = r.VpdItem.__size;
        if (Succeeded(r.NurvoResult))
            ZepCopyItem(r.VpdItem.__ptr, r.VpdItem.__size, buffer, capacity, result);
    });
}

int KyDeviceRpc::VpdWrite(uint32_t deviceId, const char* keyword, const char* data, int length,
                          uint32_t& result)
{
    if (length < 0 || length > MaxVpdItem)
    {
        result = NURVO_E_BUF_TOO_SMALL;
        // A refused item still returns NoContext when there is no context, so the return value
        // keeps its meaning although nothing is sent.
        return HasContext() ? 0 : NoContext;
    }
    Nurvo__VpdItem item;
    // The item points at the caller's bytes without copying them, so data has to stay valid until
    // Run returns.
    item.__ptr = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    item.__size = length;
    KyDev__VpdWriteResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDev__VpdWrite(s, e, nullptr, deviceId, Mutable(keyword), &item, r);
    }, [&] { result = Result(r.NurvoResult); });
}
