// The read operations of the USB HD-SDI channel: one complete slot of the
// ring converted into the caller's record.
#include "Matrix/AncBuilder.h"
#include "Matrix/HdChannelUsb.h"
#include "Matrix/HdUsbConvert.h"
#include "Matrix/HdUsbReadOut.h"

#include <cstring>
#include <memory>

using namespace HdUsbReadOut;

NURVO_RESULT HdChannelUsb::GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size)
{
    return VideoSize(m_Props, pars, size);
}

NURVO_RESULT HdChannelUsb::GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size) { return RawSize(m_Props, pars, size); }

// One buffer is the only form here, so the second size is zero. HdChannelUsbMx overrides this for
// its two-buffer HD layout.
NURVO_RESULT HdChannelUsb::GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra)
{
    if (pars.m_Stream != 0)
        return NURVO_E_INTERNAL;
    if (pars.m_AltFormat)
        return NURVO_E_NOT_SUPPORTED;
    extra = 0;
    size = AncSize(m_Props, pars);
    return NURVO_OK;
}

// Common first half of ReadVideo here and in HdChannelUsbMx. The slot is looked up last, so on an
// earlier error the caller's pointer keeps its value; both callers start it at nullptr.
NURVO_RESULT HdChannelUsb::PrepareVideoRead(KyFrameBufTrParsVideo& pars, int& required,
                                            const HdUsbSlot*& slot) const
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (pars.m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    const NURVO_RESULT result = VideoSize(m_Props, pars, required);
    if (NurvoFailed(result))
        return result;
    // Refused after VideoSize has run, so an error from the size calculation takes precedence over
    // this one.
    if (pars.m_DataFormat == 256)
        return NURVO_E_UNSUP_FORMAT;
    if (pars.m_BufSize < required)
        return NURVO_E_BUF_TOO_SMALL;
    slot = CompleteSlot(pars.m_Frame);
    return slot == nullptr ? NURVO_E_INVALID_FRAME : NURVO_OK;
}

// Same sequence as PrepareVideoRead but without a test of the data format, which is left to the
// caller and the line readers.
NURVO_RESULT HdChannelUsb::PrepareLinesRead(KyFrameBufTrParsRaw& pars, int& required, const HdUsbSlot*& slot) const
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (pars.m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    const NURVO_RESULT result = RawSize(m_Props, pars, required);
    if (NurvoFailed(result))
        return result;
    if (required > pars.m_BufSize)
        return NURVO_E_BUF_TOO_SMALL;
    slot = CompleteSlot(pars.m_Frame);
    return slot == nullptr ? NURVO_E_INVALID_FRAME : NURVO_OK;
}

NURVO_RESULT HdChannelUsb::ReadVideo(KyFrameBufTrParsVideo& pars, int)
{
    int required = 0;
    const HdUsbSlot* slot = nullptr;
    NURVO_RESULT result = PrepareVideoRead(pars, required, slot);
    if (NurvoFailed(result))
        return result;
    result = HdUsbReadOut::ReadVideo(m_Props, {slot->m_pPayload, slot->m_PayloadCapacity, slot->m_FrameMode}, pars,
                                     required);
    if (NurvoFailed(result))
        return result;
    // The buffer size turns into the size delivered only after the read has succeeded.
    pars.m_BufSize = required;
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsb::ReadSdiLines(KyFrameBufTrParsRaw& pars, int)
{
    int required = 0;
    const HdUsbSlot* found = nullptr;
    NURVO_RESULT result = PrepareLinesRead(pars, required, found);
    if (NurvoFailed(result))
        return result;
    // The frame mode decides the source: slots in modes 2 and 15 are read as complete lines from
    // the payload, while in 3 and 4 the lines are rebuilt from the frame's parts.
    switch (found->m_FrameMode)
    {
    case 2:
    case 15:
        result = ReadCompleteLines(m_Props, {found->m_pPayload, found->m_PayloadCapacity, found->m_FrameMode}, pars,
                                   required);
        break;
    case 3:
    case 4:
        // This cast is unchecked, so a slot in mode 3 or 4 must really be a KyFrameBuf.
        // MxUsbFrameBuf is not one, and HdChannelUsbMx overrides this method without coming here.
        result = RebuildLines(m_Props, static_cast<const KyFrameBuf&>(*found), pars, required);
        break;
    default:
        result = NURVO_E_UNSUP_FORMAT;
        break;
    }
    if (NurvoFailed(result))
        return result;
    pars.m_BufSize = required;
    return NURVO_OK;
}

// Slots in an ancillary mode have their cached packets turned into 16-bit symbols by an AncBuilder
// and then converted to the caller's format. Modes 2 and 15 read the ancillary data out of the
// complete lines in the payload instead.
NURVO_RESULT HdChannelUsb::AncRead(KyFrameBufTrParsAnc2& pars, int)
{
    if (pars.m_Stream != 0)
        return NURVO_E_INTERNAL;
    if (pars.m_AltFormat)
        return NURVO_E_NOT_SUPPORTED;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (pars.m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    // Null both when the frame has no complete slot and when the slot is of another type; either
    // way the frame is reported as invalid.
    KyFrameBuf* slot = dynamic_cast<KyFrameBuf*>(CompleteSlot(pars.m_Frame));
    if (slot == nullptr)
        return NURVO_E_INVALID_FRAME;
    // Size for the requested lines, computed before any building. It is also the size reported on
    // success, in both branches.
    const int required = AncSize(m_Props, pars);
    if (pars.m_BufSize < required)
        return NURVO_E_BUF_TOO_SMALL;
    if (pars.m_DataFormat == 256)
        return NURVO_E_UNSUP_FORMAT;
    const int mode = slot->m_FrameMode;
    NURVO_RESULT result = NURVO_OK;
    if (HdUsb::IsAncMode(mode))
    {
        const int space = pars.m_AncType == 2 ? AncCode::SPACE_HANC : AncCode::SPACE_VANC;
        // The unique_ptr releases the builder on each early return, and otherwise only after the
        // symbols have been converted below.
        std::unique_ptr<AncBuilder> builder(AncBuilder::Create(m_Props, space));
        if (!builder)
            return NURVO_E_OUT_OF_MEM;
        result = builder->Init(128);
        if (NurvoFailed(result))
            return result;
        // Only HD VANC is built for the requested line range. The other cases call Build, which is
        // given no range, and a standard whose code is set to -1.
        if (m_Props.IsHd() && space == AncCode::SPACE_VANC)
            result = builder->BuildVanc(slot->m_AncCache, pars.m_StartLine, pars.m_NumLines);
        else
        {
            KyVideoStandard none;
            none.m_VidStd = -1;
            result = builder->Build(slot->m_AncCache, false, 0, none, -1);
        }
        if (NurvoFailed(result))
            return result;
        uint16_t* symbols = nullptr;
        int bytes = 0;
        result = builder->GetBuf(symbols, bytes, 32);
        if (NurvoFailed(result))
            return result;
        // GetBuf reports bytes, and each symbol takes two.
        const int count = bytes / 2;
        // The builder decides how many symbols there are, independently of AncSize, so the real
        // length is checked again before anything is written.
        if (HdUsbTransferBytes(count, pars.m_DataFormat) > pars.m_BufSize)
            return NURVO_E_INTERNAL;
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(symbols);
        // Format 64 packs ten bits a symbol, so the data can end inside a byte: three symbols take
        // 30 bits. Clearing first leaves zeros wherever the conversion writes nothing. Format 128
        // copies the words, and any other format keeps the upper eight bits, so 0x200 becomes
        // 0x80.
        if (pars.m_DataFormat == 64)
        {
            std::memset(pars.m_pBuf, 0, static_cast<size_t>(HdUsbTransferBytes(count, 64)));
            Convert16BTo10B(pars.m_pBuf, raw, count);
        }
        else if (pars.m_DataFormat == 128)
            std::memcpy(pars.m_pBuf, raw, static_cast<size_t>(bytes));
        else
            for (int i = 0; i < count; i++)
                pars.m_pBuf[i] = static_cast<uint8_t>((raw[2 * i] | raw[2 * i + 1] << 8) >> 2);
    }
    else if (mode == 2 || mode == 15)
        result = ReadCompleteAnc(m_Props, {slot->m_pPayload, slot->m_PayloadCapacity, mode}, pars);
    else
        result = NURVO_E_UNSUP_FORMAT;
    if (NurvoFailed(result))
        return result;
    pars.m_BufSize = required;
    return NURVO_OK;
}
