/*
 * Gives access to the DMA accumulation FIFO of a block-based device through one group of function
 * blocks that it holds exclusively. Init takes a device reference, acquires the group and fetches
 * the FIFO and, where present, the port switch; until it succeeds, the other calls return
 * NURVO_E_NOT_ATTACHED. After that, the calls pass straight through to the FIFO or the switch.
 * CleanUp undoes Init and also serves as its failure path, so it copes with a half-built state.
 */
#include "Channels/DmaRateAnalyzer_Bb2.h"

#include "Device/IDevice.h"

DmaRateAnalyzer_Bb2::~DmaRateAnalyzer_Bb2()
{
    CleanUp();
}

NURVO_RESULT DmaRateAnalyzer_Bb2::Init(IDevice* device)
{
    if (m_pAf != nullptr)
        return NURVO_E_ATTACHED;
    if (device == nullptr)
        return NURVO_E_DEVICE;
    m_pDevice = device;
    // Taken before the first exit through CleanUp, which releases the reference whenever m_pDevice
    // is set.
    m_pDevice->AddRef();
    KyProxyCORE* core = device->GetProxyCore();
    if (core == nullptr)
    {
        CleanUp();
        return NURVO_E_NOT_SUPPORTED;
    }
    m_pAf = new KyAf;
    NURVO_RESULT result = m_pAf->Init(KY_AF_DMAPERFACCU, core, -1);
    if (result == NURVO_OK)
        result = m_pAf->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (result == NURVO_OK)
    {
        // Set as soon as the access is held, so that a failure in a later step makes CleanUp
        // release it.
        m_ExclAccess = true;
        result = m_pAf->GetProxy(m_pAccuFifo);
    }
    // A missing switch is no error: the analyzer then works without one and SelectPort accepts
    // port 1 only.
    if (result == NURVO_OK && m_pAf->GetProxy(m_pSwitch, "DMA_ACCU_SWITCH") != NURVO_OK)
        m_pSwitch = nullptr;
    if (result == NURVO_OK && m_pSwitch != nullptr)
        result = m_pSwitch->SetOperationalMode(KY_OPMODE_RUN);
    // Every code other than NURVO_OK counts as failure here, including those below 4096.
    if (result != NURVO_OK)
        CleanUp();
    return result;
}

void DmaRateAnalyzer_Bb2::CleanUp()
{
    // The switch is idled first, while the group still exists and its exclusive access is still
    // held.
    if (m_pSwitch != nullptr)
        m_pSwitch->SetOperationalMode(KY_OPMODE_IDLE);
    m_pSwitch = nullptr;
    m_pAccuFifo = nullptr;
    if (m_pAf != nullptr)
    {
        if (m_ExclAccess)
            m_pAf->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete m_pAf;
        m_pAf = nullptr;
    }
    // With the flag and the pointers reset, a second CleanUp does nothing and Init can be called
    // again.
    m_ExclAccess = false;
    if (m_pDevice != nullptr)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

NURVO_RESULT DmaRateAnalyzer_Bb2::GetAccuPeriod(int& period)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo != nullptr ? m_pAccuFifo->GetAccuPeriod(period) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DmaRateAnalyzer_Bb2::GetMaxNumMeasurements(int& count)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo != nullptr ? m_pAccuFifo->GetMaxNumMeasurements(count) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DmaRateAnalyzer_Bb2::GetMeasurementStatus(int& count, bool& flag)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo->GetMeasurementStatus(count, flag);
}

NURVO_RESULT DmaRateAnalyzer_Bb2::ReadMeasurements(std::vector<int>& measurements, int maximum)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo->ReadMeasurements(measurements, maximum);
}

NURVO_RESULT DmaRateAnalyzer_Bb2::RestartMeasurement()
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo->RestartMeasurement();
}

NURVO_RESULT DmaRateAnalyzer_Bb2::SetAccuPeriod(int period)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo->SetAccuPeriod(period);
}

NURVO_RESULT DmaRateAnalyzer_Bb2::SetNumMeasurements(int count)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pAccuFifo->SetNumMeasurements(count);
}

NURVO_RESULT DmaRateAnalyzer_Bb2::SelectPort(int port)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Switch positions count from 0: port 3 selects position 2.
    if (m_pSwitch != nullptr)
        return m_pSwitch->SetPosition(port - 1, 0);
    return port == 1 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}
