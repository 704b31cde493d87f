/*
 * Turns a stored USB frame into the video, whole lines or ancillary data a caller asks for. The
 * size functions give the byte count of a transfer, which the read functions take as the required
 * size or expect the buffer to have. Complete frames are read by computing a symbol index into the
 * payload and passing it to the converters; frames that hold only active video get their lines
 * rebuilt from timing words, stored ancillary words and picture data. The frame mode selects the
 * payload layout, the record's data format the output.
 */
#include "Matrix/HdUsbReadOut.h"

#include "Matrix/HdUsbConvert.h"
#include "Matrix/HdUsbStream.h"
#include "Matrix/KySdiSymbolPtr.h"

#include <algorithm>
#include <cstring>

namespace {

// Has to agree with the depth HdUsbTransferBytes assumes, because the buffer that RebuildLines
// fills is measured with that.
int BitsOf(int format) { return format == 32 ? 8 : format == 128 ? 16 : 10; }

// Copies up to bytes from the payload offset, zero where it ends.
void CopyClamped(uint8_t* dst, const HdUsbReadOut::Slot& slot, int64_t offset, int64_t bytes)
{
    // The requested size is rounded up to 32-byte units and can pass the end of the payload. With
    // capacity 100, offset 90 and 32 bytes wanted, 10 are copied and 22 cleared; an offset past
    // the end clears them all.
    const int64_t have = std::max<int64_t>(0, std::min(bytes, slot.m_Capacity - offset));
    if (have > 0)
        std::memcpy(dst, slot.m_pPayload + offset, static_cast<size_t>(have));
    if (bytes > have)
        std::memset(dst + have, 0, static_cast<size_t>(bytes - have));
}

// In 64 bits: a record's first line and count may be any ints.
bool LinesInFrame(const MxFramePropsSdi& props, int start, int lines)
{
    // Lines count from 1, so the last one is start + lines - 1. A count of zero passes.
    return start >= 1 && lines >= 0 && static_cast<int64_t>(start) + lines - 1 <= props.NumLines();
}

} // namespace

namespace HdUsbReadOut {

int ScaleOf(int scaling) { return scaling == 2 ? 2 : scaling == 3 ? 4 : 1; }

NURVO_RESULT VideoSize(const MxFramePropsSdi& props, const KyFrameBufTrParsVideo& pars, int& size)
{
    // Only the default stride of -1 and mode 0 are handled; on refusal size stays unset.
    if (pars.m_Stride != -1 || pars.m_Mode != 0)
        return NURVO_E_NOT_SUPPORTED;
    const int s = ScaleOf(pars.m_Scaling);
    // Both factors are divided before they are multiplied, so incomplete blocks at the edges do
    // not count. 486 lines of 1440 symbols at scale 4 give 121 * 360 = 43560 bytes, rounded up to
    // 43584.
    size = HdUsbTransferBytes(static_cast<int64_t>(std::max(pars.m_NumLines, 0) / s) *
                                  (props.LineNumSymbolsVideo() / s),
                              pars.m_DataFormat);
    return NURVO_OK;
}

NURVO_RESULT RawSize(const MxFramePropsSdi& props, const KyFrameBufTrParsRaw& pars, int& size)
{
    if (pars.m_Mode != 0 || pars.m_Stride != -1)
        return NURVO_E_NOT_SUPPORTED;
    size = HdUsbTransferBytes(static_cast<int64_t>(std::max(pars.m_NumLines, 0)) * props.LineNumSymbols(),
                              pars.m_DataFormat);
    return NURVO_OK;
}

int AncSize(const MxFramePropsSdi& props, const KyFrameBufTrParsAnc2& pars)
{
    // Type 2 asks for the part of a line before the active video; other types ask for the active
    // width, as VANC data sits there.
    const int perLine = pars.m_AncType == 2 ? props.LineNumSymbols() - props.LineNumSymbolsVideo()
                                            : props.LineNumSymbolsVideo();
    return HdUsbTransferBytes(static_cast<int64_t>(std::max(pars.m_NumLines, 0)) * perLine, pars.m_DataFormat);
}

NURVO_RESULT ReadVideo(const MxFramePropsSdi& props, const Slot& slot, KyFrameBufTrParsVideo& pars, int required)
{
    const int64_t n = pars.m_NumLines;
    const int64_t ls = props.LineNumSymbols();
    const int64_t a = props.LineNumSymbolsVideo();
    const int format = pars.m_DataFormat;
    const int s = ScaleOf(pars.m_Scaling);
    const int mode = slot.m_FrameMode;
    uint8_t* dst = pars.m_pBuf;
    const uint8_t* src = slot.m_pPayload;
    if (!LinesInFrame(props, pars.m_StartLine, pars.m_NumLines) || src == nullptr)
        return NURVO_E_INVALID_ARG;
    // Modes 2 and 15 store whole lines with blanking, 10-bit packed and 8-bit respectively; the
    // other modes handled here store active video only.
    const bool complete = mode == 2 || mode == 15;
    // Index of the first wanted symbol in the payload, independent of depth: it is multiplied by
    // 10 for a bit offset in packed payloads and used as a byte offset in 8-bit ones.
    int64_t g = 0;
    int64_t position = 0;
    if (complete)
        g = (pars.m_StartLine - 1) * ls + (ls - a);
    else
    {
        const int field = pars.m_Field == 2 ? 2 : 1;
        // The payload holds the lines of field 1 followed by those of field 2. If field 1 has 540
        // lines, the first line of field 2 is at position 540.
        position = pars.m_StartLine - props.FieldVideoStartLine(field) + (field == 2 ? props.NumLinesVideo(1) : 0);
        if (position < 0 || position + n > props.NumLinesVideo(3))
            return NURVO_E_INVALID_ARG;
        g = position * a;
    }
    // The scalers produce 8-bit output only.
    if (s != 1 && format != 32)
        return NURVO_E_INVALID_ARG;
    switch (mode)
    {
    case 2:
        if (s != 1)
            Convert10BTo8BScaled(dst, src, s, static_cast<int>(n), static_cast<int>(a), g * 10, ls * 10);
        else if (format == 64)
        {
            // Copy10BTo10B ORs partial bytes, so the buffer must be zero first; this also clears
            // the padding up to the 32-byte unit.
            std::memset(dst, 0, static_cast<size_t>(required));
            // Blanking separates the active parts in the source, so each line is copied on its own
            // and they end up back to back in the output.
            for (int64_t i = 0; i < n; i++)
                Copy10BTo10B(dst, i * a * 10, src, static_cast<int>(a), (g + i * ls) * 10);
        }
        else if (format == 128)
            for (int64_t i = 0; i < n; i++)
                Convert10BTo16B(dst + 2 * a * i, src, static_cast<int>(a), (g + i * ls) * 10);
        else
            Convert10BTo8BPerLine(dst, src, static_cast<int>(n), static_cast<int>(a), g * 10, ls * 10);
        return NURVO_OK;
    case 3:
    case 7:
        if (s != 1)
            Convert10BTo8BScaled(dst, src, s, static_cast<int>(n), static_cast<int>(a), g * 10, a * 10);
        else if (format == 64)
        {
            std::memset(dst, 0, static_cast<size_t>(required));
            // Without blanking in the payload the lines adjoin, and all of them go as one run of n
            // * a symbols.
            Copy10BTo10B(dst, 0, src, static_cast<int>(n * a), g * 10);
        }
        else if (format == 128)
            Convert10BTo16B(dst, src, static_cast<int>(n * a), g * 10);
        else
            Convert10BTo8B(dst, src, static_cast<int>(n * a), g * 10);
        return NURVO_OK;
    case 4:
    case 8:
        if (format != 32)
            return NURVO_E_INVALID_ARG;
        // One byte per symbol here, so g serves directly as byte offset and a as the stride.
        if (s != 1)
            Scale8BFrame(dst, src + g, s, static_cast<int>(n), static_cast<int>(a), static_cast<int>(a));
        else
            std::memcpy(dst, src + g, static_cast<size_t>(n * a));
        return NURVO_OK;
    case 5:
    case 9:
    case 6:
    case 10:
    {
        if (format != 32)
            return NURVO_E_INVALID_ARG;
        // These payloads were stored already reduced, by 2 in modes 5 and 9 and by 4 in modes 6
        // and 10.
        const int d = mode == 5 || mode == 9 ? 2 : 4;
        // A reduced picture cannot be enlarged again, so a scale below the stored one is refused.
        if (s == 1 || (d == 4 && s == 2))
            return NURVO_E_UNSUP_FORMAT;
        const int64_t rowBytes = a / d;
        // position counts full-size lines; dividing first gives the stored row. Position 8 at d =
        // 4 is row 2.
        const uint8_t* rows = src + position / d * rowBytes;
        if (s == d)
            std::memcpy(dst, rows, static_cast<size_t>(n / d * rowBytes));
        else
            Scale8BFrame(dst, rows, 2, static_cast<int>(n / 2), static_cast<int>(rowBytes), static_cast<int>(rowBytes));
        return NURVO_OK;
    }
    case 15:
        if (format != 32)
            return NURVO_E_UNSUP_FORMAT;
        // The stride is the full line ls while a symbols are read, so the scaler steps over the
        // blanking.
        if (s != 1)
            Scale8BFrame(dst, src + g, s, static_cast<int>(n), static_cast<int>(a), static_cast<int>(ls));
        else
            for (int64_t i = 0; i < n; i++)
                std::memcpy(dst + i * a, src + g + i * ls, static_cast<size_t>(a));
        return NURVO_OK;
    default:
        return NURVO_E_UNSUP_FORMAT;
    }
}

NURVO_RESULT ReadCompleteLines(const MxFramePropsSdi& props, const Slot& slot, KyFrameBufTrParsRaw& pars,
                               int required)
{
    if (!LinesInFrame(props, pars.m_StartLine, pars.m_NumLines) || slot.m_pPayload == nullptr)
        return NURVO_E_INVALID_ARG;
    const int64_t ls = props.LineNumSymbols();
    const int64_t g = (pars.m_StartLine - 1) * ls;
    const int64_t count = pars.m_NumLines * ls;
    uint8_t* dst = pars.m_pBuf;
    if (slot.m_FrameMode == 15)
    {
        if (pars.m_DataFormat != 32)
            return NURVO_E_UNSUP_FORMAT;
        // One byte per symbol makes g the byte offset, and whole lines adjoin, so a single copy
        // covers them.
        CopyClamped(dst, slot, g, required);
        return NURVO_OK;
    }
    switch (pars.m_DataFormat)
    {
    case 64:
        // True when g is a multiple of 4, as four symbols fill five bytes; then packed data can be
        // copied as bytes. Otherwise the bits have to be shifted, into a cleared buffer.
        if ((g * 10) % 8 == 0)
            CopyClamped(dst, slot, g * 10 / 8, required);
        else
        {
            std::memset(dst, 0, static_cast<size_t>(required));
            Copy10BTo10B(dst, 0, slot.m_pPayload, static_cast<int>(count), g * 10);
        }
        return NURVO_OK;
    case 128:
        Convert10BTo16B(dst, slot.m_pPayload, static_cast<int>(count), g * 10);
        return NURVO_OK;
    case 32:
        Convert10BTo8B(dst, slot.m_pPayload, static_cast<int>(count), g * 10);
        return NURVO_OK;
    default:
        return NURVO_E_INVALID_ARG;
    }
}

NURVO_RESULT ReadCompleteAnc(const MxFramePropsSdi& props, const Slot& slot, KyFrameBufTrParsAnc2& pars)
{
    if (!LinesInFrame(props, pars.m_StartLine, pars.m_NumLines) || slot.m_pPayload == nullptr)
        return NURVO_E_INVALID_ARG;
    const int64_t ls = props.LineNumSymbols();
    const int64_t a = props.LineNumSymbolsVideo();
    const bool hanc = pars.m_AncType == 2;
    // Symbols taken per line and the index of the first. With 4400 symbols a line and 3840 active,
    // HANC takes 560 from the start of the line, VANC takes 3840 from symbol 560 on.
    const int64_t l = hanc ? ls - a : a;
    const int64_t first = (pars.m_StartLine - 1) * ls + (hanc ? 0 : ls - a);
    const int n = pars.m_NumLines;
    uint8_t* dst = pars.m_pBuf;
    if (slot.m_FrameMode == 15)
    {
        if (pars.m_DataFormat != 32)
            return NURVO_E_UNSUP_FORMAT;
        // Output lines follow each other at l bytes while the source advances by the full line.
        for (int i = 0; i < n; i++)
            std::memcpy(dst + i * l, slot.m_pPayload + first + i * ls, static_cast<size_t>(l));
        return NURVO_OK;
    }
    switch (pars.m_DataFormat)
    {
    case 64:
        // Cleared for the OR in Copy10BTo10B. The length is computed the way AncSize does it, so
        // the padding becomes zero too.
        std::memset(dst, 0, static_cast<size_t>(HdUsbTransferBytes(n * l, 64)));
        for (int i = 0; i < n; i++)
            Copy10BTo10B(dst, i * l * 10, slot.m_pPayload, static_cast<int>(l), (first + i * ls) * 10);
        return NURVO_OK;
    case 128:
        for (int i = 0; i < n; i++)
            Convert10BTo16B(dst + 2 * l * i, slot.m_pPayload, static_cast<int>(l), (first + i * ls) * 10);
        return NURVO_OK;
    case 32:
        Convert10BTo8BPerLine(dst, slot.m_pPayload, n, static_cast<int>(l), first * 10, ls * 10);
        return NURVO_OK;
    default:
        return NURVO_E_UNSUP_FORMAT;
    }
}

uint16_t LineNumberWord0(int line)
{
    const unsigned w = (static_cast<unsigned>(line) & 0x7F) << 2;
    return static_cast<uint16_t>(w | ((~w & 0x100) << 1));
}

uint16_t LineNumberWord1(int line)
{
    return static_cast<uint16_t>((((static_cast<unsigned>(line) >> 7) & 0xF) << 2) | 0x200);
}

void RebuildHancLine(KySdiSymbolPtr& out, const MxFramePropsSdi& props, const KyFrameBuf& frame, int line)
{
    const bool hd = !props.IsSd();
    const int h = props.LineNumSymbolsHanc(false);
    const uint16_t eav = static_cast<uint16_t>(props.ComputeStatusWord(line, true));
    const uint16_t sav = static_cast<uint16_t>(props.ComputeStatusWord(line, false));
    // Indexed without a check: line must be at least 1 and within the frame, which RebuildLines
    // ensures through LinesInFrame.
    const KyFrameBuf::LineAnc& counts = frame.m_Lines[line - 1];
    int at = 0;
    // Positions count from the pointer's current place, so at has to return to 0 after each
    // Advance.
    auto put = [&out, &at](uint16_t w) { out.Set16bSymbol(at++, w); };
    auto timing = [&](uint16_t xyz) {
        if (hd)
        {
            // HD interleaves two streams, so each timing word appears twice in a row, once for
            // each.
            put(0x3FF), put(0x3FF), put(0), put(0), put(0), put(0), put(xyz), put(xyz);
        }
        else
            put(0x3FF), put(0), put(0), put(xyz);
    };
    timing(eav);
    if (hd)
    {
        const uint16_t ln0 = LineNumberWord0(line);
        const uint16_t ln1 = LineNumberWord1(line);
        put(ln0), put(ln0), put(ln1), put(ln1);
        for (int i = 0; i < 4; i++)
            put(0);
    }
    out.Advance(at);
    const int64_t offset = static_cast<int64_t>(line - 1) * (hd ? h / 2 : h);
    // For HD the capacity covers both streams, so half of it limits each. If the slot does not
    // fit, the counts passed on are 0 and the area becomes pure blanking; None is then just a
    // pointer that is not read.
    const bool stored = frame.m_pHanc != nullptr && offset + (hd ? h / 2 : h) <= (hd ? frame.m_HancCapacity / 2 : frame.m_HancCapacity);
    static const uint16_t None[1] = {0};
    if (hd)
        InsertAncDataHd(out, stored ? frame.m_pHanc + offset : None, stored ? counts.m_Hanc[0] : 0,
                        stored ? frame.m_pHancMid + offset : None, stored ? counts.m_Hanc[1] : 0, h);
    else
        InsertAncDataSd(out, stored ? frame.m_pHanc + offset : None, stored ? counts.m_Hanc[0] : 0, h);
    at = 0;
    timing(sav);
    out.Advance(at);
}

NURVO_RESULT RebuildLines(const MxFramePropsSdi& props, const KyFrameBuf& frame, KyFrameBufTrParsRaw& pars,
                          int required)
{
    const int mode = frame.m_FrameMode;
    const int format = pars.m_DataFormat;
    if ((mode == 3 && format != 32 && format != 64 && format != 128) || (mode == 4 && format != 32))
        return NURVO_E_UNSUP_FORMAT;
    if (!LinesInFrame(props, pars.m_StartLine, pars.m_NumLines) || frame.m_pPayload == nullptr)
        return NURVO_E_INVALID_ARG;
    const bool hd = !props.IsSd();
    const int64_t ls = props.LineNumSymbols();
    const int a = props.LineNumSymbolsVideo();
    const int bits = BitsOf(format);
    uint8_t* dst = pars.m_pBuf;
    // Needed because Copy10BTo10B ORs into the buffer; it also zeroes the padding after the last
    // line.
    std::memset(dst, 0, static_cast<size_t>(required));
    KySdiSymbolPtr out(dst, static_cast<int>(pars.m_NumLines * ls), bits);
    static const uint16_t None[1] = {0};
    for (int i = 0; i < pars.m_NumLines; i++)
    {
        const int line = pars.m_StartLine + i;
        RebuildHancLine(out, props, frame, line);
        // Symbol index where the active part of this output line begins. The direct writes below
        // scale it by format: k bytes for 8-bit, 2 * k for 16-bit, k * 10 bits for packed.
        const int64_t k = out.Index();
        if (props.IsVancLine(line))
        {
            const int index = HdUsb::VancLineOffset(props, line);
            const KyFrameBuf::LineAnc& counts = frame.m_Lines[line - 1];
            const int64_t per = hd ? a / 2 : a;
            const int64_t offset = static_cast<int64_t>(index) * per;
            // A negative index or a slot beyond the capacity leads to blanking only, as for HANC.
            const bool stored = frame.m_pVanc != nullptr && index >= 0 &&
                                offset + per <= (hd ? frame.m_VancCapacity / 2 : frame.m_VancCapacity);
            if (hd)
                InsertAncDataHd(out, stored ? frame.m_pVanc + offset : None, stored ? counts.m_Vanc[0] : 0,
                                stored ? frame.m_pVancMid + offset : None, stored ? counts.m_Vanc[1] : 0, a);
            else
                InsertAncDataSd(out, stored ? frame.m_pVanc + offset : None, stored ? counts.m_Vanc[0] : 0, a);
            // The insert functions have already moved out past the active part, so the Advance
            // below must be skipped.
            continue;
        }
        // The payload has active lines only, so the frame line is translated into its position
        // among them before multiplying by a.
        const int64_t p = HdUsb::ActiveLinePosition(props, line);
        if (mode == 4)
            std::memcpy(dst + k, frame.m_pPayload + p * a, static_cast<size_t>(a));
        else if (format == 32)
            Convert10BTo8B(dst + k, frame.m_pPayload, a, p * a * 10);
        else if (format == 128)
            Convert10BTo16B(dst + 2 * k, frame.m_pPayload, a, p * a * 10);
        else
            Copy10BTo10B(dst, k * 10, frame.m_pPayload, a, p * a * 10);
        // The picture was written straight into dst, so the pointer has to be moved by hand to
        // keep the next line's HANC in place.
        out.Advance(a);
    }
    return NURVO_OK;
}

} // namespace HdUsbReadOut
