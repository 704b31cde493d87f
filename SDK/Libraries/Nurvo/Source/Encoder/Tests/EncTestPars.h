// Encoder parameter records the encoder tests share.
#ifndef NURVO_ENCODER_TESTS_ENCTESTPARS_H
#define NURVO_ENCODER_TESTS_ENCTESTPARS_H

#include "Hal/ModelTypes.h"
#include "Nurvo.h"

// Plain ints, as the record constructors and SetEncType take them. Model A adds channel rules on
// source port 2 that model B doesn't have, so the choice of model can change what a check gives.
constexpr int EncModelA = ModelTypes::ENCODER_MODEL_A;
constexpr int EncModelB = ModelTypes::ENCODER_MODEL_B;

// Enables service i as the given kind on the channels, with its stream entry
// made valid for the kind (AC-3 on private stream 1).
inline void EnableService(KyEncPars& p, int i, KyAudEncStd std, KyEncAudPars::AudServiceType type,
                          std::vector<int> chans, int bitrate)
{
    // The index isn't checked. The record must have a type already, since an untyped one has no
    // services, and i must lie within both the service and the stream entry lists.
    KyEncAudPars& a = p.m_AudPars[i];
    // Comes first because it sets the codec part and the default rate; the values stored below
    // would otherwise be overwritten.
    a.SetDefaultPars(std, type);
    a.m_Enable = true;
    a.m_AudChans = chans;
    // 0 keeps the default rate that SetDefaultPars chose for this kind.
    if (bitrate > 0)
        a.m_Bitrate = bitrate;
    // In MPEG systems 189 is private stream 1 and 192 the first of the MPEG audio stream ids.
    p.m_MuxPars.m_AudEsPars[i].m_StreamId = std == KY_AUDENCSTD_AC3 ? 189 : 192;
}

// 1080i50 H.264 High level 4 at 7 Mb/s in a 20 Mb/s TS, PMT 80, PCR on the
// video PID, one AC-3 stereo service at 192,000 b/s on channels 2 and 3.
inline KyEncPars H264Record(int type = EncModelB)
{
    KyEncPars p(type);
    // Sets codec, standard and TS rate together. It must come before the level, which the next
    // call judges by the standard.
    p.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_1080I50);
    p.m_VidPars.SetDefaultsForProfileLevel(KyEncVidParsH264::PROFILE_HIGH, KyEncVidParsH264::LEVEL_4);
    EnableService(p, 0, KY_AUDENCSTD_AC3, KyEncAudPars::SVC_STEREO, {2, 3}, 192000);
    return p;
}

// A record with every member changed from its default.
inline KyEncPars EveryMemberChanged()
{
    // Meant for copying and comparing, not for CheckValidity: some values, such as 10-bit samples,
    // are refused by the check.
    KyEncPars p(EncModelB);
    p.m_SourcePort = 2;
    // Comes before the mux and codec members are filled in, because it resets the TS rate and puts
    // an MPEG-2 part in place of the H.264 one.
    p.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_720P50);
    KyEncVidPars& v = p.m_VidPars;
    v.m_AspectRatio = KY_AR_14_9;
    v.m_Dithering = true;
    v.m_HorResolutionRescaled = 640;
    v.m_InpLossImage = KyEncVidPars::IL_BLACKFRAME;
    v.m_InvTelecineDetect = true;
    v.m_PixelDepth = 10;
    v.m_UvSampling = KyEncVidPars::UV_422;
    v.m_EndToEndDelay = 350;
    // Can be dereferenced because the codec was set to MPEG-2 above; for an H.264 record the
    // pointer is null.
    KyEncVidParsMp2V& m = *v.Mp2V();
    m.m_Profile = KyEncVidParsMp2V::PROFILE_MAIN;
    m.m_Level = KyEncVidParsMp2V::LEVEL_HIGH1440;
    m.m_Bitrate = 12345678;
    m.m_VbvDelayMax = 500;
    m.m_ClosedGop = true;
    m.m_GopSize = 24;
    m.m_GopNumBPictures = 2;
    m.m_AlternateScan = false;
    m.m_IntraDcPrecision = 9;
    m.m_IntraVlcFmt = KyEncVidParsMp2V::IV_MPEG1;
    m.m_QScaleType = KyEncVidParsMp2V::QS_LINEAR;
    m.m_LowDelayFlag = true;
    m.m_AdaptiveQuantization = false;
    m.m_IdrFrequency = 7;
    m.m_QuantizationTable = 3;
    KyEncMuxPars& x = p.m_MuxPars;
    x.m_Bitrate = 31000000;
    x.m_TsId = 77;
    x.m_PcrPid = 300;
    x.m_PmtPid = 90;
    x.m_VidEsPars = {260, 225};
    for (int i = 0; i < 8; ++i)
        x.m_AudEsPars[i] = {600 + i, 193 + i};
    x.m_PatInterval = 40;
    x.m_PmtInterval = 60;
    x.m_PcrInterval = 20;
    KyEncAncPars& n = p.m_AncPars;
    n.m_AfdBarMode = KyEncAncPars::AFDBAR_WHENNEEDED;
    n.m_CcMode = KyEncAncPars::CC_708B;
    n.m_CcSource = KyEncAncPars::CS_WAVEFORM;
    n.m_VbiFormat = KyEncAncPars::VBI_MSB;
    n.m_VideoIndex = true;
    n.m_Vitc = true;

    // The first five services take one codec each, so every kind of audio part is written and
    // read. Services 5 to 7 stay AC-3.
    p.m_AudPars[0].SetDefaultPars(KY_AUDENCSTD_AAC, KyEncAudPars::SVC_MONO);
    KyEncAudParsAac& aac = *p.m_AudPars[0].Aac();
    aac.m_ContainerFormat = KyEncAudParsAac::CF_LATM;
    aac.m_Profile = KyEncAudParsAac::AAC_HE;
    aac.m_Crc = true;
    aac.m_Version = KyEncAudParsAac::AAC_MP2;
    aac.m_LowLoad = true;
    p.m_AudPars[1].SetDefaultPars(KY_AUDENCSTD_AC3, KyEncAudPars::SVC_SURROUND_5_1);
    KyEncAudParsAc3& ac3 = *p.m_AudPars[1].Ac3();
    ac3.m_LfeOn = false;
    ac3.m_LfeLpfOn = false;
    ac3.m_DynRangeCtrl1 = true;
    ac3.m_DynRangeCtrl2 = true;
    ac3.m_SurDelay = true;
    ac3.m_DialNorm = 31;
    ac3.m_HpFOn = false;
    ac3.m_CompChar = 5;
    ac3.m_DComp = 2;
    ac3.m_D2Comp = 3;
    ac3.m_CComp = 4;
    ac3.m_C2Comp = 5;
    ac3.m_RfPremphOn = true;
    ac3.m_BwLpfOn = true;
    ac3.m_Sur90On = true;
    ac3.m_XbsiE = false;
    ac3.m_DHeadPhonMod = 2;
    ac3.m_AdConvTyp = 1;
    ac3.m_MixLevel = 30;
    ac3.m_CopyrightB = false;
    ac3.m_OrigBs = false;
    ac3.m_BsMod = 6;
    ac3.m_RoomTyp = 2;
    ac3.m_DSurMod = 3;
    ac3.m_AdvDrc = true;
    ac3.m_CMixLev = 1;
    ac3.m_SurMixLev = 2;
    ac3.m_DMixMod = 3;
    ac3.m_LtrtCMixLev = 5;
    ac3.m_LtrtSurMixLev = 6;
    ac3.m_LoroCMixLev = 7;
    ac3.m_LoroSurMixLev = 8;
    ac3.m_DSurExMod = 2;
    ac3.m_SurAtton = true;
    ac3.m_AudProdIE = true;
    p.m_AudPars[2].SetDefaultPars(KY_AUDENCSTD_MP1LII, KyEncAudPars::SVC_DUAL_MONO);
    p.m_AudPars[2].Mp1LII()->m_Crc = true;
    p.m_AudPars[3].SetDefaultPars(KY_AUDENCSTD_PCM, KyEncAudPars::SVC_STEREO);
    p.m_AudPars[3].Pcm()->m_BitPerSample = 20;
    // The one service without a codec part, which covers the path where there is nothing to write
    // for it.
    p.m_AudPars[4].SetDefaultPars(KY_AUDENCSTD_DOLBY_E, KyEncAudPars::SVC_PASSTHROUGH);
    // Runs after the SetDefaultPars calls, which would replace the rates stored here. Adding i
    // keeps the rates and delays of the services apart.
    for (int i = 0; i < 8; ++i)
    {
        KyEncAudPars& a = p.m_AudPars[i];
        a.m_Enable = i % 2 == 0;
        // Pairs 2i and 2i + 1, from 0, 1 up to 14, 15, so all sixteen input channels occur once.
        a.m_AudChans = {2 * i, 2 * i + 1};
        a.m_Bitrate = 100000 + i;
        a.m_Delay = -50 + i;
        a.m_SampleRate = 44100;
        a.m_AlignedPes = false;
        a.m_VolumeAdjust = true;
        // Fractions of different lengths, down to 0.00125, so that digits lost in the text form
        // can show.
        static const double Gains[] = {12.3456, 13.3456, 0.5, 23.9999, 16.3456, 1.25e-3, 18.75, 7.0};
        a.m_VolumeAdjustdB = Gains[i];
    }
    return p;
}

#endif // NURVO_ENCODER_TESTS_ENCTESTPARS_H
