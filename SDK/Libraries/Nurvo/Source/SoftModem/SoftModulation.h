// The host-side software modulator of a modulator output channel.
//
// This build has no software modulation: SwmInit refuses with
// NURVO_E_NOT_SUPPORTED and prepares nothing, so an arm that needs it fails
// and leaves the channel idle. The other operations are neutral: loads and
// flags 0, transitions and clears succeed, capture handles are kept.
#ifndef NURVO_SOFTMODEM_SOFTMODULATION_H
#define NURVO_SOFTMODEM_SOFTMODULATION_H

#include "Nurvo.h"

class IDevice;
class IKyHal;
class IModControl;
class IXpCritSec;
class ModPars;

class SoftModulation
{
public:
    SoftModulation() = default;
    SoftModulation(const SoftModulation&) = delete;
    SoftModulation& operator=(const SoftModulation&) = delete;

    NURVO_RESULT SwmInit(IDevice* device, IKyHal* hal, IModControl* control, ModPars* pars, bool refEveryTenth,
                         int preModSize, int deviceFifoLimit);
    NURVO_RESULT SwmUnInit();
    NURVO_RESULT SwmTxIdle2Hold();
    NURVO_RESULT SwmTxHold2Send();
    NURVO_RESULT SwmTxSend2Hold();
    NURVO_RESULT SwmTxHold2Idle();
    NURVO_RESULT SwmWriteToPreMod(unsigned char* data, int length, int path);
    NURVO_RESULT SwmWritePacketToPreMod(unsigned char* data, int length, const KyFraction& time);
    NURVO_RESULT SwmGetFifoLoad(int& load, int path);
    NURVO_RESULT GetSwmBufLoads(int& outputLoad, int& deviceLoad, int& deviceLimit);
    NURVO_RESULT GetSwmBufLoadsRaw(int& preModLoad, int& outputLoad, int& deviceLoad, int& deviceLimit);
    NURVO_RESULT SwmGetFlags(int& status, int& latched);
    NURVO_RESULT SwmClearFlags(int flags);
    NURVO_RESULT SwmSetSymRate();
    NURVO_RESULT GetSfnStatus(int& status, int& errors);
    NURVO_RESULT ClearSfnErrors();
    NURVO_RESULT GetSfnModDelay(int& delay);

    // Set by the owner: capture files (not owned) of the I/Q samples and of
    // the ISDB-T stream; the channel-simulation lock and its change flag.
    void* m_pIqCaptFile = nullptr;
    void* m_pIsdbtCaptFile = nullptr;
    IXpCritSec* m_pPathsLock = nullptr;
    bool m_PathsChanged = false;
};

#endif // NURVO_SOFTMODEM_SOFTMODULATION_H
