// Internal root of every output-channel implementation.
//
// It binds the channel to one port of one internal device (a clone of the
// device's hardware layer or of its block-based core), caches the device's
// and port's facts, watches power and removal events, owns the write-access
// mutex that the public channel holds around state changes and writes, and
// gives every output operation a default (most answer NURVO_E_NOT_SUPPORTED
// and leave their outputs untouched).
#ifndef NURVO_CHANNELS_OUTPCHANNEL_H
#define NURVO_CHANNELS_OUTPCHANNEL_H

#include "Channels/ChannelBinding.h"
#include "Device/IDevice.h"
#include "Xp/Xp.h"

class KyProxyCORE;

// Complete body of a default operation, which is why the declarations that use it end without a
// semicolon. Their parameters are unnamed, so outputs cannot be written. The macro is undefined
// after the class to keep it out of the files that include this header.
#define NURVO_OUTP_NOT_SUPPORTED                                                                   \
    {                                                                                              \
        return NURVO_E_NOT_SUPPORTED;                                                              \
    }

// An object is constructed for a port, then bound by InitOutpChannel, and only then used. A
// subclass overrides the operations its port supports. Overriding one overload hides the others of
// the same name, so it must bring them back with a using declaration, as NonIpOutpChannel does for
// Write and GetTsRate.
class OutpChannel
{
public:
    // Stores the port number only; the device, the clones and the mutex come with InitOutpChannel.
    explicit OutpChannel(int port);
    virtual ~OutpChannel();
    // Copying is ruled out because the destructor deletes the clones and the mutex through raw
    // pointers, and because the event subscription holds the address of this very object.
    OutpChannel(const OutpChannel&) = delete;
    OutpChannel& operator=(const OutpChannel&) = delete;

    // The capabilities of the port as read once by InitOutpChannel; virtual, so a subclass can
    // report others.
    virtual KyCaps Capabilities() { return m_PortCaps; }
    // Gives -1 until InitOutpChannel has read the device.
    virtual int NumPorts() { return m_NumPorts; }
    // Asks GetProxyCore and not m_pCore, so an override of that method changes both answers
    // together.
    virtual bool IsBb20() { return GetProxyCore() != nullptr; }
    // The channel keeps ownership: the destructor deletes the core, so a caller must not delete
    // the pointer or hold it longer than the channel lives.
    virtual KyProxyCORE* GetProxyCore() { return m_pCore; }
    virtual NURVO_RESULT GetFailsafeAlive(bool&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetFailsafeConfig(bool&, int&) NURVO_OUTP_NOT_SUPPORTED
    // A sub-FIFO other than 0: NURVO_E_INVALID_ARG.
    virtual NURVO_RESULT GetFifoLoad(int& load, int subFifo);
    virtual NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                     long long& parXtra1);
    // The entries go through as given. Unlike the form for one group, this one does not fill in
    // m_Port, so the caller sets the port of each entry.
    virtual NURVO_RESULT GetIoConfig(KyIoConfig* configs, int count);
    virtual NURVO_RESULT GetSpiClk(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetTargetId(int&, int&) NURVO_OUTP_NOT_SUPPORTED
    // The integer rate as a fraction (0/1 when there is none).
    virtual NURVO_RESULT GetTsRate(KyFraction& rate);
    // An override calls its base version first and stops on a failure, because that call sets up
    // m_pHal and the cached facts that later steps use. A null device gives NURVO_E_DEVICE and
    // changes nothing.
    virtual NURVO_RESULT InitOutpChannel(IDevice* device);
    // Answers from the events that EventCallback has noted. A network device is not subscribed, so
    // no event reaches its channel that way.
    virtual NURVO_RESULT IsChannelOperational();
    virtual NURVO_RESULT SetFailsafeAlive() NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetFailsafeConfig(bool, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetFifoSizeTyp();
    // Sets one group of this port; the two extra parameters travel with the value and subvalue in
    // the same request.
    virtual NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                     long long parXtra1);
    // Goes straight to the layer or core and does not pass through the form for one group, so an
    // override of that form does not see these changes.
    virtual NURVO_RESULT SetIoConfig(KyIoConfig* configs, int count);
    virtual NURVO_RESULT SetSpiClk(int) NURVO_OUTP_NOT_SUPPORTED
    // Rounded to the nearest integer rate.
    virtual NURVO_RESULT SetTsRate(KyFraction rate);
    // Waits until the FIFO has drained to its exit load, while the channel
    // sends and the load keeps falling.
    virtual NURVO_RESULT WaitUntilSend();
    // Flags other than 0: NURVO_E_INVALID_ARG.
    virtual NURVO_RESULT Write(char* buffer, int numBytes, int flags);
    virtual NURVO_RESULT WritePacket(char*, int, const KyFractionInt&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT TxRegRead(unsigned int offset, unsigned int& value);
    virtual NURVO_RESULT TxRegReadMasked(unsigned int offset, unsigned int mask,
                                         unsigned int shift, unsigned int& value);
    virtual NURVO_RESULT TxRegWrite(unsigned int offset, unsigned int value);
    virtual NURVO_RESULT TxRegWriteMasked(unsigned int offset, unsigned int mask,
                                          unsigned int shift, unsigned int value);
    virtual NURVO_RESULT ReadLoopBackData(char* buffer, int length);
    virtual NURVO_RESULT SetLoopBackMode(int mode);
    // The operations from here on have no working default. Some are what the defaults above are
    // built on: the integer GetTsRate and SetTsRate serve the fraction forms, GetFifoSizeTyp and
    // SetFifoSize serve SetFifoSizeTyp, and the short Write serves the one with flags.
    // WaitUntilSend needs GetExitLoad and GetFifoLoad, while GetTxControl only lets it stop
    // earlier.
    virtual NURVO_RESULT ClearFlags(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT ClearSfnErrors() NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetExitLoad(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetExtClkFreq(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetFifoLoad(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetFifoSize(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetFifoSizeMax(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetFifoSizeTyp(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetFlags(int&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetSfnMaxTimeDiff(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetSfnMinTriggerModeDelay(KyFraction, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetSfnModDelay(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetSfnStatus(int&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetTsRate(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetTxControl(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetTxMode(int&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT LedControl(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT Reset(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetFifoSize(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetJitter(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetPacketRemoval(int, int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetPhaseNoiseControl(KyPhaseNoisePars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetSfnAllowedTimeDiff(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetSfnControl(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTsRate(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTsRateRatio(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTxControl(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTxMode(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTxPolarity(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT Write(char*, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetIpPars(KyIpPars2*) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetIpPars(KyIpPars2*) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetAttribute(int, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetAttribute(int, KyModPars&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetModBufLoads(bool&, int&, int&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetModBufLoadsRaw(bool&, int&, int&, int&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetModControl(int&, int&, int&, int&, void*&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetOutputLevel(int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetRfControl(double&, int&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetChannelModelling(bool, KyCmPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetCustomRollOff(bool, KyFilterPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetIqCaptFile(void*) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetIsdbtCaptFile(void*) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyIsdbsPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyIsdbS3Pars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyIsdbtPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyAtsc3StltpPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyCmmbPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDrmPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDvbC2Pars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDvbCidPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDvbS2Pars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDvbS2ModPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDvbTPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyDvbT2Pars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(KyIqDirectPars&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(int, int, int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetModControl(unsigned char*) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetMultiModConfig(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetOutputLevel(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetPower(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetRfControl(double) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetRfMode(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetRfMode(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetSnr(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTxControlForSyncStart(int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT MeasurePowerLevel(double&, unsigned int&, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetExclAccess(const char*, bool) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT GetStatistics(int, int&, bool) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetAttnControl(int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetAttnControl(int, int*) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetNlcControl(bool, int, int, int, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetRfFreqAndMode(long long, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetSfnFixedDelay(long long, long long&) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT SetTestTone(bool, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT WriteRawDvbIpPacket(unsigned char*, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT WriteRawNdisIpPacket(unsigned char*, int) NURVO_OUTP_NOT_SUPPORTED
    virtual NURVO_RESULT NwEnableLoopBack(bool) NURVO_OUTP_NOT_SUPPORTED

    // Lock and unlock of the write-access mutex; NURVO_E_OUT_OF_MEM without
    // one (before InitOutpChannel).
    NURVO_RESULT WriteAccessLock();
    // Pairs with a successful WriteAccessLock. The defaults of this class do not take the mutex
    // themselves, so the caller holds it around them.
    NURVO_RESULT WriteAccessUnlock();
    // Whether the public Write needs a 4-byte aligned buffer and length.
    bool DirectWrite() const { return m_DirectWrite; }
    // Packet size of a transmit mode: 192 for 18, 204 for 19 to 21, else 188.
    static int TxMode2PacketSize(int txMode);
    // Static because it is registered as a plain function; the object travels in the context of
    // the arguments and must stay alive until the destructor has unsubscribed.
    static void EventCallback(int eventType, const KyEventArgs* args);

protected:
    // Owned; created by the first InitOutpChannel and kept until destruction, even when that call
    // fails later on.
    IXpMutex* m_pWriteAccessMutex = nullptr;
    // Stays false unless a subclass sets it.
    bool m_DirectWrite = false;
    // A counted reference, taken in InitOutpChannel and released on its failure or in the
    // destructor.
    IDevice* m_pDevice = nullptr;
    // Owned clone, null until InitOutpChannel has made it. The register window is bound to it, so
    // it must not be deleted before that binding is undone.
    IKyHal* m_pHal = nullptr;
    // Owned clone of the block-based core; a null pointer here is what makes IsBb20 answer false.
    KyProxyCORE* m_pCore = nullptr;
    int m_Port;
    KyCaps m_PortCaps;
    // This and the following facts are a snapshot taken by InitOutpChannel and are not refreshed
    // later. The value -1 means not read yet, except for the firmware variant, which starts at 0.
    int m_Category = -1;
    int m_FwVersion = -1;
    int m_FwVariant = 0;
    int m_TypeNumber = -1;
    int m_NumPorts = -1;
    // Power and removal events of the device, and its serial.
    ChannelEvents m_Events;
    // Handles filled by SubscribeChannelEvents. They stay null for a network device, and the
    // destructor passes both on in either case.
    void* m_pGlobalEvtSub = nullptr;
    void* m_pDeviceEvtSub = nullptr;
    // Register window and loop-back of the port's direction.
    ChannelRegisters m_Registers{ChannelRegisters::Tx};
};

#undef NURVO_OUTP_NOT_SUPPORTED

#endif // NURVO_CHANNELS_OUTPCHANNEL_H
