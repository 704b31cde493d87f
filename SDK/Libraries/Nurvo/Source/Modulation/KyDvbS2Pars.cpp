/*
 * Sets up, checks and compares a multi-stream DVB-S2 configuration that is delivered through a
 * virtual output. The stream list and its separate count must agree, and CheckValidity enforces
 * that. Equality goes down through the streams to their individual ModCods, then to the inputs in
 * use.
 */
#include "Nurvo.h"

void KyDvbS2Pars::Init()
{
    m_VirtualOutput.Init();
    m_Flag = true;
    m_PlsCode = -1;
    m_RollOff = 0xFF00;
    m_Streams.clear();
    m_NumStreams = 0;
    for (int i = 0; i < 255; i++)
        m_Inputs[i].Init(i, KyPlpInpPars::TS188);
}

NURVO_RESULT KyDvbS2Pars::CheckValidity()
{
    if (!m_VirtualOutput.m_Enabled)
        return NURVO_E_NOT_SUPPORTED;
    // Init does not select this data type itself, so the caller has to choose DVBS2_L3 before the
    // check.
    if (!m_Flag || m_VirtualOutput.m_DataType != KyVirtualOutData::DVBS2_L3)
        return NURVO_E_INVALID_OUTP_TYPE;
    switch (m_RollOff)
    {
    case 0x000: case 0x300: case 0x400: case 0x500: case 0x600: case 0x700: case 0x800: case 0xFF00:
        break;
    default:
        return NURVO_E_INVALID_ROLLOFF;
    }
    // The sign is tested first because the cast would turn a negative count into a huge size.
    if (m_NumStreams < 0 || static_cast<size_t>(m_NumStreams) != m_Streams.size())
        return NURVO_E_INVALID_ARG;
    return NURVO_OK;
}

bool KyDvbS2Pars::operator==(const KyDvbS2Pars& o) const
{
    if (m_VirtualOutput != o.m_VirtualOutput || m_Flag != o.m_Flag || m_PlsCode != o.m_PlsCode
        || m_RollOff != o.m_RollOff || m_NumStreams != o.m_NumStreams
        || m_Streams.size() != o.m_Streams.size())
        return false;
    for (size_t i = 0; i < m_Streams.size(); i++)
    {
        const Stream& a = m_Streams[i];
        const Stream& b = o.m_Streams[i];
        if (a.m_Flag0 != b.m_Flag0 || a.m_Flag1 != b.m_Flag1 || a.m_Mode != b.m_Mode
            || a.m_Value0 != b.m_Value0 || a.m_Value1 != b.m_Value1 || a.m_Rate != b.m_Rate
            || a.m_Value3 != b.m_Value3 || a.m_Value4 != b.m_Value4
            || a.m_ModCods.size() != b.m_ModCods.size())
            return false;
        for (size_t k = 0; k < a.m_ModCods.size(); k++)
        {
            const ModCod& x = a.m_ModCods[k];
            const ModCod& y = b.m_ModCods[k];
            if (x.m_ModType != y.m_ModType || x.m_CodeRate != y.m_CodeRate
                || x.m_FecFrame != y.m_FecFrame || x.m_Flag != y.m_Flag || x.m_Value != y.m_Value)
                return false;
        }
    }
    // Limits the count to the 255 inputs that Init fills. Inputs past the count are ignored: with
    // two streams only m_Inputs[0] and m_Inputs[1] are compared.
    int used = m_NumStreams < 0 ? 0 : m_NumStreams > 255 ? 255 : m_NumStreams;
    for (int i = 0; i < used; i++)
        if (m_Inputs[i] != o.m_Inputs[i])
            return false;
    return true;
}
