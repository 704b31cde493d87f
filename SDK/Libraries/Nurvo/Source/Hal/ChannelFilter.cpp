/*
 * Loads and reads back filter taps through a single data register, with a control register
 * steering the transfer. Both directions begin in Prepare, which waits for ready, resets the
 * coefficient pointer and waits again. Loading then writes the taps and strobes start, whereas
 * reading strobes start first, waits and then fetches the taps one by one.
 */
#include "Hal/ChannelFilter.h"

#include <memory>
#include <new>

namespace {

enum Field
{
    FILTER_ID,
    FILTER_VERSION,
    FILTER_READY,
    FILTER_START,
    FILTER_POINTER_RESET,
    FILTER_DIRECTION,
    FILTER_CONTROL,
    FILTER_DATA,
};

// Indexed by Field, so the rows must keep the order of that enum.
const _KyFwField FwbChannelFilter[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 1, 0, FWB_READ_ONLY},
    {4, 1, 1, 0, FWB_STROBE},
    {4, 2, 1, 0, FWB_STROBE},
    {4, 3, 1, 0, FWB_READ_WRITE},
    {4, 0, 4, 1, FWB_READ_WRITE},
    {8, 0, 16, 1, FWB_READ_WRITE},
};

} // namespace

// The limit counts register reads, with no delay between them, so the time allowed depends on how
// long a read takes.
NURVO_RESULT ChannelFilter::WaitReady()
{
    for (int poll = 0; poll < ReadyPolls; ++poll)
    {
        bool ready = false;
        NURVO_RESULT result = m_Access.Read(FwbChannelFilter[FILTER_READY], ready);
        if (NurvoFailed(result))
            return result;
        if (ready)
            return NURVO_OK;
    }
    return NURVO_E_TIMEOUT;
}

NURVO_RESULT ChannelFilter::Start(bool readOut)
{
    // Direction is set before the start strobe so that the transfer does not begin with the
    // previous one.
    NURVO_RESULT result = m_Access.Write(FwbChannelFilter[FILTER_DIRECTION], readOut ? 1 : 0);
    if (NurvoFailed(result))
        return result;
    return m_Access.Write(FwbChannelFilter[FILTER_START], 1);
}

NURVO_RESULT ChannelFilter::Prepare(int filter, FiltCoeff* coeffs, int count)
{
    if (coeffs == nullptr || count < 0 || filter != 0)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = WaitReady();
    if (!NurvoFailed(result))
        result = m_Access.Write(FwbChannelFilter[FILTER_POINTER_RESET], 1);
    if (!NurvoFailed(result))
        result = WaitReady();
    return result;
}

NURVO_RESULT ChannelFilter::SetCoeffs(int filter, FiltCoeff* coeffs, int count)
{
    NURVO_RESULT result = Prepare(filter, coeffs, count);
    if (NurvoFailed(result))
        return result;
    std::unique_ptr<FieldDataPair[]> pairs(new (std::nothrow) FieldDataPair[count > 0 ? count : 1]);
    if (!pairs)
        return NURVO_E_OUT_OF_MEM;
    // Every pair has the same offset, so array order alone tells the taps apart. A tap of -1 is
    // sent as 0xFFFF.
    for (int i = 0; i < count; ++i)
        pairs[i] = {FwbChannelFilter[FILTER_DATA].m_Offset, static_cast<uint32_t>(coeffs[i].m_Value) & 0xFFFF};
    if (count > 0)
    {
        result = m_Access.WriteBulk(pairs.get(), count);
        if (result != NURVO_OK)
            return result;
    }
    // Returns without waiting for the filter to finish; the wait at the head of the next Prepare
    // covers that.
    return Start(false);
}

NURVO_RESULT ChannelFilter::GetCoeffs(int filter, FiltCoeff* coeffs, int count)
{
    NURVO_RESULT result = Prepare(filter, coeffs, count);
    if (!NurvoFailed(result))
        result = Start(true);
    if (!NurvoFailed(result))
        result = WaitReady();
    if (NurvoFailed(result))
        return result;
    // A read that fails midway leaves the earlier entries already overwritten.
    for (int i = 0; i < count; ++i)
    {
        uint32_t value = 0;
        result = m_Access.Read(FwbChannelFilter[FILTER_DATA], value);
        if (NurvoFailed(result))
            return result;
        coeffs[i].m_Index = i;
        // Going through 16 bits restores the sign: 0xFFFF becomes -1, not 65535.
        coeffs[i].m_Value = static_cast<int16_t>(static_cast<uint16_t>(value));
    }
    return NURVO_OK;
}
