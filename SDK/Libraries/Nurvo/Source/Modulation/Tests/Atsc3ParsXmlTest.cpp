// XML form of ATSC 3.0 parameter sets.
#include "Modulation/KyAtsc3ParsXml.h"
#include "Markup.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how an ATSC 3.0 parameter set is written to XML and read back. Text picks single elements
// out of what ToXml wrote, and FromXml is fed both that output and hand-built documents, with
// VirtOut supplying the VirtOutput element that a document needs to be accepted. The tests cover
// the round trip, the effect of element order, unknown names, the limit of 64 input records and
// the mapping between values and names. Text parses the document afresh on each call, so lookups
// do not depend on one another.
std::wstring Text(const std::wstring& doc, const std::wstring& path1, const std::wstring& name)
{
    Markup m;
    // The question mark stands for a missing element, so it can be told apart from an element with
    // empty text.
    if (!m.SetDoc(doc) || !m.FindElem(L"KyAtsc3Pars") || !m.IntoElem())
        return L"?";
    if (!path1.empty())
    {
        if (!m.FindElem(path1) || !m.IntoElem())
            return L"?";
        // Apart from PilotPattern, the values looked up below Subframes sit one level deeper, so
        // the search enters the first Plps of the first Subframes.
        if (path1 == L"Subframes" && name != L"PilotPattern" && (!m.FindElem(L"Plps") || !m.IntoElem()))
            return L"?";
    }
    return m.FindElem(name) ? m.ElemText() : L"?";
}

// Without this element FromXml returns NURVO_E_XML_ELEM, even for an otherwise empty root, so each
// document meant to be read successfully includes it.
std::wstring VirtOut()
{
    KyVirtualOutPars v;
    v.Init();
    std::wstring text;
    v.ToXml(L"VirtOutput", text);
    return text;
}

} // namespace

TEST(KyAtsc3ParsXml, DefaultSetSurvivesTheRoundTrip)
{
    KyAtsc3Pars p;
    p.SetDefaultPars();
    // The second PLP gets values that differ from the first, so a reader that mixed up or merged
    // the two would fail the comparison.
    p.m_Subframes[0].m_Plps.push_back(KyAtsc3PlpPars());
    p.m_Subframes[0].m_Plps[1].m_Id = 1;
    p.m_Subframes[0].m_Plps[1].m_Layer = NURVO_ATSC3_LAYER_ENHANCED;
    p.m_Subframes[0].m_Plps[1].m_CodeRate = NURVO_ATSC3_COD_13_15;
    p.m_Subframes[0].m_Plps[1].m_HtiCellInterleaver = true;
    // The copy is taken after the edits above, so both subframes hold two PLPs, and the next lines
    // make the second subframe differ. std::vector allows push_back of one of its own elements,
    // even when it has to reallocate.
    p.m_Subframes.push_back(p.m_Subframes[0]);
    p.m_Subframes[1].m_GuardInterval = NURVO_ATSC3_GI_12_4864;
    p.m_Subframes[1].m_PilotPattern = NURVO_ATSC3_PP_32_4;
    p.m_NumPlpInputs = 2;
    p.m_PlpInputs[1].m_FifoIdx = 5;
    p.m_TimeInfoFlag = NURVO_ATSC3_TIME_NS;
    p.m_Papr = NURVO_ATSC3_PAPR_ACE_TR;
    p.m_PreamblePilotDx = NURVO_ATSC3_PP_DX_32;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, p.ToXml(xml));

    // The text is checked as well as the round trip, since a name spelt wrong in the same way by
    // writer and reader would still come back as the right value.
    EXPECT_EQ(L"NURVO_ATSC3_6MHZ", Text(xml, L"", L"Bandwidth"));
    EXPECT_EQ(L"0", Text(xml, L"", L"MinorVersion"));
    EXPECT_EQ(L"NURVO_ATSC3_FFT_8K", Text(xml, L"", L"PreambleFftSize"));
    EXPECT_EQ(L"NURVO_ATSC3_GI_5_1024", Text(xml, L"", L"PreambleGuardInterval"));
    EXPECT_EQ(L"NURVO_ATSC3_ALIGN_SYMBOL", Text(xml, L"", L"FrameLengthMode"));
    EXPECT_EQ(L"NURVO_ATSC3_PP_3_4", Text(xml, L"Subframes", L"PilotPattern"));
    // This is the first PLP, which still has its default of 9/15; the 13/15 set above belongs to
    // the second.
    EXPECT_EQ(L"NURVO_ATSC3_COD_9_15", Text(xml, L"Subframes", L"CodeRate"));
    EXPECT_EQ(L"false", Text(xml, L"Subframes", L"LlsFlag"));

    KyAtsc3Pars q;
    ASSERT_EQ(NURVO_OK, q.FromXml(xml));
    EXPECT_TRUE(q == p);
    ASSERT_EQ(2, q.m_NumPlpInputs);
    EXPECT_EQ(5, q.m_PlpInputs[1].m_FifoIdx);
    EXPECT_TRUE(q.m_PlpInputs[0] == p.m_PlpInputs[0]);
    EXPECT_EQ(NURVO_ATSC3_COD_13_15, q.m_Subframes[0].m_Plps[1].m_CodeRate);
    EXPECT_EQ(NURVO_ATSC3_PP_32_4, q.m_Subframes[1].m_PilotPattern);
}

TEST(KyAtsc3ParsXml, ReadingRules)
{
    const std::wstring virt = VirtOut();
    struct Case
    {
        const char* name;
        std::wstring doc;
        NURVO_RESULT rc;
        // Called after FromXml whatever it returned, so a case can also pin the state left by a
        // failed read. Null means that only the return code matters. The lambdas below capture
        // nothing, which lets them convert to this pointer type.
        void (*check)(const KyAtsc3Pars&);
    };
    const Case cases[] = {
        {"not XML", L"<KyAtsc3Pars><Bandwidth>", NURVO_E_XML_SYNTAX, nullptr},
        {"other root", L"<Other/>", NURVO_E_XML_ELEM, nullptr},
        {"empty root: defaults, VirtOutput missing", L"<KyAtsc3Pars></KyAtsc3Pars>", NURVO_E_XML_ELEM,
         [](const KyAtsc3Pars& p) {
             // p held the default set before the read, so equality with a fresh object shows that
             // FromXml cleared the old values although it then failed.
             KyAtsc3Pars init;
             EXPECT_TRUE(p == init);
             EXPECT_TRUE(p.m_Subframes.empty());
             EXPECT_EQ(0, p.m_NumPlpInputs);
         }},
        {"element before the last one found is not seen",
         L"<KyAtsc3Pars><EasWakeup>3</EasWakeup><MinorVersion>2</MinorVersion><FrameLength>77</FrameLength>" + virt
             + L"</KyAtsc3Pars>",
         NURVO_OK,
         [](const KyAtsc3Pars& p) {
             // MinorVersion comes first in the grammar and is found;
             // EasWakeup stands before it and is not seen.
             EXPECT_EQ(2, p.m_MinorVersion);
             EXPECT_EQ(0, p.m_EasWakeup);
             // FrameLength follows MinorVersion in the document, so passing over EasWakeup does
             // not keep the reader from finding it.
             EXPECT_EQ(77, p.m_FrameLength);
         }},
        {"unknown names read as the last value",
         L"<KyAtsc3Pars><Bandwidth>wide</Bandwidth><Subframes><GuardInterval>x</GuardInterval><Plps><Layer>1</Layer>"
         L"<CodeRate>fast</CodeRate><PlpType>7</PlpType></Plps><Plps><Layer>0</Layer><PlpType>0</PlpType></Plps>"
         L"</Subframes>"
             + virt + L"</KyAtsc3Pars>",
         NURVO_OK,
         [](const KyAtsc3Pars& p) {
             // A name that matches nothing is not an error: "wide" becomes the last bandwidth and
             // the return code is still NURVO_OK.
             EXPECT_EQ(NURVO_ATSC3_8MHZ, p.m_Bandwidth);
             // A fatal check, because the lines below index into the vector.
             ASSERT_EQ(1u, p.m_Subframes.size());
             EXPECT_EQ(NURVO_ATSC3_GI_12_4864, p.m_Subframes[0].m_GuardInterval);
             ASSERT_EQ(2u, p.m_Subframes[0].m_Plps.size());
             EXPECT_EQ(NURVO_ATSC3_LAYER_ENHANCED, p.m_Subframes[0].m_Plps[0].m_Layer);
             EXPECT_EQ(NURVO_ATSC3_COD_13_15, p.m_Subframes[0].m_Plps[0].m_CodeRate);
             // 7 lies beyond both PLP types and ends up as the last one, while the 0 in the second
             // PLP gives the first.
             EXPECT_EQ(NURVO_ATSC3_PLPTYPE_DISP, p.m_Subframes[0].m_Plps[0].m_PlpType);
             EXPECT_EQ(NURVO_ATSC3_LAYER_CORE, p.m_Subframes[0].m_Plps[1].m_Layer);
             EXPECT_EQ(NURVO_ATSC3_PLPTYPE_NONDISP, p.m_Subframes[0].m_Plps[1].m_PlpType);
         }},
    };
    for (const Case& c : cases)
    {
        KyAtsc3Pars p;
        p.SetDefaultPars();
        EXPECT_EQ(c.rc, p.FromXml(c.doc)) << c.name;
        if (c.check != nullptr)
            c.check(p);
    }
}

TEST(KyAtsc3ParsXml, PlpInputsInDocumentOrderUpToTheRecords)
{
    // Lets the record write its own element, so the markup follows the form FromXml expects and
    // only the FIFO index varies.
    auto input = [](int fifo) {
        KyPlpInpPars in;
        in.Init(fifo, KyPlpInpPars::TS188);
        std::wstring text;
        in.ToXml(L"PlpInputs", text);
        return text;
    };
    // Input k carries FIFO index 10 + k, so its place in the document can be recognised in the
    // record read from it.
    auto doc = [&](int n) {
        std::wstring d = L"<KyAtsc3Pars>";
        for (int k = 0; k < n; ++k)
            d += input(10 + k);
        return d + VirtOut() + L"</KyAtsc3Pars>";
    };
    KyAtsc3Pars p;
    ASSERT_EQ(NURVO_OK, p.FromXml(doc(3)));
    ASSERT_EQ(3, p.m_NumPlpInputs);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(10 + k, p.m_PlpInputs[k].m_FifoIdx);

    // p still holds the three inputs read before. The count must be 64 and not 67, so a new read
    // replaces the earlier inputs. The last one carries 10 + 63 = 73.
    ASSERT_EQ(NURVO_OK, p.FromXml(doc(64)));
    EXPECT_EQ(64, p.m_NumPlpInputs);
    EXPECT_EQ(73, p.m_PlpInputs[63].m_FifoIdx);
    // More inputs than the set has records.
    EXPECT_EQ(NURVO_E_XML_ELEM, p.FromXml(doc(65)));

    // The writer never walks past the 64 records.
    KyAtsc3Pars big;
    big.SetDefaultPars();
    big.m_NumPlpInputs = 1000;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, big.ToXml(xml));
    Markup m;
    ASSERT_TRUE(m.SetDoc(xml));
    ASSERT_TRUE(m.FindElem(L"KyAtsc3Pars") && m.IntoElem());
    int n = 0;
    // Each search goes on after the previous match, so the loop counts the elements and ends when
    // none is left.
    while (m.FindElem(L"PlpInputs"))
        ++n;
    EXPECT_EQ(64, n);
}

TEST(KyAtsc3ParsXml, ValueNamesBothWays)
{
    KyAtsc3ParsXml x;
    // Holds the two directions of one mapping and the inclusive range of values to walk. When an
    // enumeration grows at its end, last must grow with it, because it is also the result expected
    // for an unknown name.
    struct Case
    {
        const char* name;
        std::wstring (KyAtsc3ParsXml::*to)(int) const;
        int (KyAtsc3ParsXml::*from)(const std::wstring&) const;
        int first, last;
    };
    const Case cases[] = {
        {"Bandwidth", &KyAtsc3ParsXml::BandwidthToStr, &KyAtsc3ParsXml::BandwidthFromStr, 0, 2},
        {"CodeRate", &KyAtsc3ParsXml::CodeRateToStr, &KyAtsc3ParsXml::CodeRateFromStr, 0, 11},
        {"CtiDepth", &KyAtsc3ParsXml::CtiDepthToStr, &KyAtsc3ParsXml::CtiDepthFromStr, 0, 3},
        {"FecCodeLength", &KyAtsc3ParsXml::FecCodeLengthToStr, &KyAtsc3ParsXml::FecCodeLengthFromStr, 0, 1},
        {"FecOuterCode", &KyAtsc3ParsXml::FecOuterCodeToStr, &KyAtsc3ParsXml::FecOuterCodeFromStr, 0, 2},
        {"Fft", &KyAtsc3ParsXml::FftToStr, &KyAtsc3ParsXml::FftFromStr, 0, 2},
        {"FrameLengthMode", &KyAtsc3ParsXml::FrameLengthModeToStr, &KyAtsc3ParsXml::FrameLengthModeFromStr, 0, 1},
        {"GuardInterval", &KyAtsc3ParsXml::GuardIntervalToStr, &KyAtsc3ParsXml::GuardIntervalFromStr, 1, 12},
        {"Layer", &KyAtsc3ParsXml::LayerToStr, &KyAtsc3ParsXml::LayerFromStr, 0, 1},
        {"Miso", &KyAtsc3ParsXml::MisoToStr, &KyAtsc3ParsXml::MisoFromStr, 0, 2},
        {"Modulation", &KyAtsc3ParsXml::ModulationToStr, &KyAtsc3ParsXml::ModulationFromStr, 0, 5},
        {"Papr", &KyAtsc3ParsXml::PaprToStr, &KyAtsc3ParsXml::PaprFromStr, 0, 3},
        {"PilotDx", &KyAtsc3ParsXml::PilotDxToStr, &KyAtsc3ParsXml::PilotDxFromStr, 0, 7},
        {"PilotPattern", &KyAtsc3ParsXml::PilotPatternToStr, &KyAtsc3ParsXml::PilotPatternFromStr, 0, 15},
        {"PlpType", &KyAtsc3ParsXml::PlpTypeToStr, &KyAtsc3ParsXml::PlpTypeFromStr, 0, 1},
        {"TimeInfo", &KyAtsc3ParsXml::TimeInfoToStr, &KyAtsc3ParsXml::TimeInfoFromStr, 0, 3},
        {"TiMode", &KyAtsc3ParsXml::TiModeToStr, &KyAtsc3ParsXml::TiModeFromStr, 0, 2},
    };
    for (const Case& c : cases)
    {
        for (int v = c.first; v <= c.last; ++v)
        {
            const std::wstring name = (x.*c.to)(v);
            EXPECT_EQ(0u, name.find(L"NURVO_ATSC3_")) << c.name << " " << v;
            // Getting v back for each value also proves that no two values in the range share a
            // name.
            EXPECT_EQ(v, (x.*c.from)(name)) << c.name << " " << v;
        }
        EXPECT_EQ(c.last, (x.*c.from)(L"no such name")) << c.name;
        // A value outside the list turns into its decimal text instead of a name.
        EXPECT_EQ(L"99", (x.*c.to)(99)) << c.name;
    }
    // The loop would also pass if two names were swapped in both directions, so a few are compared
    // with their literal text.
    EXPECT_EQ(L"NURVO_ATSC3_GI_1_192", x.GuardIntervalToStr(NURVO_ATSC3_GI_1_192));
    EXPECT_EQ(L"NURVO_ATSC3_COD_2_15", x.CodeRateToStr(NURVO_ATSC3_COD_2_15));
    EXPECT_EQ(L"NURVO_ATSC3_PP_DX_24", x.PilotDxToStr(NURVO_ATSC3_PP_DX_24));
}
