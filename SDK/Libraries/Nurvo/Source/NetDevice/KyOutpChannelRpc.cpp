/*
 * Maps each output-channel operation onto one SOAP stub through two templates of the base class.
 * Command serves the calls whose only answer is the device's result; Query serves those that also
 * return fields, and takes a lambda that copies them into the caller's references. Both receive
 * the stub, then result, and at the end the request's arguments in the stub's order. Attach
 * supplies the handle the other methods send, and the class adds no state of its own to the base.
 */
#include "NetDevice/KyOutpChannelRpc.h"

#include "NetDevice/ZepIpPars.h"
#include "Nurvo.h"
#include "Soap/ZepStubs.h"

using namespace NurvoSoap;

// The namespaces given to the base belong to the KyOutp stubs used below, so the two have to be
// changed together.
KyOutpChannelRpc::KyOutpChannelRpc() : ZepRpc(NamespaceKyOutpChannelRpc) {}

int KyOutpChannelRpc::Attach(int portNumber, bool probeOnly, uint32_t& result,
                             uint32_t& channelId)
{
    // The response type is named explicitly because it is both the struct the stub fills and the
    // parameter of the lambda. A new method needs the same type in both places.
    return Query<KyOutp__AttachResponse>(
        soap_call_KyOutp__Attach, result,
        [&](const KyOutp__AttachResponse& r) { channelId = r.ChannelId; }, portNumber, probeOnly);
}

int KyOutpChannelRpc::ClearFifo(uint32_t channelId, uint32_t& result)
{
    // No lambda is needed, since result is the only thing that comes back.
    return Command<KyOutp__ClearFifoResponse>(soap_call_KyOutp__ClearFifo, result, channelId);
}

int KyOutpChannelRpc::ClearFlags(uint32_t channelId, int latched, uint32_t& result)
{
    // result stands before the request's arguments here although it is the last parameter of the
    // method. What follows it has to match the stub's parameters in number and order.
    return Command<KyOutp__ClearFlagsResponse>(soap_call_KyOutp__ClearFlags, result, channelId,
                                               latched);
}

int KyOutpChannelRpc::Detach(uint32_t channelId, uint32_t& result)
{
    return Command<KyOutp__DetachResponse>(soap_call_KyOutp__Detach, result, channelId);
}

// The handle is a signed int here and in SetConnectionParams, while the other methods take
// uint32_t, so a caller converts the value Attach gave.
int KyOutpChannelRpc::GetConnectionParams(int channelId, uint32_t& result, int& maxRxIdleTime,
                                          int& maxRxTime, int& maxRxErrorBurst)
{
    return Query<KyOutp__GetConnectionParamsResponse>(
        soap_call_KyOutp__GetConnectionParams, result,
        [&](const KyOutp__GetConnectionParamsResponse& r) {
            // These three are all int, so a swapped pair would compile without a warning; the same
            // holds for the arguments in SetConnectionParams.
            maxRxIdleTime = r.MaxRxIdleTime;
            maxRxTime = r.MaxRxTime;
            maxRxErrorBurst = r.MaxRxErrorBurst;
        },
        channelId);
}

int KyOutpChannelRpc::GetFifoLoad(uint32_t channelId, uint32_t& result, int& load)
{
    return Query<KyOutp__GetFifoLoadResponse>(
        soap_call_KyOutp__GetFifoLoad, result,
        [&](const KyOutp__GetFifoLoadResponse& r) { load = r.FifoLoad; }, channelId);
}

int KyOutpChannelRpc::GetFifoSize(uint32_t channelId, uint32_t& result, int& size)
{
    return Query<KyOutp__GetFifoSizeResponse>(
        soap_call_KyOutp__GetFifoSize, result,
        [&](const KyOutp__GetFifoSizeResponse& r) { size = r.FifoSize; }, channelId);
}

int KyOutpChannelRpc::GetFlags(uint32_t channelId, uint32_t& result, int& flags, int& latched)
{
    return Query<KyOutp__GetFlagsResponse>(
        soap_call_KyOutp__GetFlags, result,
        [&](const KyOutp__GetFlagsResponse& r) {
            flags = r.Flags;
            latched = r.Latched;
        },
        channelId);
}

int KyOutpChannelRpc::GetIpPars(uint32_t channelId, uint32_t& result, KyIpPars& pars)
{
    // The lambda passes result on as well as pars, because the conversion may have to replace a
    // success: an answer without parameters becomes 4166. The other lambdas in this class leave
    // result to Query.
    return Query<KyOutp__GetIpParsResponse>(
        soap_call_KyOutp__GetIpPars, result,
        [&](const KyOutp__GetIpParsResponse& r) { ZepIpParsAnswer(r.TsIpPars, pars, result); },
        channelId);
}

int KyOutpChannelRpc::GetMaxFifoSize(uint32_t channelId, uint32_t& result, int& size)
{
    return Query<KyOutp__GetMaxFifoSizeResponse>(
        soap_call_KyOutp__GetMaxFifoSize, result,
        [&](const KyOutp__GetMaxFifoSizeResponse& r) { size = r.MaxFifoSize; }, channelId);
}

int KyOutpChannelRpc::GetTransmitByteCount(uint32_t channelId, uint32_t& result, int& count)
{
    return Query<KyOutp__GetTransmitByteCountResponse>(
        soap_call_KyOutp__GetTransmitByteCount, result,
        [&](const KyOutp__GetTransmitByteCountResponse& r) { count = r.ByteCount; }, channelId);
}

int KyOutpChannelRpc::GetTsRateBps(uint32_t channelId, uint32_t& result, int& rate)
{
    return Query<KyOutp__GetTsRateBpsResponse>(
        soap_call_KyOutp__GetTsRateBps, result,
        [&](const KyOutp__GetTsRateBpsResponse& r) { rate = r.TsRate; }, channelId);
}

int KyOutpChannelRpc::GetTxControl(uint32_t channelId, uint32_t& result, int& control)
{
    return Query<KyOutp__GetTxControlResponse>(
        soap_call_KyOutp__GetTxControl, result,
        [&](const KyOutp__GetTxControlResponse& r) { control = r.TxControl; }, channelId);
}

int KyOutpChannelRpc::GetTxMode(uint32_t channelId, uint32_t& result, int& mode, int& stuffing)
{
    return Query<KyOutp__GetTxModeResponse>(
        soap_call_KyOutp__GetTxMode, result,
        [&](const KyOutp__GetTxModeResponse& r) {
            // Mode and stuffing travel as a pair in both directions: SetTxMode sends them
            // together, so changing one means reading both here and sending the other back
            // unchanged.
            mode = r.TxMode;
            stuffing = r.StuffMode;
        },
        channelId);
}

int KyOutpChannelRpc::Reset(uint32_t channelId, int mode, uint32_t& result)
{
    return Command<KyOutp__ResetResponse>(soap_call_KyOutp__Reset, result, channelId, mode);
}

int KyOutpChannelRpc::SetConnectionParams(int channelId, int maxRxIdleTime, int maxRxTime,
                                          int maxRxErrorBurst, uint32_t& result)
{
    // The order is idle time, receive time, error burst, the same as GetConnectionParams returns
    // them, so values read there can be sent back position by position.
    return Command<KyOutp__SetConnectionParamsResponse>(soap_call_KyOutp__SetConnectionParams,
                                                        result, channelId, maxRxIdleTime,
                                                        maxRxTime, maxRxErrorBurst);
}

int KyOutpChannelRpc::SetFifoSize(uint32_t channelId, int size, uint32_t& result)
{
    return Command<KyOutp__SetFifoSizeResponse>(soap_call_KyOutp__SetFifoSize, result,
                                                channelId, size);
}

int KyOutpChannelRpc::SetIpPars(uint32_t channelId, uint32_t& result, const KyIpPars& pars)
{
    // The request carries a pointer to this local struct, so it is filled before the call and has
    // to live until Command has returned.
    Nurvo__KyTsIpPars wire;
    ZepIpParsToWire(pars, wire);
    // The response type is called ChannelSetIpParsResponse, which breaks the pattern of the other
    // methods, where it is the stub's name followed by Response.
    return Command<KyOutp__ChannelSetIpParsResponse>(soap_call_KyOutp__SetIpPars, result,
                                                     channelId, &wire);
}

int KyOutpChannelRpc::SetTsRateBps(uint32_t channelId, int rate, uint32_t& result)
{
    return Command<KyOutp__SetTsRateBpsResponse>(soap_call_KyOutp__SetTsRateBps, result,
                                                 channelId, rate);
}

int KyOutpChannelRpc::SetTxControl(uint32_t channelId, int control, uint32_t& result)
{
    return Command<KyOutp__SetTxControlResponse>(soap_call_KyOutp__SetTxControl, result,
                                                 channelId, control);
}

int KyOutpChannelRpc::SetTxMode(uint32_t channelId, int mode, int stuffing, uint32_t& result)
{
    return Command<KyOutp__SetTxModeResponse>(soap_call_KyOutp__SetTxMode, result, channelId,
                                              mode, stuffing);
}

int KyOutpChannelRpc::SetTxPolarity(uint32_t channelId, int polarity, uint32_t& result)
{
    return Command<KyOutp__SetTxPolarityResponse>(soap_call_KyOutp__SetTxPolarity, result,
                                                  channelId, polarity);
}
