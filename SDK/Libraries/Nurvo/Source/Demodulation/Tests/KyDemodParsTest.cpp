/*
 * Checks a demodulation parameter set, which holds a modulation type together with the parameter
 * structure of that type. A table of sets drives one test, where each row is selected, filled,
 * validated, copied and sent through XML. The other tests cover what happens to the structure when
 * the type changes, deep copying, the MODCOD map, the packed old-style integers and the tolerance
 * and failure codes of the XML reader. In all of them the type has to be set before a structure is
 * touched, because the typed accessors give a pointer that is null when no type is set.
 */
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Writes a set and reads it back; the documents of both must match.
KyDemodPars RoundTrip(KyDemodPars& pars)
{
    // The checks here do not stop the function, so a failed write or read still returns a set and
    // the caller's own checks run on it. Comparing the two texts covers every value that the XML
    // carries, but not one that it leaves out, such as the ISDB-T sub-channel.
    std::wstring xml;
    EXPECT_EQ(NURVO_OK, pars.ToXml(xml));
    KyDemodPars back;
    EXPECT_EQ(NURVO_OK, back.FromXml(xml)) << std::string(xml.begin(), xml.end());
    std::wstring again;
    EXPECT_EQ(NURVO_OK, back.ToXml(again));
    EXPECT_EQ(xml, again);
    return back;
}

// One parameter set and the verdict expected for it. The type is selected first and the filler
// runs second, since the filler writes through the accessor of that type without testing the
// pointer.
struct Row
{
    const char* m_Name;
    int m_ModType;
    std::function<void(KyDemodPars&)> m_Fill;
    // The result expected from CheckValidity only. Writing and reading XML must succeed for
    // refused rows too, because neither direction judges the values.
    NURVO_RESULT m_Validity;
};

// Leaves the mode-dependent values to the caller, as the same numbers can be right for one type
// and wrong for another: pilots 1 and frame 0 are accepted in rows of type 32 but refused for type
// 37. The MODCOD map and m_Hm are not touched and keep their defaults.
void FillS2(KyDemodPars& p, int codeRate, int pilots, int fec)
{
    KyDemodParsDvbS2Adv& s2 = *p.DvbS2Adv();
    s2.m_CodeRate = codeRate;
    s2.m_Pilots = pilots;
    s2.m_SpecInv = 0x10;
    s2.m_FecFrame = fec;
    s2.m_SymRate = 27500000;
}

// Fills a set that validates, so that a row can spoil a single value afterwards and expect the
// code for that value alone.
void FillCurlew(KyDemodPars& p)
{
    KyDemodParsIqCurlew& c = *p.IqCurlew();
    c.m_DemodIfFreq = -1;
    c.m_LpfScaleFactor = 0.75;
    c.m_SampleRate = 9142857;
    // Gives the coefficients -0.5, -0.25, 0, 0.25 and 0.5. They are appended, so a second call on
    // the same set would leave ten, while the tests count on five.
    for (int i = 0; i < 5; i++)
        c.m_LpfCoefs.push_back(KyFiltCoeff{i, -0.5 + 0.25 * i});
    c.m_TunePars = KyTunePars{4, 7000000, 36000000, 2, 1, -1, 0, 1, -1};
}

// The braced values go to the members in their declaration order, so reordering a structure
// changes what a row means, possibly without a compile error. The verdict depends on type and
// values together: annex value 3 is refused for type 5 and accepted for type 8, where interleaving
// 14 passes; with type 54 and interleaving 11 it fails on the interleaving instead.
const Row kRows[] = {
    {"DVB-S", 0, [](KyDemodPars& p) { *p.DvbS() = {2, 0x30, 27500000}; }, NURVO_OK},
    {"DVB-S rate 3", 0, [](KyDemodPars& p) { *p.DvbS() = {3, 0, 1}; }, NURVO_E_INVALID_RATE},
    {"DVB-S inversion", 0, [](KyDemodPars& p) { *p.DvbS() = {1, 0x20, 1}; },
     NURVO_E_INVALID_MODPARS},
    {"DVB-S symbol rate -2", 0, [](KyDemodPars& p) { *p.DvbS() = {1, 0, -2}; },
     NURVO_E_INVALID_SYMRATE},
    {"QAM annex A", 5, [](KyDemodPars& p) { *p.Qam() = {2, 99, 6900000}; }, NURVO_OK},
    {"QAM annex B on type 5", 5, [](KyDemodPars& p) { *p.Qam() = {3, 99, 5056941}; },
     NURVO_E_INVALID_J83ANNEX},
    {"QAM annex B", 8, [](KyDemodPars& p) { *p.Qam() = {3, 14, 5360537}; }, NURVO_OK},
    {"QAM annex B interleaving", 54, [](KyDemodPars& p) { *p.Qam() = {3, 11, 5360537}; },
     NURVO_E_INVALID_INTERLVNG},
    {"QAM annex 4", 6, [](KyDemodPars& p) { *p.Qam() = {4, 0, 1}; }, NURVO_E_INVALID_J83ANNEX},
    {"DVB-T", 9,
     [](KyDemodPars& p) { *p.DvbT() = {2, 4, 0x30, 0x200, 0x1000, 0x20000}; }, NURVO_OK},
    {"DVB-T guard", 9,
     [](KyDemodPars& p) { *p.DvbT() = {15, 3, 0xF0, 0x500, 0xF000, 0xF0000}; },
     NURVO_E_INVALID_GUARD},
    {"DVB-T mode", 9,
     [](KyDemodPars& p) { *p.DvbT() = {1, 2, 0x10, 0x100, 0x2000, 0x40000}; },
     NURVO_E_INVALID_TRANSMODE},
    {"ATSC", 10, [](KyDemodPars& p) { p.Atsc()->m_Constellation = 3; }, NURVO_OK},
    {"ATSC 2", 10, [](KyDemodPars& p) { p.Atsc()->m_Constellation = 2; },
     NURVO_E_INVALID_CONSTEL},
    {"DVB-T2", 11, [](KyDemodPars& p) { *p.DvbT2() = {5, 1}; }, NURVO_OK},
    {"DVB-T2 profile", 11, [](KyDemodPars& p) { *p.DvbT2() = {3, 2}; },
     NURVO_E_INVALID_T2PROFILE},
    {"ISDB-T", 12, [](KyDemodPars& p) { *p.Isdbt() = {0x20, 7, 13}; }, NURVO_OK},
    {"ISDB-T sub-channel", 12, [](KyDemodPars& p) { *p.Isdbt() = {0x20, -1, 13}; },
     NURVO_E_INVALID_SUBCH},
    {"ISDB-T segments", 12, [](KyDemodPars& p) { *p.Isdbt() = {0x40, 41, 2}; },
     NURVO_E_INVALID_NUMSEGM},
    {"I/Q", 15, [](KyDemodPars& p) { *p.Iq() = {248000000, 1, 250000000}; }, NURVO_OK},
    {"I/Q second code", NURVO_MOD_IQ_INTERNAL,
     [](KyDemodPars& p) { *p.Iq() = {1700000, 0, 2048000}; }, NURVO_OK},
    {"I/Q bandwidth", 15, [](KyDemodPars& p) { *p.Iq() = {7999999, 0, 1}; },
     NURVO_E_INVALID_BANDWIDTH},
    {"I/Q data type", 15, [](KyDemodPars& p) { *p.Iq() = {8000000, 2, 1}; },
     NURVO_E_INVALID_ARG},
    {"model I/Q", 16, FillCurlew, NURVO_OK},
    {"model I/Q tuner bandwidth", 16,
     [](KyDemodPars& p) {
         // The filler must come first: it assigns the whole of m_TunePars and would overwrite the
         // changed standard. The bandwidth that passes with standard 4 is refused with standard 2.
         FillCurlew(p);
         p.IqCurlew()->m_TunePars.m_Standard = 2;
     },
     NURVO_E_INVALID_BANDWIDTH},
    {"model I/Q coefficient", 16,
     [](KyDemodPars& p) {
         // Index 3 exists only once the filler has appended the coefficients. Its value goes from
         // 0.25 to 1.5, which is out of range.
         FillCurlew(p);
         p.IqCurlew()->m_LpfCoefs[3].m_Coef = 1.5;
     },
     NURVO_E_INVALID_ARG},
    {"DVB-S2 with MODCOD map", 32,
     [](KyDemodPars& p) {
         FillS2(p, 10, 1, 8);
         KyDemodParsDvbS2Adv& s2 = *p.DvbS2Adv();
         s2.m_Am = true;
         s2.m_Hm = 9;
         // The keys may name other types than the set's own: this set is type 32, yet keys of
         // types 60 to 67 are accepted in it.
         const int keys[10][2] = {{32, 0},  {32, 25}, {33, 34}, {34, 37}, {35, 36},
                                  {60, 26}, {61, 24}, {65, 36}, {66, 33}, {67, 31}};
         // Alternates the enable flag and runs the threshold from -20 for the first key to 70 for
         // the last, so both flag states and negative thresholds pass through the XML.
         for (int i = 0; i < 10; i++)
             s2.SetModCod(KyDvbS2ModCod(keys[i][0], keys[i][1]),
                          KyDemodDvbS2ModCodSettings{i % 2 == 0, 10 * i - 20});
     },
     NURVO_OK},
    {"DVB-S2 multiplex rate 0", 37, [](KyDemodPars& p) { FillS2(p, 0, 3, 12); },
     NURVO_E_INVALID_RATE},
    {"DVB-S2 multiplex pilots", 37, [](KyDemodPars& p) { FillS2(p, 15, 1, 12); },
     NURVO_E_INVALID_PILOTS},
    {"DVB-S2 multiplex frame", 37, [](KyDemodPars& p) { FillS2(p, 15, 3, 0); },
     NURVO_E_INVALID_MODPARS},
    {"DVB-S2X rate 17", 63, [](KyDemodPars& p) { FillS2(p, 17, 0, 0); }, NURVO_E_INVALID_RATE},
    {"DVB-S2 rate 6", 32, [](KyDemodPars& p) { FillS2(p, 6, 0, 0); }, NURVO_OK},
    {"DVB-S2 Hm", 33,
     [](KyDemodPars& p) {
         FillS2(p, 1, 0, 0);
         p.DvbS2Adv()->m_Hm = -1;
     },
     NURVO_E_INVALID_MODPARS},
    {"DVB-S2 key (63,35)", 32,
     [](KyDemodPars& p) {
         // The rest of the set is valid, so the code comes from the key: validation looks into the
         // map and not only at the set's own type.
         FillS2(p, 1, 0, 0);
         p.DvbS2Adv()->SetModCod(KyDvbS2ModCod(63, 35), KyDemodDvbS2ModCodSettings());
     },
     NURVO_E_INVALID_MODTYPE},
    {"DVB-S2 key (33,24)", 32,
     [](KyDemodPars& p) {
         // The rate limit follows the type in the key. Rate 24 is refused here with type 33, while
         // the map above holds it with type 61 and passes.
         FillS2(p, 1, 0, 0);
         p.DvbS2Adv()->SetModCod(KyDvbS2ModCod(33, 24), KyDemodDvbS2ModCodSettings());
     },
     NURVO_E_INVALID_RATE},
    {"DVB-C2", 52,
     [](KyDemodPars& p) {
         p.DvbC2()->m_Bandwidth = 8;
         p.DvbC2()->m_Sl1p2 = true;
     },
     NURVO_OK},
    {"DVB-C2 bandwidth", 52, [](KyDemodPars& p) { p.DvbC2()->m_Bandwidth = 7; },
     NURVO_E_INVALID_BANDWIDTH},
    {"ATSC 3.0", 69,
     [](KyDemodPars& p) {
         p.Atsc3()->m_Bandwidth = 2;
         p.Atsc3()->m_Ainca = true;
     },
     NURVO_OK},
    {"ATSC 3.0 bandwidth", 69, [](KyDemodPars& p) { p.Atsc3()->m_Bandwidth = 3; },
     NURVO_E_INVALID_BANDWIDTH},
};

} // namespace

// Runs every row through the same steps. A refused set has to behave like an accepted one when
// copied and written, with only the verdict differing.
TEST(KyDemodPars, EveryTypeValidatesAndRoundTripsThroughXml)
{
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.m_Name);
        KyDemodPars pars;
        // Has to stop the test on failure, because the filler would then write through a null
        // pointer.
        ASSERT_EQ(NURVO_OK, pars.SetModType(row.m_ModType));
        row.m_Fill(pars);
        EXPECT_EQ(row.m_Validity, pars.CheckValidity());

        KyDemodPars copy(pars);
        EXPECT_EQ(row.m_Validity, copy.CheckValidity());
        KyDemodPars back = RoundTrip(pars);
        // XML does not keep the second I/Q code: a set of that type is written as, or read back
        // as, type 15.
        int expectedType = row.m_ModType == NURVO_MOD_IQ_INTERNAL ? 15 : row.m_ModType;
        EXPECT_EQ(expectedType, back.GetModType());
        if (pars.IsIsdbt())
        {
            // The sub-channel is not carried by the XML, so the row's 7 or -1 comes back as the
            // default 22. The number of segments is carried.
            EXPECT_EQ(22, back.Isdbt()->m_SubChannel);
            EXPECT_EQ(pars.Isdbt()->m_NumberOfSegments, back.Isdbt()->m_NumberOfSegments);
        }
        if (pars.IsDvbS2())
        {
            EXPECT_EQ(pars.DvbS2Adv()->m_ModCods.size(), back.DvbS2Adv()->m_ModCods.size());
        }
        if (pars.IsIqCurlew())
        {
            ASSERT_EQ(5u, back.IqCurlew()->m_LpfCoefs.size());
        }
    }
}

// Selecting the current type again must not reset its values, whereas a change of type builds a
// new structure with defaults. A refused type leaves the set with no type at all rather than with
// the previous one.
TEST(KyDemodPars, SetModTypeKeepsTheSameTypeAndRefusesOthers)
{
    KyDemodPars pars;
    EXPECT_EQ(-1, pars.GetModType());
    EXPECT_EQ(nullptr, pars.DvbT());
    EXPECT_EQ(NURVO_E_INVALID_MODTYPE, pars.CheckValidity());
    EXPECT_EQ(NURVO_OK, pars.SetModType(12));
    pars.Isdbt()->m_SubChannel = 7;
    EXPECT_EQ(NURVO_OK, pars.SetModType(12));
    EXPECT_EQ(7, pars.Isdbt()->m_SubChannel);
    EXPECT_EQ(NURVO_OK, pars.SetModType(9));
    EXPECT_EQ(NURVO_OK, pars.SetModType(12));
    // Passing through type 9 discarded the 7 set above, so the default is back.
    EXPECT_EQ(22, pars.Isdbt()->m_SubChannel);
    for (int bad : {1, 2, 13, 14, 17, 31, 36, 38, 51, 55, 59, 68, 70, -2, 78126316})
    {
        // Selected anew on each pass, so that the -1 below shows the refusal clearing a type that
        // was really there.
        EXPECT_EQ(NURVO_OK, pars.SetModType(9));
        EXPECT_EQ(NURVO_E_INVALID_MODTYPE, pars.SetModType(bad)) << bad;
        EXPECT_EQ(-1, pars.GetModType());
        EXPECT_EQ(nullptr, pars.DvbT());
    }
}

// A copy made by assignment or by construction must have its own coefficient list and MODCOD map,
// so that emptying one in the copy leaves the source as it was.
TEST(KyDemodPars, CopiesOwnTheirListsAndMaps)
{
    KyDemodPars pars;
    pars.SetModType(16);
    FillCurlew(pars);
    KyDemodPars copy;
    copy = pars;
    copy.IqCurlew()->m_LpfCoefs.clear();
    EXPECT_EQ(5u, pars.IqCurlew()->m_LpfCoefs.size());
    const auto& self = copy;
    // Assigning a set to itself must not release the structure it is about to copy from.
    copy = self;
    EXPECT_TRUE(copy.IsIqCurlew());

    KyDemodPars s2;
    s2.SetModType(33);
    s2.DvbS2Adv()->SetModCod(KyDvbS2ModCod(33, 1), KyDemodDvbS2ModCodSettings{true, 5});
    KyDemodPars s2copy(s2);
    s2copy.DvbS2Adv()->DeleteModCod(KyDvbS2ModCod(33, 1));
    EXPECT_EQ(1u, s2.DvbS2Adv()->m_ModCods.size());
    // Both accessors lead to one object, seen as the base or as the derived structure, so a change
    // through either is visible in the other.
    EXPECT_EQ(s2.DvbS2(), static_cast<KyDemodParsDvbS2*>(s2.DvbS2Adv()));
}

// Setting an existing key replaces its settings, and deleting an absent one reports that. Loading
// the threshold table replaces the whole map, but a refused table type leaves it alone.
TEST(KyDemodPars, ModCodMapOperations)
{
    KyDemodParsDvbS2Adv s2;
    EXPECT_EQ(5, s2.m_Hm);
    s2.SetModCod(KyDvbS2ModCod(32, 1), KyDemodDvbS2ModCodSettings{true, 1});
    s2.SetModCod(KyDvbS2ModCod(32, 1), KyDemodDvbS2ModCodSettings{false, 2});
    ASSERT_EQ(1u, s2.m_ModCods.size());
    EXPECT_EQ(2, s2.m_ModCods.begin()->second.m_SnrThreshold);
    EXPECT_EQ(NURVO_E_NOT_FOUND, s2.DeleteModCod(KyDvbS2ModCod(32, 2)));
    s2.SetModCod(KyDvbS2ModCod(67, 35), KyDemodDvbS2ModCodSettings());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, s2.InitSnrThreshold(2139));
    // Still the two keys set by hand, (32,1) and (67,35).
    EXPECT_EQ(2u, s2.m_ModCods.size());
    EXPECT_EQ(NURVO_OK, s2.InitSnrThreshold(NURVO_DEMOD_SNR_TABLE_TYPE));
    ASSERT_EQ(28u, s2.m_ModCods.size());
    EXPECT_EQ(0u, s2.m_ModCods.count(KyDvbS2ModCod(67, 35)));
    // Indexing the map inserts a missing key, so the size and the absent key are checked before
    // these lookups.
    EXPECT_EQ(202, (s2.m_ModCods[KyDvbS2ModCod(35, 12)].m_SnrThreshold));
    EXPECT_EQ(18, (s2.m_ModCods[KyDvbS2ModCod(32, 0)].m_SnrThreshold));
}

// The old form squeezes a set into a type and three integers. For DVB-T the second integer is the
// sum of five fields: 4 + 0x30 + 0x200 + 0x1000 + 0x20000 = 0x21234, and the first is the code
// rate.
TEST(KyDemodPars, OldStyleForm)
{
    KyDemodPars pars;
    EXPECT_EQ(NURVO_OK, pars.FromOldStyle(9, 2, 0x21234, -1));
    const KyDemodParsDvbT& t = *pars.DvbT();
    EXPECT_EQ(2, t.m_CodeRate);
    EXPECT_EQ(4, t.m_Bandwidth);
    EXPECT_EQ(0x30, t.m_Constellation);
    EXPECT_EQ(0x200, t.m_Guard);
    EXPECT_EQ(0x1000, t.m_Interleaving);
    EXPECT_EQ(0x20000, t.m_TransmissionMode);
    int m = 0, x0 = 0, x1 = 0, x2 = 0;
    EXPECT_EQ(NURVO_OK, pars.ToOldStyle(m, x0, x1, x2));
    EXPECT_EQ(9, m);
    EXPECT_EQ(2, x0);
    EXPECT_EQ(0x21234, x1);
    EXPECT_EQ(-1, x2);

    // The second integer is the only one expected back for I/Q. The bandwidth has no place in this
    // form, so it is filled in as 8000000, which makes the set valid. The second I/Q code survives
    // here, unlike in XML.
    EXPECT_EQ(NURVO_OK, pars.FromOldStyle(NURVO_MOD_IQ_INTERNAL, 77, 4000000, 88));
    EXPECT_TRUE(pars.IsIq());
    EXPECT_EQ(8000000, pars.Iq()->m_Bandwidth);
    EXPECT_EQ(NURVO_OK, pars.CheckValidity());
    EXPECT_EQ(NURVO_OK, pars.ToOldStyle(m, x0, x1, x2));
    EXPECT_EQ(NURVO_MOD_IQ_INTERNAL, m);
    EXPECT_EQ(4000000, x1);

    EXPECT_EQ(NURVO_OK, pars.FromOldStyle(35, 4, 0x3D, 1000));
    EXPECT_EQ(NURVO_OK, pars.ToOldStyle(m, x0, x1, x2));
    EXPECT_EQ(0x3D, x1);
    EXPECT_EQ(1000, x2);

    // These types have no old form, but the set still takes the type. Converting back gives the
    // same code and still writes the outputs, replacing the 1000 left from the step before with
    // -1.
    struct { int m_Type; NURVO_RESULT m_Code; } refusals[] = {
        {11, NURVO_E_NOT_SUPPORTED}, {12, NURVO_E_NOT_SUPPORTED}, {16, NURVO_E_NOT_SUPPORTED},
        {52, NURVO_E_NOT_SUPPORTED}, {53, NURVO_E_INVALID_MODTYPE}, {69, NURVO_E_INVALID_MODTYPE}};
    for (const auto& r : refusals)
    {
        EXPECT_EQ(r.m_Code, pars.FromOldStyle(r.m_Type, 1, 2, 3)) << r.m_Type;
        EXPECT_EQ(r.m_Type, pars.GetModType());
        EXPECT_EQ(r.m_Code, pars.ToOldStyle(m, x0, x1, x2));
        EXPECT_EQ(r.m_Type, m);
        EXPECT_EQ(-1, x0);
        EXPECT_EQ(-1, x2);
    }
    // Type 2 is not known at all, so in contrast to the refusals above the set ends up without a
    // type.
    EXPECT_EQ(NURVO_E_INVALID_MODTYPE, pars.FromOldStyle(2, 0, 0, 0));
    EXPECT_EQ(-1, pars.GetModType());
}

// Both documents hold the same values in different layouts: attribute order, quotes, white space,
// a comment and unknown elements or attributes make no difference. Packed, they give 4 + 48 + 512
// + 4096 + 131072 = 0x21234.
TEST(KyDemodPars, ReadersAcceptAnyWellFormedLayout)
{
    const wchar_t* docs[] = {
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KyDemodPars mod='9'>\n"
        L"  <!-- tuned by hand -->\n  <Extra a='1'/>\n"
        L"  <T  cr = \"2\" bw='4' co='48' gu='512'\til='4096' mode='131072' x='y'/>\n"
        L"</KyDemodPars>\n",
        L"<KyDemodPars mod=\"9\"><T mode=\"131072\" il=\"4096\" gu=\"512\" co=\"48\" bw=\"4\" "
        L"cr=\"2\"></T></KyDemodPars>",
    };
    for (const wchar_t* doc : docs)
    {
        KyDemodPars pars;
        ASSERT_EQ(NURVO_OK, pars.FromXml(doc));
        int m = 0, x0 = 0, x1 = 0, x2 = 0;
        pars.ToOldStyle(m, x0, x1, x2);
        EXPECT_EQ(0x21234, x1);
        EXPECT_EQ(2, x0);
    }

    KyDemodPars s2;
    ASSERT_EQ(NURVO_OK,
              s2.FromXml(L"<KyDemodPars mod='32'>\r\n<S2 cr='1' plt='0' inv='0' fec='0' symb='1'>"
                         L"<Other/>\n<Mcs>\n <Mcp mod='32' cr='2' ena='7' snr='-3'/>\n"
                         L" <Junk/> <Mcp mod='32' cr='2' ena='0' snr='4'/>"
                         L"<Mcp mod='33' cr='1' ena='1' snr='9'/></Mcs></S2></KyDemodPars>"));
    // Three entries give two keys because (32,2) occurs twice and the later one wins, with
    // threshold 4 and disabled. The missing Hm attribute leaves the default 5.
    ASSERT_EQ(2u, s2.DvbS2Adv()->m_ModCods.size());
    EXPECT_FALSE(s2.DvbS2Adv()->m_ModCods[KyDvbS2ModCod(32, 2)].m_Enable);
    EXPECT_EQ(4, s2.DvbS2Adv()->m_ModCods[KyDvbS2ModCod(32, 2)].m_SnrThreshold);
    EXPECT_EQ(5, s2.DvbS2Adv()->m_Hm);
}

// A failed read is not rolled back. Depending on how far it got, the set has no type, the type
// alone, or the type with part of its values, so a caller cannot count on its former contents
// after an error.
TEST(KyDemodPars, XmlReadFailuresKeepWhatWasRead)
{
    struct Case
    {
        const wchar_t* m_Doc;
        NURVO_RESULT m_Code;
        int m_Type;
    } cases[] = {
        {L"<Other mod='9'/>", NURVO_E_INTERNAL, -1},
        {L"<KyDemodPars/>", NURVO_E_INTERNAL, -1},
        {L"<KyDemodPars mod=''/>", NURVO_E_INTERNAL, -1},
        {L"<KyDemodPars mod='2'/>", NURVO_E_INVALID_MODTYPE, -1},
        {L"<KyDemodPars mod='-1'/>", NURVO_OK, -1},
        {L"<KyDemodPars mod='53'/>", NURVO_E_INVALID_MODTYPE, 53},
        {L"<KyDemodPars mod='9'/>", NURVO_E_INTERNAL, 9},
        {L"<KyDemodPars mod='5'><Qam anx='2' symb='1'/></KyDemodPars>", NURVO_OK, 5},
        {L"<KyDemodPars mod='8'><Qam anx='3' symb='1'/></KyDemodPars>", NURVO_E_INTERNAL, 8},
        {L"<KyDemodPars mod='32'><S2 cr='1' plt='0' inv='0' fec='0' symb='1'/></KyDemodPars>",
         NURVO_OK, 32},
        {L"<KyDemodPars mod='52'><C2 bw='8'/></KyDemodPars>", NURVO_OK, 52},
        {L"<KyDemodPars mod='69'><Atsc3 bw='1'/></KyDemodPars>", NURVO_E_INTERNAL, 69},
        {L"<KyDemodPars mod='16'><IqCurlew iqfr='1' sf='0.5' samp='2'><Flt><Fc idx='0' "
         L"coef='0.1234567'/></Flt></IqCurlew></KyDemodPars>",
         NURVO_E_INTERNAL, 16},
        {L"<KyDemodPars mod='9'><T cr='2' bw='4'/>", NURVO_E_INTERNAL, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Doc, c.m_Doc + wcslen(c.m_Doc)));
        KyDemodPars pars;
        // Starts from a set that has a type, so an expected -1 proves that the read dropped it.
        // That includes the last document, whose root is never closed: its mod='9' is not taken
        // over.
        pars.SetModType(9);
        EXPECT_EQ(c.m_Code, pars.FromXml(c.m_Doc));
        EXPECT_EQ(c.m_Type, pars.GetModType());
        if (pars.IsIqCurlew())
        {
            // The read reported an error, yet the coefficient that it met is kept, at full
            // precision.
            ASSERT_EQ(1u, pars.IqCurlew()->m_LpfCoefs.size());
            EXPECT_DOUBLE_EQ(0.1234567, pars.IqCurlew()->m_LpfCoefs[0].m_Coef);
        }
    }

    KyDemodPars curlew;
    curlew.SetModType(16);
    curlew.IqCurlew()->m_LpfCoefs.push_back(KyFiltCoeff{0, 0.1234567});
    KyDemodPars back = RoundTrip(curlew);
    // Writing rounds where reading does not: 0.1234567 is written as 0.123457. The two texts still
    // match, since writing the rounded value again changes nothing.
    EXPECT_DOUBLE_EQ(0.123457, back.IqCurlew()->m_LpfCoefs[0].m_Coef);

    KyDemodPars dab;
    dab.SetModType(53);
    std::wstring text = L"unchanged";
    EXPECT_EQ(NURVO_E_INVALID_MODTYPE, dab.ToXml(text));
    // A refused write leaves the caller's string untouched.
    EXPECT_EQ(L"unchanged", text);
}
