// The public DMA rate test: the test channel of a port and the rate
// analyzer of a device, over their block-based implementations.
#include "Device/IDevice.h"
#include "Channels/DmaRateAnalyzer_Bb2.h"
#include "Channels/DmaRateTestChannel_Bb2.h"
#include "Util/Utility.h"

namespace {

// The checks both facades make of the device they attach to.
NURVO_RESULT CheckDevice(KyDevice* device)
{
    // The order matters: the pointer is tested before IsAttached is called on it, and m_pDevice is
    // tested before the firmware check below uses it.
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    // A status that does not count as a failure is turned into NURVO_OK, because both attach
    // methods compare the result with NURVO_OK and would otherwise turn such a device away.
    NURVO_RESULT result = device->m_pDevice->CheckFirmwareStatus();
    return NurvoFailed(result) ? result : NURVO_OK;
}

// Runs an implementation's call under the detach lock.
template <class Impl, class Call>
NURVO_RESULT Locked(int64_t* count, Impl* impl, Call call)
{
    // A lock that cannot be taken is reported as not attached, whatever the reason, and then there
    // is nothing to unlock.
    if (Utility::DetachLock(count) != NURVO_OK)
        return NURVO_E_NOT_ATTACHED;
    // The result is kept in a local so that the unlock comes after the implementation has been
    // used, and before the return.
    const NURVO_RESULT result = impl != nullptr ? call(*impl) : NURVO_E_NOT_ATTACHED;
    Utility::DetachUnlock(count);
    return result;
}

// Shared detach of both facades. The lock count is disabled first and the implementation deleted
// after that, so no call holding the lock loses the object under it. impl is a reference to the
// owner's member: setting it to null makes a second detach return NURVO_E_NOT_ATTACHED and lets
// the owner attach again. If disabling fails, the implementation stays in place.
template <class Impl>
NURVO_RESULT DetachImpl(int64_t* count, Impl*& impl)
{
    if (impl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(count);
    if (result != NURVO_OK)
        return result;
    delete impl;
    impl = nullptr;
    return NURVO_OK;
}

} // namespace

//-----------------------------------------------------------------------------
// KyDmaRateTestChannel

KyDmaRateTestChannel::KyDmaRateTestChannel()
    : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr), m_TestMode(DMA_TEST_OBSERVE),
      m_ExclAccess(false)
{}

KyDmaRateTestChannel::~KyDmaRateTestChannel()
{
    // Detach still uses the lock count, so the count is deleted after it. With nothing attached,
    // Detach just returns an error, which is ignored here.
    Detach();
    delete m_pDetachLockCount;
}

// Checks the arguments, builds and initialises an implementation for the port, and publishes it in
// m_pImpl only when that has succeeded. The facade holds one attachment at a time, so Detach must
// come before another attach.
NURVO_RESULT KyDmaRateTestChannel::AttachToPort(KyDevice* device, int port, KyDmaTestMode mode, bool exclusive)
{
    if (m_pImpl != nullptr)
        return NURVO_E_ATTACHED;
    // The count is created in the constructor, which cannot return an error, so a failed creation
    // is reported here.
    if (m_pDetachLockCount == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // CheckDevice makes this test again below. Having it here as well means that a missing device
    // is reported ahead of a bad mode.
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    // Running a test demands exclusive access, while observing is accepted with or without it.
    if (mode == DMA_TEST_RUN && !exclusive)
        return NURVO_E_INVALID_ARG;
    if (mode != DMA_TEST_OBSERVE && mode != DMA_TEST_RUN)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = CheckDevice(device);
    if (result != NURVO_OK)
        return result;
    // Ports count from 1 in this interface and from 0 in the implementation and in PortCaps. On a
    // device with 4 ports, port 4 becomes index 3, and ports 0 and 5 are refused.
    if (port < 1 || port > device->m_pDevice->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    DmaRateTestChannel_Bb2* impl = new DmaRateTestChannel_Bb2(port - 1);
    result = impl->InitChannel(device->m_pDevice, mode == DMA_TEST_RUN && exclusive);
    m_TestMode = mode;
    // ClearBurstFifoMax and ClearProfilingInfo later decide by this flag whether they may act.
    m_ExclAccess = exclusive;
    if (NurvoFailed(result))
    {
        // m_pImpl has not been set yet, so deleting the local leaves the facade unattached and
        // ready for another try.
        delete impl;
        return result;
    }
    // Starts from a fresh descriptor so that nothing from an earlier attachment remains. m_Port
    // keeps the number counted from 1, unlike the index given to PortCaps.
    m_HwFuncDesc = KyHwFuncDesc();
    m_HwFuncDesc.m_DvcDesc = device->m_DvcDesc;
    m_HwFuncDesc.m_Flags = device->m_pDevice->PortCaps(port - 1);
    m_HwFuncDesc.m_Port = port;
    m_pImpl = impl;
    // The count is enabled last: once calls can take the lock, m_pImpl already points to an
    // initialised channel.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    // The result of InitChannel is passed on as it is, so it may be a status other than NURVO_OK
    // that does not count as a failure.
    return result;
}

NURVO_RESULT KyDmaRateTestChannel::Detach()
{
    return DetachImpl(m_pDetachLockCount, m_pImpl);
}

NURVO_RESULT KyDmaRateTestChannel::ClearBurstFifoMax()
{
    // Clearing changes what other users of the channel see, so it needs exclusive access. The flag
    // is tested inside the locked call, which means that an unattached channel reports
    // NURVO_E_NOT_ATTACHED and an attached one without the access reports
    // NURVO_E_EXCL_ACCESS_REQD.
    const bool exclusive = m_ExclAccess;
    return Locked(m_pDetachLockCount, m_pImpl, [exclusive](DmaRateTestChannel_Bb2& impl) {
        return exclusive ? impl.ClearBurstFifoMax() : NURVO_E_EXCL_ACCESS_REQD;
    });
}

NURVO_RESULT KyDmaRateTestChannel::ClearProfilingInfo()
{
    const bool exclusive = m_ExclAccess;
    return Locked(m_pDetachLockCount, m_pImpl, [exclusive](DmaRateTestChannel_Bb2& impl) {
        return exclusive ? impl.ClearProfiling() : NURVO_E_EXCL_ACCESS_REQD;
    });
}

NURVO_RESULT KyDmaRateTestChannel::GetBurstFifoStatus(int& free, int& load, int& maxFree, int& maxLoad)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateTestChannel_Bb2& impl) { return impl.GetBurstFifoStatus(free, load, maxFree, maxLoad); });
}

NURVO_RESULT KyDmaRateTestChannel::GetBurstFifoSize(int& size)
{
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateTestChannel_Bb2& impl) { return impl.GetBurstFifoSize(size); });
}

NURVO_RESULT KyDmaRateTestChannel::GetUnderOverflowCnt(unsigned int& count)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateTestChannel_Bb2& impl) { return impl.GetUnderOverflowCnt(count); });
}

NURVO_RESULT KyDmaRateTestChannel::GetProfilingInfo(unsigned long long& a, unsigned long long& b,
                                                    unsigned long long& c, unsigned long long& d)
{
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateTestChannel_Bb2& impl) {
        // uint64_t and unsigned long long can be distinct types of the same width, and then a
        // reference to one cannot bind to the other. The values therefore pass through this array,
        // and the caller's four variables change only on NURVO_OK.
        uint64_t values[4] = {};
        const NURVO_RESULT result = impl.GetProfiling(values[0], values[1], values[2], values[3]);
        if (result == NURVO_OK)
        {
            a = values[0];
            b = values[1];
            c = values[2];
            d = values[3];
        }
        return result;
    });
}

NURVO_RESULT KyDmaRateTestChannel::GetDataRate(long long& rate)
{
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateTestChannel_Bb2& impl) { return impl.GetDataRate(rate); });
}

// No exclusive access is asked for at this level, in contrast to the clear calls, and the rate is
// not checked. Accepting or refusing it is left to the implementation.
NURVO_RESULT KyDmaRateTestChannel::SetDataRate(long long rate)
{
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateTestChannel_Bb2& impl) { return impl.SetDataRate(rate); });
}

NURVO_RESULT KyDmaRateTestChannel::GetTestInterval(int& interval)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateTestChannel_Bb2& impl) { return impl.GetTestInterval(interval); });
}

NURVO_RESULT KyDmaRateTestChannel::SetTestInterval(int interval)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateTestChannel_Bb2& impl) { return impl.SetTestInterval(interval); });
}

NURVO_RESULT KyDmaRateTestChannel::StartDmaRateTest()
{
    return Locked(m_pDetachLockCount, m_pImpl, [](DmaRateTestChannel_Bb2& impl) { return impl.StartTest(); });
}

NURVO_RESULT KyDmaRateTestChannel::StopDmaRateTest()
{
    return Locked(m_pDetachLockCount, m_pImpl, [](DmaRateTestChannel_Bb2& impl) { return impl.StopTest(); });
}

NURVO_RESULT KyDmaRateTestChannel::WaitTestInterval()
{
    // The detach lock is held until the implementation's wait returns, so a Detach from another
    // thread meets a held lock during that time.
    return Locked(m_pDetachLockCount, m_pImpl, [](DmaRateTestChannel_Bb2& impl) { return impl.WaitTestInterval(); });
}

//-----------------------------------------------------------------------------
// KyDmaRateAnalyzer

KyDmaRateAnalyzer::KyDmaRateAnalyzer() : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr) {}

KyDmaRateAnalyzer::~KyDmaRateAnalyzer()
{
    // Same order as in the channel's destructor: detach first, because it needs the count that is
    // deleted next.
    Detach();
    delete m_pDetachLockCount;
}

NURVO_RESULT KyDmaRateAnalyzer::Attach(KyDevice* device)
{
    if (m_pImpl != nullptr)
        return NURVO_E_ATTACHED;
    if (m_pDetachLockCount == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // CheckDevice also covers a null device, so device->m_pDevice can be used below.
    NURVO_RESULT result = CheckDevice(device);
    if (result != NURVO_OK)
        return result;
    // The analyzer stays in a local until Init has succeeded. A failure deletes it and leaves
    // m_pImpl null, so Attach can be tried again.
    DmaRateAnalyzer_Bb2* impl = new DmaRateAnalyzer_Bb2;
    result = impl->Init(device->m_pDevice);
    if (NurvoFailed(result))
    {
        delete impl;
        return result;
    }
    m_pImpl = impl;
    // Enabled after m_pImpl is set, so that a call which gets the lock finds the analyzer.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return result;
}

NURVO_RESULT KyDmaRateAnalyzer::Detach()
{
    return DetachImpl(m_pDetachLockCount, m_pImpl);
}

NURVO_RESULT KyDmaRateAnalyzer::GetAccuPeriod(int& period)
{
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateAnalyzer_Bb2& impl) { return impl.GetAccuPeriod(period); });
}

NURVO_RESULT KyDmaRateAnalyzer::GetMaxNumMeasurements(int& count)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateAnalyzer_Bb2& impl) { return impl.GetMaxNumMeasurements(count); });
}

NURVO_RESULT KyDmaRateAnalyzer::GetMeasurementStatus(int& count, bool& flag)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateAnalyzer_Bb2& impl) { return impl.GetMeasurementStatus(count, flag); });
}

NURVO_RESULT KyDmaRateAnalyzer::ReadMeasurements(std::vector<int>& measurements, int maximum)
{
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateAnalyzer_Bb2& impl) { return impl.ReadMeasurements(measurements, maximum); });
}

NURVO_RESULT KyDmaRateAnalyzer::RestartMeasurement()
{
    return Locked(m_pDetachLockCount, m_pImpl, [](DmaRateAnalyzer_Bb2& impl) { return impl.RestartMeasurement(); });
}

NURVO_RESULT KyDmaRateAnalyzer::SelectPort(int port)
{
    // The port goes on unchanged, whereas AttachToPort of the test channel checks it and subtracts
    // one.
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateAnalyzer_Bb2& impl) { return impl.SelectPort(port); });
}

NURVO_RESULT KyDmaRateAnalyzer::SetAccuPeriod(int period)
{
    return Locked(m_pDetachLockCount, m_pImpl, [&](DmaRateAnalyzer_Bb2& impl) { return impl.SetAccuPeriod(period); });
}

NURVO_RESULT KyDmaRateAnalyzer::SetNumMeasurements(int count)
{
    // The count is passed on without a range check here; the implementation's result is what the
    // caller gets.
    return Locked(m_pDetachLockCount, m_pImpl,
                  [&](DmaRateAnalyzer_Bb2& impl) { return impl.SetNumMeasurements(count); });
}
