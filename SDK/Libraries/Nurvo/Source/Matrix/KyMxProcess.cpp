// Matrix process of one raw-SDI row on a block-based card.
#include "Matrix/KyMxProcess.h"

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
// KyMxPort

KyMxPort::KyMxPort(const KyVideoStandard& standard, int link) : m_Standard(standard), m_Link(link) {}

KyMxPort::~KyMxPort()
{
    if (m_pDevice != nullptr)
        m_pDevice->Release();
}

KyMxPort::KyMxPort(const KyMxPort& other)
    : m_Standard(other.m_Standard), m_Link(other.m_Link), m_pDevice(other.m_pDevice),
      m_PortIndex(other.m_PortIndex)
{
    if (m_pDevice != nullptr)
        m_pDevice->AddRef();
}

KyMxPort& KyMxPort::operator=(const KyMxPort& other)
{
    if (this != &other)
    {
        if (other.m_pDevice != nullptr)
            other.m_pDevice->AddRef();
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        m_Standard = other.m_Standard;
        m_Link = other.m_Link;
        m_pDevice = other.m_pDevice;
        m_PortIndex = other.m_PortIndex;
    }
    return *this;
}

NURVO_RESULT KyMxPort::AddPhysicalPort(KyDevice* device, int port, int, int)
{
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (m_pDevice != nullptr)
        return NURVO_E_INVALID_ARG;
    if (port < 1 || port > device->m_pDevice->NumPorts())
        return NURVO_E_INVALID_PORT;
    m_pDevice = device->m_pDevice;
    m_pDevice->AddRef();
    m_PortIndex = port - 1;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyMxProcess

KyMxProcess::KyMxProcess() {}

KyMxProcess::~KyMxProcess()
{
    Stop();
}

NURVO_RESULT KyMxProcess::Reset()
{
    Stop();
    m_Row = Row();
    m_Callbacks.clear();
    m_EndToEndDelay = 1;
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::SetRowConfig(int row, const KyMxRowConfig& config)
{
    if (row < 0 || row >= NumRows)
        return NURVO_E_INVALID_ARG;
    if (IsStarted())
        return NURVO_E_NOT_IDLE;
    m_Row.m_Config = config;
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::AttachRowToInput(int row, const KyMxPort& port, bool)
{
    return AttachRow(row, port, true);
}

NURVO_RESULT KyMxProcess::AttachRowToOutput(int row, const KyMxPort& port, int delayFrames)
{
    return delayFrames < 0 ? NURVO_E_INVALID_ARG : AttachRow(row, port, false);
}

NURVO_RESULT KyMxProcess::AttachRow(int row, const KyMxPort& port, bool input)
{
    if (row < 0 || row >= NumRows)
        return NURVO_E_INVALID_ARG;
    if (IsStarted())
        return NURVO_E_NOT_IDLE;
    if (port.Device() == nullptr)
        return NURVO_E_NOT_ATTACHED;
    m_Row.m_Attached = true;
    m_Row.m_Input = input;
    m_Row.m_Port = port;
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::GetDefEndToEndDelay(int& frames, double& ms)
{
    frames = 1;
    KyVidStdInfo info;
    ms = 0.0;
    if (m_Row.m_Attached && NurvoGetVidStdInfo(m_Row.m_Port.Standard(), info) < 4096 && info.m_FrameRate > 0)
        ms = 1000.0 * frames / info.m_FrameRate;
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::SetEndToEndDelay(int frames)
{
    if (frames < 0)
        return NURVO_E_INVALID_ARG;
    if (IsStarted())
        return NURVO_E_NOT_IDLE;
    m_EndToEndDelay = frames;
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::AddMatrixCbFunc(KyMxCallback callback, void* context)
{
    if (callback == nullptr)
        return NURVO_E_INVALID_ARG;
    if (IsStarted())
        return NURVO_E_NOT_IDLE;
    m_Callbacks.push_back(Callback{callback, context});
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::Start()
{
    if (IsStarted())
        return NURVO_E_NOT_IDLE;
    if (!m_Row.m_Attached || !m_Row.m_Config.m_Enable || !m_Row.m_Config.m_RawConfig.m_Enable)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = OpenPort();
    if (result >= 4096)
        return result;
    m_Stopping = false;
    m_Thread = std::thread(&KyMxProcess::Run, this);
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::Stop()
{
    if (m_Thread.joinable())
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Stopping = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }
    ClosePort();
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::OpenPort()
{
    IDevice* device = m_Row.m_Port.Device();
    KyProxyCORE* core = device->GetProxyCore();
    if (core == nullptr || core->m_pProxyTod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyVidStdInfo info;
    NURVO_RESULT result = NurvoGetVidStdInfo(m_Row.m_Port.Standard(), info);
    if (result >= 4096)
        return result;
    const int symType = m_Row.m_Config.m_RawConfig.m_Sdi.m_SymType;
    if (symType < 0 || symType > 2 || info.m_FrameNumSymbols <= 0 || info.m_FrameRate <= 0)
        return NURVO_E_INVALID_ARG;
    const long long bits = static_cast<long long>(info.m_FrameNumSymbols) * (symType == 0 ? 8 : symType == 1 ? 10 : 16);
    m_FrameBytes = static_cast<int>((bits + 7) / 8);
    m_LineBytes = (m_FrameBytes + 3) & ~3;
    m_FrameRate = info.m_FrameRate;
    m_Buffer.assign(static_cast<size_t>(m_LineBytes), 0);
    m_pTod = core->m_pProxyTod;

    m_pAfDma = new KyAf;
    result = m_pAfDma->Init(KY_AF_DMA, core, m_Row.m_Port.PortIndex());
    if (result < 4096)
        result = m_pAfDma->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (result >= 4096)
    {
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

void KyMxProcess::ClosePort()
{
    if (m_pAfDma == nullptr)
        return;
    if (m_pRx != nullptr)
        m_pRx->CleanUp();
    if (m_pTx != nullptr)
        m_pTx->CleanUp();
    m_pAfDma->ExclAccess(KY_EXCL_ACCESS_RELEASE);
    delete m_pAfDma;
    m_pAfDma = nullptr;
    m_pRx = nullptr;
    m_pTx = nullptr;
    m_pTod = nullptr;
}

bool KyMxProcess::WaitUntil(unsigned long long ns)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping)
    {
        KyTimeOfDay now;
        lock.unlock();
        const NURVO_RESULT result = m_pTod->GetTime(now);
        lock.lock();
        long long left = MaxSleepNs;
        if (result < 4096)
        {
            const unsigned long long at = static_cast<unsigned long long>(now);
            if (at >= ns)
                return true;
            left = std::min<long long>(static_cast<long long>(ns - at), MaxSleepNs);
        }
        m_Wake.wait_for(lock, std::chrono::nanoseconds(left), [this] { return m_Stopping; });
    }
    return false;
}

void KyMxProcess::Run()
{
    KyTimeOfDay start;
    if (m_pTod->GetTime(start) >= 4096)
        start = KyTimeOfDay(0u, 0u);
    const double periodNs = 1e9 / m_FrameRate;
    KyMxData data;
    data.m_Rows.assign(NumRows, &m_Frame);
    for (long long frame = 1;; ++frame)
    {
        const unsigned long long due =
            static_cast<unsigned long long>(start) + static_cast<unsigned long long>(periodNs * frame + 0.5);
        if (!WaitUntil(due))
            return;
        data.m_Frame = frame;
        if (m_Row.m_Input)
            InputPeriod(data);
        else
            OutputPeriod(data);
    }
}

void KyMxProcess::Call(KyMxData& data)
{
    for (const Callback& callback : m_Callbacks)
        callback.m_Function(&data, callback.m_Context);
}

void KyMxProcess::InputPeriod(KyMxData& data)
{
    // Every whole frame that arrived, up to a few; an empty period still
    // gets its callback, with no valid data.
    int handed = 0;
    for (; handed < CatchUpFrames; ++handed)
    {
        int load = 0;
        if (m_pRx->GetLoad(load) >= 4096 || load < m_LineBytes)
            break;
        if (m_pRx->Read(m_Buffer.data(), m_LineBytes) >= 4096)
            break;
        m_Frame = KyMxFrame();
        m_Frame.m_RawSdi = KyMxRawSdiData{true, m_Buffer.data(), m_LineBytes, m_FrameBytes};
        data.m_Count = 0;
        Call(data);
    }
    if (handed == 0)
    {
        m_Frame = KyMxFrame();
        m_Frame.m_RawSdi = KyMxRawSdiData{false, m_Buffer.data(), m_LineBytes, m_FrameBytes};
        data.m_Count = 0;
        Call(data);
    }
}

void KyMxProcess::OutputPeriod(KyMxData& data)
{
    m_Frame = KyMxFrame();
    m_Frame.m_RawSdi = KyMxRawSdiData{true, m_Buffer.data(), m_LineBytes, m_FrameBytes};
    m_Frame.m_VideoValid = m_Row.m_Config.m_VideoConfig.m_Enable;
    m_Frame.m_AudioValid = m_Row.m_Config.m_AudioConfig.m_Enable;
    m_Frame.m_AuxDataValid = m_Row.m_Config.m_AuxDataConfig.m_Enable;
    data.m_Count = 0;
    std::memset(m_Buffer.data() + m_FrameBytes, 0, static_cast<size_t>(m_LineBytes - m_FrameBytes));
    Call(data);
    if (!m_Frame.m_RawSdi.m_Valid || m_Frame.m_Status != 0)
        return;
    // The frame leaves whole: the engine waits for room in the ring, a
    // period at most.
    int sent = 0;
    for (int tries = 0; sent < m_LineBytes; ++tries)
    {
        int free = 0;
        if (m_pTx->GetFree(free) >= 4096)
            return;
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
