/*
 * Starts up, resets and tunes an RF DAC over two separate paths. The reset goes through the block
 * access as a field of the control block, while the DAC's own registers are written straight
 * through the hardware layer at the second base. Both the start-up sequence and a frequency change
 * send the 32-bit NCO word byte by byte and then write the control register so that the DAC takes
 * it over. The last word written in full is kept in the object, and the frequency is computed back
 * from that copy without reading the hardware.
 */
#include "Hal/Max5868Control.h"

#include "Xp/XpUtil.h"

#include <cmath>

namespace {

// These values index FwbMax5868Control, so both must keep the same order; an entry added to one
// needs its counterpart at the same place in the other.
enum Field
{
    DAC_ID,
    DAC_VERSION,
    DAC_RESET,
};

// The rows stand in the order of Field. Only the reset is written in this file, through m_Access
// and not through WriteDac.
const _KyFwField FwbMax5868Control[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 1, 1, FWB_READ_WRITE},
};

// Wait in milliseconds, used after the power-on writes in Init and after either change of the
// reset.
constexpr int SettleMs = 20;
// 2^33 as a double, which holds it exactly, so scaling by it adds no rounding error of its own.
constexpr double TwoTo33 = 8589934592.0;

// The DAC's registers of the NCO word (least significant byte first) and the
// control register that takes it over.
constexpr uint32_t NcoRegisters[4] = {0x02, 0x03, 0x04, 0x05};
// The same register is also written by Clocking and Start, so their order relative to the NCO word
// matters.
constexpr uint32_t NcoControl = 0x01;
// Start writes this same value to the control register, first right after the initial word and
// again near its end.
constexpr uint32_t NcoUpdate = 0xF1;

// One step of a start-up table: a register offset from the DAC base and the value for it. A
// register may occur several times, as the steps are writes in time and not a map of final values.
struct DacWrite
{
    uint32_t m_Register;
    uint32_t m_Value;
};

// Both steps go to register 0x00, first 0x0C and then 0x04, so they must not be merged into one.
const DacWrite PowerOn[] = {{0x00, 0x0C}, {0x00, 0x04}};
// Leaves the control register at 0xF0, and the NCO word is written in that state; the first step
// of Start then changes it to 0xF1.
const DacWrite Clocking[] = {{0x01, 0xFC}, {0x01, 0xF4}, {0x01, 0xF0}};
// As 885136738 / 2^33 this is about 0.10304 of the sample rate. Its bytes go out as 0x62, 0x1D,
// 0xC2 and 0x34 to registers 0x02 to 0x05.
constexpr uint32_t InitialNcoWord = 0x34C21D62;
// Must follow the NCO word, since its first step is the update that takes the word over. The
// repeated writes to registers 0x00 and 0x01 are steps of their own and have to stay in this
// order.
const DacWrite Start[] = {{0x01, 0xF1}, {0x06, 0x01}, {0x07, 0x00}, {0x50, 0x00}, {0x51, 0x01},
                          {0x00, 0x00}, {0x01, 0xFD}, {0x01, 0xF1}, {0x01, 0xF1}, {0x56, 0x00}};

} // namespace

// The offset is added to the DAC's own base, not to the base of the control block, and the
// hardware layer's result is passed on unchanged.
NURVO_RESULT Max5868Control::WriteDac(uint32_t reg, uint32_t value)
{
    return m_pHal->RegWrite(m_DacBase + reg, value);
}

// Only loads the four byte registers; the caller must still write the control register for the DAC
// to take the word over, as Init does through Start and SetNcoFrequency does itself.
NURVO_RESULT Max5868Control::WriteNcoWord(uint32_t word)
{
    // Shifting by 8 x i picks the least significant byte first: 0x40000000 gives 0x00, 0x00, 0x00
    // and 0x40.
    for (int i = 0; i < 4; ++i)
    {
        NURVO_RESULT result = WriteDac(NcoRegisters[i], (word >> (8 * i)) & 0xFF);
        // After a failure part of the registers may already hold new bytes, while m_NcoWord keeps
        // the previous word.
        if (NurvoFailed(result))
            return result;
    }
    // Stored only once all four bytes have been accepted, because GetNcoFrequency and NcoWord
    // answer from this copy.
    m_NcoWord = word;
    return NURVO_OK;
}

// Runs power-on, wait, clocking, NCO word and start in that fixed order and stops at the first
// failure, so the later steps are never sent to a DAC that missed an earlier one. It does not
// touch the reset field; that is left to Reset.
NURVO_RESULT Max5868Control::Init()
{
    // Sends the steps of a table one after the other and gives up at the first one that fails. An
    // array passed as a pointer loses its length, so the caller supplies the count.
    auto sequence = [this](const DacWrite* writes, size_t count) {
        for (size_t i = 0; i < count; ++i)
        {
            NURVO_RESULT result = WriteDac(writes[i].m_Register, writes[i].m_Value);
            if (NurvoFailed(result))
                return result;
        }
        // The cast gives both return statements the same type, which the lambda needs for its
        // return type to be deduced.
        return static_cast<NURVO_RESULT>(NURVO_OK);
    };
    NURVO_RESULT result = sequence(PowerOn, sizeof(PowerOn) / sizeof(PowerOn[0]));
    if (NurvoFailed(result))
        return result;
    // The clocking writes must not come before this wait has passed.
    XpUtil::Sleep(SettleMs);
    result = sequence(Clocking, sizeof(Clocking) / sizeof(Clocking[0]));
    if (!NurvoFailed(result))
        result = WriteNcoWord(InitialNcoWord);
    if (!NurvoFailed(result))
        result = sequence(Start, sizeof(Start) / sizeof(Start[0]));
    // A result that is not a failure is reported as plain NURVO_OK, whatever success code the last
    // write gave.
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT Max5868Control::Reset(bool on)
{
    // The field takes 1 to hold the reset and 0 to release it.
    NURVO_RESULT result = m_Access.Write(FwbMax5868Control[DAC_RESET], on ? 1 : 0);
    if (NurvoFailed(result))
        return result;
    // The wait applies to both directions, so the caller can go on at once after a successful
    // return; a failed write returns without waiting.
    XpUtil::Sleep(SettleMs);
    return NURVO_OK;
}

// Works from the stored word, so it costs no register access and gives 0 before the first Init or
// SetNcoFrequency. With fs = 8 GHz and the word 0x40000000, f is 8e9 x 2^30 / 2^33 = 1 GHz.
NURVO_RESULT Max5868Control::GetNcoFrequency(double fs, double& f) const
{
    f = fs * m_NcoWord / TwoTo33;
    return NURVO_OK;
}

// The inverse of GetNcoFrequency: fs = 8 GHz and f = 1 GHz give the word 2^30, or 0x40000000. The
// caller must pass the same fs to both, as the object does not keep it.
NURVO_RESULT Max5868Control::SetNcoFrequency(double fs, double f)
{
    // Written as a negated comparison so that a NaN is turned away along with zero and negative
    // rates; this also keeps the division below from dividing by zero.
    if (!(fs > 0.0))
        return NURVO_E_INVALID_ARG;
    // Rounds down to a whole step of fs / 2^33, so the frequency set can lie below the one asked
    // for by less than one step, about 0.93 Hz at 8 GHz.
    const double word = std::floor(f * TwoTo33 / fs);
    // The bounds lie just inside the range of int64_t, since converting a double beyond it is
    // undefined behaviour. A NaN fails both comparisons and is rejected here too.
    if (!(word >= -9.2e18 && word <= 9.2e18))
        return NURVO_E_INVALID_ARG;
    // The conversion goes through int64_t because a negative double cannot be converted directly
    // to an unsigned type with a defined result.
    NURVO_RESULT result = WriteNcoWord(static_cast<uint32_t>(static_cast<int64_t>(word)));
    if (NurvoFailed(result))
        return result;
    // The update comes only after all four bytes are in place, and it is written twice in a row,
    // as at the end of the control writes in Start.
    WriteDac(NcoControl, NcoUpdate);
    return WriteDac(NcoControl, NcoUpdate);
}
