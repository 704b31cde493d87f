/*
 * Checks the typed statistic record, from its identifier table through its value rules to its XML
 * form. Setting an identifier looks up the kind of value, and that kind then decides which
 * SetValue and GetValue calls are accepted and whether the record can be written as XML. The
 * identifier therefore has to be set before the value. A result code travels with each record, is
 * changed by a refused SetValue and is handed back by later reads. The larger sample values come
 * from the SignallingRecords helpers and are compared as text through Doc.
 */
#include "Demodulation/Tests/SignallingRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace SignallingRecords;

TEST(KyStatistic, TableHoldsTheIdentifiersWithKindsAndNames)
{
    std::set<int> ids;
    int count = 0;
    // The table ends at a row with identifier 0. That row is not counted; it is the entry at index
    // 78, checked below for the name Undef.
    for (const KyStatName* row = DemodControlNames; row->m_StatisticId != 0; row++, count++)
    {
        ids.insert(row->m_StatisticId);
        EXPECT_EQ(std::wstring(row->m_pName, row->m_pName + strlen(row->m_pName)),
                  std::wstring(row->m_pNameW));
        KyStatistic stat(row->m_StatisticId);
        EXPECT_EQ(row->m_ValueType, stat.m_ValueType);
        const char* name = nullptr;
        const char* desc = nullptr;
        EXPECT_EQ(NURVO_OK, stat.GetName(name, desc));
        EXPECT_STREQ(row->m_pName, name);
    }
    EXPECT_EQ(78, count);
    // As many different identifiers as rows means that no identifier occurs twice.
    EXPECT_EQ(78u, ids.size());
    EXPECT_STREQ("Undef.", DemodControlNames[78].m_pName);
    // The loop above compares the table with what is built from it, so a wrong entry would pass
    // there. These rows pin kinds and descriptions as literals.
    struct { int m_Id; int m_Kind; const char* m_Name; const wchar_t* m_Desc; } spot[] = {
        {1, 3, "Agc1", L"First Agc value"},
        {272, 3, "Es/N0", L"Es/N0"},
        {268, 2, "SampRateOffset", L"Sample rate offset (ppm)"},
        {519, 1, "StreamLock", L"Stream Locked"},
        {776, 13, "DAB-Ensemble", L"DAB Ensemble information"},
        {785, 21, "S2IsiSig", L"DVB-S2 Isi signal data"},
    };
    for (const auto& s : spot)
    {
        KyStatistic stat(s.m_Id);
        EXPECT_EQ(s.m_Kind, stat.m_ValueType);
        const wchar_t* name = nullptr;
        const wchar_t* desc = nullptr;
        ASSERT_EQ(NURVO_OK, stat.GetName(name, desc));
        EXPECT_EQ(std::wstring(s.m_Desc), desc);
    }
    // Covers 0, gaps inside the table and 786, the number just after the defined 785. The
    // constructor cannot return an error, so an unknown identifier shows as a record with id 0 and
    // kind 0, while SetId reports it.
    for (int undefined : {0, 4, 17, 18, 19, 20, 35, 255, 265, 280, 520, 786})
    {
        KyStatistic stat(undefined);
        EXPECT_EQ(0, stat.m_StatisticId);
        EXPECT_EQ(0, stat.m_ValueType);
        EXPECT_EQ(-1, stat.m_IdXtra[3]);
        EXPECT_EQ(NURVO_E_NOT_FOUND, stat.SetId(undefined));
        const char* name = "kept";
        const char* desc = "kept";
        EXPECT_EQ(NURVO_E_INTERNAL, stat.GetName(name, desc));
        EXPECT_STREQ("kept", name);
    }
}

TEST(KyStatistic, KindDiscipline)
{
    KyStatistic stat(NURVO_STAT_MER);
    stat.m_IdXtra[0] = 5;
    // Setting the identifier the record already has still resets it: the extra index goes from 5
    // back to -1. Extra indices must therefore be filled in after SetId.
    EXPECT_EQ(NURVO_OK, stat.SetId(NURVO_STAT_MER));
    EXPECT_EQ(-1, stat.m_IdXtra[0]);

    // A refused SetValue also stores its error in m_NurvoResult, and a later accepted one does not
    // clear it. The caller has to reset the field.
    EXPECT_EQ(NURVO_E_INVALID_TYPE, stat.SetValue(1.5));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, stat.m_NurvoResult);
    EXPECT_EQ(NURVO_OK, stat.SetValue(37));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, stat.m_NurvoResult);
    int value = 0;
    // GetValue returns the stored result code, here the old error, yet still delivers the 37. A
    // failing return does not mean that the variable was left alone.
    EXPECT_EQ(NURVO_E_INVALID_TYPE, stat.GetValue(value));
    EXPECT_EQ(37, value);
    double d = -1;
    // Cleared by hand so that the next error can only come from the kind mismatch. A refused read,
    // unlike a refused write, leaves the stored result untouched.
    stat.m_NurvoResult = NURVO_OK;
    EXPECT_EQ(NURVO_E_INVALID_TYPE, stat.GetValue(d));
    EXPECT_EQ(-1, d);
    EXPECT_EQ(NURVO_OK, stat.m_NurvoResult);
    KyDvbT2DemodL1Data* t2 = nullptr;
    EXPECT_EQ(NURVO_E_INVALID_TYPE, stat.GetValue(t2));

    KyStatistic rec(NURVO_STAT_DVBT2_L1);
    // A record kind without a value is no error: the read succeeds and gives a null pointer, which
    // callers have to check for.
    EXPECT_EQ(NURVO_OK, rec.GetValue(t2));
    EXPECT_EQ(nullptr, t2);
    EXPECT_EQ(NURVO_OK, rec.SetValue(T2()));
    EXPECT_EQ(NURVO_OK, rec.GetValue(t2));
    ASSERT_NE(nullptr, t2);
    // A second SetValue fills the object that is already there instead of replacing it. The
    // pointer obtained earlier stays valid and shows the new content, now with one PLP.
    EXPECT_EQ(NURVO_OK, rec.SetValue(T2(1)));
    KyDvbT2DemodL1Data* again = nullptr;
    rec.GetValue(again);
    EXPECT_EQ(t2, again);
    EXPECT_EQ(1u, again->m_L1Post.m_Plps.size());

    // A copy needs its own record object, or a change made through one statistic would appear in
    // the other.
    KyStatistic copy(rec);
    KyDvbT2DemodL1Data* copied = nullptr;
    copy.GetValue(copied);
    ASSERT_NE(nullptr, copied);
    EXPECT_NE(t2, copied);
    const auto& self = copy;
    // Self-assignment must not destroy the record held. The next line then puts an int statistic
    // over a record statistic, so identifier and value must both be replaced.
    copy = self;
    copy = stat;
    EXPECT_EQ(NURVO_STAT_MER, copy.m_StatisticId);
    EXPECT_EQ(37, copy.m_ValueInt);
}

TEST(KyStatistic, ScalarXmlForms)
{
    KyStatistic d(NURVO_STAT_PER);
    d.SetValue(0.000123456789);
    d.m_IdXtra[0] = 4;
    // The largest 32-bit unsigned value; written as a signed number it would turn into -1. The
    // double above keeps six significant digits, so 0.000123456789 becomes 0.000123457.
    d.m_NurvoResult = 4294967295u;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, d.ToXml(xml));
    EXPECT_NE(std::wstring::npos, xml.find(L"dbl=\"0.000123457\""));
    EXPECT_NE(std::wstring::npos, xml.find(L"res=\"4294967295\""));
    KyStatistic back;
    ASSERT_EQ(NURVO_OK, back.FromXml(xml));
    EXPECT_DOUBLE_EQ(0.000123457, back.m_ValueDouble);
    EXPECT_EQ(4, back.m_IdXtra[0]);
    EXPECT_EQ(4294967295u, back.m_NurvoResult);

    // Kinds without an XML form are refused with one of two codes, and in both cases the caller's
    // text stays as it was.
    struct { int m_Id; NURVO_RESULT m_Code; } refused[] = {
        {NURVO_STAT_LDPC_STATS, NURVO_E_NOT_SUPPORTED}, {NURVO_STAT_MA_STATS, NURVO_E_NOT_SUPPORTED},
        {NURVO_STAT_ATSC3_TXID, NURVO_E_NOT_SUPPORTED}, {NURVO_STAT_VIT_STATS, NURVO_E_INVALID_TYPE},
        {NURVO_STAT_DAB_ENSEMBLE, NURVO_E_INVALID_TYPE}, {NURVO_STAT_RS_STATS, NURVO_E_INVALID_TYPE},
        {NURVO_STAT_DAB_TXID, NURVO_E_INVALID_TYPE}, {NURVO_STAT_DVBT2_TXID, NURVO_E_INVALID_TYPE}};
    for (const auto& r : refused)
    {
        KyStatistic stat(r.m_Id);
        std::wstring text = L"kept";
        EXPECT_EQ(r.m_Code, stat.ToXml(text)) << r.m_Id;
        EXPECT_EQ(L"kept", text);
    }

    KyStatistic plain;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, plain.FromXml(L"<kystat res='0' sid='776' xid0='-1' "
                                                   L"xid1='-1' xid2='-1' xid3='-1' vt='13'/>"));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, plain.FromXml(L"<kystat res='0' sid='1' xid0='-1' "
                                                  L"xid1='-1' xid2='-1' xid3='-1' vt='22'/>"));
    // The kind is stored before it is checked, so the unknown number 22 remains in the record
    // after the error.
    EXPECT_EQ(22, plain.m_ValueType);
    EXPECT_EQ(NURVO_OK, plain.FromXml(L"<kystat res='0' sid='770' xid0='2' xid1='-1' "
                                      L"xid2='-1' xid3='-1' vt='6'/>"));
    // A non-null marker that is never dereferenced. It proves that GetValue writes the null
    // belonging to an element without nested content.
    KyDvbT2DemodL1Data* none = reinterpret_cast<KyDvbT2DemodL1Data*>(1);
    EXPECT_EQ(NURVO_OK, plain.GetValue(none));
    EXPECT_EQ(nullptr, none);
    // xid1 is missing, so reading stops there; the result, identifier and first extra index read
    // before it stay in the record.
    EXPECT_EQ(NURVO_E_INTERNAL, plain.FromXml(L"<kystat res='5' sid='262' xid0='2'/>"));
    EXPECT_EQ(5u, plain.m_NurvoResult);
    EXPECT_EQ(262, plain.m_StatisticId);
    EXPECT_EQ(2, plain.m_IdXtra[0]);
}

TEST(KyStatistic, EveryXmlCapableRecordKindTravelsInOneList)
{
    KyStatistic stats[13];
    stats[0].SetId(NURVO_STAT_DVBT2_L1);
    stats[0].SetValue(T2());
    stats[0].m_IdXtra[0] = 3;
    stats[1].SetId(NURVO_STAT_DVBC2_L1P2);
    stats[1].SetValue(C2());
    stats[2].SetId(NURVO_STAT_DVBC2_PLPSIG);
    stats[2].SetValue(C2Sig());
    stats[3].SetId(NURVO_STAT_ATSC3_L1);
    stats[3].SetValue(Atsc3());
    stats[4].SetId(NURVO_STAT_DVBT_TPS);
    stats[4].SetValue(Tps());
    stats[5].SetId(NURVO_STAT_ISDBT_PARS);
    stats[5].SetValue(Isdbt());
    stats[5].m_IdXtra[0] = 4;
    stats[6].SetId(NURVO_STAT_MA_DATA);
    stats[6].SetValue(Ma());
    stats[7].SetId(NURVO_STAT_PLP_BLOCKS);
    stats[7].SetValue(KyDemodPlpBlocks{3, 2, 5});
    stats[8].SetId(NURVO_STAT_DVBS2_ISI);
    stats[8].SetValue(Isi());
    stats[9].SetId(NURVO_STAT_DVBS2_ISISIG);
    stats[9].SetValue(IsiSig());
    stats[10].SetId(NURVO_STAT_LOCK);
    stats[10].SetValue(true);
    stats[11].SetId(NURVO_STAT_BER_POSTBCH);
    stats[11].SetValue(1.5e-9);
    // Carries no value, only a failing result code, to show that a statistic that could not be
    // measured still travels in the list.
    stats[12].SetId(NURVO_STAT_SNR);
    stats[12].m_NurvoResult = NURVO_E_NOT_SUPPORTED;

    std::wstring xml;
    ASSERT_EQ(NURVO_OK, KyStatistic::ToXml(stats, 13, xml));
    KyStatistic* back = nullptr;
    int count = 0;
    ASSERT_EQ(NURVO_OK, KyStatistic::FromXml(xml, back, count));
    ASSERT_EQ(13, count);
    ASSERT_NE(nullptr, back);
    for (int i = 0; i < count; i++)
    {
        EXPECT_EQ(stats[i].m_StatisticId, back[i].m_StatisticId);
        EXPECT_EQ(stats[i].m_ValueType, back[i].m_ValueType);
        EXPECT_EQ(stats[i].m_NurvoResult, back[i].m_NurvoResult);
        EXPECT_EQ(stats[i].m_IdXtra[0], back[i].m_IdXtra[0]);
    }
    KyDvbT2DemodL1Data* t2 = nullptr;
    back[0].GetValue(t2);
    // The T2, C2, C2Sig and IsiSig records are compared through Reversed, the others directly. A
    // reader change that alters the order of list entries will fail here.
    EXPECT_EQ(Doc(Reversed(T2())), Doc(*t2));
    KyDvbC2DemodL1Part2Data* c2 = nullptr;
    back[1].GetValue(c2);
    EXPECT_EQ(Doc(Reversed(C2())), Doc(*c2));
    KyDvbC2DemodL1PlpSigData* sig = nullptr;
    back[2].GetValue(sig);
    EXPECT_EQ(Doc(Reversed(C2Sig())), Doc(*sig));
    KyAtsc3DemodL1Data* a3 = nullptr;
    back[3].GetValue(a3);
    EXPECT_EQ(Doc(Atsc3()), Doc(*a3));
    // 5,000,000,000 does not fit in 32 bits, so this fails if the field is narrowed on the way.
    EXPECT_EQ(5000000000LL, a3->m_L1Detail.m_AgeOfTime);
    KyDvbTTpsInfo* tps = nullptr;
    back[4].GetValue(tps);
    EXPECT_EQ(Doc(Tps()), Doc(*tps));
    KyIsdbtParamsData* isdbt = nullptr;
    back[5].GetValue(isdbt);
    EXPECT_EQ(Doc(Isdbt()), Doc(*isdbt));
    KyDemodMaLayerData* ma = nullptr;
    back[6].GetValue(ma);
    EXPECT_EQ(Doc(Ma()), Doc(*ma));
    KyDemodPlpBlocks* blocks = nullptr;
    back[7].GetValue(blocks);
    EXPECT_EQ(5, blocks->m_NumBlocksMax);
    KyDvbS2Isi* isi = nullptr;
    back[8].GetValue(isi);
    EXPECT_EQ(Isi().m_IsiList, isi->m_IsiList);
    KyDvbS2IsiSigData* pls = nullptr;
    back[9].GetValue(pls);
    EXPECT_EQ(Doc(Reversed(IsiSig())), Doc(*pls));
    EXPECT_TRUE(back[10].m_ValueBool);
    EXPECT_DOUBLE_EQ(1.5e-9, back[11].m_ValueDouble);
    delete[] back;

    KyStatistic small[2];
    int capacity = 2;
    KyStatistic* smallPtr = small;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, KyStatistic::FromXml(xml, smallPtr, capacity));
    EXPECT_EQ(2, capacity);

    // A broken entry ends the read: the array is freed.
    std::wstring broken = xml;
    // Renames one attribute inside the fourth entry to another name of the same length. The XML
    // stays well formed but the attribute is missing, after three entries were already read.
    size_t at = broken.find(L"lil=", broken.find(L"<atsc3l1plp"));
    broken.replace(at, 4, L"lix=");
    KyStatistic* none = nullptr;
    count = 99;
    EXPECT_EQ(NURVO_E_INTERNAL, KyStatistic::FromXml(broken, none, count));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0, count);

    // A list holding a kind without an XML form is refused whole.
    stats[12].SetId(NURVO_STAT_LDPC_STATS);
    xml = L"kept";
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, KyStatistic::ToXml(stats, 13, xml));
    // Unlike the form for one record, which keeps the caller's text on refusal, the list form
    // leaves the string empty, even though the twelve entries before the refused one could be
    // written.
    EXPECT_TRUE(xml.empty());
}
