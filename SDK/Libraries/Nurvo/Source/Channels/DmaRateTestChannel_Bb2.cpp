/*
 * Runs DMA throughput tests on one port of a block-based device, with a test source feeding the
 * receive direction or a test sink draining the transmit direction. InitChannel reads the port's
 * configured direction once, stores it in m_Receive and builds only that direction's chain of DMA,
 * burst FIFO and test block; later calls pick their objects by that flag. StartTest and StopTest
 * bracket a continuous run, while RunRxTest and RunTxTest do a complete run in one call; both ways
 * mark it in m_Running. Calls that change settings or run a test need an attach with testEnabled,
 * which holds exclusive access. CleanUp undoes the attach in any state.
 */
#include "Channels/DmaRateTestChannel_Bb2.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Xp/XpUtil.h"

using namespace DeviceCodes;

namespace {

constexpr int RingSize = 16 * 1024 * 1024;
constexpr int GROUP_DMATESTMODE = 12;
constexpr int FifoFillTries = 10;

} // namespace

DmaRateTestChannel_Bb2::~DmaRateTestChannel_Bb2()
{
    CleanUp();
}

// The test block is not checked here; InitChannel cleans everything up when it cannot get that
// block, so an attached channel has one.
bool DmaRateTestChannel_Bb2::IsAttached() const
{
    return m_pAf != nullptr && Dma() != nullptr && Fifo() != nullptr;
}

// The casts give both branches the common base type, without which the conditional expression
// would not compile. The result is null until InitChannel has fetched the object for the current
// direction.
KyPalCDMAC* DmaRateTestChannel_Bb2::Dma() const
{
    return m_Receive ? static_cast<KyPalCDMAC*>(m_pRxDma) : static_cast<KyPalCDMAC*>(m_pTxDma);
}

KyPalBURSTFIFO* DmaRateTestChannel_Bb2::Fifo() const
{
    return m_Receive ? static_cast<KyPalBURSTFIFO*>(m_pRxFifo) : static_cast<KyPalBURSTFIFO*>(m_pTxFifo);
}

// With testEnabled false the channel takes no exclusive access and leaves the DMA test mode unset;
// the calls that need m_TestEnabled then return NURVO_E_EXCL_ACCESS_REQD. Any failure after the
// device reference is taken goes through CleanUp, so a failed attach can be retried on the same
// object.
NURVO_RESULT DmaRateTestChannel_Bb2::InitChannel(IDevice* device, bool testEnabled)
{
    if (m_pAf != nullptr)
        return NURVO_E_ATTACHED;
    if (device == nullptr)
        return NURVO_E_DEVICE;
    m_pDevice = device;
    // Must come before the first exit through CleanUp, which releases the reference whenever
    // m_pDevice is set.
    m_pDevice->AddRef();
    KyProxyCORE* core = device->GetProxyCore();
    if (core == nullptr || core->m_pProxyIoConfig == nullptr)
    {
        CleanUp();
        return NURVO_E_NOT_SUPPORTED;
    }
    std::vector<KyIoConfig> configs(1);
    // The I/O configuration counts ports from 1 and m_PortIndex from 0, so index 0 is port 1 here.
    configs[0].m_Port = m_PortIndex + 1;
    configs[0].m_Group = GROUP_IODIR;
    NURVO_RESULT result = core->m_pProxyIoConfig->Get(configs);
    // The test needs a plain input or output; any other direction setting is refused as a
    // configuration error.
    if (result == NURVO_OK && configs[0].m_Value != VALUE_INPUT && configs[0].m_Value != VALUE_OUTPUT)
        result = NURVO_E_CONFIG;
    if (result != NURVO_OK)
    {
        CleanUp();
        return result;
    }
    // Has to be settled before Dma() or Fifo() is used, as both choose their pointer by it.
    m_Receive = configs[0].m_Value == VALUE_INPUT;

    // Exclusive access comes first: the test mode is the holder's to set.
    m_pAf = new KyAf;
    result = m_pAf->Init(KY_AF_DMA, core, m_PortIndex);
    if (result == NURVO_OK && testEnabled)
        result = m_pAf->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (result != NURVO_OK)
    {
        CleanUp();
        return result;
    }
    // Set only after the access was acquired, because CleanUp releases the access on the strength
    // of this flag.
    m_TestEnabled = testEnabled;
    if (testEnabled)
    {
        // Reuses the entry of the direction query: the port stays, and the fields that could still
        // hold that query's answer are overwritten.
        configs[0].m_Group = GROUP_DMATESTMODE;
        configs[0].m_Value = VALUE_TRUE;
        configs[0].m_SubValue = -1;
        configs[0].m_ParXtra[0] = -1;
        configs[0].m_ParXtra[1] = -1;
        result = core->m_pProxyIoConfig->Set(configs);
        if (result != NURVO_OK)
        {
            CleanUp();
            return result;
        }
        // Set only once the mode is really on, so that CleanUp switches off nothing that this
        // attach did not switch on.
        m_TestModeSet = true;
    }

    KyProxyCDMAC::DmaProperties properties;
    // Each step runs only if the one before succeeded. The DMA gets its ring before the FIFO and
    // the test block are fetched, and the test block is put in idle so that it waits for a start.
    if (m_Receive)
    {
        result = m_pAf->GetPal(m_pRxDma);
        if (result == NURVO_OK)
            result = m_pRxDma->Init(RingSize);
        if (result == NURVO_OK)
            result = m_pAf->GetPal(m_pRxFifo);
        if (result == NURVO_OK)
            result = m_pAf->GetProxy(m_pSource);
        if (result == NURVO_OK)
            result = m_pSource->SetOperationalMode(KY_OPMODE_IDLE);
    }
    else
    {
        result = m_pAf->GetPal(m_pTxDma);
        if (result == NURVO_OK)
            result = m_pTxDma->Init(RingSize);
        if (result == NURVO_OK)
            result = m_pAf->GetPal(m_pTxFifo);
        if (result == NURVO_OK)
            result = m_pAf->GetProxy(m_pSink);
        if (result == NURVO_OK)
            result = m_pSink->SetOperationalMode(KY_OPMODE_IDLE);
    }
    // The properties are read through the base class, so one path serves both directions.
    if (result == NURVO_OK)
        result = Dma()->Proxy()->GetProperties(properties);
    if (result == NURVO_OK)
    {
        // Kept for later: the reserve scales a counter in GetProfiling, and the reorder buffer
        // size stands in where the burst FIFO size is 0.
        m_Reserve = properties.m_Reserve;
        m_ReorderBufSize = properties.m_ReorderBufSize;
        result = Fifo()->GetBurstFifoSize(m_BurstFifoSize);
    }
    if (result != NURVO_OK)
        CleanUp();
    return result;
}

// Works on a partly built channel, since each step tests its own pointer or flag. The order
// matters: the blocks are stopped and the test mode is cleared while exclusive access is still
// held, then the group is released and deleted, and the device reference goes last because the
// steps before it still use the device.
void DmaRateTestChannel_Bb2::CleanUp()
{
    if (m_pRxDma != nullptr)
        m_pRxDma->CleanUp();
    if (m_pRxFifo != nullptr)
        m_pRxFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pSource != nullptr)
        m_pSource->SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pTxDma != nullptr)
        m_pTxDma->CleanUp();
    if (m_pTxFifo != nullptr)
        m_pTxFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pSink != nullptr)
        m_pSink->SetOperationalMode(KY_OPMODE_IDLE);
    // Cleared before m_pAf is deleted, as these objects were obtained from it. From here on
    // IsAttached gives false.
    m_pRxDma = nullptr;
    m_pRxFifo = nullptr;
    m_pSource = nullptr;
    m_pTxDma = nullptr;
    m_pTxFifo = nullptr;
    m_pSink = nullptr;
    if (m_pDevice != nullptr && m_TestModeSet && m_pDevice->GetProxyCore() != nullptr)
    {
        // Only what this attach set: another process's test keeps its mode.
        std::vector<KyIoConfig> configs(1);
        configs[0].m_Port = m_PortIndex + 1;
        configs[0].m_Group = GROUP_DMATESTMODE;
        configs[0].m_Value = VALUE_FALSE;
        m_pDevice->GetProxyCore()->m_pProxyIoConfig->Set(configs);
        m_TestModeSet = false;
    }
    if (m_pAf != nullptr)
    {
        // Matches the acquire in InitChannel; an attach without testEnabled has nothing to
        // release.
        if (m_TestEnabled)
            m_pAf->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete m_pAf;
        m_pAf = nullptr;
    }
    if (m_pDevice != nullptr)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
    m_TestEnabled = false;
    m_Running = false;
}

// Resets the extremes of the burst FIFO and of the DMA's reorder buffer, since GetBurstFifoStatus
// may report either. StartTx uses it as well, to drop the values of the filling phase.
NURVO_RESULT DmaRateTestChannel_Bb2::ClearBurstFifoMax()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = Fifo()->ClearFifoMax(true, true);
    if (NurvoFailed(result))
        return result;
    result = Dma()->ClearReorderBufMinMax();
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT DmaRateTestChannel_Bb2::ClearProfiling()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = Dma()->Proxy()->ClearProfiling();
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetBurstFifoSize(int& size)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // A burst FIFO size of 0 means that the reorder buffer is reported instead, in line with
    // GetBurstFifoStatus.
    size = m_BurstFifoSize > 0 ? m_BurstFifoSize : m_ReorderBufSize;
    return NURVO_OK;
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetBurstFifoStatus(int& free, int& load, int& third, int& fourth)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result;
    if (m_BurstFifoSize > 0)
        result = Fifo()->GetFifoStatus(free, load, third, fourth);
    else
    {
        // The reorder buffer stands in for a missing burst FIFO.
        int current = 0;
        int extreme = 0;
        result = m_Receive ? m_pRxDma->GetReorderBufLoad(current, extreme)
                           : m_pTxDma->GetReorderBufLoad(current, extreme);
        if (!NurvoFailed(result))
        {
            load = current;
            free = m_ReorderBufSize - current;
            // The extreme is the highest load when receiving and the lowest when transmitting.
            // With a size of 1000 and a load of 300, free is 700. Receiving with extreme 800 gives
            // third 1000 and fourth 800; transmitting with extreme 100 gives third 900 and fourth
            // 1000. The value the hardware does not track is thus set to the full size.
            third = m_Receive ? m_ReorderBufSize : m_ReorderBufSize - extreme;
            fourth = m_Receive ? extreme : m_ReorderBufSize;
        }
    }
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetDataErrorCnt(unsigned& count)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Data is checked in the sink, so there is no error count when receiving.
    if (m_Receive)
        return NURVO_E_NOT_SUPPORTED;
    return m_pSink->GetDataErrorCnt(count);
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetDataRate(long long& rate)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_Receive ? m_pSource->GetDataRate(rate) : m_pSink->GetDataRate(rate);
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetTestInterval(int& interval)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_Receive ? m_pSource->GetTestInterval(interval) : m_pSink->GetTestInterval(interval);
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetUnderOverflowCnt(unsigned& count)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // One call for both directions: a source can overflow the path, a sink can run dry.
    return m_Receive ? m_pSource->GetOverflowCnt(count) : m_pSink->GetUnderflowCnt(count);
}

NURVO_RESULT DmaRateTestChannel_Bb2::GetProfiling(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Counters are given out only during a run; before StartTest and after a successful StopTest
    // the answer is NURVO_E_IDLE.
    if (!m_Running)
        return NURVO_E_IDLE;
    KyProxyCDMAC::DmaProfiling profiling;
    NURVO_RESULT result = m_Receive ? m_pRxDma->GetProfiling(profiling) : m_pTxDma->GetProfiling(profiling);
    if (result != NURVO_OK)
        return result;
    a = profiling.m_Counter3;
    b = profiling.m_Counter1;
    c = profiling.m_Counter2;
    // The factors are widened to 64 bits before multiplying, so the product is not cut to 32 bits.
    // A counter of 5 with a reserve of 64 gives 5 * 20 * 64 = 6400.
    d = static_cast<uint64_t>(profiling.m_Counter4) * 20 * static_cast<uint64_t>(static_cast<int64_t>(m_Reserve));
    return NURVO_OK;
}

// Unlike SetTestInterval this has no check of m_Running, so the rate can be changed during a test.
NURVO_RESULT DmaRateTestChannel_Bb2::SetDataRate(long long rate)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    return m_Receive ? m_pSource->SetDataRate(rate) : m_pSink->SetDataRate(rate);
}

NURVO_RESULT DmaRateTestChannel_Bb2::SetTestInterval(int interval)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    // The interval stays fixed during a run; stop the test before changing it.
    if (m_Running)
        return NURVO_E_BUSY;
    return m_Receive ? m_pSource->SetTestInterval(interval) : m_pSink->SetTestInterval(interval);
}

NURVO_RESULT DmaRateTestChannel_Bb2::SetDataPattern(int pattern)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    // Guards the casts below: only 0 and 1 ever reach the blocks' pattern enums.
    if (pattern != 0 && pattern != 1)
        return NURVO_E_INVALID_ARG;
    return m_Receive ? m_pSource->SetDataPattern(static_cast<KyProxyCONSTSOURCE::TestDataPattern>(pattern))
                     : m_pSink->SetDataPattern(static_cast<KyProxyCONSTSINK::TestDataPattern>(pattern));
}

NURVO_RESULT DmaRateTestChannel_Bb2::SetCheckData(bool check)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (m_Receive)
        return NURVO_E_NOT_SUPPORTED;
    return m_pSink->SetCheckData(check);
}

NURVO_RESULT DmaRateTestChannel_Bb2::RunRxTest(long long rate, int interval, unsigned& overflows)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (m_Running)
        return NURVO_E_BUSY;
    if (!m_Receive)
        return NURVO_E_NOT_SUPPORTED;
    // While the flag is set, StartTest, SetTestInterval and a second run are refused as busy. It
    // is cleared whatever RunTest returns, so a failed run does not block the next one.
    m_Running = true;
    NURVO_RESULT result = m_pSource->RunTest(rate, interval, overflows);
    m_Running = false;
    return result;
}

NURVO_RESULT DmaRateTestChannel_Bb2::RunTxTest(long long rate, int interval, unsigned& underflows, unsigned& errors)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (m_Running)
        return NURVO_E_BUSY;
    if (m_Receive)
        return NURVO_E_NOT_SUPPORTED;
    // Same bracket as in RunRxTest. The sink gives two counts, as it can check the data besides
    // noticing underflows.
    m_Running = true;
    NURVO_RESULT result = m_pSink->RunTest(rate, interval, underflows, errors);
    m_Running = false;
    return result;
}

// Does not check for an attached channel, nor do the two helpers below; the public callers have
// done so before.
NURVO_RESULT DmaRateTestChannel_Bb2::SetTestBlockMode(KyOperationalMode mode)
{
    return m_Receive ? m_pSource->SetOperationalMode(mode) : m_pSink->SetOperationalMode(mode);
}

NURVO_RESULT DmaRateTestChannel_Bb2::SetDmaTestMode(bool on)
{
    const KyProxyCDMAC::DmaTestMode mode = on ? KyProxyCDMAC::DMA_TEST_2 : KyProxyCDMAC::DMA_TEST_NONE;
    return m_Receive ? m_pRxDma->SetTestMode(mode) : m_pTxDma->SetTestMode(mode);
}

NURVO_RESULT DmaRateTestChannel_Bb2::SetDmaControl(bool on)
{
    if (m_Receive)
        return m_pRxDma->SetRxControl(on ? KyPalCDMAC_Rx::RX_RECEIVE : KyPalCDMAC_Rx::RX_IDLE);
    return m_pTxDma->SetTxControl(on ? KyPalCDMAC_Tx::TX_SEND : KyPalCDMAC_Tx::TX_IDLE);
}

// Starts from the DMA back towards the source, so that the DMA and the FIFO are already running
// when the source begins to produce data. Stops at the first error; StartTest then shuts down what
// was started.
NURVO_RESULT DmaRateTestChannel_Bb2::StartRx()
{
    NURVO_RESULT result = SetDmaTestMode(true);
    if (result == NURVO_OK)
        result = SetDmaControl(true);
    // Done before data flows, so that the reorder buffer extremes belong to this run.
    if (result == NURVO_OK)
        result = m_pRxDma->ClearReorderBufMinMax();
    if (result == NURVO_OK)
        result = m_pRxFifo->SetOperationalMode(KY_OPMODE_RUN);
    if (result == NURVO_OK)
        result = m_pSource->SetOperationalMode(KY_OPMODE_RUN);
    return result;
}

// The sink is held in standby while the DMA fills the FIFO, and is set to run as the last step.
// Starting it on an empty FIFO could count underflows that say nothing about the sustained rate.
NURVO_RESULT DmaRateTestChannel_Bb2::StartTx()
{
    NURVO_RESULT result = SetDmaTestMode(true);
    if (result == NURVO_OK)
        result = SetDmaControl(true);
    if (result == NURVO_OK)
        result = m_pTxFifo->SetOperationalMode(KY_OPMODE_RUN);
    if (result == NURVO_OK)
        result = m_pSink->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result != NURVO_OK)
        return result;
    // The sink starts on a full FIFO, or after 10 ms anyway.
    KyProxyBURSTFIFO::FifoProperties properties;
    int free = 0, load = 0, maxFree = 0, maxLoad = 0;
    result = m_pTxFifo->GetProperties(properties);
    if (result == NURVO_OK)
        result = m_pTxFifo->GetFifoStatus(free, load, maxFree, maxLoad);
    // Full means within 4096 of the size: a FIFO of 65536 ends the wait at a load of 61440.
    // Running out of tries is not an error, but a failed status read ends the loop and the start.
    for (int i = 0; result == NURVO_OK && i < FifoFillTries && load < properties.m_BurstFifoSize - 4096; ++i)
    {
        XpUtil::Sleep(1);
        result = m_pTxFifo->GetFifoStatus(free, load, maxFree, maxLoad);
    }
    // The FIFO was empty while filling, which would otherwise stay on record as the run's largest
    // free space.
    if (result == NURVO_OK)
        result = ClearBurstFifoMax();
    if (result == NURVO_OK)
        result = m_pSink->SetOperationalMode(KY_OPMODE_RUN);
    return result;
}

// Stops in the reverse order of the start: the test block, the FIFO, the DMA and finally its test
// mode. An error skips the remaining steps.
NURVO_RESULT DmaRateTestChannel_Bb2::StopBlocks()
{
    NURVO_RESULT result = SetTestBlockMode(KY_OPMODE_IDLE);
    if (result == NURVO_OK)
        result = Fifo()->SetOperationalMode(KY_OPMODE_IDLE);
    if (result == NURVO_OK)
        result = SetDmaControl(false);
    if (result == NURVO_OK)
        result = SetDmaTestMode(false);
    return result;
}

NURVO_RESULT DmaRateTestChannel_Bb2::StartTest()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (m_Running)
        return NURVO_E_BUSY;
    NURVO_RESULT result = m_Receive ? StartRx() : StartTx();
    if (result != NURVO_OK)
    {
        // A half-started test would leave blocks running that StopTest
        // cannot reach.
        StopBlocks();
        // Returns the error of the start; the result of StopBlocks is dropped so that it cannot
        // hide the cause.
        return result;
    }
    m_Running = true;
    return NURVO_OK;
}

NURVO_RESULT DmaRateTestChannel_Bb2::StopTest()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (!m_Running)
        return NURVO_E_IDLE;
    NURVO_RESULT result = StopBlocks();
    // After a failed stop the channel still counts as running, so StopTest can be called again
    // instead of answering NURVO_E_IDLE.
    if (result == NURVO_OK)
        m_Running = false;
    return result;
}

// Measures one interval inside a run begun with StartTest, and can be repeated until StopTest. The
// interval is started first and waited for only if that succeeded; the counts are then read with
// the getters.
NURVO_RESULT DmaRateTestChannel_Bb2::WaitTestInterval()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_TestEnabled)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (!m_Running)
        return NURVO_E_IDLE;
    NURVO_RESULT result = m_Receive ? m_pSource->StartTestInterval() : m_pSink->StartTestInterval();
    if (result == NURVO_OK)
        result = m_Receive ? m_pSource->WaitForTestIntervalDone() : m_pSink->WaitForTestIntervalDone();
    return result;
}
