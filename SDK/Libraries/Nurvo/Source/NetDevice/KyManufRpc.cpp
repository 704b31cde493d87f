/*
 * Sends each manufacturing operation as one SOAP call and turns the answer into the caller's
 * output references. A method first puts the handle into its scrambled form, then gives Run two
 * lambdas: the first makes the stub call, the second reads the response that call filled. Attach
 * comes first, since its plain handle is what the later calls scramble. The lambdas capture locals
 * and parameters by reference, so both have to run before the method returns. The seed set in the
 * constructor is the only state this class adds to its base.
 */
#include "NetDevice/KyManufRpc.h"

#include "NetDevice/KyDeviceRpc.h"
#include "NetDevice/ZepHandleScramble.h"
#include "Nurvo.h"
#include "Soap/ZepStubs.h"

#include <cstring>

using namespace NurvoSoap;

namespace {

// The stubs take keyword text as char* while the methods here receive const char*, so the const is
// cast away without copying the text.
char* Mutable(const char* text)
{
    return const_cast<char*>(text);
}

// Wraps the caller's bytes in the stub's own buffer type without copying them, so the memory has
// to stay valid until the call has returned. The type is a template parameter because
// Nurvo__Buffer and Nurvo__VpdItem are separate structs with the same two members.
template <class Buffer>
Buffer BytesOf(const void* data, int length)
{
    Buffer buffer;
    buffer.__ptr = static_cast<unsigned char*>(const_cast<void*>(data));
    buffer.__size = length;
    return buffer;
}

} // namespace

KyManufRpc::KyManufRpc() : ZepRpc(NamespaceKyManufRpc), m_ScrambleSeed(ZepHandleScrambleSeed) {}

// Being virtual and used by every request below, an override changes the handle of all of them at
// once. Methods without a second parameter of their own pass 0.
uint32_t KyManufRpc::ScrambleDeviceId(uint32_t deviceId, uint32_t second)
{
    return ZepScrambleHandle(deviceId, second, m_ScrambleSeed);
}

// The key goes out as it is, because there is no handle to scramble yet.
int KyManufRpc::Attach(uint32_t key, uint32_t& result, uint32_t& deviceId)
{
    KyManuf__AttachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__Attach(s, e, nullptr, key, r);
    }, [&] {
        result = Result(r.NurvoResult);
        // On a refused attach deviceId keeps the value the caller gave it.
        if (Succeeded(r.NurvoResult))
            deviceId = r.DeviceId;
    });
}

int KyManufRpc::Detach(uint32_t deviceId, uint32_t& result)
{
    const uint32_t id = ScrambleDeviceId(deviceId, 0);
    KyManuf__DetachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__Detach(s, e, nullptr, id, r);
    }, [&] { result = Result(r.NurvoResult); });
}

// The code is handed on whatever result says, unlike the handle in Attach, so a caller has to look
// at result before using it.
int KyManufRpc::ExecuteTest(uint32_t deviceId, uint32_t command, uint32_t argument,
                            uint32_t flags, uint32_t& result, uint32_t& code)
{
    const uint32_t id = ScrambleDeviceId(deviceId, 0);
    KyManuf__ExecuteTestResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__ExecuteTest(s, e, nullptr, id, command, argument, flags, r);
    }, [&] {
        result = Result(r.NurvoResult);
        code = r.Code;
    });
}

int KyManufRpc::GetApplication(uint32_t deviceId, uint32_t& result, uint32_t& application)
{
    const uint32_t id = ScrambleDeviceId(deviceId, 0);
    KyManuf__GetApplicationResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__GetApplication(s, e, nullptr, id, r);
    }, [&] {
        result = Result(r.NurvoResult);
        application = r.Application;
    });
}

int KyManufRpc::SetApplication(uint32_t deviceId, uint32_t application, uint32_t flags,
                               uint32_t& result)
{
    const uint32_t id = ScrambleDeviceId(deviceId, 0);
    KyManuf__SetApplicationResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__SetApplication(s, e, nullptr, id, application, flags, r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyManufRpc::UploadFirmware(uint32_t deviceId, const uint8_t* data, uint32_t length,
                               uint32_t flags, uint32_t second, uint32_t& result,
                               uint32_t& progress)
{
    const uint32_t id = ScrambleDeviceId(deviceId, second);
    // The image is only pointed to, so a large firmware file is not duplicated here.
    const Nurvo__Buffer image = BytesOf<Nurvo__Buffer>(data, static_cast<int>(length));
    KyManuf__UploadFirmwareResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__UploadFirmware(s, e, nullptr, id, image, flags, r);
    }, [&] {
        result = Result(r.NurvoResult);
        progress = r.Progress;
    });
}

int KyManufRpc::VpdDelete(uint32_t deviceId, uint32_t section, uint32_t flags,
                          const char* keyword, uint32_t second, uint32_t& result)
{
    const uint32_t id = ScrambleDeviceId(deviceId, second);
    KyManuf__VpdDeleteResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__VpdDelete(s, e, nullptr, id, section, flags, Mutable(keyword), r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyManufRpc::VpdRead(uint32_t deviceId, uint32_t section, uint32_t flags, const char* keyword,
                        uint32_t& result, char* buffer, int& length)
{
    const uint32_t id = ScrambleDeviceId(deviceId, 0);
    // length is both input and output. Its incoming value is kept here because the answer
    // overwrites it before the copy is checked against it.
    const int capacity = length;
    KyManuf__VpdReadResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__VpdRead(s, e, nullptr, id, section, flags, Mutable(keyword),
                                          capacity, r);
    }, [&] {
        result = Result(r.NurvoResult);
        // The size is reported even when nothing is copied: a capacity of 16 and an item of 40
        // bytes leave length at 40 and result at 4097, so the caller can ask again with enough
        // room.
        length = r.VpdItem.__size;
        if (Succeeded(r.NurvoResult))
            ZepCopyItem(r.VpdItem.__ptr, r.VpdItem.__size, buffer, capacity, result);
    });
}

int KyManufRpc::VpdReadRaw(uint32_t deviceId, uint32_t section, uint32_t flags, uint32_t offset,
                           uint32_t& result, uint8_t* buffer, int& length)
{
    const uint32_t id = ScrambleDeviceId(deviceId, 0);
    const int capacity = length;
    KyManuf__VpdReadRawResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__VpdReadRaw(s, e, nullptr, id, section, flags, offset, capacity, r);
    }, [&] {
        result = Result(r.NurvoResult);
        length = r.VpdData.__size;
        if (!Succeeded(r.NurvoResult))
            return;
        // The size comes from the device, so it is checked before memcpy uses it. A negative size,
        // one above the capacity, or a positive size without data gives 4097 and leaves the buffer
        // alone. A size of 0 is a success with nothing to copy.
        if (r.VpdData.__size < 0 || r.VpdData.__size > capacity
            || (r.VpdData.__size > 0 && r.VpdData.__ptr == nullptr))
            result = NURVO_E_BUF_TOO_SMALL;
        else if (r.VpdData.__size > 0)
            std::memcpy(buffer, r.VpdData.__ptr, static_cast<size_t>(r.VpdData.__size));
    });
}

int KyManufRpc::VpdWrite(uint32_t deviceId, uint32_t section, uint32_t flags, const char* keyword,
                         const char* data, int length, uint32_t second, uint32_t& result)
{
    // Exactly 256 bytes still go out; 257 or a negative length end here.
    if (length < 0 || length > MaxVpdItem)
    {
        result = NURVO_E_BUF_TOO_SMALL;
        // The refusal is reported in result while the call's code stays 0, as if the device had
        // answered. Without a context the return value is NoContext, as it would be for a real
        // call.
        return HasContext() ? 0 : NoContext;
    }
    const uint32_t id = ScrambleDeviceId(deviceId, second);
    const Nurvo__VpdItem item = BytesOf<Nurvo__VpdItem>(data, length);
    KyManuf__VpdWriteResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__VpdWrite(s, e, nullptr, id, section, flags, Mutable(keyword),
                                           item, r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyManufRpc::VpdWriteRaw(uint32_t deviceId, uint32_t section, uint32_t flags, uint32_t offset,
                            const uint8_t* data, int length, uint32_t second, uint32_t& result)
{
    const uint32_t id = ScrambleDeviceId(deviceId, second);
    const Nurvo__Buffer bytes = BytesOf<Nurvo__Buffer>(data, length);
    KyManuf__VpdWriteRawResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyManuf__VpdWriteRaw(s, e, nullptr, id, section, flags, offset, bytes, r);
    }, [&] { result = Result(r.NurvoResult); });
}
