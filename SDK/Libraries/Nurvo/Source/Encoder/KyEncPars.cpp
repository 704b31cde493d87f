// Encoder parameters: multiplexer, ancillary data and the whole record.
#include "Encoder/EncVidStd.h"
#include "Hal/ModelTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Multiplexer

KyEncMuxPars::KyEncMuxPars(int encType) : KyEncParsBase(encType)
{
    // -1 stands for "no type yet": the audio stream list is then not filled here and CheckValidity
    // cannot pass until SetEncType has run.
    if (encType != -1)
        SetEncType(encType);
    m_Bitrate = 90000000;
    m_TsId = 0;
    m_PcrPid = 256;
    m_PmtPid = 80;
    // The video PID equals the PCR PID, so by default the clock travels in the video stream.
    // KyEncPars::CheckValidity and MinTsRate both treat that sharing as a special case.
    m_VidEsPars.m_Pid = 256;
    m_VidEsPars.m_StreamId = 224;
    m_PatInterval = 50;
    m_PmtInterval = 50;
    m_PcrInterval = 35;
}

NURVO_RESULT KyEncMuxPars::SetEncType(int encType)
{
    if (NURVO_RESULT r = KyEncParsBase::SetEncType(encType))
        return r;
    // assign() replaces the whole list, so PIDs and stream IDs set earlier are lost on each call.
    // Entry i gets PID 512 + i, for example 515 for entry 3.
    m_AudEsPars.assign(8, EsPars());
    for (int i = 0; i < 8; ++i)
    {
        m_AudEsPars[i].m_Pid = 512 + i;
        m_AudEsPars[i].m_StreamId = 192;
    }
    return NURVO_OK;
}

bool KyEncMuxPars::operator==(const KyEncMuxPars& o) const
{
    return m_EncType == o.m_EncType && m_Bitrate == o.m_Bitrate && m_TsId == o.m_TsId &&
           m_PcrPid == o.m_PcrPid && m_PmtPid == o.m_PmtPid && m_VidEsPars == o.m_VidEsPars &&
           m_AudEsPars == o.m_AudEsPars && m_PatInterval == o.m_PatInterval &&
           m_PmtInterval == o.m_PmtInterval && m_PcrInterval == o.m_PcrInterval;
}

namespace {

// Inclusive range, compared unsigned so that negative values fail.
bool InRange(int v, unsigned lo, unsigned hi)
{
    return static_cast<unsigned>(v) >= lo && static_cast<unsigned>(v) <= hi;
}

} // namespace

// Checks each field on its own and returns the first failure. Rules between fields, such as
// duplicate PIDs, are left to KyEncPars::CheckValidity.
KyEncResult KyEncMuxPars::CheckValidity(bool ignoreRates) const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    if (!ignoreRates && !InRange(m_Bitrate, 2500000, 128000000))
        return KY_ENC_E_INV_BITRATE_TS;
    if (!InRange(m_TsId, 0, 65535))
        return KY_ENC_E_INV_TSID;
    // PIDs 1 to 15 are reserved (1 is the CAT); the board takes 16 to 8190.
    if (!InRange(m_PmtPid, 16, 8190))
        return KY_ENC_E_INV_PMTPID;
    if (!InRange(m_PcrPid, 16, 8190))
        return KY_ENC_E_INV_PCRPID;
    if (!InRange(m_VidEsPars.m_Pid, 16, 8190))
        return KY_ENC_E_INV_VIDPID;
    // -1 passes here for any entry, since this record does not know which services are enabled.
    for (const EsPars& a : m_AudEsPars)
        if (a.m_Pid != -1 && !InRange(a.m_Pid, 16, 8190))
            return KY_ENC_E_INV_AUDPID;
    // The lower bound of 1 also matters to MinTsRate, which divides by the PAT and PMT intervals.
    if (!InRange(m_PatInterval, 1, 100))
        return KY_ENC_E_INV_PATITV;
    if (!InRange(m_PmtInterval, 1, 100))
        return KY_ENC_E_INV_PMTITV;
    if (!InRange(m_PcrInterval, 1, 40))
        return KY_ENC_E_INV_PCRITV;
    if (!InRange(m_VidEsPars.m_StreamId, 224, 239))
        return KY_ENC_E_INV_STREAMID;
    for (const EsPars& a : m_AudEsPars)
        if (a.m_StreamId != 189 && !InRange(a.m_StreamId, 192, 223))
            return KY_ENC_E_INV_STREAMID;
    return KY_ENC_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Ancillary data

KyEncAncPars::KyEncAncPars(int encType) : KyEncParsBase(encType)
{
    SetDefaultPars();
}

NURVO_RESULT KyEncAncPars::SetDefaultPars()
{
    m_AfdBarMode = AFDBAR_ALWAYS;
    m_CcMode = CC_ALL;
    m_CcSource = CS_ALL;
    m_VbiFormat = VBI_LSB;
    m_VideoIndex = false;
    m_Vitc = false;
    return NURVO_OK;
}

bool KyEncAncPars::operator==(const KyEncAncPars& o) const
{
    return m_AfdBarMode == o.m_AfdBarMode && m_CcMode == o.m_CcMode &&
           m_CcSource == o.m_CcSource && m_VbiFormat == o.m_VbiFormat &&
           m_VideoIndex == o.m_VideoIndex && m_Vitc == o.m_Vitc;
}

KyEncResult KyEncAncPars::CheckValidity() const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    // These upper bounds follow the name tables in KyEncParsXml.cpp: 3 bar modes, 6 caption modes
    // and 4 caption sources. A new enumerator has to be added in both places.
    if (!InRange(m_AfdBarMode, 0, 2))
        return KY_ENC_E_INV_AFDBARMODE;
    if (!InRange(m_CcMode, 0, 5))
        return KY_ENC_E_INV_CCMODE;
    if (!InRange(m_CcSource, 0, 3))
        return KY_ENC_E_INV_CCSOURCE;
    return KY_ENC_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// The whole record

KyEncPars::KyEncPars(int encType) : KyEncParsBase(-1), m_SourcePort(-1)
{
    // The base is built with -1 rather than encType because SetEncType returns early when the type
    // is unchanged, which would leave the sub-records without a type.
    if (encType != -1)
        SetEncType(encType);
}

bool KyEncPars::operator==(const KyEncPars& o) const
{
    return m_AudPars == o.m_AudPars && m_EncType == o.m_EncType && m_AncPars == o.m_AncPars &&
           m_MuxPars == o.m_MuxPars && m_SourcePort == o.m_SourcePort && m_VidPars == o.m_VidPars;
}

NURVO_RESULT KyEncPars::SetEncType(int encType)
{
    // Setting the same type again keeps all current settings. A different type resets the audio
    // services and the audio stream entries.
    if (encType == m_EncType)
        return NURVO_OK;
    if (KyEncParsBase::SetEncType(encType) != NURVO_OK)
        return NURVO_E_INVALID_ARG;
    if (m_SourcePort != 1 && m_SourcePort != 2)
        m_SourcePort = 1;
    m_AudPars.resize(8, KyEncAudPars(-1));
    for (KyEncAudPars& a : m_AudPars)
    {
        a.SetEncType(encType);
        if (NURVO_RESULT r =
                a.SetDefaultPars(KY_AUDENCSTD_AC3, KyEncAudPars::SVC_STEREO))
            return r;
        // Switched off after the defaults are applied, so a new type starts with no audio service
        // enabled.
        a.m_Enable = false;
    }
    if (NURVO_RESULT r = m_AncPars.SetEncType(encType))
        return r;
    if (NURVO_RESULT r = m_MuxPars.SetEncType(encType))
        return r;
    return m_VidPars.SetEncType(encType);
}

NURVO_RESULT KyEncPars::SetVidEncDefaultPars(KyVidEncStd vidEncStd, int vidStd)
{
    if (m_EncType < 0)
        return NURVO_E_NOT_INITIALIZED;
    if (vidEncStd != KY_VIDENCSTD_MP2V && vidEncStd != KY_VIDENCSTD_H264)
        return NURVO_E_INVALID_ARG;
    // The lookup comes before any change, so an unknown video standard leaves the record as it
    // was.
    KyVidStdInfo info;
    if (EncVidStd::Info(vidStd, info) != NURVO_OK)
        return NURVO_E_INVALID_ARG;
    m_VidPars.SetDefaultPars(vidEncStd, vidStd, true);
    m_MuxPars.m_Bitrate = info.m_IsHd ? 20000000 : 10000000;
    return NURVO_OK;
}

// Runs from types and list lengths through the sub-records to the rules between them, and returns
// the first failure. Later steps index the lists and divide by intervals, so they depend on the
// earlier ones.
KyEncResult KyEncPars::CheckValidity(bool ignoreRates) const
{
    if (!IsEncTypeValid() || m_AncPars.m_EncType != m_EncType ||
        m_MuxPars.m_EncType != m_EncType || m_VidPars.m_EncType != m_EncType)
        return KY_ENC_E_INV_TYPE;
    for (const KyEncAudPars& a : m_AudPars)
        if (a.m_EncType != m_EncType)
            return KY_ENC_E_INV_TYPE;
    // The services and their stream entries go index for index: the board
    // has eight audio encoders, and a resized list would be read out of range.
    if (m_AudPars.size() != 8 || m_MuxPars.m_AudEsPars.size() != 8)
        return KY_ENC_E_INV_AUDSVCCONFIG;
    if (KyEncResult r = m_AncPars.CheckValidity())
        return r;
    for (const KyEncAudPars& a : m_AudPars)
        if (KyEncResult r = a.CheckValidity(m_SourcePort))
            return r;
    if (KyEncResult r = m_MuxPars.CheckValidity(ignoreRates))
        return r;
    if (KyEncResult r = m_VidPars.CheckValidity(ignoreRates))
        return r;
    KyVidStdInfo info;
    if (EncVidStd::Info(m_VidPars.m_VidStd, info) != NURVO_OK)
        return KY_ENC_E_INV_VIDSTD;
    if (m_SourcePort != 1 && m_SourcePort != 2)
        return KY_ENC_E_INV_SOURCEPORT;

    // Stays null when no service is enabled. On ENCODER_MODEL_A with source port 2, each further
    // enabled service must list the same channels in the same order as this one.
    const KyEncAudPars* first = nullptr;
    for (const KyEncAudPars& a : m_AudPars)
    {
        if (!a.m_Enable)
            continue;
        // An enabled service needs a real PID; -1 marks unused entries only.
        if (m_MuxPars.m_AudEsPars[&a - &m_AudPars[0]].m_Pid == -1)
            return KY_ENC_E_INV_AUDPID;
        if (first == nullptr)
            first = &a;
        else if (m_EncType == ModelTypes::ENCODER_MODEL_A && m_SourcePort == 2 &&
                 a.m_AudChans != first->m_AudChans)
            return KY_ENC_E_INV_AUDCHANCONFIG;
    }
    // A channel may be shared by several coded services or by several passthrough services, but
    // not by one of each: channel 2 in both a stereo and a passthrough service is refused.
    bool passChan[16] = {};
    bool codedChan[16] = {};
    int surround = 0;
    int other = 0;
    for (const KyEncAudPars& a : m_AudPars)
    {
        if (!a.m_Enable)
            continue;
        const bool pass = a.m_AudServiceType == KyEncAudPars::SVC_PASSTHROUGH;
        for (int c : a.m_AudChans)
            if (c >= 0 && c < 16)
                (pass ? passChan : codedChan)[c] = true;
        if (a.m_AudServiceType == KyEncAudPars::SVC_SURROUND_5_1)
            ++surround;
        else
            ++other;
    }
    for (int c = 0; c < 16; ++c)
        if (passChan[c] && codedChan[c])
            return KY_ENC_E_INV_AUDCHANCONFIG;
    if (surround > 2)
        return KY_ENC_E_EXC_NUMSURROUND;
    // Two 5.1 services leave room for two others, one leaves room for five. One 5.1 and six stereo
    // services therefore fail, as 6 > 5. Passthrough counts among the others.
    if ((surround == 2 && other > 2) || (surround == 1 && other > 5) || other > 8)
        return KY_ENC_E_EXC_NUMNONSURROUND;
    // The m_Enable test must come first: with nothing enabled, first is null and must not be read.
    for (const KyEncAudPars& a : m_AudPars)
        if (a.m_Enable && a.m_SampleRate != first->m_SampleRate)
            return KY_ENC_E_INV_AUDSAMPLERATE;
    for (const KyEncAudPars& a : m_AudPars)
    {
        const KyEncAudParsAac* aac = a.Aac();
        if (a.m_Enable && a.m_AudServiceType != KyEncAudPars::SVC_PASSTHROUGH && aac != nullptr &&
            aac->m_Profile != KyEncAudParsAac::AAC_LC && m_VidPars.m_EndToEndDelay == 150)
            return KY_ENC_E_INV_HEAACE2EDELAY;
    }
    // For 1080-line progressive H.264 the AAC and Dolby E limits apply only when all eight
    // services are enabled; with seven enabled, three AAC services pass.
    if (m_VidPars.m_VidEncStd == KY_VIDENCSTD_H264 && !info.m_IsInterlaced &&
        info.m_Height == 1080)
    {
        int enabled = 0;
        int aac = 0;
        int dolbyE = 0;
        for (const KyEncAudPars& a : m_AudPars)
        {
            if (!a.m_Enable)
                continue;
            ++enabled;
            aac += a.m_AudEncStd == KY_AUDENCSTD_AAC;
            dolbyE += a.m_AudEncStd == KY_AUDENCSTD_DOLBY_E;
        }
        if (enabled == 8 && aac > 2)
            return KY_ENC_E_EXC_NUMAAC;
        if (enabled == 8 && dolbyE > 2)
            return KY_ENC_E_EXC_NUMDOLBYE;
    }
    if (m_AncPars.m_CcSource == KyEncAncPars::CS_WAVEFORM && info.m_IsHd)
        return KY_ENC_E_INV_CCSOURCE;
    // MinTsRate calls this method again with ignoreRates true, which skips this line and ends the
    // recursion. If a PID or stream ID rule below is broken, it returns -1, the comparison is
    // false, and the checks below report the real cause.
    if (!ignoreRates && m_MuxPars.m_Bitrate < MinTsRate())
        return KY_ENC_E_INV_BITRATE_TS;

    std::vector<int> pids = {0, m_MuxPars.m_VidEsPars.m_Pid};
    // A PCR PID shared with video is listed once, or it would count as a duplicate. With the
    // default PIDs and service 0 enabled the list is 0, 256, 80, 512; moving that service to PID
    // 80 makes it fail.
    if (m_MuxPars.m_PcrPid != m_MuxPars.m_VidEsPars.m_Pid)
        pids.push_back(m_MuxPars.m_PcrPid);
    pids.push_back(m_MuxPars.m_PmtPid);
    for (size_t i = 0; i < m_AudPars.size(); ++i)
        if (m_AudPars[i].m_Enable)
            pids.push_back(m_MuxPars.m_AudEsPars[i].m_Pid);
    std::sort(pids.begin(), pids.end());
    if (std::adjacent_find(pids.begin(), pids.end()) != pids.end())
        return KY_ENC_E_INV_DUPLICATEPIDS;
    for (size_t i = 0; i < m_AudPars.size(); ++i)
    {
        if (!m_AudPars[i].m_Enable)
            continue;
        // Stream ID 189 and AC-3 must go together, in both directions. SetEncType gives the
        // entries 192, so an AC-3 service needs its entry changed when it is enabled.
        const bool ac3 = m_AudPars[i].m_AudEncStd == KY_AUDENCSTD_AC3;
        if (ac3 != (m_MuxPars.m_AudEsPars[i].m_StreamId == 189))
            return KY_ENC_E_INV_STREAMID;
    }
    return KY_ENC_OK;
}

int KyEncPars::MinTsRate() const
{
    // Must pass true: with false, this call and the rate test in CheckValidity would call each
    // other without end.
    if (CheckValidity(true) != KY_ENC_OK)
        return -1;
    KyVidStdInfo info;
    if (EncVidStd::Info(m_VidPars.m_VidStd, info) != NURVO_OK)
        return -1;
    // The video rate gets the PCR interval only when the video stream carries the PCR, otherwise
    // 0.
    const int p = m_MuxPars.m_PcrPid == m_MuxPars.m_VidEsPars.m_Pid ? m_MuxPars.m_PcrInterval : 0;
    const int v = m_VidPars.TpRate(p);
    if (v < 0)
        return -1;
    double a = 0.0;
    for (const KyEncAudPars& s : m_AudPars)
        if (s.m_Enable)
            a += s.TpRate(static_cast<int>(info.m_FrameRate));
    // With both intervals at 50, each table term is 30080, so 310240 is added to the video and
    // audio rates.
    const double r = std::ceil(a + v + 1504000.0 / m_MuxPars.m_PatInterval +
                               1504000.0 / m_MuxPars.m_PmtInterval + 250000.0);
    // Tested before the cast, because converting a double beyond INT_MAX to int is undefined. The
    // negated form also catches NaN.
    if (!(r <= static_cast<double>(INT_MAX)))
        return -1;
    // The floor is the lowest bitrate KyEncMuxPars::CheckValidity accepts.
    return std::max(static_cast<int>(r), 2500000);
}
