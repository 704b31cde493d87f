// The call stubs and records of the device service's five SOAP ports
// (generated into namespace NurvoSoap), with the two parameterless device
// requests also in their dummy-pointer form and the requests that carry a
// byte buffer or an array also with it by value.
#ifndef NURVO_SOAP_ZEPSTUBS_H
#define NURVO_SOAP_ZEPSTUBS_H

#include "NurvoSoapH.h"
#include "Soap/ZepNamespaces.h"

namespace NurvoSoap {

// Attach and GetDescriptor carry no parameter; the dummy is never sent.
inline int soap_call_KyDev__Attach(struct soap* soap, const char* endpoint, const char* action,
                                   void* /*dummy*/, struct KyDev__AttachResponse& response)
{
    // Four arguments select the generated stub, since this overload takes five. The forward
    // therefore cannot recurse, and the gSOAP result code goes back unchanged.
    return soap_call_KyDev__Attach(soap, endpoint, action, response);
}

// The dummy gives this request the same argument shape as the requests that have a parameter, so a
// caller can pass a null pointer in that place.
inline int soap_call_KyDev__GetDescriptor(struct soap* soap, const char* endpoint,
                                          const char* action, void* /*dummy*/,
                                          struct KyDev__GetDescriptorResponse& response)
{
    // As with Attach, dropping the dummy is what moves the call to the generated overload.
    return soap_call_KyDev__GetDescriptor(soap, endpoint, action, response);
}

// Buffers and arrays by value; one whose pointer is null is left out.
template <class T>
T* PresentOrNull(T& value)
{
    // Takes a reference so that the address is that of the wrapper's own parameter, which lives
    // until the SOAP call returns; a by-value parameter here would leave a dangling pointer. Only
    // __ptr decides: a non-null pointer with __size 0 is still passed on as an empty element.
    return value.__ptr != nullptr ? &value : nullptr;
}

inline int soap_call_KyDev__VpdWrite(struct soap* soap, const char* endpoint, const char* action,
                                     unsigned int DeviceId, char* Keyword, Nurvo__VpdItem VpdItem,
                                     struct KyDev__VpdWriteResponse& response)
{
    // The pointer argument selects the generated overload, while a struct value would select this
    // one again. Copying the item copies just its pointer and size, so the bytes remain the
    // caller's and must stay valid during the call.
    return soap_call_KyDev__VpdWrite(soap, endpoint, action, DeviceId, Keyword,
                                     PresentOrNull(VpdItem), response);
}

inline int soap_call_KyInp__GetStatistics(struct soap* soap, const char* endpoint,
                                          const char* action, unsigned int ChannelId, int Count,
                                          Nurvo__KyStatisticAr Statistics,
                                          struct KyInp__GetStatisticsResponse& response)
{
    // Count and the array's __size travel separately and are not compared here. With a null __ptr
    // the request still carries Count, but no array.
    return soap_call_KyInp__GetStatistics(soap, endpoint, action, ChannelId, Count,
                                          PresentOrNull(Statistics), response);
}

inline int soap_call_KyInp__LnbSendDiseqcMsg(struct soap* soap, const char* endpoint,
                                             const char* action, unsigned int ChannelId,
                                             Nurvo__Buffer MsgOut,
                                             struct KyInp__LnbSendDiseqcMsgResponse& response)
{
    // The message bytes are read through the caller's pointer while the request is sent; no copy
    // of them is made here.
    return soap_call_KyInp__LnbSendDiseqcMsg(soap, endpoint, action, ChannelId,
                                             PresentOrNull(MsgOut), response);
}

inline int soap_call_KyManuf__UploadFirmware(struct soap* soap, const char* endpoint,
                                             const char* action, unsigned int DeviceId,
                                             Nurvo__Buffer Data, unsigned int Flags,
                                             struct KyManuf__UploadFirmwareResponse& response)
{
    // Flags follows the buffer in the argument order, so it is sent even when Data is left out.
    return soap_call_KyManuf__UploadFirmware(soap, endpoint, action, DeviceId,
                                             PresentOrNull(Data), Flags, response);
}

inline int soap_call_KyManuf__VpdWrite(struct soap* soap, const char* endpoint, const char* action,
                                       unsigned int DeviceId, unsigned int SectionType,
                                       unsigned int Flags, char* Keyword, Nurvo__VpdItem VpdItem,
                                       struct KyManuf__VpdWriteResponse& response)
{
    // Unlike the KyDev form, this one also passes SectionType and Flags, both ahead of the
    // keyword.
    return soap_call_KyManuf__VpdWrite(soap, endpoint, action, DeviceId, SectionType, Flags,
                                       Keyword, PresentOrNull(VpdItem), response);
}

inline int soap_call_KyManuf__VpdWriteRaw(struct soap* soap, const char* endpoint,
                                          const char* action, unsigned int DeviceId,
                                          unsigned int SectionType, unsigned int Flags,
                                          unsigned int Offset, Nurvo__Buffer VpdData,
                                          struct KyManuf__VpdWriteRawResponse& response)
{
    // Offset is passed as given and is not checked against VpdData.__size.
    return soap_call_KyManuf__VpdWriteRaw(soap, endpoint, action, DeviceId, SectionType, Flags,
                                          Offset, PresentOrNull(VpdData), response);
}

inline int soap_call_KyDbg__RegisterCmd(struct soap* soap, const char* endpoint, const char* action,
                                        unsigned int Type, KyDbg__RegisterAr CmdIn,
                                        struct KyDbg__RegisterCmdResponse& response)
{
    // The register array is passed by address, so the entries behind __ptr are shared with the
    // caller and not duplicated.
    return soap_call_KyDbg__RegisterCmd(soap, endpoint, action, Type, PresentOrNull(CmdIn),
                                        response);
}

} // namespace NurvoSoap

#endif // NURVO_SOAP_ZEPSTUBS_H
