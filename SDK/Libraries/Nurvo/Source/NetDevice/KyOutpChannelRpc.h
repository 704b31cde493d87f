// Proxy of a network-attached device's output-channel port (TCP 8000): the
// channel attach (also as a probe) and detach, and the stream settings and
// state of the channel.
//
// Each method is one SOAP call that returns the call's code (0, a toolkit
// error, or 20 without a context) and hands the device's own result back in
// `result`; other fields are handed on only when the call succeeded. The
// channel handle is the one Attach gave.
#ifndef NURVO_NETDEVICE_KYOUTPCHANNELRPC_H
#define NURVO_NETDEVICE_KYOUTPCHANNELRPC_H

#include "NetDevice/ZepRpc.h"

struct KyIpPars;

class KyOutpChannelRpc : public ZepRpc
{
public:
    KyOutpChannelRpc();

    // portNumber counted from 1; probeOnly asks the device to check the port
    // without keeping it attached.
    virtual int Attach(int portNumber, bool probeOnly, uint32_t& result, uint32_t& channelId);
    virtual int ClearFifo(uint32_t channelId, uint32_t& result);
    virtual int ClearFlags(uint32_t channelId, int latched, uint32_t& result);
    virtual int Detach(uint32_t channelId, uint32_t& result);
    virtual int GetConnectionParams(int channelId, uint32_t& result, int& maxRxIdleTime,
                                    int& maxRxTime, int& maxRxErrorBurst);
    virtual int GetFifoLoad(uint32_t channelId, uint32_t& result, int& load);
    virtual int GetFifoSize(uint32_t channelId, uint32_t& result, int& size);
    virtual int GetFlags(uint32_t channelId, uint32_t& result, int& flags, int& latched);
    // The IPv4 fields of pars; a success without parameters gives 4166.
    virtual int GetIpPars(uint32_t channelId, uint32_t& result, KyIpPars& pars);
    virtual int GetMaxFifoSize(uint32_t channelId, uint32_t& result, int& size);
    virtual int GetTransmitByteCount(uint32_t channelId, uint32_t& result, int& count);
    virtual int GetTsRateBps(uint32_t channelId, uint32_t& result, int& rate);
    virtual int GetTxControl(uint32_t channelId, uint32_t& result, int& control);
    virtual int GetTxMode(uint32_t channelId, uint32_t& result, int& mode, int& stuffing);
    virtual int Reset(uint32_t channelId, int mode, uint32_t& result);
    virtual int SetConnectionParams(int channelId, int maxRxIdleTime, int maxRxTime,
                                    int maxRxErrorBurst, uint32_t& result);
    virtual int SetFifoSize(uint32_t channelId, int size, uint32_t& result);
    // The IPv4 fields of pars go out.
    virtual int SetIpPars(uint32_t channelId, uint32_t& result, const KyIpPars& pars);
    virtual int SetTsRateBps(uint32_t channelId, int rate, uint32_t& result);
    virtual int SetTxControl(uint32_t channelId, int control, uint32_t& result);
    virtual int SetTxMode(uint32_t channelId, int mode, int stuffing, uint32_t& result);
    virtual int SetTxPolarity(uint32_t channelId, int polarity, uint32_t& result);
};

#endif // NURVO_NETDEVICE_KYOUTPCHANNELRPC_H
