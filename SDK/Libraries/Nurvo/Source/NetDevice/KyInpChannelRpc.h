// Proxy of a network-attached device's input-channel port (TCP 8000): the
// channel attach (also as a probe) and detach, the stream settings and state,
// and the demodulator operations of the channel.
//
// Each method is one SOAP call (BlindScan polls) that returns the call's code
// (0, a toolkit error, or 20 without a context) and hands the device's own
// result back in `result`; other fields are handed on only when the call
// succeeded. Arrays and bytes the device answers are never copied beyond the
// caller's capacity. The channel handle is the one Attach gave.
#ifndef NURVO_NETDEVICE_KYINPCHANNELRPC_H
#define NURVO_NETDEVICE_KYINPCHANNELRPC_H

#include "NetDevice/ZepRpc.h"

struct KyConstelPoint;
struct KyIpPars;
struct KyStatistic;
struct KyTransmitter;

class KyInpChannelRpc : public ZepRpc
{
public:
    // The pause between two polls of a running blind scan.
    static constexpr int BlindScanPollMs = 200;
    // How long a blind scan may run by default.
    static constexpr int BlindScanDefaultLimitMs = 300000;

    KyInpChannelRpc();

    // portNumber counted from 1; probeOnly asks the device to check the port
    // without keeping it attached.
    virtual int Attach(int portNumber, bool probeOnly, uint32_t& result, uint32_t& channelId);
    // Asks again every BlindScanPollMs while the device answers 4104 (scan
    // running), for at most the scan's time limit (then result 4157,
    // NURVO_E_TIMEOUT). count: the transmitters the device found; the first
    // min(count, capacity) are copied, and more than capacity gives 4097.
    virtual int BlindScan(uint32_t channelId, int capacity, uint32_t& result, int& count,
                          KyTransmitter* transmitters, int64_t stepHz, int64_t startHz,
                          int64_t endHz);
    virtual int ClearFifo(uint32_t channelId, uint32_t& result);
    virtual int ClearFlags(uint32_t channelId, int latched, uint32_t& result);
    virtual int Detach(uint32_t channelId, uint32_t& result);
    virtual int GetConnectionParams(int channelId, uint32_t& result, int& maxTxIdleTime,
                                    int& maxRxTime, int& maxTxErrorBurst);
    // At most count points are copied.
    virtual int GetConstellationPoints(uint32_t channelId, int count, uint32_t& result,
                                       KyConstelPoint* points);
    virtual int GetDemodControl(uint32_t channelId, uint32_t& result, int& modType,
                                int& parXtra0, int& parXtra1, int& parXtra2);
    virtual int GetDemodStatus(uint32_t channelId, uint32_t& result, int& frameLock,
                               int& receiverLock, int& mer);
    // The IPv4 fields of pars; a success without parameters gives 4166.
    virtual int GetIpPars(uint32_t channelId, uint32_t& result, KyIpPars& pars);
    virtual int GetFifoLoad(uint32_t channelId, uint32_t& result, int& load);
    virtual int GetFlags(uint32_t channelId, uint32_t& result, int& flags, int& latched);
    virtual int GetMaxFifoSize(uint32_t channelId, uint32_t& result, int& size);
    virtual int GetReceiveByteCount(uint32_t channelId, uint32_t& result, int& count);
    virtual int GetRfLevel(uint32_t channelId, int bandwidth, uint32_t& result, int& level);
    virtual int GetRxControl(uint32_t channelId, uint32_t& result, int& control);
    virtual int GetRxMode(uint32_t channelId, uint32_t& result, int& mode);
    // One statistic by the device's identifier, as an integer or a double.
    virtual int GetStatistics(uint32_t channelId, int type, bool useCache, uint32_t& result,
                              int& value);
    virtual int GetStatistics(uint32_t channelId, int type, bool useCache, uint32_t& result,
                              double& value);
    // count statistics in one request; each gets its own result and, by its
    // value type (1 boolean, 2 double, 3 integer; others 4119), its value.
    // A negative count is refused (4140) without sending.
    virtual int GetStatistics(uint32_t channelId, int count, uint32_t& result,
                              KyStatistic* statistics);
    // count: in the capacity, out the number the device supports. Each is
    // copied without its value; more than the capacity gives 4097 with
    // nothing copied.
    virtual int GetSupportedStatistics(uint32_t channelId, int& count, uint32_t& result,
                                       KyStatistic* statistics);
    virtual int GetStatus(uint32_t channelId, uint32_t& result, int& packetSize, int& numInv,
                          int& clockDetected, int& asiLock, int& rateOk, int& asiInverted);
    virtual int GetTsRateBps(uint32_t channelId, uint32_t& result, int& rate);
    virtual int GetTunerFrequency(uint32_t channelId, uint32_t& result, int64_t& frequencyHz);
    virtual int LedControl(uint32_t channelId, int control, uint32_t& result);
    virtual int LnbEnable(uint32_t channelId, bool enable, uint32_t& result);
    virtual int LnbEnableTone(uint32_t channelId, bool enable, uint32_t& result);
    virtual int LnbSetVoltage(uint32_t channelId, int level, uint32_t& result);
    virtual int LnbSendBurst(uint32_t channelId, int burstType, uint32_t& result);
    // replyLength: in the reply buffer's capacity, out the reply's size (0
    // without a reply buffer). A longer reply gives 4097, nothing copied.
    virtual int LnbSendDiseqcMessage(uint32_t channelId, const uint8_t* message, int length,
                                     uint32_t& result, uint8_t* reply, int& replyLength);
    virtual int PolarityControl(uint32_t channelId, int polarity, uint32_t& result);
    virtual int Reset(uint32_t channelId, int mode, uint32_t& result);
    virtual int SetAntPower(uint32_t channelId, int power, uint32_t& result);
    virtual int SetConnectionParams(int channelId, int maxTxIdleTime, int maxRxTime,
                                    int maxTxErrorBurst, uint32_t& result);
    virtual int SetDemodControl(uint32_t channelId, int modType, int parXtra0, int parXtra1,
                                int parXtra2, uint32_t& result);
    virtual int SetErrorStatMode(uint32_t channelId, int modType, int mode, uint32_t& result);
    // The IPv4 fields of pars go out.
    virtual int SetIpPars(uint32_t channelId, uint32_t& result, const KyIpPars& pars);
    virtual int SetRxControl(uint32_t channelId, int control, uint32_t& result);
    virtual int SetRxMode(uint32_t channelId, int mode, uint32_t& result);
    virtual int SetTunerFrequency(uint32_t channelId, int64_t frequencyHz, uint32_t& result);
    virtual int Tune(uint32_t channelId, int64_t frequencyHz, int modType, int parXtra0,
                     int parXtra1, int parXtra2, uint32_t& result);

    // The longest a blind scan may run, in milliseconds.
    void SetBlindScanLimit(int milliseconds) { m_BlindScanLimitMs = milliseconds; }

private:
    int m_BlindScanLimitMs = BlindScanDefaultLimitMs;
};

#endif // NURVO_NETDEVICE_KYINPCHANNELRPC_H
