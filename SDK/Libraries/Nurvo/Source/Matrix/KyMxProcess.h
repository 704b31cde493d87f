// Matrix process: rows of frames moved between the application and the SDI
// ports of a device, one frame per frame period. This form serves one row
// with its raw-SDI part on one port of a block-based card: an input row
// takes each frame from the port's receive DMA channel, an output row hands
// each frame to the port's transmit DMA channel. The callbacks run on the
// process's engine thread, paced by the card's time of day.
#ifndef NURVO_MATRIX_KYMXPROCESS_H
#define NURVO_MATRIX_KYMXPROCESS_H

#include "Nurvo.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class IDevice;
class KyAf;
class KyPalCDMAC_Rx;
class KyPalCDMAC_Tx;
class KyProxyCORE_TOD;

// Raw-SDI settings of a row: symbol type (0 8-bit, 1 10-bit, 2 16-bit) and
// stride (-1 automatic).
struct KyMxRawConfigSdi
{
    int m_SymType = 1;
    int m_Stride = -1;
};

struct KyMxRawConfig
{
    bool m_Enable = false;
    KyMxRawConfigSdi m_Sdi;
};

struct KyMxPartConfig
{
    bool m_Enable = false;
};

// Default construction leaves every part disabled.
struct KyMxRowConfig
{
    bool m_Enable = false;
    KyMxRawConfig m_RawConfig;
    KyMxPartConfig m_VideoConfig;
    KyMxPartConfig m_AudioConfig;
    KyMxPartConfig m_AuxDataConfig;
};

// The raw SDI words of one frame.
struct KyMxRawSdiData
{
    bool m_Valid = false;
    unsigned char* m_pBuf = nullptr;
    int m_BufSize = 0;      // bytes of the buffer
    int m_Size = 0;         // bytes of the frame's symbols
};

// One frame of a row in one frame period. Status 0 is OK.
struct KyMxFrame
{
    int m_Status = 0;
    KyMxRawSdiData m_RawSdi;
    bool m_VideoValid = false;
    bool m_AudioValid = false;
    bool m_AuxDataValid = false;
};

// The record handed to a callback: the current frame of each row, and the
// frames the engine could not hand over since the last period (the count).
struct KyMxData
{
    std::vector<KyMxFrame*> m_Rows;
    long long m_Frame = 0;  // frame number since the start
    int m_Count = 0;
    KyMxFrame* Row(int row) const
    {
        return row >= 0 && row < static_cast<int>(m_Rows.size()) ? m_Rows[row] : nullptr;
    }
};

// A matrix port: a video standard on one link (-1 all links) and the
// physical port of a device that carries it.
class KyMxPort
{
public:
    KyMxPort(const KyVideoStandard& standard, int link);
    ~KyMxPort();
    KyMxPort(const KyMxPort& other);
    KyMxPort& operator=(const KyMxPort& other);

    // The 1-based port of an attached device; one physical port per matrix
    // port (NURVO_E_INVALID_ARG for a second), NURVO_E_NOT_ATTACHED for a
    // device that is not attached.
    NURVO_RESULT AddPhysicalPort(KyDevice* device, int port, int, int);

    const KyVideoStandard& Standard() const { return m_Standard; }
    int Link() const { return m_Link; }
    IDevice* Device() const { return m_pDevice; }
    // Zero-based; -1 without a physical port.
    int PortIndex() const { return m_PortIndex; }

private:
    KyVideoStandard m_Standard;
    int m_Link;
    IDevice* m_pDevice = nullptr;   // a reference held
    int m_PortIndex = -1;
};

typedef void (*KyMxCallback)(KyMxData* data, void* context);

class KyMxProcess
{
public:
    KyMxProcess();
    ~KyMxProcess();
    KyMxProcess(const KyMxProcess&) = delete;
    KyMxProcess& operator=(const KyMxProcess&) = delete;

    // Stops and drops rows, ports and callbacks.
    NURVO_RESULT Reset();
    NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config);
    NURVO_RESULT AttachRowToInput(int row, const KyMxPort& port, bool flag);
    NURVO_RESULT AttachRowToOutput(int row, const KyMxPort& port, int delayFrames);
    NURVO_RESULT GetDefEndToEndDelay(int& frames, double& ms);
    NURVO_RESULT SetEndToEndDelay(int frames);
    NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context);
    // Takes the port's DMA function exclusively (NURVO_E_IN_USE when another
    // user has it) and starts the engine thread.
    NURVO_RESULT Start();
    // Returns once no callback runs any more.
    NURVO_RESULT Stop();
    bool IsStarted() const { return m_Thread.joinable(); }

    // The number of rows this form serves.
    static constexpr int NumRows = 1;

private:
    struct Row
    {
        bool m_Attached = false;
        bool m_Input = false;
        KyMxPort m_Port{KyVideoStandard(), -1};
        KyMxRowConfig m_Config;
    };
    struct Callback
    {
        KyMxCallback m_Function;
        void* m_Context;
    };

    NURVO_RESULT AttachRow(int row, const KyMxPort& port, bool input);
    NURVO_RESULT OpenPort();
    void ClosePort();
    void Run();
    // Waits until the card's time reaches the nanoseconds; false when stopping.
    bool WaitUntil(unsigned long long ns);
    void InputPeriod(KyMxData& data);
    void OutputPeriod(KyMxData& data);
    void Call(KyMxData& data);

    Row m_Row;
    std::vector<Callback> m_Callbacks;
    int m_EndToEndDelay = 1;

    // While started.
    KyAf* m_pAfDma = nullptr;
    KyPalCDMAC_Rx* m_pRx = nullptr;
    KyPalCDMAC_Tx* m_pTx = nullptr;
    KyProxyCORE_TOD* m_pTod = nullptr;
    int m_FrameBytes = 0;           // bytes of one frame's symbols
    int m_LineBytes = 0;            // the frame on the line: a multiple of 4
    double m_FrameRate = 0.0;
    std::vector<unsigned char> m_Buffer;
    KyMxFrame m_Frame;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
};

#endif // NURVO_MATRIX_KYMXPROCESS_H
