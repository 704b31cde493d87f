// Read-out of a USB frame slot: active video, complete SDI lines and the
// HANC/VANC area in the caller's data format (32 8-bit, 64 10-bit packed,
// 128 16-bit), converted from the form the slot's frame mode stored.
#ifndef NURVO_MATRIX_HDUSBREADOUT_H
#define NURVO_MATRIX_HDUSBREADOUT_H

#include "Matrix/KyFrameBufTrParsSect.h"
#include "Nurvo.h"
#include "Util/MxFramePropsSdi.h"

#include <cstdint>

class KyFrameBuf;
class KySdiSymbolPtr;

namespace HdUsbReadOut {

// Scale factor of a video record: 2 for scaling 2, 4 for 3, else 1.
int ScaleOf(int scaling);
// The sizes of the three transfers (their record checks first).
NURVO_RESULT VideoSize(const MxFramePropsSdi& props, const KyFrameBufTrParsVideo& pars, int& size);
NURVO_RESULT RawSize(const MxFramePropsSdi& props, const KyFrameBufTrParsRaw& pars, int& size);
int AncSize(const MxFramePropsSdi& props, const KyFrameBufTrParsAnc2& pars);

// A stored frame: its payload (capacity in bytes) and frame mode.
struct Slot
{
    const uint8_t* m_pPayload;
    int64_t m_Capacity;
    int m_FrameMode;
};

// Active video of the record's lines (sizes checked by the caller).
NURVO_RESULT ReadVideo(const MxFramePropsSdi& props, const Slot& slot, KyFrameBufTrParsVideo& pars, int required);
// Whole lines of a complete frame (modes 2 and 15).
NURVO_RESULT ReadCompleteLines(const MxFramePropsSdi& props, const Slot& slot, KyFrameBufTrParsRaw& pars,
                               int required);
// HANC (T + H symbols a line) or VANC (A) of a complete frame (modes 2, 15).
NURVO_RESULT ReadCompleteAnc(const MxFramePropsSdi& props, const Slot& slot, KyFrameBufTrParsAnc2& pars);
// Whole lines of a mode-3 or mode-4 frame rebuilt from its stored parts.
NURVO_RESULT RebuildLines(const MxFramePropsSdi& props, const KyFrameBuf& frame, KyFrameBufTrParsRaw& pars,
                          int required);
// EAV (with HD line number and CRC words as 0), the line's stored HANC with
// blanking, SAV: the first T + H symbols of the line.
void RebuildHancLine(KySdiSymbolPtr& out, const MxFramePropsSdi& props, const KyFrameBuf& frame, int line);
// The HD line-number words of a line.
uint16_t LineNumberWord0(int line);
uint16_t LineNumberWord1(int line);

} // namespace HdUsbReadOut

#endif // NURVO_MATRIX_HDUSBREADOUT_H
