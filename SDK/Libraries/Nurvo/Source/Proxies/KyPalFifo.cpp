/*
 * Turns a running over- or underflow counter into a changed flag and a latched flag, and answers
 * size and load queries by picking one value out of a wider proxy reply. UpdateLocked does the
 * flag work: it fetches the counter through the virtual ReadCount and compares it with the count
 * seen last, while its callers hold the mutex.
 */
#include "Proxies/KyPalFifo.h"

//-----------------------------------------------------------------------------
// KyFifoFlags

NURVO_RESULT KyFifoFlags::ClearFlags(int flags)
{
    if ((flags & FIFO_FLAG) == 0)
        return NURVO_OK;
    std::lock_guard<std::mutex> lock(m_Lock);
    unsigned count = 0;
    // The counter is read before a member changes, so a failed read leaves the flags as they were.
    NURVO_RESULT result = ReadCount(count);
    if (result != NURVO_OK)
        return result;
    // The present count becomes the baseline, so overflows from before the clear do not show up at
    // the next update.
    m_LastCount = count;
    m_Changed = false;
    m_Latched = false;
    return NURVO_OK;
}

NURVO_RESULT KyFifoFlags::UpdateFlags()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return UpdateLocked();
}

// Expects m_Lock to be held: std::mutex is not recursive, so locking again here would hang
// GetFlags and UpdateFlags.
NURVO_RESULT KyFifoFlags::UpdateLocked()
{
    unsigned count = 0;
    NURVO_RESULT result = ReadCount(count);
    if (result != NURVO_OK)
        return result;
    // After a clear at count 5, a read of 7 sets both flags; a second read of 7 drops m_Changed
    // but keeps m_Latched.
    m_Changed = count != m_LastCount;
    m_Latched = m_Latched || m_Changed;
    m_LastCount = count;
    return NURVO_OK;
}

NURVO_RESULT KyFifoFlags::GetFlags(int& flags, int& latched)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    NURVO_RESULT result = UpdateLocked();
    if (result != NURVO_OK)
        return result;
    flags = m_Changed ? FIFO_FLAG : 0;
    latched = m_Latched ? FIFO_FLAG : 0;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Sizes and loads

NURVO_RESULT KyPalBURSTFIFO::GetBurstFifoSize(int& size)
{
    FifoProperties properties;
    NURVO_RESULT result = GetProperties(properties);
    if (result == NURVO_OK)
        size = properties.m_BurstFifoSize;
    return result;
}

NURVO_RESULT KyPalBURSTFIFO::GetBurstFifoLoad(int& load)
{
    // The load is the second of the four status values; load stays untouched on failure.
    int free = 0, value = 0, maxFree = 0, maxLoad = 0;
    NURVO_RESULT result = GetFifoStatus(free, value, maxFree, maxLoad);
    if (result == NURVO_OK)
        load = value;
    return result;
}

NURVO_RESULT KyPalDATAFIFO_Tx::GetFifoSize(int& size)
{
    FifoProperties properties;
    NURVO_RESULT result = GetProperties(properties);
    if (result == NURVO_OK)
        size = properties.m_FifoSize;
    return result;
}

NURVO_RESULT KyPalDATAFIFO_Tx::GetMaxFifoSize(int& size)
{
    FifoProperties properties;
    NURVO_RESULT result = GetProperties(properties);
    if (result == NURVO_OK)
        size = properties.m_MaxFifoSize;
    return result;
}

NURVO_RESULT KyPalDATAFIFO_Tx::GetFifoLoad(int& load)
{
    int value = 0, value2 = 0, value3 = 0;
    NURVO_RESULT result = GetFifoStatus(value, value2, value3);
    if (result == NURVO_OK)
        load = value;
    return result;
}

NURVO_RESULT KyPalDDRFIFO_Tx::GetFifoSize(int& size)
{
    int burst = 0, fifo = 0, value3 = 0;
    NURVO_RESULT result = GetProperties(burst, fifo, value3);
    if (result != NURVO_OK)
        return result;
    size = fifo;
    return NURVO_OK;
}

NURVO_RESULT KyPalDDRFIFO_Tx::GetBurstSize(int& size)
{
    int burst = 0, fifo = 0, value3 = 0;
    NURVO_RESULT result = GetProperties(burst, fifo, value3);
    if (result != NURVO_OK)
        return result;
    size = burst;
    return NURVO_OK;
}

NURVO_RESULT KyPalDDRFIFO_Tx::GetFifoLoad(int& load)
{
    int value = 0;
    NURVO_RESULT result = KyProxyDDRFIFO::GetFifoStatus(value);
    if (result != NURVO_OK)
        return result;
    load = value;
    return NURVO_OK;
}
