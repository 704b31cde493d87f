/*
 * Passes modulator, register and loop-back calls straight to the attached implementation object,
 * and adds a write that another thread can stop. The forwards share one macro that tests m_pOutp
 * and returns the implementation's result unchanged. The stoppable write first checks transmit
 * control, size, alignment and FIFO size, then takes the write-access lock and feeds the FIFO in
 * chunks. It treats results of 4096 and above as failures and lower non-zero ones mostly as
 * success with a remark.
 */
#include "Programming/KyOutpChannelInt.h"

#include "Channels/OutpChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

// Returns from the enclosing method on both paths, so it has to be the last statement of a body.
#define KY_FORWARD_OUTP(call)                                                                     \
    do                                                                                            \
    {                                                                                             \
        if (m_pOutp == nullptr)                                                                   \
            return NURVO_E_NOT_ATTACHED;                                                          \
        return m_pOutp->call;                                                                     \
    } while (0)

NURVO_RESULT KyOutpChannelInt::SetJitter(int value1, int value2)
{
    KY_FORWARD_OUTP(SetJitter(value1, value2));
}

NURVO_RESULT KyOutpChannelInt::TxRegRead(unsigned int address, unsigned int& value)
{
    KY_FORWARD_OUTP(TxRegRead(address, value));
}

NURVO_RESULT KyOutpChannelInt::TxRegReadMasked(unsigned int address, unsigned int mask, unsigned int shift,
                                               unsigned int& value)
{
    KY_FORWARD_OUTP(TxRegReadMasked(address, mask, shift, value));
}

NURVO_RESULT KyOutpChannelInt::TxRegWrite(unsigned int address, unsigned int value)
{
    KY_FORWARD_OUTP(TxRegWrite(address, value));
}

NURVO_RESULT KyOutpChannelInt::TxRegWriteMasked(unsigned int address, unsigned int mask, unsigned int shift,
                                                unsigned int value)
{
    KY_FORWARD_OUTP(TxRegWriteMasked(address, mask, shift, value));
}

NURVO_RESULT KyOutpChannelInt::ReadLoopBackData(char* buffer, int length)
{
    KY_FORWARD_OUTP(ReadLoopBackData(buffer, length));
}

NURVO_RESULT KyOutpChannelInt::SetLoopBackMode(int mode)
{
    KY_FORWARD_OUTP(SetLoopBackMode(mode));
}

NURVO_RESULT KyOutpChannelInt::SetNlcControl(bool enable, int value1, int value2, int value3, int value4)
{
    KY_FORWARD_OUTP(SetNlcControl(enable, value1, value2, value3, value4));
}

NURVO_RESULT KyOutpChannelInt::GetStatistics(int statistic, int& value, bool clear)
{
    KY_FORWARD_OUTP(GetStatistics(statistic, value, clear));
}

NURVO_RESULT KyOutpChannelInt::MeasurePowerLevel(double& level, unsigned int& raw, int mode)
{
    KY_FORWARD_OUTP(MeasurePowerLevel(level, raw, mode));
}

NURVO_RESULT KyOutpChannelInt::SetPacketRemoval(int value1, int value2, int value3)
{
    KY_FORWARD_OUTP(SetPacketRemoval(value1, value2, value3));
}

NURVO_RESULT KyOutpChannelInt::SetTestTone(bool enable, int value)
{
    KY_FORWARD_OUTP(SetTestTone(enable, value));
}

NURVO_RESULT KyOutpChannelInt::SetRfFreqAndMode(long long frequency, int mode)
{
    KY_FORWARD_OUTP(SetRfFreqAndMode(frequency, mode));
}

NURVO_RESULT KyOutpChannelInt::SetExclAccess(char const* name, bool exclusive)
{
    KY_FORWARD_OUTP(SetExclAccess(name, exclusive));
}

NURVO_RESULT KyOutpChannelInt::SetAttnControl(int mode, int value)
{
    KY_FORWARD_OUTP(SetAttnControl(mode, value));
}

NURVO_RESULT KyOutpChannelInt::SetAttnControl(int mode, int* values)
{
    KY_FORWARD_OUTP(SetAttnControl(mode, values));
}

NURVO_RESULT KyOutpChannelInt::SetSfnFixedDelay(long long delay, long long& applied)
{
    KY_FORWARD_OUTP(SetSfnFixedDelay(delay, applied));
}

NURVO_RESULT KyOutpChannelInt::SetTxControlForSyncStart(int control)
{
    KY_FORWARD_OUTP(SetTxControlForSyncStart(control));
}

NURVO_RESULT KyOutpChannelInt::Write(char* buffer, int numBytes, const std::atomic<bool>* stop)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (stop == nullptr)
        return KyOutpChannel::Write(buffer, numBytes, 0);

    int control = 0;
    // A failure here is held back until the size and alignment checks are done, so a bad buffer is
    // reported ahead of it. The idle test needs a usable control value, hence the test of the
    // result in the same condition.
    const NURVO_RESULT txControl = m_pOutp->GetTxControl(control);
    if (txControl < 4096 && control == 1)
        return NURVO_E_IDLE;
    if (numBytes < 0)
        return NURVO_E_INVALID_SIZE;
    // Direct writes need both the address and the size in multiples of 4: 10 bytes are refused, 12
    // are accepted.
    if (m_pOutp->DirectWrite() && (reinterpret_cast<uintptr_t>(buffer) % 4 != 0 || numBytes % 4 != 0))
        return NURVO_E_INVALID_BUF;
    if (txControl >= 4096)
        return txControl;
    int fifoSize = 0;
    NURVO_RESULT result = GetFifoSize(fifoSize);
    if (result != NURVO_OK)
        return result;
    // A FIFO without room could never take a byte.
    if (fifoSize <= 0)
        return NURVO_E_DEV_DRIVER;

    // Once the lock is held, the loop leaves with break and not with return, so that the unlock at
    // the end is reached.
    result = m_pOutp->WriteAccessLock();
    if (result != NURVO_OK)
        return result;
    int done = 0;
    // A chunk larger than the FIFO would never fit and the wait would not end. With a FIFO of 1000
    // bytes, 2500 bytes go as 1000, 1000 and 500 if no chunk is cut short. With numBytes 0 the
    // loop is skipped and the stop flag is not looked at.
    int chunk = std::min(fifoSize, numBytes);
    while (done < numBytes)
    {
        int load = 0;
        NURVO_RESULT loadResult = m_pOutp->GetFifoLoad(load);
        // Waits until the chunk fits, the flag is set or the load cannot be read. The load is read
        // again after each pass, whether the chunk was cut or the thread slept.
        while (!stop->load() && loadResult < 4096 && fifoSize - load < chunk)
        {
            // A nearly empty FIFO that still lacks room for the chunk takes
            // what fits (whole words when writes go straight to the driver).
            int room = fifoSize - load;
            if (m_pOutp->DirectWrite())
                room &= ~3;
            // For example, with a FIFO of 1000, a load of 103 and a chunk of 1000, the room is
            // 897, or 896 for direct writes. The chunk becomes that size and the wait ends at the
            // next test if the load has not grown.
            if (load <= 203 && room > 0)
                chunk = room;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(POLL_INTERVAL_US));
            loadResult = m_pOutp->GetFifoLoad(load);
        }
        // The flag is tested again even when there was no wait, and it takes precedence over a
        // load failure. Chunks written earlier are not taken back, and the caller is not told how
        // many bytes went out.
        if (stop->load())
            result = NURVO_E_CANCELLED;
        else if (loadResult >= 4096)
            result = loadResult;
        else
            result = m_pOutp->Write(buffer + done, chunk);
        if (result >= 4096)
            break;
        done += chunk;
        // Starts again from the full FIFO size, so a chunk cut short does not make the later ones
        // small.
        chunk = std::min(fifoSize, numBytes - done);
    }
    m_pOutp->WriteAccessUnlock();
    return result;
}
