// The implementation of the older SDI matrix: one frame buffer per matrix
// port of up to four devices, a common video standard, a common start, and a
// thread that keeps the inputs of the rows within two frames of each other.
#ifndef NURVO_MATRIX_SDIMATRIXIMPL_H
#define NURVO_MATRIX_SDIMATRIXIMPL_H

#include "Nurvo.h"

#include <cstdint>
#include <map>

class FrameBufImpl;
class IDevice;
class IXpCritSec;
class IXpEvent;
class IXpThread;

class SdiMatrixImpl : public KySdiMatrix
{
public:
    static constexpr int MaxRows = 8;
    static constexpr int MaxDevices = 4;

    SdiMatrixImpl();
    ~SdiMatrixImpl() override;

    NURVO_RESULT Attach(KyDevice* device, int& numRows) override;
    NURVO_RESULT Detach() override;
    NURVO_RESULT GetMatrixInfo(KyMatrixInfo& info) override;
    KyFrameBuffer& Row(int index) override;
    NURVO_RESULT Start(bool start) override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using KySdiMatrix::WaitFrame;
    NURVO_RESULT WaitFrame(long long& firstFrame, long long& lastFrame) override;

    virtual void SyncLoop();
    virtual NURVO_RESULT SetIoConfig(const KyIoConfig& config);
    virtual NURVO_RESULT SetVidStd(const KyVideoStandard& vidStd);
    virtual bool IsDeviceValid(IDevice* device);
    virtual NURVO_RESULT Join(long long serial, int port, bool isInput, int delay, FrameBufImpl* row);
    virtual NURVO_RESULT Leave(long long serial, int port);

    // The common video standard (-1 unset).
    int VidStd() const { return m_VidStd; }

private:
    struct PortConfig
    {
        FrameBufImpl* m_pRow = nullptr;
        bool m_IsInput = false;
        int m_Delay = -1;
    };
    struct DeviceData
    {
        IDevice* m_pDevice = nullptr;
        std::map<int, PortConfig> m_Ports;
    };
    struct RowState
    {
        bool m_Excluded = false;
        long long m_Frame = -1;
        long long m_Previous = -1;
        int m_Reserved[2] = {-1, -1};
    };

    FrameBufImpl& RowImpl(int index);
    bool RowAttached(int index);
    // Stops the sync thread and waits for it to end.
    void StopSync();
    void StopRows();

    std::map<int64_t, DeviceData> m_Devices;
    IXpCritSec* m_pLock;
    FrameBufImpl* m_Rows[MaxRows] = {};
    bool m_Started = false;
    int m_NumRows = 0;
    int m_VidStd = -1;
    bool m_InputsOnly = true;
    IXpThread* m_pSyncThread = nullptr;
    IXpEvent* m_pStopEvent = nullptr;
    bool m_SyncRunning = false;
};

#endif // NURVO_MATRIX_SDIMATRIXIMPL_H
