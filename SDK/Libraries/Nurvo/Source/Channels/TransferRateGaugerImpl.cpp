/*
 * Measures how fast the DMA of one port can run. Start sizes the accumulation period and the
 * batch, programs the analyzer and the channel, and launches a thread that passes one batch per
 * cycle to m_RateData, from which GetTransferRate reads. Init with exclusive access must come
 * first, or Start, Stop and GetTransferRate refuse. m_Stopped joins the two sides: Start clears it
 * before the thread exists, and once Stop sets it the loop ends after the cycle in hand.
 */
#include "Channels/TransferRateGaugerImpl.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Device/IDevice.h"

namespace {

// These two bounds equal the range that TransferRateData::Init accepts; a wider range here could
// make Start fail on a period computed by AccuPeriodFor.
constexpr int MinAccuPeriod = 1000;             // ns
constexpr int MaxAccuPeriod = 1000000;          // ns
constexpr int DefaultNumMeasurements = 2048;
constexpr long long MaxWindow = 100000000;      // ns of one cycle's measurements
constexpr int ShortWindow = 10000000;           // ns, when the full capacity is too long
constexpr int Cap12GSdi = 83;
constexpr int Cap6GSdi = 85;

} // namespace

TransferRateGaugerImpl::TransferRateGaugerImpl(IDevice* device, int port)
    : m_pDevice(device), m_Port(port), m_Channel(port)
{
    if (m_pDevice != nullptr)
        m_pDevice->AddRef();
}

TransferRateGaugerImpl::~TransferRateGaugerImpl()
{
    // The thread works on m_Channel, m_Analyzer and m_RateData, so it is stopped before they are
    // cleaned up. Without a successful exclusive Init, Stop merely returns an error code, which is
    // ignored here.
    Stop();
    if (m_pThread != nullptr)
    {
        m_pThread->Close();
        delete m_pThread;
    }
    // The test blocks return to idle before the device goes.
    m_Analyzer.CleanUp();
    m_Channel.CleanUp();
    if (m_pDevice != nullptr)
        m_pDevice->Release();
}

long long TransferRateGaugerImpl::NominalRate(const KyCaps& caps)
{
    using namespace ChannelCodes;
    // The fastest entry comes first because the first match wins: a port with both CAP_3GSDI and
    // CAP_HDSDI yields 3 Gbit/s.
    static const struct
    {
        int m_Cap;
        long long m_Rate;
    } Rates[] = {{Cap12GSdi, 12000000000LL}, {Cap6GSdi, 6000000000LL}, {CAP_3GSDI, 3000000000LL},
                 {CAP_HDSDI, 1500000000LL}, {CAP_SDI, 750000000LL}};
    for (const auto& entry : Rates)
        if (HasCap(caps, entry.m_Cap))
            return entry.m_Rate;
    return -1;
}

int TransferRateGaugerImpl::AccuPeriodFor(int fifoSize, long long rate)
{
    // A FIFO of 1,200,000 bytes passes in 800,000 ns at 12 Gbit/s, and a thirty-second of that is
    // 25,000 ns. The rate must not be zero; DetermineAccuPeriodAndNumMeasurements checks that
    // before the call.
    const double ns = static_cast<double>(fifoSize) * 8.0 * 1e9 / static_cast<double>(rate) / 32.0;
    if (ns <= MinAccuPeriod)
        return MinAccuPeriod;
    if (ns < MaxAccuPeriod)
        return static_cast<int>(ns);
    return MaxAccuPeriod;
}

NURVO_RESULT TransferRateGaugerImpl::DetermineAccuPeriodAndNumMeasurements(int& accuPeriod, int& numMeasurements)
{
    int fifoSize = 0;
    NURVO_RESULT result = m_Channel.GetBurstFifoSize(fifoSize);
    if (NurvoFailed(result))
        return result;
    const long long rate = NominalRate(m_pDevice->PortCaps(m_Port));
    if (rate <= 0)
        return NURVO_E_INVALID_RATE;
    accuPeriod = AccuPeriodFor(fifoSize, rate);
    if (NurvoFailed(m_Analyzer.GetMaxNumMeasurements(numMeasurements)) || numMeasurements <= 0)
        numMeasurements = DefaultNumMeasurements;
    // With 2048 measurements, a period of 25,000 ns gives 51.2 ms and the count stays. A period of
    // 100,000 ns would take 204.8 ms, so the count becomes 10,000,000 / 100,000 + 1 = 101, about
    // 10 ms. The product is formed in 64 bits because it can exceed an int.
    if (static_cast<long long>(numMeasurements) * accuPeriod > MaxWindow)
        numMeasurements = ShortWindow / accuPeriod + 1;
    return NURVO_OK;
}

NURVO_RESULT TransferRateGaugerImpl::Init(bool exclusive)
{
    if (m_Initialized)
        return NURVO_E_IN_USE;
    m_ExclAccess = exclusive;
    m_Stopped = true;
    NURVO_RESULT result = m_Channel.InitChannel(m_pDevice, exclusive);
    if (NurvoFailed(result))
        return result;
    // Shared access ends here with success but leaves m_Initialized false: there is no analyzer
    // and no thread, and CheckGuards turns later calls away.
    if (!exclusive)
        return NURVO_OK;
    result = m_Analyzer.Init(m_pDevice);
    if (NurvoFailed(result))
        return result;
    m_pThread = Xp::Instance()->NewThread();
    if (m_pThread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT TransferRateGaugerImpl::CheckGuards() const
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return NURVO_OK;
}

NURVO_RESULT TransferRateGaugerImpl::Start()
{
    NURVO_RESULT result = CheckGuards();
    if (result != NURVO_OK)
        return result;
    if (!m_Stopped)
        return NURVO_E_NOT_IDLE;
    int period = 0;
    int count = 0;
    int fifoSize = 0;
    // The period is read back after it is set, so that the interval and the FIFO model use the
    // value the analyzer reports and not the one requested. SelectPort gets the zero-based port
    // plus one. The first failure ends the chain with m_Stopped still true.
    if (NurvoFailed(result = DetermineAccuPeriodAndNumMeasurements(period, count)) ||
        NurvoFailed(result = m_Analyzer.SetAccuPeriod(period)) ||
        NurvoFailed(result = m_Analyzer.GetAccuPeriod(period)) ||
        NurvoFailed(result = m_Analyzer.SetNumMeasurements(count)) ||
        NurvoFailed(result = m_Analyzer.SelectPort(m_Port + 1)) ||
        NurvoFailed(result = m_Channel.GetBurstFifoSize(fifoSize)) ||
        NurvoFailed(result = m_RateData.Init(period, fifoSize)) ||
        NurvoFailed(result = m_Channel.SetDataRate(-1)))
        return result;
    // Microseconds, with ten per cent to spare.
    const long long interval = static_cast<long long>(count) * period / 1000 * 11 / 10;
    // For 2048 measurements of 1000 ns the interval is 2048 * 11 / 10 = 2252 microseconds.
    result = m_Channel.SetTestInterval(static_cast<int>(interval));
    if (NurvoFailed(result))
        return result;
    // Cleared before the thread is created: Measure checks the flag right after StartTest and
    // would otherwise quit at once.
    m_Stopped = false;
    result = m_pThread->Create(&TransferRateGaugerImpl::MeasureThreadEntry, this);
    if (NurvoFailed(result))
        m_Stopped = true;
    return result;
}

NURVO_RESULT TransferRateGaugerImpl::Stop()
{
    NURVO_RESULT result = CheckGuards();
    if (result != NURVO_OK)
        return result;
    if (m_Stopped)
        return NURVO_OK;
    // The flag goes up before Close, since it is what makes the loop in Measure end.
    m_Stopped = true;
    m_pThread->Close();
    return NURVO_OK;
}

NURVO_RESULT TransferRateGaugerImpl::GetTransferRate(long long& rate)
{
    NURVO_RESULT result = CheckGuards();
    if (result != NURVO_OK)
        return result;
    // A stopped gauge reports no rate, even though m_RateData still holds its last estimate.
    if (m_Stopped)
        return NURVO_E_NOT_STARTED;
    result = m_RateData.GetTransferRate(rate);
    return NurvoFailed(result) ? result : NURVO_OK;
}

void TransferRateGaugerImpl::MeasureThreadEntry(void* self)
{
    static_cast<TransferRateGaugerImpl*>(self)->Measure();
}

void TransferRateGaugerImpl::Measure()
{
    // Without the right to real-time scheduling the thread measures at its
    // normal priority.
    m_pThread->SetPriority(THREAD_PRIO_TIME_CRITICAL);
    m_Channel.StartTest();
    // A Stop that arrives while the test is starting ends the thread before its first cycle.
    if (m_Stopped)
        return;
    std::vector<int> measurements;
    do
    {
        m_Analyzer.RestartMeasurement();
        m_Channel.WaitTestInterval();
        int count = 0;
        bool dropped = false;
        m_Analyzer.GetMeasurementStatus(count, dropped);
        // Emptied in every cycle, so that a cycle with no measurements passes on an empty batch,
        // which changes nothing, and not the previous batch a second time.
        measurements.clear();
        if (count > 0)
            m_Analyzer.ReadMeasurements(measurements, count);
        m_RateData.ProcessNewMeasurements(measurements);
    } while (!m_Stopped);
}
