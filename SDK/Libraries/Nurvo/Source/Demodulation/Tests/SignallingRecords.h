// Populated signalling records for the record and statistic tests.
#ifndef NURVO_DEMODULATION_TESTS_SIGNALLINGRECORDS_H
#define NURVO_DEMODULATION_TESTS_SIGNALLINGRECORDS_H

#include "Nurvo.h"

#include <algorithm>
#include <string>

namespace SignallingRecords {

// Distinct values so that a swapped field shows.
inline int Val(int seed, int i)
{
    // Two values can collide only if their indexes differ by a multiple of 1000, because 7 and
    // 1000 share no factor, and the loops here stay far below that. Val(1, 0) is 700 and Val(2,
    // 11) is 1777, while seed 0 starts at -300.
    return seed * 1000 + i * 7 - 300;
}

inline KyDvbT2DemodL1Data T2(int numPlps = 3)
{
    KyDvbT2DemodL1Data r;
    r.m_P1 = {true, 1, 2, 3, 0};
    r.m_L1Pre.m_Valid = true;
    // Walks a pointer over 26 ints from m_StreamType on, so it relies on their being declared back
    // to back. A member added or moved within that run shifts the values, and the loop count has
    // to follow.
    int* pre = &r.m_L1Pre.m_StreamType;
    for (int i = 0; i < 26; i++)
        pre[i] = Val(1, i);
    r.m_L1Post.m_Valid = true;
    r.m_L1Post.m_NumSubSlices = 4;
    r.m_L1Post.m_NumPlps = numPlps;
    r.m_L1Post.m_NumAux = 1;
    r.m_L1Post.m_FefType = 5;
    r.m_L1Post.m_FefLength = 6;
    r.m_L1Post.m_FefInterval = 7;
    // One frequency is negative and the offsets differ, so a lost sign or swapped entries show.
    r.m_L1Post.m_RfPars = {{0, 474000000}, {1, -100}};
    r.m_L1Post.m_AuxPars = {{3, 12345}};
    for (int p = 0; p < numPlps; p++)
    {
        KyDvbT2DemodL1PostPlp plp;
        int* f = &plp.m_PlpId;
        // PLP p takes seed p + 2, as seed 1 already fills the pre-signalling. With three PLPs the
        // ids are 1700, 2700 and 3700.
        for (int i = 0; i < 21; i++)
            f[i] = Val(p + 2, i);
        r.m_L1Post.m_Plps.push_back(plp);
    }
    return r;
}

inline KyDvbC2DemodL1Part2Data C2()
{
    KyDvbC2DemodL1Part2Data r;
    int* head = &r.m_NetworkId;
    for (int i = 0; i < 8; i++)
        head[i] = Val(1, i);
    r.m_NumDSlices = 2;
    r.m_NumNotches = 2;
    for (int d = 0; d < 2; d++)
    {
        KyDvbC2DemodL1Part2DSlice ds;
        int* f = &ds.m_DSliceId;
        for (int i = 0; i < 10; i++)
            f[i] = Val(d + 3, i);
        for (int p = 0; p < 3; p++)
        {
            KyDvbC2DemodL1Part2Plp plp;
            int* g = &plp.m_PlpId;
            // Slice 0 uses seeds 0 to 2 and slice 1 seeds 10 to 12, so a PLP that lands in the
            // wrong slice is noticed. The very first id is Val(0, 0) = -300.
            for (int i = 0; i < 12; i++)
                g[i] = Val(10 * d + p, i);
            ds.m_Plps.push_back(plp);
        }
        r.m_DSlices.push_back(ds);
    }
    KyDvbC2NotchPars n1, n2;
    n1.m_Start = 10;
    n1.m_Width = 4;
    n2.m_Start = 50;
    n2.m_Width = 8;
    r.m_Notches = {n1, n2};
    return r;
}

inline KyDvbC2DemodL1PlpSigData C2Sig()
{
    KyDvbC2DemodL1PlpSigData r;
    r.m_NumPlps = 3;
    for (int p = 0; p < 3; p++)
    {
        KyDvbC2DemodL1PlpSigDataPlp plp;
        plp.m_PlpId = p;
        plp.m_PlpFecType = 1;
        plp.m_PlpMod = 2 + p;
        plp.m_PlpCod = 3;
        plp.m_HeaderCounter = 100 * p;
        r.m_Plps.push_back(plp);
    }
    return r;
}

inline KyAtsc3DemodL1Data Atsc3(int plpsFirst = 3, int plpsSecond = 1)
{
    // Zeroed first because the code below sets just part of the members, and the rest would
    // otherwise have no fixed value to compare.
    KyAtsc3DemodL1Data r{};
    int* boot = &r.m_Bootstrap.m_MinorVersion;
    for (int i = 0; i < 11; i++)
        boot[i] = Val(1, i);
    r.m_L1Basic.m_Version = 2;
    r.m_L1Basic.m_LlsFlag = true;
    r.m_L1Basic.m_FrameLength = 5000;
    r.m_L1Basic.m_FirstSubSbsLast = true;
    r.m_L1Detail.m_Version = 1;
    r.m_L1Detail.m_NumRf = 2;
    for (int i = 0; i < 7; i++)
        r.m_L1Detail.m_BondedBsId[i] = 100 + i;
    r.m_L1Detail.m_BsId = -1;
    r.m_L1Detail.m_TimeSeconds = 1700000000;
    // Too large for 32 bits, so a narrowing step on the way through the XML changes it.
    r.m_L1Detail.m_AgeOfTime = 5000000000LL;
    int counts[2] = {plpsFirst, plpsSecond};
    for (int s = 0; s < 2; s++)
    {
        KyAtsc3DemodL1SubframeData sf{};
        sf.m_Mimo = s == 1;
        sf.m_FftSize = s + 1;
        sf.m_NumOfdmSymbols = 60 + s;
        sf.m_SbsNullCells = 7;
        for (int p = 0; p < counts[s]; p++)
        {
            KyAtsc3DemodL1PlpData plp{};
            // With the default counts the ids are 0, 1 and 2 in the first subframe and 10 in the
            // second.
            plp.m_Id = 10 * s + p;
            plp.m_LlsFlag = p == 0;
            plp.m_PlpSize = 12345 + p;
            plp.m_CodeRate = 4;
            plp.m_HtiCellInterleaver = true;
            plp.m_LdmInjectLevel = -3;
            for (int i = 0; i < 8; i++)
                plp.m_BondedRfId[i] = i * 3 + p;
            for (int i = 0; i < 16; i++)
                plp.m_HtiNumFecBlocks[i] = 1000 + i + p;
            sf.m_Plps.push_back(plp);
        }
        r.m_L1Detail.m_Subframes.push_back(sf);
    }
    return r;
}

inline KyDvbTTpsInfo Tps()
{
    KyDvbTTpsInfo r{};
    // Relies on 13 consecutive ints. Index 11 is m_OddFrameBits, which the partial read test
    // expects as Val(2, 11).
    int* f = &r.m_LengthIndicator;
    for (int i = 0; i < 13; i++)
        f[i] = Val(2, i);
    return r;
}

inline KyIsdbtParamsData Isdbt()
{
    KyIsdbtParamsData r;
    r.m_BType = 0;
    r.m_Mode = 3;
    r.m_Guard = 2;
    r.m_PartialRx = 1;
    // Fields not set below keep what the layer's constructor gives, so the record mixes filled and
    // untouched fields.
    for (int l = 0; l < 3; l++)
        r.m_Layers[l] = KyIsdbtLayerData();
    r.m_Layers[0].m_NumSegments = 1;
    r.m_Layers[1].m_NumSegments = 12;
    r.m_Layers[1].m_Modulation = 3;
    r.m_Layers[2].m_CodeRate = 4;
    return r;
}

inline KyDemodMaLayerData Ma()
{
    // Positional, so the values depend on the declaration order of the members.
    return KyDemodMaLayerData{true, false, 2, 17, 4000, 1023};
}

inline KyDvbS2Isi Isi()
{
    KyDvbS2Isi r;
    r.m_IsiList = {1, 2, 3, 200};
    return r;
}

inline KyDvbS2IsiSigData IsiSig()
{
    KyDvbS2IsiSigData r;
    r.id = 7;
    r.fcnt = 9999;
    for (int i = 0; i < 3; i++)
    {
        KyDvbS2PlsData d;
        d.fc = 100 + i;
        d.mt = i;
        d.cr = 2 * i;
        d.pl = 1;
        d.ff = 0;
        r.m_PlsData.push_back(d);
    }
    return r;
}

// The records as read back: the lists written in reverse stand reversed.
inline KyDvbT2DemodL1Data Reversed(KyDvbT2DemodL1Data r)
{
    // The RF and auxiliary lists stay as they are, because they are read back in the order
    // written.
    std::reverse(r.m_L1Post.m_Plps.begin(), r.m_L1Post.m_Plps.end());
    return r;
}

// Both levels turn round, the PLPs within each slice and the slices themselves, but the notches
// keep their order. The argument is a copy, so the caller's record is unchanged.
inline KyDvbC2DemodL1Part2Data Reversed(KyDvbC2DemodL1Part2Data r)
{
    for (auto& ds : r.m_DSlices)
        std::reverse(ds.m_Plps.begin(), ds.m_Plps.end());
    std::reverse(r.m_DSlices.begin(), r.m_DSlices.end());
    return r;
}

inline KyDvbC2DemodL1PlpSigData Reversed(KyDvbC2DemodL1PlpSigData r)
{
    std::reverse(r.m_Plps.begin(), r.m_Plps.end());
    return r;
}

inline KyDvbS2IsiSigData Reversed(KyDvbS2IsiSigData r)
{
    std::reverse(r.m_PlsData.begin(), r.m_PlsData.end());
    return r;
}

// The document of a record; equal documents mean equal carried fields.
template <class R>
std::wstring Doc(R record)
{
    // Works on a copy of the record, so temporaries such as Doc(T2()) can be passed even if ToXml
    // is not const.
    std::wstring xml;
    record.ToXml(xml);
    return xml;
}

} // namespace SignallingRecords

#endif
