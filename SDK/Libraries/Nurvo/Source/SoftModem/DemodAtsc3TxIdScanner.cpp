// ATSC 3.0 transmitter-identification sweep over the kit's measurement
// window.
#include "SoftModem/DemodAtsc3TxIdScanner.h"

#include <dvbmd_demod.h>

#include <algorithm>
#include <limits>

namespace {
// Walks a four-address window over the address range, one window per report from the kit. Start
// opens the first window, the static callback stores the levels and marks the window as reported,
// and Next, called after each sample block, moves on once that mark is set. Loss of lock restarts
// the sweep. Addresses without a level hold minus infinity, and after the last window the sweep
// begins again at address 0.
constexpr int kTxIdAddresses = 8192;
constexpr int kTxIdWindow = 4;
} // namespace

DemodAtsc3TxIdScanner::DemodAtsc3TxIdScanner() = default;

void DemodAtsc3TxIdScanner::Measure()
{
    atsc3_demod_set_txid(m_pDemodState, m_First, m_Last, 2, this, &DemodAtsc3TxIdScanner::DemodAtsc3TxId,
                         m_Threshold);
}

// Also serves as the restart from Next, so progress and all levels are lost on each call.
NURVO_RESULT DemodAtsc3TxIdScanner::Start(RvDemodState* state)
{
    m_ProgressCount = 0;
    m_Reported = false;
    m_Levels.assign(kTxIdAddresses, -std::numeric_limits<float>::infinity());
    m_pDemodState = state;
    m_First = 0;
    m_Last = kTxIdWindow - 1;
    Measure();
    return NURVO_OK;
}

NURVO_RESULT DemodAtsc3TxIdScanner::Stop()
{
    // A null callback and context replace this object in the kit, so no later report reaches it
    // through the old pointer.
    if (m_pDemodState != nullptr)
        atsc3_demod_set_txid(m_pDemodState, 0, 0, 0, nullptr, nullptr, 0.0f);
    m_pDemodState = nullptr;
    m_Reported = false;
    return NURVO_OK;
}

void DemodAtsc3TxIdScanner::DemodAtsc3TxId(void* context, RvAtsc3TxIdEntry* entries, int count)
{
    auto* self = static_cast<DemodAtsc3TxIdScanner*>(context);
    // Takes one report per window; further ones are ignored until Next clears the mark.
    if (self == nullptr || self->m_Reported)
        return;
    if (self->m_Levels.size() != kTxIdAddresses)
        self->m_Levels.assign(kTxIdAddresses, -std::numeric_limits<float>::infinity());
    // Clears the window first, so an address heard in an earlier sweep but absent from this report
    // does not keep its old level.
    for (int a = self->m_First; a <= self->m_Last; ++a)
        self->m_Levels[static_cast<size_t>(a)] = -std::numeric_limits<float>::infinity();
    for (int k = 0; entries != nullptr && k < count; ++k)
        if (entries[k].address >= self->m_First && entries[k].address <= self->m_Last)
            self->m_Levels[entries[k].address] = entries[k].level;
    self->m_Reported = true;
}

NURVO_RESULT DemodAtsc3TxIdScanner::Next()
{
    if (m_pDemodState == nullptr)
        return NURVO_OK;
    RvAtsc3DemodInfo info{};
    info.plps = nullptr;
    const bool ok = atsc3_demod_get_info(m_pDemodState, &info) == 0;
    // Freed before either early return, so the list is released whether or not the call succeeded
    // or there is lock.
    dvbmd_free(info.plps);
    if (!ok || info.lock == 0)
        return Start(m_pDemodState);
    if (!m_Reported)
        return NURVO_OK;
    // Counts addresses and does not stop at one sweep: 2,048 windows give 8,192, and a second
    // sweep brings it to 16,384.
    m_ProgressCount += m_Last - m_First + 1;
    m_First += kTxIdWindow;
    // After window 8188 to 8191, m_First becomes 8192 and the sweep wraps to 0 to 3.
    if (m_First > kTxIdAddresses - 1)
    {
        m_First = 0;
        m_Last = kTxIdWindow - 1;
    }
    else
        m_Last = std::min(m_Last + kTxIdWindow, kTxIdAddresses - 1);
    // Must come before Measure: a report delivered during that call would otherwise be ignored.
    m_Reported = false;
    Measure();
    return NURVO_OK;
}

NURVO_RESULT DemodAtsc3TxIdScanner::GetProgressCount(int64_t& count) const
{
    count = m_ProgressCount;
    return NURVO_OK;
}

NURVO_RESULT DemodAtsc3TxIdScanner::GetTxIdLevels(std::vector<float>& levels) const
{
    levels = m_Levels;
    return NURVO_OK;
}
