// The classic demodulator channel's scans, LNB and DiSEqC signalling, I2C
// access, antenna power and AGC reset: thin calls of the hardware layer,
// except the blocking blind scan, which collects the scan's progress.
#include "Demodulation/DemodInpChannel.h"

#include "Xp/XpUtil.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace {

// What the blocking blind scan collects; lives on its caller's stack.
struct DemodScanCollector
{
    // Number of entries the caller's array can hold; m_Count never passes it.
    int m_Capacity = 0;
    int m_Count = 0;
    KyTransmitter* m_pTransmitters = nullptr;
    NURVO_RESULT m_Result = NURVO_OK;
    // Atomic because WaitDone polls it without taking the lock under which the callback sets it.
    std::atomic<bool> m_Done{false};
};

// The service client keeps a scan's callback after the scan; a collector is
// therefore reached through a registration key, so that an event arriving
// after the blocking call returned finds nothing instead of a dead frame.
std::mutex s_CollectorLock;
std::map<uintptr_t, DemodScanCollector*> s_Collectors;
// Starts at 1, so that the first key does not convert to a null pointer.
uintptr_t s_NextCollectorKey = 1;

void* RegisterCollector(DemodScanCollector* collector)
{
    std::lock_guard<std::mutex> lock(s_CollectorLock);
    // Keys count upwards and are not handed out again when a collector goes, so a late event of an
    // earlier scan cannot reach the collector of a newer one.
    const uintptr_t key = s_NextCollectorKey++;
    s_Collectors[key] = collector;
    return reinterpret_cast<void*>(key);
}

// After this returns the collector is no longer touched.
void UnregisterCollector(void* key)
{
    // OnScanProgress holds the same lock while it fills a collector, so this waits for an event in
    // progress before removing the entry.
    std::lock_guard<std::mutex> lock(s_CollectorLock);
    s_Collectors.erase(reinterpret_cast<uintptr_t>(key));
}

// Applies one scan event to the collector. The caller must hold s_CollectorLock, which keeps the
// collector alive meanwhile.
void CollectProgress(DemodScanCollector& c, KyBsProgress& progress)
{
    switch (progress.m_Event)
    {
    case 0:
        // Guards the array write below. With a capacity of 2, entries 0 and 1 are filled, and the
        // next event 0 marks the collector done without writing. A capacity of 0 does so at the
        // first such event.
        if (c.m_Count >= c.m_Capacity)
        {
            c.m_Result = NURVO_E_BUF_TOO_SMALL;
            c.m_Done = true;
            return;
        }
        if (progress.m_ChannelFound)
        {
            KyTransmitter& t = c.m_pTransmitters[c.m_Count];
            t.m_FreqHz = progress.m_FreqHz;
            KyDemodPars pars = progress.m_DemodPars;
            int modType = -1, parXtra0 = -1, parXtra1 = -1, parXtra2 = -1;
            // The conversion works on a local copy. The symbol rate is taken from the third extra
            // parameter, and a value the conversion leaves unset stays -1.
            pars.ToOldStyle(modType, parXtra0, parXtra1, parXtra2);
            t.m_ModType = modType;
            t.m_SymbolRate = parXtra2;
            c.m_Count++;
        }
        break;
    case 1:
        if (c.m_Result != NURVO_OK)
            c.m_Result = NURVO_E_CANCELLED;
        c.m_Done = true;
        break;
    case 2:
        c.m_Result = progress.m_Result;
        c.m_Done = true;
        break;
    default:
        break;
    }
}

void OnScanProgress(KyBsProgress& progress, void* key)
{
    // Held through CollectProgress and not just the lookup; otherwise the blocking call could
    // return and its stack frame vanish during the update.
    std::lock_guard<std::mutex> lock(s_CollectorLock);
    const auto it = s_Collectors.find(reinterpret_cast<uintptr_t>(key));
    if (it != s_Collectors.end())
        CollectProgress(*it->second, progress);
}

// Polls in 10 ms steps until the collector is done or the deadline passed.
bool WaitDone(const DemodScanCollector& c, std::chrono::steady_clock::time_point deadline)
{
    // The flag is tested before the deadline, so a scan that finishes during the last sleep still
    // counts as done.
    while (!c.m_Done)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        XpUtil::Sleep(10);
    }
    return true;
}

} // namespace

NURVO_RESULT DemodInpChannel::BlindScan(KyBsProgressCallback callback, void* opaque,
                                        const KyDemodPars& pars, long long freqStepHz,
                                        long long startFreqHz, long long endFreqHz)
{
    return m_pHal->DemodBlindScan(callback, opaque, pars, freqStepHz, startFreqHz, endFreqHz);
}

// Turns the callback scan into a blocking one: registers a collector on the stack, starts the
// scan, waits for its end, then cancels whatever still runs. The key must be unregistered on every
// way out, because the collector dies with this frame.
NURVO_RESULT DemodInpChannel::BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters,
                                        long long freqStepHz, long long startFreqHz,
                                        long long endFreqHz)
{
    DemodScanCollector collector;
    collector.m_Capacity = numEntries;
    collector.m_pTransmitters = transmitters;
    KyDemodPars hint;
    hint.SetModType(-1);

    void* key = RegisterCollector(&collector);
    NURVO_RESULT result = BlindScan(OnScanProgress, key, hint, freqStepHz, startFreqHz, endFreqHz);
    // Without callback scans the hardware layer's own blocking form does the work and fills
    // numFound and the array itself.
    if (result == NURVO_E_NOT_SUPPORTED)
    {
        UnregisterCollector(key);
        return m_pHal->DemodBlindScan(numEntries, numFound, transmitters, freqStepHz, startFreqHz,
                                      endFreqHz);
    }
    // The scan did not start, so there is nothing to cancel, and numFound is left unchanged.
    if (NurvoFailed(result))
    {
        UnregisterCollector(key);
        return result;
    }

    // The limit applies to each of the two waits separately: with 1000 ms the waits can take about
    // 2 seconds together.
    const std::chrono::milliseconds limit(m_BlindScanLimitMs);
    const bool ended = WaitDone(collector, std::chrono::steady_clock::now() + limit);
    // Cleared before the cancel, so that the second wait looks for a new closing event and is not
    // satisfied by the first one.
    collector.m_Done = false;
    bool stopped = true;
    // NURVO_E_IDLE means that no scan was running, so no further event is awaited. Any other
    // result, even a failure, leads to the second wait.
    if (CancelBlindScan() != NURVO_E_IDLE)
        stopped = WaitDone(collector, std::chrono::steady_clock::now() + limit);
    // Must precede the reads below: from here on no callback can change the count or the result.
    UnregisterCollector(key);

    numFound = collector.m_Count;
    // A timeout of either wait overrides the collected result, but numFound still tells how many
    // entries were filled.
    return ended && stopped ? collector.m_Result : NURVO_E_TIMEOUT;
}

NURVO_RESULT DemodInpChannel::CancelBlindScan()
{
    return m_pHal->DemodBlindScanCancel();
}

NURVO_RESULT DemodInpChannel::SpectrumScan(KySpsProgressCallback callback, void* opaque,
                                           int scanType, long long freqStepHz,
                                           long long startFreqHz, long long endFreqHz)
{
    return m_pHal->DemodSpectrumScan(callback, opaque, scanType, freqStepHz, startFreqHz, endFreqHz);
}

NURVO_RESULT DemodInpChannel::CancelSpectrumScan()
{
    return m_pHal->DemodSpectrumScanCancel();
}

NURVO_RESULT DemodInpChannel::LnbEnable(bool enable)
{
    return m_pHal->DemodLnbEnable(enable);
}

NURVO_RESULT DemodInpChannel::LnbEnableTone(bool enable)
{
    return m_pHal->DemodLnbToneEnable(enable);
}

NURVO_RESULT DemodInpChannel::LnbSetVoltage(int level)
{
    return m_pHal->DemodLnbVoltageSet(level);
}

NURVO_RESULT DemodInpChannel::LnbSendBurst(int burstType)
{
    return m_pHal->DemodLnbBurstSend(burstType);
}

NURVO_RESULT DemodInpChannel::LnbSendDiseqcMessage(const unsigned char* message, int length)
{
    int replyLength = 0;
    // With a null reply buffer and length 0 this form asks for no answer, and the local length is
    // discarded.
    return LnbSendDiseqcMessage(message, length, nullptr, replyLength);
}

NURVO_RESULT DemodInpChannel::LnbSendDiseqcMessage(const unsigned char* message, int length,
                                                   unsigned char* reply, int& replyLength)
{
    return m_pHal->DemodLnbDiseqcMessageSend(message, length, reply, replyLength);
}

NURVO_RESULT DemodInpChannel::I2CLock(int timeout)
{
    // m_HasI2c selects the calls that name the port. Lock, unlock, read and write must choose
    // alike, so that a transfer uses the bus that was locked.
    return m_HasI2c ? m_pHal->I2cLock(m_Port, timeout) : m_pHal->I2cLock(timeout);
}

NURVO_RESULT DemodInpChannel::I2CUnlock()
{
    return m_HasI2c ? m_pHal->I2cUnlock(m_Port) : m_pHal->I2cUnlock();
}

NURVO_RESULT DemodInpChannel::I2CRead(int address, char* buffer, int length)
{
    return m_HasI2c ? m_pHal->I2cRead(m_Port, address, buffer, length)
                    : m_pHal->I2cRead(address, buffer, length, -1);
}

NURVO_RESULT DemodInpChannel::I2CWrite(int address, char* buffer, int length)
{
    return m_HasI2c ? m_pHal->I2cWrite(m_Port, address, buffer, length)
                    : m_pHal->I2cWrite(address, buffer, length, -1);
}

NURVO_RESULT DemodInpChannel::I2CWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                           int addressRead, char* bufferRead, int lengthRead)
{
    return m_pHal->I2cWriteRead(addressWrite, bufferWrite, lengthWrite, addressRead, bufferRead,
                                lengthRead, -1);
}

NURVO_RESULT DemodInpChannel::SetAntPower(int mode)
{
    return m_pHal->DemodAntPowerSet(mode);
}

NURVO_RESULT DemodInpChannel::ResetAgc(int value)
{
    return m_pHal->DemodAgcReset(value);
}
