/*
 * Reads and writes device registers and sends register commands by SOAP. Each method hands
 * ZepRpc's Run two lambdas, one making the generated call and one copying the response to the
 * caller. What Run returns is separate from result, which carries the device's own answer.
 */
#include "NetDevice/KyDebugRpc.h"

#include "Nurvo.h"
#include "Soap/ZepStubs.h"

#include <cstring>

using namespace NurvoSoap;

KyDebugRpc::KyDebugRpc() : ZepRpc(NamespaceKyDebugRpc) {}

int KyDebugRpc::ReadRegister(uint32_t type, uint32_t offset, uint32_t& result, uint32_t& value)
{
    KyDbg__ReadRegisterResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDbg__ReadRegister(s, e, nullptr, type, offset, r);
    }, [&] {
        result = Result(r.NurvoResult);
        value = r.Value;
    });
}

int KyDebugRpc::WriteRegister(uint32_t type, uint32_t offset, uint32_t value, uint32_t& result)
{
    KyDbg__WriteRegisterResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDbg__WriteRegister(s, e, nullptr, type, offset, value, r);
    }, [&] { result = Result(r.NurvoResult); });
}

int KyDebugRpc::RegisterCmd(uint32_t type, const uint8_t* command, uint32_t length,
                            uint32_t& result, uint8_t* reply, uint32_t& replyLength)
{
    // The caller passes the room in reply and gets back the bytes written. Clearing it first
    // leaves 0 on every path that copies nothing.
    const uint32_t capacity = replyLength;
    replyLength = 0;
    KyDbg__RegisterAr in;
    in.__ptr = const_cast<uint8_t*>(command);
    in.__size = static_cast<int>(length);
    KyDbg__RegisterCmdResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyDbg__RegisterCmd(s, e, nullptr, type, in, r);
    }, [&] {
        result = Result(r.NurvoResult);
        if (!Succeeded(r.NurvoResult) || r.CmdOut.__size <= 0 || r.CmdOut.__ptr == nullptr)
            return;
        // The sign was checked above, so the cast is exact. A 300-byte answer with room for 256 is
        // not cut short: nothing is copied and result becomes the error.
        if (static_cast<uint32_t>(r.CmdOut.__size) > capacity || reply == nullptr)
        {
            result = NURVO_E_BUF_TOO_SMALL;
            return;
        }
        std::memcpy(reply, r.CmdOut.__ptr, static_cast<size_t>(r.CmdOut.__size));
        replyLength = static_cast<uint32_t>(r.CmdOut.__size);
    });
}
