// The Jam player's view of the JTAG chain: the TAP state it has driven the
// chain to, the stop states, the padding patterns, state moves, scans and
// waits.
#ifndef NURVO_PROGRAMMING_JBIJTAG_H
#define NURVO_PROGRAMMING_JBIJTAG_H

#include "Programming/JbiRuntime.h"

#include <cstdint>

enum class JbiPadding
{
    DrPreamble,
    DrPostamble,
    IrPreamble,
    IrPostamble,
};

class JbiJtag
{
public:
    explicit JbiJtag(JbiRuntime& runtime) : m_Runtime(runtime) {}

    int State() const { return m_State; }

    // Moves the TAP to a state along the player's path table; from the
    // undefined state a reset sequence comes first. Moving to the current
    // state gives one extra cycle in Idle, Shift and Pause (TMS 0) and in
    // Test-Logic-Reset (TMS 1).
    int GoToState(int target);

    // Stop states after DR and IR scans; any code is accepted here, an
    // invalid one fails the next scan.
    void SetStopState(bool ir, int32_t state) { (ir ? m_IrStop : m_DrStop) = state; }

    // Sets a padding pattern to count bits of src from srcStart, or to
    // count one-bits when src is null; a count of 0 removes it.
    int SetPadding(JbiPadding which, const uint8_t* src, uint64_t srcStart, uint64_t count);

    // A DR or IR scan of count target bits from src (from srcStart upward,
    // or from srcStart + count - 1 downward when reversed) between the
    // padding patterns; the captured target bits go to capture from
    // captureStart when capture is not null.
    int Scan(bool ir, uint64_t count, const uint8_t* src, uint64_t srcStart, bool reversed,
             uint8_t* capture, uint64_t captureStart);

    // WAIT: cycles in the wait state, then a delay, then the end state.
    int Wait(int32_t waitState, int32_t cycles, int32_t microseconds, int32_t endState);

    // Five cycles with TMS 1 and one with TMS 0 when the TAP has been used.
    void FinalReset();

private:
    struct Pattern
    {
        JbiBlock Bits;
        uint64_t Length = 0;
    };

    Pattern& PatternOf(JbiPadding which);
    int Clock(int tms);

    JbiRuntime& m_Runtime;
    int m_State = JBI_ILLEGAL_JTAG_STATE;
    int32_t m_DrStop = JBI_IDLE;
    int32_t m_IrStop = JBI_IDLE;
    Pattern m_Padding[4];
    JbiBlock m_Tdi;
    JbiBlock m_Tdo;
};

#endif // NURVO_PROGRAMMING_JBIJTAG_H
