/*
 * Runs one transfer over an HD channel between a device frame and the attached data buffer. The
 * parameters are attached and given their frame number first; Execute then lets the buffer
 * complete them and picks the channel call by the kind of parameters and the channel's direction.
 * Result codes below 4096 count as success here, and every path of Execute ends in Complete.
 */
#include "MatrixClassic/MxActionDma.h"

#include "Matrix/HdChannel.h"
#include "Matrix/MxDataBufAnc.h"

namespace Zod1_0 {

MxActionDma::~MxActionDma()
{
    delete m_pTrPars;
}

// The action owns the clone and frees it at the next attach or in its destructor.
void MxActionDma::AttachTrPars(const KyFrameBufTrPars& pars)
{
    delete m_pTrPars;
    m_pTrPars = pars.Clone();
}

// Accepts only a buffer in the memory state. Missing parameters are no error here; Execute refuses
// them later.
NURVO_RESULT MxActionDma::InitTrPars(int64_t frame)
{
    if (m_pData == nullptr || m_pData->GetState() != MxDataBuf::STATE_MEMORY)
        return NURVO_E_INVALID_BUF;
    if (m_pTrPars != nullptr)
        m_pTrPars->m_Frame = frame;
    return NURVO_OK;
}

void MxActionDma::SetDmaFrame(int64_t frame)
{
    if (m_pTrPars != nullptr)
        m_pTrPars->m_Frame = frame;
}

NURVO_RESULT MxActionDma::Execute(int, HdChannel* channel, bool inputValid)
{
    if (!inputValid)
        return Complete(NURVO_E_INTERNAL);
    if (m_pData == nullptr || m_pTrPars == nullptr || channel == nullptr)
        return Complete(NURVO_E_INVALID_BUF);
    if (m_pData->Type() == MX_DATABUF_AUDIO)
        return Complete(NURVO_E_NOT_SUPPORTED);
    const bool output = channel->IsOutput();
    KyFrameBufTrPars& p = *m_pTrPars;
    NURVO_RESULT result = m_pData->InitTrParsBufAndSize(p, output);
    if (result < 4096)
    {
        switch (p.m_ParsType)
        {
        case KyFrameBufTrPars::PARS_RAW:
        {
            auto& raw = static_cast<KyFrameBufTrParsRaw&>(p);
            result = output ? channel->WriteSdiLines(raw, 200) : channel->ReadSdiLines(raw, 200);
            break;
        }
        case KyFrameBufTrPars::PARS_ANC2:
        {
            auto& anc = static_cast<KyFrameBufTrParsAnc2&>(p);
            if (output)
            {
                result = channel->AncWrite(anc, 200);
                break;
            }
            result = channel->AncRead(anc, 200);
            if (m_pData->Type() == MX_DATABUF_ANC)
            {
                int symbols = 0;
                if (result < 4096)
                {
                    // In the 10-bit case 1001 bytes give 8008 / 10 = 800 symbols; clearing the
                    // lowest bit keeps the count even.
                    const int bits = (anc.m_DataFormat & 0x80) != 0 ? 16
                                     : (anc.m_DataFormat & 0x140) != 0 ? 10 : 8;
                    const int64_t total = static_cast<int64_t>(anc.m_BufSize) + anc.m_ExtraSize;
                    symbols = static_cast<int>((total * 8 / bits) & ~int64_t(1));
                    if (symbols < 0)
                        symbols = 0;
                }
                // A failed read records 0 symbols, so the buffer does not keep the count of an
                // earlier read.
                static_cast<MxDataBufAnc*>(m_pData)->SetNumSymbols(symbols);
            }
            break;
        }
        case KyFrameBufTrPars::PARS_VIDEO:
        {
            auto& video = static_cast<KyFrameBufTrParsVideo&>(p);
            result = output ? channel->WriteVideo(video, 200) : channel->ReadVideo(video, 200);
            break;
        }
        default:
            result = NURVO_E_INVALID_ARG;
            break;
        }
    }
    return Complete(result);
}

} // namespace Zod1_0
