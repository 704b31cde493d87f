// The response readers of the SOAP ports on arbitrary input: whatever a
// device answers, reading stays inside what the context allocated, and every
// item count matches the items read.
//
// Input: byte 0 picks the response, the rest is the message body (the SOAP
// envelope) as it would follow the HTTP header.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "Soap/ZepStubs.h"

using namespace NurvoSoap;

namespace {

// Being volatile, it forces the reads below to happen; otherwise the compiler could drop them as
// having no effect.
volatile unsigned g_Sink;

// Reads each byte so that a memory checker can report a range that leaves its allocation.
void Touch(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        g_Sink += b[i];
}

// Takes the item count at its word: if it says more than was allocated, the read runs over the end
// and shows the mismatch. Null and empty arrays are skipped.
template <class Array>
void TouchArray(const Array& a)
{
    if (a.__ptr != nullptr && a.__size > 0)
        Touch(a.__ptr, sizeof(*a.__ptr) * static_cast<size_t>(a.__size));
}

// The strlen is a check as well, as it runs past the allocation when the text has no terminator.
void Touch(const char* text)
{
    if (text != nullptr)
        Touch(text, strlen(text));
}

// Follows the steps of a client stub receiving an answer: envelope, header, body, then the
// response element through get. The check runs just when get succeeded, since the response is not
// fully read otherwise.
template <class Response, class Get, class Check>
void Read(const struct Namespace* table, const std::string& body, const char* tag, Get get,
          Check check)
{
    struct soap* s = soap_new();
    soap_set_namespaces(s, table);
    std::istringstream in(body);
    // Makes the context read from the string stream instead of a socket.
    s->is = &in;
    Response r;
    if (soap_begin_recv(s) == SOAP_OK && soap_envelope_begin_in(s) == SOAP_OK &&
        soap_recv_header(s) == SOAP_OK && soap_body_begin_in(s) == SOAP_OK)
    {
        // When the first element in the body is not the expected response, the input is tried as a
        // SOAP fault, so that reader is exercised too.
        if (get(s, &r, tag, nullptr) != nullptr)
        {
            g_Sink += static_cast<unsigned>(r.NurvoResult);
            check(r);
            soap_body_end_in(s);
            soap_envelope_end_in(s);
            soap_end_recv(s);
        }
        else if (s->error == SOAP_TAG_MISMATCH && s->level == 2)
            soap_recv_fault(s, 0);
    }
    // The response points into memory of the context, so this must come after the check.
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
}

} // namespace

// Called by the fuzzing engine once for each input. The context is made and freed within the call,
// so inputs do not affect each other apart from the sink.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is nothing to pick a response with.
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder gives each response an equal share of byte values; 10, for example, picks case
    // 2 and 7 reaches the default.
    switch (data[0] % 8)
    {
    case 0:
        Read<KyDev__GetDescriptorResponse>(
            NamespaceKyDeviceRpc, body, "KyDev:GetDescriptorResponse",
            soap_get_KyDev__GetDescriptorResponse,
            [](const KyDev__GetDescriptorResponse& r) { Touch(&r.ZepDeviceInfo, sizeof r.ZepDeviceInfo); });
        break;
    case 1:
        Read<KyDev__VpdReadResponse>(NamespaceKyDeviceRpc, body, "KyDev:VpdReadResponse",
                                     soap_get_KyDev__VpdReadResponse,
                                     [](const KyDev__VpdReadResponse& r) { TouchArray(r.VpdItem); });
        break;
    case 2:
        Read<KyDev__GetDisplayNameResponse>(
            NamespaceKyDeviceRpc, body, "KyDev:GetDisplayNameResponse",
            soap_get_KyDev__GetDisplayNameResponse,
            [](const KyDev__GetDisplayNameResponse& r) { Touch(r.Name); });
        break;
    case 3:
        Read<KyInp__GetStatisticsResponse>(
            NamespaceKyInpChannelRpc, body, "KyInp:GetStatisticsResponse",
            soap_get_KyInp__GetStatisticsResponse,
            [](const KyInp__GetStatisticsResponse& r) { TouchArray(r.Statistics); });
        break;
    case 4:
        Read<KyInp__BlindScanResponse>(
            NamespaceKyInpChannelRpc, body, "KyInp:BlindScanResponse",
            soap_get_KyInp__BlindScanResponse,
            [](const KyInp__BlindScanResponse& r) { TouchArray(r.Transmitter); });
        break;
    case 5:
        Read<KyInp__GetConstellationPointsResponse>(
            NamespaceKyInpChannelRpc, body, "KyInp:GetConstellationPointsResponse",
            soap_get_KyInp__GetConstellationPointsResponse,
            [](const KyInp__GetConstellationPointsResponse& r) { TouchArray(r.Points); });
        break;
    case 6:
        Read<KyOutp__GetIpParsResponse>(
            NamespaceKyOutpChannelRpc, body, "KyOutp:GetIpParsResponse",
            soap_get_KyOutp__GetIpParsResponse, [](const KyOutp__GetIpParsResponse& r) {
                // The record is reached through a pointer that may be null after a successful
                // read.
                if (r.TsIpPars != nullptr)
                    Touch(r.TsIpPars, sizeof *r.TsIpPars);
            });
        break;
    default:
        Read<KyDbg__RegisterCmdResponse>(
            NamespaceKyDebugRpc, body, "KyDbg:RegisterCmdResponse",
            soap_get_KyDbg__RegisterCmdResponse,
            [](const KyDbg__RegisterCmdResponse& r) { TouchArray(r.CmdOut); });
        break;
    }
    return 0;
}
