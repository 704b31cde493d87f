// Encoder parameter records the encoder tests share.
#ifndef NURVO_ENCODER_TESTS_ENCTESTPARS_H
#define NURVO_ENCODER_TESTS_ENCTESTPARS_H

#include "Hal/ModelTypes.h"
#include "Nurvo.h"

constexpr int EncModelA = ModelTypes::ENCODER_MODEL_A;
constexpr int EncModelB = ModelTypes::ENCODER_MODEL_B;

// Enables service i as the given kind on the channels, with its stream entry
// made valid for the kind (AC-3 on private stream 1).
inline void EnableService(KyEncPars& p, int i, KyAudEncStd std, KyEncAudPars::AudServiceType type,
                          std::vector<int> chans, int bitrate)
{
    KyEncAudPars& a = p.m_AudPars[i];
    a.SetDefaultPars(std, type);
    a.m_Enable = true;
    a.m_AudChans = chans;
    if (bitrate > 0)
        a.m_Bitrate = bitrate;
    p.m_MuxPars.m_AudEsPars[i].m_StreamId = std == KY_AUDENCSTD_AC3 ? 189 : 192;
}

// 1080i50 H.264 High level 4 at 7 Mb/s in a 20 Mb/s TS, PMT 80, PCR on the
// video PID, one AC-3 stereo service at 192,000 b/s on channels 2 and 3.
inline KyEncPars H264Record(int type = EncModelB)
{
    KyEncPars p(type);
    p.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_1080I50);
    p.m_VidPars.SetDefaultsForProfileLevel(KyEncVidParsH264::PROFILE_HIGH, KyEncVidParsH264::LEVEL_4);
    EnableService(p, 0, KY_AUDENCSTD_AC3, KyEncAudPars::SVC_STEREO, {2, 3}, 192000);
    return p;
}

#endif // NURVO_ENCODER_TESTS_ENCTESTPARS_H
