// The memoryless engine of one raw-SDI row on a block-based card.
#include "MatrixMemoryless/MxProcessMemlessRaw.h"

#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Frames the DMA ring holds.
constexpr int RingFrames = 4;
// At most this many frames that waited are handed over in one period.
constexpr int CatchUpFrames = 4;
// The longest the engine sleeps before it looks at the time again.
constexpr long long MaxSleepNs = 2000000;

} // namespace

//-----------------------------------------------------------------------------
// MxMemlessFrame

void MxMemlessFrame::Clear()
{
    MarkAsInvalid(KY_FRMSTATUS_OK);
    // Drops the pointer into the engine's buffer, so NewFrame has to fill in the raw fields again
    // after each Clear.
    m_RawData = KyMxRawDataSdi();
}

//-----------------------------------------------------------------------------
// MxProcessMemlessRaw

MxProcessMemlessRaw::~MxProcessMemlessRaw()
{
    // The thread has to be joined before the members go: destroying a joinable std::thread ends
    // the program.
    Stop();
}

// Forgets the row and the callbacks but keeps the thread scheduling. It is refused while started,
// because the engine thread reads both without a lock.
NURVO_RESULT MxProcessMemlessRaw::Reset()
{
    if (m_Started)
        return NURVO_E_STARTED;
    m_Row = Row();
    m_Callbacks.clear();
    m_EndToEndDelay = 1;
    m_NumPhases = 1;
    return NURVO_OK;
}

// The row must be attached first, as until then m_Index is -1 and no 0-based row matches it.
NURVO_RESULT MxProcessMemlessRaw::SetRowConfig(int row, const KyMxRowConfig& config)
{
    if (row != m_Row.m_Index)
        return NURVO_E_INVALID_ROW;
    m_Row.m_Config = config;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::SetVidStd(int row, const KyVideoStandard& vidStd)
{
    if (row != m_Row.m_Index)
        return NURVO_E_INVALID_ROW;
    m_Row.m_Port.m_VidStd = vidStd;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::SetNumPhases(int numPhases)
{
    m_NumPhases = numPhases;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::SetThreadScheduling(const KyMxThreadScheduling& scheduling)
{
    m_Scheduling = scheduling;
    return NURVO_OK;
}

// Gives 0.0 while no row is attached or the standard is unknown. Results of 4096 and above are
// errors, here and in the rest of the engine.
double MxProcessMemlessRaw::FrameRate() const
{
    KyVidStdInfo info;
    if (m_Row.m_Index < 0 || NurvoGetVidStdInfo(m_Row.m_Port.m_VidStd, info) >= 4096)
        return 0.0;
    return info.m_FrameRate;
}

NURVO_RESULT MxProcessMemlessRaw::GetMinEndToEndDelay(int& frames, double& ms)
{
    frames = 1;
    const double rate = FrameRate();
    // At 25 frames per second one frame gives 1000 * 1 / 25 = 40 ms. An unknown rate gives 0 ms
    // and still NURVO_OK.
    ms = rate > 0 ? 1000.0 * frames / rate : 0.0;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::AttachRowToInput(int row, const MxPortImpl& port)
{
    return AttachRow(row, port, true);
}

NURVO_RESULT MxProcessMemlessRaw::AttachRowToOutput(int row, const MxPortImpl& port, int)
{
    return AttachRow(row, port, false);
}

NURVO_RESULT MxProcessMemlessRaw::AttachRow(int row, const MxPortImpl& port, bool input)
{
    if (m_Started)
        return NURVO_E_STARTED;
    // One row on one port.
    if (m_Row.m_Index != -1 && m_Row.m_Index != row)
        return NURVO_E_NOT_SUPPORTED;
    if (port.m_PhysPorts.size() != 1 || port.m_PhysPorts[0].m_pDevice == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const PhysPort& p = port.m_PhysPorts[0];
    // Ports count from 1 here, while OpenPort passes the DMA function an index from 0.
    if (p.m_Port < 1 || p.m_Port > p.m_pDevice->NumPorts())
        return NURVO_E_INVALID_PORT;
    m_Row.m_Index = row;
    m_Row.m_Input = input;
    // The whole port is replaced, including a standard set earlier, so SetVidStd belongs after
    // attaching.
    m_Row.m_Port = port;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::GetDefEndToEndDelay(int& frames, double& ms)
{
    return GetMinEndToEndDelay(frames, ms);
}

NURVO_RESULT MxProcessMemlessRaw::SetEndToEndDelay(int frames)
{
    if (frames < 1)
        return NURVO_E_INVALID_DELAY;
    m_EndToEndDelay = frames;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::AddMatrixCbFunc(KyMxCallback callback, void* context)
{
    if (callback == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_Started)
        return NURVO_E_STARTED;
    m_Callbacks.push_back(Callback{callback, context});
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::Start()
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (m_Row.m_Index < 0 || !m_Row.m_Config.m_Enable || !m_Row.m_Config.m_RawDataEnable)
        return NURVO_E_NOT_INITIALIZED;
    // The port is opened before the thread exists, because Run uses the clock and the DMA channel
    // at once.
    NURVO_RESULT result = OpenPort();
    if (result >= 4096)
        return result;
    // Left true by an earlier Stop, this flag would make the first WaitUntil return false and end
    // the new thread.
    m_Stopping = false;
    m_Thread = std::thread(&MxProcessMemlessRaw::Run, this);
    m_Started = true;
    return NURVO_OK;
}

// May be called when nothing was started: there is no thread to join and ClosePort returns at
// once. It must not be called from a callback, which runs on the very thread that is joined here.
NURVO_RESULT MxProcessMemlessRaw::Stop()
{
    if (m_Thread.joinable())
    {
        {
            // Setting the flag under the mutex keeps a waiter from missing it between its check
            // and its sleep.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Stopping = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }
    // Only after the join, since the engine thread uses the DMA objects until it ends.
    ClosePort();
    m_Started = false;
    return NURVO_OK;
}

NURVO_RESULT MxProcessMemlessRaw::OpenPort()
{
    const PhysPort& port = m_Row.m_Port.m_PhysPorts[0];
    IDevice* device = port.m_pDevice;
    KyProxyCORE* core = device->GetProxyCore();
    if (core == nullptr || core->m_pProxyTod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyVidStdInfo info;
    NURVO_RESULT result = NurvoGetVidStdInfo(m_Row.m_Port.m_VidStd, info);
    if (result >= 4096)
        return result;
    const int symType = static_cast<int>(m_Row.m_Config.m_RawData.m_Sdi.m_Format);
    if (symType < 0 || symType > 2 || info.m_FrameNumSymbols <= 0 || info.m_FrameRate <= 0)
        return NURVO_E_INVALID_ARG;
    const long long bits = static_cast<long long>(info.m_FrameNumSymbols) * (symType == 0 ? 8 : symType == 1 ? 10 : 16);
    // Rounds up to whole bytes, then to a multiple of 4. For example, 1002 symbols of 10 bits are
    // 10020 bits, so 1253 bytes for the frame and 1256 with the padding.
    m_FrameBytes = static_cast<int>((bits + 7) / 8);
    m_LineBytes = (m_FrameBytes + 3) & ~3;
    m_FrameRate = info.m_FrameRate;
    m_Info = info;
    // One frame long and used for both directions; callbacks reach it through the frame's m_pBuf.
    m_Buffer.assign(static_cast<size_t>(m_LineBytes), 0);
    m_pTod = core->m_pProxyTod;

    m_pAfDma = new KyAf;
    result = m_pAfDma->Init(KY_AF_DMA, core, port.m_Port - 1);
    if (result < 4096)
        result = m_pAfDma->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (result >= 4096)
    {
        // ClosePort is not used here, as it would release an access that was not acquired.
        delete m_pAfDma;
        m_pAfDma = nullptr;
        return result;
    }
    const int ringSize = m_LineBytes * RingFrames;
    if (m_Row.m_Input)
    {
        result = m_pAfDma->GetPal(m_pRx);
        if (result < 4096)
            result = m_pRx->Init(ringSize);
        if (result < 4096)
            result = m_pRx->SetRxControl(KyPalCDMAC_Rx::RX_RECEIVE);
    }
    else
    {
        result = m_pAfDma->GetPal(m_pTx);
        if (result < 4096)
            result = m_pTx->Init(ringSize);
        if (result < 4096)
            result = m_pTx->SetTxControl(KyPalCDMAC_Tx::TX_SEND);
    }
    if (result >= 4096)
        ClosePort();
    return result;
}

void MxProcessMemlessRaw::ClosePort()
{
    // A null m_pAfDma means the port is not open, which lets Stop run after a failed OpenPort or a
    // second time.
    if (m_pAfDma == nullptr)
        return;
    if (m_pRx != nullptr)
        m_pRx->CleanUp();
    if (m_pTx != nullptr)
        m_pTx->CleanUp();
    // The channels are cleaned up while access is still held. Their pointers came from m_pAfDma
    // and are cleared along with it; the clock belongs to the core and is only forgotten.
    m_pAfDma->ExclAccess(KY_EXCL_ACCESS_RELEASE);
    delete m_pAfDma;
    m_pAfDma = nullptr;
    m_pRx = nullptr;
    m_pTx = nullptr;
    m_pTod = nullptr;
}

bool MxProcessMemlessRaw::WaitUntil(unsigned long long ns)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping)
    {
        KyTimeOfDay now;
        // The clock is read without the mutex, so Stop can set its flag meanwhile. The loop
        // condition and the wait both look at the flag again.
        lock.unlock();
        const NURVO_RESULT result = m_pTod->GetTime(now);
        lock.lock();
        long long left = MaxSleepNs;
        if (result < 4096)
        {
            const unsigned long long at = static_cast<unsigned long long>(now);
            if (at >= ns)
                return true;
            // The target lies ahead here, so the unsigned difference cannot wrap. The sleep runs
            // on the host's clock, so it is capped: with 40 ms left the engine sleeps 2 ms and
            // asks the card again. A failed reading also waits 2 ms and retries.
            left = std::min<long long>(static_cast<long long>(ns - at), MaxSleepNs);
        }
        m_Wake.wait_for(lock, std::chrono::nanoseconds(left), [this] { return m_Stopping; });
    }
    return false;
}

void MxProcessMemlessRaw::Run()
{
    KyTimeOfDay start;
    if (m_pTod->GetTime(start) >= 4096)
        start = KyTimeOfDay(0u, 0u);
    const double periodNs = 1e9 / m_FrameRate;
    KyMxData data;
    // The rows are indexed by row number, so row 2 needs three entries, of which the first two
    // stay at their defaults.
    data.m_Rows.resize(static_cast<size_t>(m_Row.m_Index) + 1);
    data.m_Rows[m_Row.m_Index].m_CurFrame = &m_Frame;
    for (long long frame = 1;; ++frame)
    {
        // Each due time is counted from the start and not from the last period, so rounding does
        // not add up. At 25 frames per second, frame 3 is due 120,000,000 ns after the start.
        const unsigned long long due =
            static_cast<unsigned long long>(start) + static_cast<unsigned long long>(periodNs * frame + 0.5);
        if (!WaitUntil(due))
            return;
        data.m_FrameNo = frame;
        if (m_Row.m_Input)
            InputPeriod(data);
        else
            OutputPeriod(data);
    }
}

// Runs the callbacks in the order they were added, all on the same frame, so a later one sees what
// an earlier one changed.
void MxProcessMemlessRaw::Call(KyMxData& data)
{
    for (const Callback& callback : m_Callbacks)
        callback.m_Function(&data, callback.m_Context);
}

void MxProcessMemlessRaw::InputPeriod(KyMxData& data)
{
    // Every whole frame that arrived, up to a few; an empty period still
    // gets its callback, with no valid data.
    int handed = 0;
    for (; handed < CatchUpFrames; ++handed)
    {
        int load = 0;
        // Less than a whole frame stays in the ring for a later period: with two and a half frames
        // waiting, two are handed over. Both carry the same m_FrameNo, which Run sets once per
        // period.
        if (m_pRx->GetLoad(load) >= 4096 || load < m_LineBytes)
            break;
        // Overwrites the previous frame, so a callback must copy what it wants to keep.
        if (m_pRx->Read(m_Buffer.data(), m_LineBytes) >= 4096)
            break;
        NewFrame(true);
        data.m_NumSkipped = 0;
        Call(data);
    }
    if (handed == 0)
    {
        NewFrame(false);
        data.m_NumSkipped = 0;
        Call(data);
    }
}

void MxProcessMemlessRaw::OutputPeriod(KyMxData& data)
{
    NewFrame(true);
    m_Frame.m_VideoValid = m_Row.m_Config.m_VideoEnable;
    m_Frame.m_AudioValid = m_Row.m_Config.m_AudioEnable;
    m_Frame.m_AuxDataValid = m_Row.m_Config.m_AuxDataEnable;
    data.m_NumSkipped = 0;
    // Clears just the padding, 3 bytes for a frame of 1253 padded to 1256. The rest still holds
    // the previous frame, which goes out again if a callback writes nothing and leaves the frame
    // valid.
    std::memset(m_Buffer.data() + m_FrameBytes, 0, static_cast<size_t>(m_LineBytes - m_FrameBytes));
    Call(data);
    // A callback holds the frame back by clearing m_RawDataValid or by setting another status.
    if (!m_Frame.m_RawDataValid || m_Frame.m_Status != KY_FRMSTATUS_OK)
        return;
    // The frame leaves whole: the engine waits for room in the ring, a
    // period at most.
    int sent = 0;
    for (int tries = 0; sent < m_LineBytes; ++tries)
    {
        int free = 0;
        if (m_pTx->GetFree(free) >= 4096)
            return;
        // Writes go in multiples of 4 bytes: 1003 free bytes allow 1000. As m_LineBytes is a
        // multiple of 4, so is the remainder.
        const int n = std::min(free & ~3, m_LineBytes - sent);
        if (n > 0 && m_pTx->Write(m_Buffer.data() + sent, n) < 4096)
        {
            sent += n;
            continue;
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Stopping || tries > 1000)
            return;
        m_Wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_Stopping; });
    }
}

// The buffer pointer is set even when valid is false, and the bytes are then old ones, so
// callbacks must check m_RawDataValid first.
void MxProcessMemlessRaw::NewFrame(bool valid)
{
    m_Frame.Clear();
    m_Frame.m_VidStd = m_Row.m_Port.m_VidStd;
    m_Frame.m_RawDataValid = valid;
    KyMxRawDataSdi& raw = m_Frame.m_RawData;
    raw.m_pBuf = m_Buffer.data();
    // The size leaves out the padding, which the engine handles itself.
    raw.m_BufSize = m_FrameBytes;
    raw.m_Format = m_Row.m_Config.m_RawData.m_Sdi.m_Format;
    raw.m_StartLine = 1;
    raw.m_NumLines = raw.m_Height = m_Info.m_NumLines;
    raw.m_LineWidth = m_Info.m_LineNumSymbols / 2;
}
