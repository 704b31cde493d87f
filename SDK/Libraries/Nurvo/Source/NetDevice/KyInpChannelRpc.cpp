#include "NetDevice/KyInpChannelRpc.h"

#include "Soap/ZepStubs.h"

using namespace NurvoSoap;

KyInpChannelRpc::KyInpChannelRpc() : ZepRpc(NamespaceKyInpChannelRpc) {}

int KyInpChannelRpc::Attach(int portNumber, bool probeOnly, uint32_t& result,
                           uint32_t& channelId)
{
    KyInp__AttachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyInp__Attach(s, e, nullptr, portNumber, probeOnly, r);
    }, [&] {
        result = Result(r.NurvoResult);
        channelId = r.ChannelId;
    });
}

int KyInpChannelRpc::Detach(uint32_t channelId, uint32_t& result)
{
    KyInp__DetachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyInp__Detach(s, e, nullptr, channelId, r);
    }, [&] { result = Result(r.NurvoResult); });
}
