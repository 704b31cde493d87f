#include "NetDevice/KyOutpChannelRpc.h"

#include "Soap/ZepStubs.h"

using namespace NurvoSoap;

KyOutpChannelRpc::KyOutpChannelRpc() : ZepRpc(NamespaceKyOutpChannelRpc) {}

int KyOutpChannelRpc::Attach(int portNumber, bool probeOnly, uint32_t& result,
                           uint32_t& channelId)
{
    KyOutp__AttachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyOutp__Attach(s, e, nullptr, portNumber, probeOnly, r);
    }, [&] {
        result = Result(r.NurvoResult);
        channelId = r.ChannelId;
    });
}

int KyOutpChannelRpc::Detach(uint32_t channelId, uint32_t& result)
{
    KyOutp__DetachResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyOutp__Detach(s, e, nullptr, channelId, r);
    }, [&] { result = Result(r.NurvoResult); });
}
