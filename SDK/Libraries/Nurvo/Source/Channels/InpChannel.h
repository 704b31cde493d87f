// Internal base of every input-channel implementation.
//
// It binds the channel to one port of one internal device: a private clone of
// the device's hardware layer (classic devices) or of its function-block core
// (block-based devices), the cached facts of the device and the port, and a
// watch on the device's power and removal events. Every input operation has
// a default: most answer NURVO_E_NOT_SUPPORTED and leave their outputs
// untouched, so an implementation overrides what its port offers.
#ifndef NURVO_CHANNELS_INPCHANNEL_H
#define NURVO_CHANNELS_INPCHANNEL_H

#include "Channels/ChannelBinding.h"
#include "Device/IDevice.h"

class KyProxyCORE;

// An object is constructed with its port, bound once by InitInpChannel, used, and destroyed.
// Results of 4096 and above are failures. A derived class that overrides one overload of a name
// hides the others of that name for calls made on the derived type; calls through InpChannel still
// see them all.
class InpChannel
{
public:
    explicit InpChannel(int port);
    // Virtual, so that deletion through a base pointer runs the derived cleanup first.
    // IpInpChannel relies on this: its Close still needs m_pHal, which this destructor deletes.
    virtual ~InpChannel();
    // A copy would delete m_pHal and m_pCore twice and release the device twice, and the event
    // subscriptions would still point at the first object.
    InpChannel(const InpChannel&) = delete;
    InpChannel& operator=(const InpChannel&) = delete;

    // A copy taken in InitInpChannel, not a fresh query. DetectIoStd reads it through this method,
    // so an override also changes which standards are tried.
    virtual KyCaps Capabilities() { return m_Caps; }
    // Like the other cached numbers, -1 until InitInpChannel has filled it.
    virtual int Category() { return m_Category; }
    virtual int FirmwareVersion() { return m_FwVersion; }
    virtual int TypeNumber() { return m_TypeNumber; }
    virtual int NumPorts() { return m_NumPorts; }
    // Asks GetProxyCore rather than testing m_pCore, so an override of that method keeps both
    // answers consistent.
    virtual bool IsBb20() const { return GetProxyCore() != nullptr; }
    // The channel keeps ownership: the core is deleted in the destructor, and callers must neither
    // delete the pointer nor hold it longer than the channel.
    virtual KyProxyCORE* GetProxyCore() const { return m_pCore; }
    // Dispatches to the virtual Reset, so an implementation that supplies Reset gets this as well;
    // without one the call fails with Reset's default answer.
    virtual NURVO_RESULT ClearFifo() { return Reset(0); }
    // The input standard that carries a signal; the port's configuration is
    // as before the call when it returns.
    virtual NURVO_RESULT DetectIoStd(int& value, int& subValue);
    // A fixed answer, independent of the flag passed to InitInpChannel, which the base does not
    // store.
    virtual bool Exclusive() { return true; }
    virtual NURVO_RESULT GetClkFreq(int&) { return NURVO_E_NOT_SUPPORTED; }
    // Reads one group through the array form below, so overriding the array form is enough to
    // change both. The four outputs are written only on success.
    virtual NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                     long long& parXtra1);
    virtual NURVO_RESULT GetIoConfig(KyIoConfig* configs, int count);
    virtual NURVO_RESULT GetTargetId(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetViolCount(int&) { return NURVO_E_NOT_SUPPORTED; }
    // Must succeed before any call that uses the device. An override is expected to call this
    // version first, as IpInpChannel does, since it creates m_pHal and fills the cached facts.
    virtual NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive);
    // NURVO_E_EVENT_REMOVAL or NURVO_E_EVENT_POWER once such an event of the
    // device was seen, else NURVO_OK.
    virtual NURVO_RESULT IsChannelOperational();
    virtual NURVO_RESULT InvalidateCachedSettings() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetAdcSampleRate(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetAntiAliasingFilter(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetAntPower(int) { return NURVO_E_NOT_SUPPORTED; }
    // Builds one entry for this port and hands it to the base's own array form, bypassing an
    // override of that form. A class that replaces the array form has to consider this one too.
    virtual NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                     long long parXtra1);
    virtual NURVO_RESULT SetIoConfig(KyIoConfig* configs, int count);
    // The register calls and the two loop-back calls all go through m_Registers, which is bound to
    // m_pHal during InitInpChannel and unbound in the destructor.
    virtual NURVO_RESULT RxRegRead(unsigned int offset, unsigned int& value);
    virtual NURVO_RESULT RxRegReadMasked(unsigned int offset, unsigned int mask, unsigned int shift,
                                         unsigned int& value);
    virtual NURVO_RESULT RxRegWrite(unsigned int offset, unsigned int value);
    virtual NURVO_RESULT RxRegWriteMasked(unsigned int offset, unsigned int mask,
                                          unsigned int shift, unsigned int value);
    virtual NURVO_RESULT SetLoopBackMode(int mode);
    virtual NURVO_RESULT WriteLoopBackData(char* buffer, int length);
    // Takes the arguments of Read without moving data. IpInpChannel judges only the byte count and
    // ignores the buffer.
    virtual NURVO_RESULT CheckReadParameters(char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT ClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Equalise(int) { return NURVO_E_NOT_SUPPORTED; }
    // Success does not mean that a frame was found; the bool tells that. IpInpChannel returns
    // NURVO_OK with the flag false and the count 0 when the data is not in sync.
    virtual NURVO_RESULT FindFrame(unsigned int*, unsigned int*, int&, bool&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT GetFifoLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFrame(unsigned int*, int&, bool&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetMaxFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
    // DetectIoStd treats a failure as "nothing to restore" and then leaves the receive control at
    // 0.
    virtual NURVO_RESULT GetRxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetRxMode(int&) { return NURVO_E_NOT_SUPPORTED; }
    // The outputs are, in order, packet size, inversion, clock detect, ASI lock, rate OK and ASI
    // polarity. DetectIoStd cannot work without an override: it returns this call's failure before
    // trying any standard.
    virtual NURVO_RESULT GetStatus(int&, int&, int&, int&, int&, int&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT GetTsRateBps(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT IsValidFrameMode(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LedControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT PolarityControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Read(char*, int) { return NURVO_E_NOT_SUPPORTED; }
    // Also reached through ClearFifo, which passes 0.
    virtual NURVO_RESULT Reset(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT ResetAgc(int) { return NURVO_E_NOT_SUPPORTED; }
    // DetectIoStd stops reception with 0 and starts it with 1, and ignores the result; with this
    // default its trials run without any switching.
    virtual NURVO_RESULT SetRxControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetRxMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetIpPars(KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetIpStat(KyIpStat*) { return NURVO_E_NOT_SUPPORTED; }
    // The pointer is not const because an implementation may change the structure: IpInpChannel
    // clears an IPv4 unicast address in it after checking that address.
    virtual NURVO_RESULT SetIpPars(KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
    // IpInpChannel accepts a new size only while the receive control is 0, because its ring is
    // allocated anew.
    virtual NURVO_RESULT SetFifoSize(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT BlindScan(int, int&, KyTransmitter*, long long, long long, long long)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT BlindScan(KyBsProgressCallback, void*, const KyDemodPars&, long long,
                                   long long, long long)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT CancelBlindScan() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT CancelSpectrumScan() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetConstellationPoints(int, KyConstelPoint*, int)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT GetDemodControl(int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetDemodControl(KyDemodPars*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetPars(int, KyPar*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStatistics(int, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
    // The structure type alone selects among the nine overloads, so an implementation overrides
    // just those of the standards it receives, and the rest keep refusing.
    virtual NURVO_RESULT GetStreamSelection(KyAtsc3StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyDabStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyDabEtiStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyDvbC2StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyDvbTStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyDvbT2StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyIsdbtStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStreamSelection(KyT2MiStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetSupportedPars(int&, KyPar*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetSupportedStatistics(int&, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTunerFrequency(long long&, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT I2CLock(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT I2CRead(int, char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT I2CUnlock() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT I2CWrite(int, char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT I2CWriteRead(int, char*, int, int, char*, int)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT LnbEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LnbEnableTone(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LnbSendBurst(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LnbSendDiseqcMessage(const unsigned char*, int)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT LnbSendDiseqcMessage(const unsigned char*, int, unsigned char*, int&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT LnbSetVoltage(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT RegisterDemodCallback(IKyDemodEvent*, long long)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT SetDemodControl(int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetDemodControl(KyDemodPars*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetErrorStatsMode(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetPars(int, KyPar*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSpectrumInversion(bool) { return NURVO_E_NOT_SUPPORTED; }
    // Mirrors the nine GetStreamSelection overloads; a standard offered in one set normally needs
    // its partner in the other.
    virtual NURVO_RESULT SetStreamSelection(KyAtsc3StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyDabStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyDabEtiStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyDvbC2StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyDvbS2StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyDvbTStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyDvbT2StreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyIsdbtStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetStreamSelection(KyT2MiStreamSelPars&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT StatisticsPollingEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTuningMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTunerFrequency(long long, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SpectrumScan(KySpsProgressCallback, void*, int, long long, long long,
                                      long long)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT Tune(long long, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Tune(long long, KyDemodPars*) { return NURVO_E_NOT_SUPPORTED; }

    // Registered with the event service: a removal or power event of the
    // channel's device marks the channel.
    static void EventCallback(int eventType, const KyEventArgs* args);

protected:
    // Snapshot of the port's capabilities. A change on the device after InitInpChannel is not
    // seen.
    KyCaps m_Caps;
    int m_Category = -1;
    // A counted reference, taken in InitInpChannel and released in the destructor. It is null
    // again when initialisation fails, so the release happens once.
    IDevice* m_pDevice = nullptr;
    int m_FwVersion = -1;
    // Owned by this object and deleted in the destructor. Derived classes call it directly, so
    // their cleanup must be over before the base destructor runs.
    IKyHal* m_pHal = nullptr;
    // Owned like m_pHal. Being non-null is what makes IsBb20 report a block-based device.
    KyProxyCORE* m_pCore = nullptr;
    int m_NumPorts = -1;
    // Has no default because the constructor sets it. It selects the port in every I/O
    // configuration entry, and IpInpChannel uses m_Port + 1 as the second port of a pair.
    int m_Port;
    int m_TypeNumber = -1;
    // Opaque subscription handles, filled together by SubscribeChannelEvents and given back
    // together in the destructor. Both stay null for network devices.
    void* m_pDevEventSub = nullptr;
    void* m_pGlobalEventSub = nullptr;
    // Power and removal events of the device, and its serial.
    ChannelEvents m_Events;
    // Register window and loop-back of the port's direction.
    ChannelRegisters m_Registers{ChannelRegisters::Rx};
};

#endif // NURVO_CHANNELS_INPCHANNEL_H
