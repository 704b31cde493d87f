/*
 * Drives the TAP of a JTAG chain and keeps a copy of the state it should be in. State moves look
 * up one TMS level at a time, while scans join preamble, target bits and postamble into one buffer
 * and shift it in a single run from Idle or a pause state. Work is charged to the runtime before
 * it is done, and buffers are reserved before the TAP moves. The recorded state has to follow the
 * clocks exactly, since later paths are computed from it and not read back from the hardware.
 */
#include "Programming/JbiJtag.h"

#include <cstring>
#include <iterator>

namespace {

constexpr int StateCount = 16;

// TAP successor per state for TMS 0 and TMS 1 (IEEE 1149.1).
constexpr int NextState[StateCount][2] = {
    {JBI_IDLE, JBI_RESET},          {JBI_IDLE, JBI_DRSELECT},
    {JBI_DRCAPTURE, JBI_IRSELECT},  {JBI_DRSHIFT, JBI_DREXIT1},
    {JBI_DRSHIFT, JBI_DREXIT1},     {JBI_DRPAUSE, JBI_DRUPDATE},
    {JBI_DRPAUSE, JBI_DREXIT2},     {JBI_DRSHIFT, JBI_DRUPDATE},
    {JBI_IDLE, JBI_DRSELECT},       {JBI_IRCAPTURE, JBI_RESET},
    {JBI_IRSHIFT, JBI_IREXIT1},     {JBI_IRSHIFT, JBI_IREXIT1},
    {JBI_IRPAUSE, JBI_IRUPDATE},    {JBI_IRPAUSE, JBI_IREXIT2},
    {JBI_IRSHIFT, JBI_IRUPDATE},    {JBI_IDLE, JBI_DRSELECT},
};

// Bit t of the row of the current state is the TMS of the next step toward
// state t. The paths never pass through Test-Logic-Reset (which would reset
// the instruction registers of the chain) nor through a shift state, and
// enter a shift state only from its capture state.
constexpr uint16_t PathTms[StateCount] = {
    0x0001, 0xFFFD, 0xFE01, 0xFFE7, 0xFFEF, 0xFF0F, 0xFFBF, 0xFFFF,
    0xFEFD, 0x0001, 0xF3FF, 0xF7FF, 0x87FF, 0xDFFF, 0xFFFF, 0x7FFD,
};

// Bounds the walk through the path table. Shift-DR to Exit2-IR, for instance, takes eight cycles:
// Exit1-DR, Update-DR, Select-DR, Select-IR, Capture-IR, Exit1-IR, Pause-IR, Exit2-IR.
constexpr int MaxMoveCycles = 9;

bool IsState(int32_t state)
{
    return state >= 0 && state < StateCount;
}

bool IsDrState(int state)
{
    // Relies on the DR states having consecutive codes, from Select to Update.
    return state >= JBI_DRSELECT && state <= JBI_DRUPDATE;
}

bool IsIrState(int state)
{
    return state >= JBI_IRSELECT && state <= JBI_IRUPDATE;
}

// States that the TMS level of a wait (1 in Test-Logic-Reset, else 0) keeps.
bool HoldsDuringWait(int state)
{
    switch (state)
    {
    case JBI_RESET:
    case JBI_IDLE:
    case JBI_DRSHIFT:
    case JBI_DRPAUSE:
    case JBI_IRSHIFT:
    case JBI_IRPAUSE:
        return true;
    default:
        return false;
    }
}

// TMS levels from Idle to the shift state; -1 ends the shorter DR row. IR needs a second 1 to pass
// from Select-DR to Select-IR.
constexpr int EntryFromIdle[2][4] = {{1, 0, 0, -1}, {1, 1, 0, 0}};           // DR, IR
// From a pause state the first two ones go through Exit2 and Update, so what was shifted before
// takes effect before the next scan begins.
constexpr int EntryFromPause[2][6] = {{1, 1, 1, 0, 0, -1}, {1, 1, 1, 1, 0, 0}}; // DR, IR
// The length of the pause-to-IR row, used as the upper bound when clock cycles are charged.
constexpr uint64_t LongestEntry = 6;

// Shifts count bits and ends in the pause state of the chosen side. The start state is 0 for Idle,
// 1 for Pause-DR and 2 for Pause-IR; the TAP must really be there, as nothing checks it. Another
// value returns 0 without a clock.
int Scan(bool ir, int startState, long count, const unsigned char* tdi, unsigned char* tdo)
{
    const int* entry;
    size_t length;
    if (startState == 0)
    {
        entry = EntryFromIdle[ir ? 1 : 0];
        length = std::size(EntryFromIdle[0]);
    }
    else if (startState == 1 || startState == 2)
    {
        entry = EntryFromPause[ir ? 1 : 0];
        length = std::size(EntryFromPause[0]);
    }
    else
    {
        return 0;
    }
    for (size_t i = 0; i < length && entry[i] >= 0; ++i)
        JbiClock(entry[i], 0, false);
    const JbiHooks& hooks = JbiInstalledHooks();
    // The hook has to leave the TAP in Exit1, as the loop below does with TMS 1 on the last bit,
    // because the closing clock counts on it.
    if (hooks.jbi_jtag_io_cnt != nullptr)
        hooks.jbi_jtag_io_cnt(count, tdi, tdo);
    else
    {
        // Without the shift hook the same cycles, one by one: TMS 1 with
        // the last bit.
        for (long i = 0; i < count; ++i)
        {
            // Bits go lowest first: bit 10 is mask 0x04 of byte 1.
            const uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
            const int bit = JbiClock(i == count - 1 ? 1 : 0,
                                     tdi != nullptr && (tdi[i / 8] & mask) != 0 ? 1 : 0,
                                     tdo != nullptr);
            // Ones are only added to the buffer, so the caller must clear tdo beforehand.
            if (tdo != nullptr && bit != 0)
                tdo[i / 8] = static_cast<uint8_t>(tdo[i / 8] | mask);
        }
    }
    // Exit1 to Pause.
    JbiClock(0, 0, false);
    return 1;
}

} // namespace

int jbi_jtag_drscan(int start_state, long count, const unsigned char* tdi, unsigned char* tdo)
{
    return Scan(false, start_state, count, tdi, tdo);
}

int jbi_jtag_irscan(int start_state, long count, const unsigned char* tdi, unsigned char* tdo)
{
    return Scan(true, start_state, count, tdi, tdo);
}

int JbiJtag::Clock(int tms)
{
    int tdo;
    return m_Runtime.Clock(tms, 0, false, tdo);
}

int JbiJtag::GoToState(int target)
{
    // Also keeps the table index and the shift by target in range.
    if (!IsState(target))
        return JBI_INTERNAL_ERROR;
    int rc = JBI_SUCCESS;
    if (m_State == JBI_ILLEGAL_JTAG_STATE)
    {
        // Five cycles with TMS 1 reach Test-Logic-Reset from whatever state the chain is in, and
        // the cycle with TMS 0 then enters Idle.
        for (int i = 0; i < 5 && rc == JBI_SUCCESS; ++i)
            rc = Clock(1);
        if (rc == JBI_SUCCESS)
            rc = Clock(0);
        // The state stays undefined after a failure, so a later move starts with the reset
        // sequence again.
        if (rc != JBI_SUCCESS)
            return rc;
        m_State = JBI_IDLE;
    }
    if (m_State == target)
    {
        if (target == JBI_RESET)
            return Clock(1);
        if (target == JBI_IDLE || target == JBI_DRSHIFT || target == JBI_DRPAUSE
            || target == JBI_IRSHIFT || target == JBI_IRPAUSE)
            return Clock(0);
        // The remaining states cannot be held by a clock, so staying there means giving none.
        return JBI_SUCCESS;
    }
    for (int i = 0; i < MaxMoveCycles && m_State != target; ++i)
    {
        // From Idle to Shift-DR, bit 4 of the rows reads 1, 0, 0, which leads through Select-DR
        // and Capture-DR into the shift state.
        const int tms = (PathTms[m_State] >> target) & 1;
        rc = Clock(tms);
        if (rc != JBI_SUCCESS)
            return rc;
        // Updated only after the clock succeeded, so the copy does not run ahead of the TAP.
        m_State = NextState[m_State][tms];
    }
    return m_State == target ? JBI_SUCCESS : JBI_INTERNAL_ERROR;
}

JbiJtag::Pattern& JbiJtag::PatternOf(JbiPadding which)
{
    return m_Padding[static_cast<int>(which)];
}

int JbiJtag::SetPadding(JbiPadding which, const uint8_t* src, uint64_t srcStart, uint64_t count)
{
    Pattern& pattern = PatternOf(which);
    // Cleared first and set again at the end, so a failure in between leaves no padding rather
    // than a length without matching bits.
    pattern.Length = 0;
    if (count == 0)
        return JBI_SUCCESS;
    const uint64_t bytes = JbiBitBytes(count);
    // Charged before the memory is reserved, so an excessive count is refused before it costs
    // anything.
    if (!m_Runtime.ChargeBytes(bytes))
        return JBI_USER_ABORT;
    const int rc = m_Runtime.Reserve(pattern.Bits, bytes);
    if (rc != JBI_SUCCESS)
        return rc;
    if (src == nullptr)
        std::memset(pattern.Bits.Data(), 0xFF, static_cast<size_t>(bytes));
    else
        JbiCopyBits(pattern.Bits.Data(), 0, src, srcStart, count);
    pattern.Length = count;
    return JBI_SUCCESS;
}

// Prepares everything that can fail before the TAP moves, shifts from Idle or Pause, goes on to
// the stop state and copies the captured bits last. Ranges in src and capture are the caller's
// duty.
int JbiJtag::Scan(bool ir, uint64_t count, const uint8_t* src, uint64_t srcStart, bool reversed,
                  uint8_t* capture, uint64_t captureStart)
{
    const Pattern& pre = PatternOf(ir ? JbiPadding::IrPreamble : JbiPadding::DrPreamble);
    const Pattern& post = PatternOf(ir ? JbiPadding::IrPostamble : JbiPadding::DrPostamble);
    // Preamble 3, count 8 and postamble 2 give 13 bits in 2 bytes, with the target bits at 3 to
    // 10.
    const uint64_t total = pre.Length + count + post.Length;
    // With nothing to shift the TAP would stay in the shift state while the
    // player recorded the pause state.
    if (total == 0)
        return JBI_PHASE_ERROR;
    const int32_t stop = ir ? m_IrStop : m_DrStop;
    if (!IsState(stop))
        return JBI_INTERNAL_ERROR;

    const uint64_t bytes = JbiBitBytes(total);
    // Capturing needs a second buffer of the same size, hence the double charge.
    if (!m_Runtime.ChargeBytes(capture != nullptr ? 2 * bytes : bytes))
        return JBI_USER_ABORT;
    int rc = m_Runtime.Reserve(m_Tdi, bytes);
    if (rc == JBI_SUCCESS && capture != nullptr)
        rc = m_Runtime.Reserve(m_Tdo, bytes);
    if (rc != JBI_SUCCESS)
        return rc;

    // Start from Idle, or from the pause state of the side the TAP is on.
    int startClass = 0;
    int startState = JBI_IDLE;
    if (IsDrState(m_State))
    {
        startClass = 1;
        startState = JBI_DRPAUSE;
    }
    else if (IsIrState(m_State))
    {
        startClass = 2;
        startState = JBI_IRPAUSE;
    }
    // States outside both sides, and the undefined state, leave Idle as the start.
    if (m_State != startState)
    {
        rc = GoToState(startState);
        if (rc != JBI_SUCCESS)
            return rc;
    }

    uint8_t* tdi = m_Tdi.Data();
    if (pre.Length > 0)
        JbiCopyBits(tdi, 0, pre.Bits.Data(), 0, pre.Length);
    if (reversed)
    {
        // Start 4 and count 3 send bits 6, 5 and 4, in that order.
        for (uint64_t k = 0; k < count; ++k)
            JbiSetBit(tdi, pre.Length + k, JbiGetBit(src, srcStart + count - 1 - k));
    }
    else if (count > 0)
    {
        JbiCopyBits(tdi, pre.Length, src, srcStart, count);
    }
    if (post.Length > 0)
        JbiCopyBits(tdi, pre.Length + count, post.Bits.Data(), 0, post.Length);

    // An upper bound: the longest way in, the bits and the step to Pause. The scan itself cannot
    // stop halfway, so it is charged as a whole.
    if (!m_Runtime.ChargeTck(LongestEntry + total + 1))
        return JBI_USER_ABORT;
    uint8_t* tdo = nullptr;
    if (capture != nullptr)
    {
        tdo = m_Tdo.Data();
        // The scan without a shift hook sets ones but clears nothing, so bits of an earlier
        // capture must go first.
        std::memset(tdo, 0, static_cast<size_t>(bytes));
    }
    if (ir)
        jbi_jtag_irscan(startClass, static_cast<long>(total), tdi, tdo);
    else
        jbi_jtag_drscan(startClass, static_cast<long>(total), tdi, tdo);
    m_State = ir ? JBI_IRPAUSE : JBI_DRPAUSE;

    if (stop != m_State)
    {
        rc = GoToState(stop);
        if (rc != JBI_SUCCESS)
            return rc;
    }
    // Skips the bits captured during the preamble and leaves out those of the postamble. The
    // caller's array is untouched if the move to the stop state failed.
    if (capture != nullptr && count > 0)
        JbiCopyBits(capture, captureStart, tdo, pre.Length, count);
    return JBI_SUCCESS;
}

int JbiJtag::Wait(int32_t waitState, int32_t cycles, int32_t microseconds, int32_t endState)
{
    if (!IsState(waitState) || !IsState(endState))
        return JBI_INTERNAL_ERROR;
    // Clocking in any other state would move the TAP away from the state the
    // player keeps for it.
    if (cycles > 0 && !HoldsDuringWait(waitState))
        return JBI_PHASE_ERROR;
    int rc;
    // A negative count still moves the TAP to the wait state but gives no cycles; 0 does not even
    // move it for this part.
    if (cycles != 0)
    {
        if (m_State != waitState)
        {
            rc = GoToState(waitState);
            if (rc != JBI_SUCCESS)
                return rc;
        }
        if (cycles > 0)
        {
            // The whole wait is charged at once, since the loop below has no way to stop early.
            if (!m_Runtime.ChargeTck(static_cast<uint64_t>(cycles)))
                return JBI_USER_ABORT;
            const int tms = waitState == JBI_RESET ? 1 : 0;
            for (int32_t i = 0; i < cycles; ++i)
                JbiClock(tms, 0, false);
        }
    }
    if (microseconds != 0)
    {
        // Before the TAP is first used a wait is only a delay.
        if (m_State != JBI_ILLEGAL_JTAG_STATE && m_State != waitState)
        {
            rc = GoToState(waitState);
            if (rc != JBI_SUCCESS)
                return rc;
        }
        if (microseconds > 0)
        {
            if (!m_Runtime.ChargeDelay(static_cast<uint64_t>(microseconds)))
                return JBI_USER_ABORT;
            const JbiHooks& hooks = JbiInstalledHooks();
            if (hooks.jbi_delay != nullptr)
                hooks.jbi_delay(microseconds);
        }
    }
    // If both states are the same and both amounts are 0, nothing has moved the TAP, wherever it
    // was.
    if (endState != waitState)
        return GoToState(endState);
    return JBI_SUCCESS;
}

// Clocks directly rather than through GoToState, so a refused charge cannot keep the chain from
// being reset at the end of a run. An unused TAP is left alone.
void JbiJtag::FinalReset()
{
    if (m_State == JBI_ILLEGAL_JTAG_STATE)
        return;
    for (int i = 0; i < 5; ++i)
        JbiClock(1, 0, false);
    JbiClock(0, 0, false);
    m_State = JBI_IDLE;
}
