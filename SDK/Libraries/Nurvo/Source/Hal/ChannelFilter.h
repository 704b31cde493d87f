// The channel filter of the USB modulator: its taps are loaded and read out
// through one data register after a coefficient-pointer reset.
#ifndef NURVO_HAL_CHANNELFILTER_H
#define NURVO_HAL_CHANNELFILTER_H

#include "Hal/BlockRegAccess.h"
#include "Hal/IModControl.h"

class IChannelFilter
{
public:
    virtual NURVO_RESULT GetCoeffs(int, FiltCoeff*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetCoeffs(int, FiltCoeff*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IChannelFilter() {}
};

class ChannelFilter : public IChannelFilter
{
public:
    // Reads of the ready bit before a transfer gives up.
    static constexpr int ReadyPolls = 100;

    ChannelFilter(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    // Filter 0 only. Taps are loaded in array order (their indices are not
    // sent) and read out as index i, 16-bit value sign-extended. A filter
    // that does not become ready gives NURVO_E_TIMEOUT.
    NURVO_RESULT GetCoeffs(int filter, FiltCoeff* coeffs, int count) override;
    NURVO_RESULT SetCoeffs(int filter, FiltCoeff* coeffs, int count) override;

private:
    NURVO_RESULT WaitReady();
    NURVO_RESULT Start(bool readOut);
    // The checks of both directions, the first wait and the pointer reset.
    NURVO_RESULT Prepare(int filter, FiltCoeff* coeffs, int count);

    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_CHANNELFILTER_H
