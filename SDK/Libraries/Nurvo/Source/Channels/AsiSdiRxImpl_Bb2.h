// Receive engine of a block-based ASI/SDI input: the interface through which
// the channel front (AsiSdiInpChannel_Bb2) delegates every stream operation.
// Every operation answers NURVO_E_NOT_SUPPORTED unless an engine overrides
// it, the frame operations NURVO_E_NOT_SDI_MODE.
#ifndef NURVO_CHANNELS_ASISDIRXIMPL_BB2_H
#define NURVO_CHANNELS_ASISDIRXIMPL_BB2_H

#include "Device/IDevice.h"
#include "Util/Utility.h"

class KyProxyCORE;

class AsiSdiRxImpl_Bb2
{
public:
    AsiSdiRxImpl_Bb2(IDevice* device, int port, KyProxyCORE* core)
        : m_pDevice(device), m_Port(port), m_pCore(core)
    {
    }
    virtual ~AsiSdiRxImpl_Bb2() {}
    AsiSdiRxImpl_Bb2(const AsiSdiRxImpl_Bb2&) = delete;
    AsiSdiRxImpl_Bb2& operator=(const AsiSdiRxImpl_Bb2&) = delete;

    virtual NURVO_RESULT ClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT DetectIoStd(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Equalise(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT FindFrame(unsigned int*, unsigned int*, int&, bool&)
    {
        return NURVO_E_NOT_SDI_MODE;
    }
    virtual NURVO_RESULT GetFifoLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFrame(unsigned int*, int&, bool&) { return NURVO_E_NOT_SDI_MODE; }
    virtual NURVO_RESULT GetMaxFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetRxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetRxMode(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStatistics(int, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStatus(int&, int&, int&, int&, int&, int&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT GetTsRateBps(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetViolCount(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT InitInpChannel(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT InvalidateCachedSettings() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT IsValidFrameMode(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LedControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT PolarityControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Read(char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Reset(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetIoConfig(KyIoConfig&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetLoopBackMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetRxControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetRxMode(int) { return NURVO_E_NOT_SUPPORTED; }

    // Whether the engine has an equaliser of its own (neither engine has).
    virtual bool HasEqualise() const { return false; }

    // The public channel's detach flag: a waiting read ends once it is set.
    void SetDetachFlag(const bool* detaching) { m_pDetaching = detaching; }

protected:
    bool Detaching() const { return Utility::IsDetaching(m_pDetaching); }

    IDevice* m_pDevice;
    int m_Port;
    KyProxyCORE* m_pCore;
    const bool* m_pDetaching = nullptr;
};

// The engine of the I/O standard: the ASI engine for ASI, else the SDI
// engine.
AsiSdiRxImpl_Bb2* NewAsiSdiRxImpl_Bb2(bool asi, IDevice* device, int port, KyProxyCORE* core);

#endif // NURVO_CHANNELS_ASISDIRXIMPL_BB2_H
