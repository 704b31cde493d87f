// The internal control of one encoder port: it binds to the device, takes
// exclusive access to the encoder, boots and initialises the board on a
// thread of its own, keeps the operational state every operation is gated
// on, and applies encoder parameters with as little interruption as the
// change allows. Everything that touches the board is left to a derived
// class.
#ifndef NURVO_ENCODER_ENCCONTROL_H
#define NURVO_ENCODER_ENCCONTROL_H

#include "Channels/ChannelBinding.h"
#include "Encoder/EncArgs.h"

#include <atomic>

class IKyHal;
class IOrbHal;
class IXpCritSec;
class IXpEvent;
class IXpThread;

class EncControl
{
public:
    enum EncState { ES_IDLE = 0, ES_HOLD = 1, ES_RUNNING = 2 };
    enum OpState
    {
        OS_BOOTING = 0,
        OS_INIT_ENCODER = 1,
        OS_IDLE = 2,
        OS_ENCODING = 3,
        OS_ERROR = 4,
        OS_FAN_FAILURE = 5,
        OS_POWER_FAILURE = 6,
    };

    explicit EncControl(int port);

    virtual NURVO_RESULT GetCodecVersion(KyAudEncStd std, std::wstring& version) = 0;
    virtual NURVO_RESULT GetCodecVersion(KyVidEncStd std, std::wstring& version) = 0;
    virtual NURVO_RESULT GetStatistics(int count, KyStatistic* stats) = 0;
    virtual NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) = 0;
    virtual ~EncControl();

    NURVO_RESULT InitChannel(IDevice* device);
    NURVO_RESULT UninitChannel();
    NURVO_RESULT Reboot();
    NURVO_RESULT WaitForInitialized(int timeoutMs);
    NURVO_RESULT GetOperationalState(KyEncControl::OpState& state);
    NURVO_RESULT SetOperationalState(const KyEncControl::OpState& state);
    NURVO_RESULT SetOperationalState(const KyEncControl::OpState& state, int encState);
    NURVO_RESULT SetEncPars(const KyEncPars& pars);
    NURVO_RESULT GetEncPars(KyEncPars& pars);
    NURVO_RESULT IsSeamless(const KyEncPars& pars, bool& seamless);
    NURVO_RESULT GetEncVersion(int& major, int& minor, int& bugfix, int& build);
    NURVO_RESULT GetSourcePort(int& port);
    NURVO_RESULT GetIoConfig(KyIoConfig* configs, int count);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& par1, long long& par2);
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long par1, long long par2);
    NURVO_RESULT IsChannelOperational() const { return m_Events.State(); }
    void EnableSettingsVerification(bool enable) { m_VerifySettings = enable; }
    bool IsIdle();
    const KyCaps& PortCaps() const { return m_PortCaps; }
    int NumPorts() const { return m_NumPorts; }
    int TypeNumber() const { return m_TypeNumber; }

    static void EventCallback(int event, const KyEventArgs* args);
    static void InitThreadEntry(void* object);

protected:
    // The operational-state gate: NURVO_OK in states 2 and 3, else the
    // state's failure.
    NURVO_RESULT Gate();
    EncState SetState(EncState state);
    NURVO_RESULT SetOperationalStateDrvd(const KyEncControl::OpState& state, int encState);

    virtual NURVO_RESULT ApplyEncArgs(const EncArgs& args) = 0;
    virtual NURVO_RESULT GetEncStatus(bool& running, int& a, int& b, int& c) = 0;
    virtual NURVO_RESULT GetEncVersionDrvd(int& major, int& minor, int& bugfix, int& build) const = 0;
    virtual NURVO_RESULT InitEncoder() = 0;
    virtual int MaxBootTime() const = 0;
    virtual NURVO_RESULT RebootDrvd() = 0;
    virtual NURVO_RESULT SetEncState(EncState state) = 0;
    virtual NURVO_RESULT TryFinishBoot(bool& done) = 0;
    virtual NURVO_RESULT UninitChannelDrvd();
    virtual NURVO_RESULT VerifyEncPars(const KyEncPars& pars) const = 0;
    virtual NURVO_RESULT VerifySettings() = 0;

    IOrbHal* OrbHal() const;
    void SetOpStateDirect(int state);
    NURVO_RESULT StartInitThread();
    void InitBase();
    // Releases what the binding holds, in reverse order, and clears it.
    void Unbind();

    const int m_Port;
    IDevice* m_pDevice = nullptr;
    IKyHal* m_pHal = nullptr;
    KyCaps m_PortCaps;
    int m_Category = -1;
    int m_FwVersion = -1;
    int m_TypeNumber = -1;
    int m_NumPorts = -1;
    void* m_GlobalSub = nullptr;
    void* m_DeviceSub = nullptr;
    ChannelEvents m_Events;
    KyEncPars m_CurPars;
    bool m_ParsPresent = false;
    std::atomic<bool> m_Stop{false};
    IXpThread* m_pThread = nullptr;
    int m_OpState = OS_BOOTING;
    IXpEvent* m_pStateEvent = nullptr;
    IXpCritSec* m_pStateLock = nullptr;
    EncState m_EncState = ES_IDLE;
    bool m_VerifySettings = false;
    std::atomic<bool> m_StatusWatching{false};
    int m_Baseline[3] = {0, 0, 0};
    bool m_Exclusive = false;
};

#endif // NURVO_ENCODER_ENCCONTROL_H
