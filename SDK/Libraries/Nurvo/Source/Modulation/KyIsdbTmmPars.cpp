/*
 * Manages an ISDB-Tmm multiplex of up to 14 transport streams, each an ISDB-T record with its own
 * input. CheckValidity goes from the common fields to the segment total, then to agreement between
 * the streams, and lastly to each stream's own check. The segment count is held twice, in the low
 * four bits of the stream's parameter word and in its layers, and the two must match.
 */
#include "Nurvo.h"

namespace {

int UsedStreams(int numTss)
{
    // Keeps loops inside the 14-entry arrays even if the count has not been checked yet.
    return numTss < 0 ? 0 : numTss > 14 ? 14 : numTss;
}

} // namespace

void KyIsdbTmmPars::Init()
{
    m_Bandwidth = 0x20;
    m_SubChannel = 22;
    m_NumTss = 0;
    m_VirtOutput.Init();
    for (int k = 0; k < 14; k++)
    {
        KyIsdbtPars& ts = m_Tss[k];
        ts.m_DoMux = false;
        ts.m_FilledOut = false;
        // The low digit D is 13 segments and the 2 beside it repeats the 0x20 bandwidth. The
        // layers start at 0 segments, so CheckValidity refuses a stream in use until they add up
        // to the word's count.
        ts.m_ParXtra0 = 0x1662D;
        ts.m_Virtual13Segm = 0;
        ts.m_Valid = false;
        for (KyIsdbtLayerPars& layer : ts.m_LayerPars)
            layer.m_NumSegments = 0;
        m_TsInputs[k].m_FifoIdx = k;
        m_TsInputs[k].m_DataType = KyPlpInpPars::TS204;
        m_TsInputs[k].m_BigTsSplit.m_Enabled = false;
    }
}

int KyIsdbTmmPars::NumSegm() const
{
    int total = 0;
    for (int i = 0; i < UsedStreams(m_NumTss); i++)
        total += m_Tss[i].NumSegm();
    return total;
}

NURVO_RESULT KyIsdbTmmPars::CheckValidity()
{
    if (m_Bandwidth != 0x10 && m_Bandwidth != 0x20 && m_Bandwidth != 0x30 && m_Bandwidth != 0x40)
        return NURVO_E_INVALID_BANDWIDTH;
    if (static_cast<unsigned int>(m_SubChannel) > 41)
        return NURVO_E_INVALID_SUBCH;
    if (static_cast<unsigned int>(m_NumTss) > 14)
        return NURVO_E_INVALID_NUMTS;
    int total = 0;
    for (int i = 0; i < m_NumTss; i++)
    {
        int bits = m_Tss[i].m_ParXtra0 & 0xF;
        if ((bits != 1 && bits != 3 && bits != 13) || bits != m_Tss[i].NumSegm())
            return NURVO_E_INVALID_NUMSEGM;
        total += bits;
        // The total may reach 33: streams of 13, 13, 3, 3 and 1 segments just fit, and one more
        // fails.
        if (total > 33)
            return NURVO_E_TOO_MANY_SEGM;
    }
    // The first stream to be multiplexed sets the mode and guard interval that the later ones must
    // share. Streams that are not multiplexed have no such rule but must arrive as 204-byte
    // packets.
    const KyIsdbtPars* firstMux = nullptr;
    for (int i = 0; i < m_NumTss; i++)
    {
        const KyIsdbtPars& ts = m_Tss[i];
        if (m_TsInputs[i].m_BigTsSplit.m_Enabled)
            return NURVO_E_NOT_SUPPORTED;
        if (ts.m_DoMux)
        {
            if (firstMux == nullptr)
                firstMux = &ts;
            if (ts.m_Mode != firstMux->m_Mode)
                return NURVO_E_INVALID_MODE;
            if (ts.m_Guard != firstMux->m_Guard)
                return NURVO_E_INVALID_GUARD;
            if ((ts.m_ParXtra0 & 0xF0) != m_Bandwidth)
                return NURVO_E_INVALID_BANDWIDTH;
        }
        else if (m_TsInputs[i].m_DataType != KyPlpInpPars::TS204)
            return NURVO_E_INVALID_SIZE;
    }
    for (int i = 0; i < m_NumTss; i++)
    {
        int code = 0;
        NURVO_RESULT r = m_Tss[i].CheckValidity(code);
        if (r == NURVO_OK)
            continue;
        // Only NURVO_E_INVALID_PARS comes with a detail code worth translating; other errors are
        // specific already. A stream to be multiplexed but not filled in reports code 4 and falls
        // to the default.
        if (r != NURVO_E_INVALID_PARS)
            return r;
        switch (code)
        {
        case 1: return NURVO_E_INVALID_BTYPE;
        case 2: return NURVO_E_INVALID_NUMSEGM;
        case 3: return NURVO_E_INVALID_PARTIAL;
        case 5: return NURVO_E_INVALID_SUBCH;
        case 7: return NURVO_E_INVALID_BANDWIDTH;
        case 8: return NURVO_E_INVALID_MODE;
        case 9: return NURVO_E_INVALID_GUARD;
        default: return NURVO_E_INVALID_PARS;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT KyIsdbTmmPars::SetSegmentFormat(int index, int numSegm)
{
    if (index < 0 || index > 13)
        return NURVO_E_INVALID_STREAM;
    if (numSegm != 1 && numSegm != 13)
        return NURVO_E_INVALID_NUMSEGM;
    // Replaces the whole word: 1 gives 0x16621 and 13 gives 0x1662D. The layers are left alone and
    // have to be set to match.
    m_Tss[index].m_ParXtra0 = numSegm | 0x16620;
    return NURVO_OK;
}

bool KyIsdbTmmPars::operator==(const KyIsdbTmmPars& o) const
{
    if (m_Bandwidth != o.m_Bandwidth || m_NumTss != o.m_NumTss || m_SubChannel != o.m_SubChannel)
        return false;
    for (int i = 0; i < UsedStreams(m_NumTss); i++)
        if (m_Tss[i] != o.m_Tss[i] || m_TsInputs[i] != o.m_TsInputs[i])
            return false;
    return true;
}
