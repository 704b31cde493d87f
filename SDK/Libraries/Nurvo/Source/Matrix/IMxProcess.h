// The engine behind the public matrix process, and the factory that makes
// the engine of a device family (the engines live in the layers above).
#ifndef NURVO_MATRIX_IMXPROCESS_H
#define NURVO_MATRIX_IMXPROCESS_H

#include "Nurvo.h"

class MxPortImpl;

class IMxProcess
{
public:
    virtual NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context) = 0;
    virtual NURVO_RESULT Reset() = 0;
    virtual NURVO_RESULT AttachRowToInput(int row, const MxPortImpl& port) = 0;
    virtual NURVO_RESULT AttachRowToOutput(int row, const MxPortImpl& port, int delay) = 0;
    virtual bool IsStarted() { return m_Started; }
    virtual NURVO_RESULT SetClockControl(KyMxClockMode mode, KyDevice* device, int port) = 0;
    virtual NURVO_RESULT NewClockSample(int64_t sample, int value) = 0;
    virtual NURVO_RESULT SetNumPhases(int numPhases) = 0;
    virtual NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config) = 0;
    virtual NURVO_RESULT SetVidStd(int row, const KyVideoStandard& vidStd) = 0;
    virtual NURVO_RESULT SetVidBufFreeCb(KyMxVidBufFreeCallback callback) = 0;
    virtual NURVO_RESULT GetMinEndToEndDelay(int& frames, double& ms) = 0;
    virtual NURVO_RESULT GetDefEndToEndDelay(int& frames, double& ms) = 0;
    virtual NURVO_RESULT SetEndToEndDelay(int frames) = 0;
    virtual NURVO_RESULT Start() = 0;
    virtual NURVO_RESULT Stop() = 0;
    virtual NURVO_RESULT SetThreadScheduling(const KyMxThreadScheduling& scheduling) = 0;
    virtual NURVO_RESULT PrintProfilingInfo() = 0;
    virtual ~IMxProcess() = default;

    bool m_Started = false;
};

// A new engine for the port set attached first: the classic engine for
// classic devices; for block-based devices the memoryless engine when the
// master port has a memoryless SDI function, else the raw-SDI engine.
IMxProcess* NewMxProcess(bool blockBased, const MxPortImpl& port);
// Whether the engine is the one NewMxProcess makes for that port set.
bool IsMxProcessOfFamily(IMxProcess* process, bool blockBased, const MxPortImpl& port);

#endif // NURVO_MATRIX_IMXPROCESS_H
