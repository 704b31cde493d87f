// Transmit engine of a block-based ASI/SDI output: the interface through
// which the channel front (AsiSdiOutpChannel_Bb2) delegates every stream
// operation. Every operation answers NURVO_E_NOT_SUPPORTED unless an engine
// overrides it; the polarity accepts 0.
#ifndef NURVO_CHANNELS_ASISDITXIMPL_BB2_H
#define NURVO_CHANNELS_ASISDITXIMPL_BB2_H

#include "Device/IDevice.h"

class KyProxyCORE;

class AsiSdiTxImpl_Bb2
{
public:
    // The pointers are stored as given, with no reference taken here, so device and core must
    // outlive the engine.
    AsiSdiTxImpl_Bb2(IDevice* device, int port, KyProxyCORE* core)
        : m_pDevice(device), m_Port(port), m_pCore(core)
    {
    }
    // Virtual so that an engine held as AsiSdiTxImpl_Bb2* is destroyed completely, including its
    // thread and buffers.
    virtual ~AsiSdiTxImpl_Bb2() {}
    // Copying is barred: two copies would both act on the same port's hardware blocks.
    AsiSdiTxImpl_Bb2(const AsiSdiTxImpl_Bb2&) = delete;
    AsiSdiTxImpl_Bb2& operator=(const AsiSdiTxImpl_Bb2&) = delete;

    // With this default 0 succeeds and any other value, such as 1, gives NURVO_E_INVALID_ARG,
    // where the other operations refuse outright.
    virtual NURVO_RESULT SetTxPolarity(int polarity)
    {
        return polarity == 0 ? NURVO_OK : NURVO_E_INVALID_ARG;
    }
    virtual NURVO_RESULT ClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetExitLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetExtClkFreq(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoSizeMax(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoSizeTyp(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTsRate(int&) { return NURVO_E_NOT_SUPPORTED; }
    // Overriding just one of the two GetTsRate or SetTsRate forms hides the other for calls
    // through the derived type; calls through this base still reach the default.
    virtual NURVO_RESULT GetTsRate(KyFraction&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxMode(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT InitOutpChannel() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LedControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Reset(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetFifoSize(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetIoConfig(KyIoConfig&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetLoopBackMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTsRate(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTsRate(KyFraction) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTsRateRatio(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTxControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTxMode(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Write(char*, int) { return NURVO_E_NOT_SUPPORTED; }
    // In the ASI engine false does not mean no action: it brings the blocks up to standby or run,
    // and true puts them to idle.
    virtual NURVO_RESULT ForceBlocksToIdle(bool) { return NURVO_E_NOT_SUPPORTED; }

protected:
    IDevice* m_pDevice;
    // Zero-based; the partner port classes number from 1, so the ASI engine passes m_Port + 1, for
    // example 3 for m_Port 2.
    int m_Port;
    KyProxyCORE* m_pCore;
};

// The engine of the I/O standard: the ASI engine for ASI, else the SDI
// engine.
AsiSdiTxImpl_Bb2* NewAsiSdiTxImpl_Bb2(bool asi, IDevice* device, int port, KyProxyCORE* core);

#endif // NURVO_CHANNELS_ASISDITXIMPL_BB2_H
