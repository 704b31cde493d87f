// XML forms of the PLP-input and virtual-output records.
#include "Markup.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>

namespace {


// Puts the given elements inside an otherwise complete document, so a test can vary the split
// alone. The FIFO index is 4 and the type GSE in each of them.
std::wstring SplitDoc(const std::wstring& body)
{
    return L"<PlpInputs><FifoIdx>4</FifoIdx><DataType>GSE</DataType><BigTsSplit>" + body
           + L"</BigTsSplit></PlpInputs>";
}

} // namespace

TEST(KyPlpInpParsXml, ExampleDocument)
{
    KyPlpInpPars p;
    p.Init(2, KyPlpInpPars::TS204);
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, p.ToXml(L"PlpInputs", xml));
    Markup m;
    ASSERT_TRUE(m.SetDoc(xml));
    ASSERT_TRUE(m.FindElem(L"PlpInputs"));
    m.IntoElem();
    // FindElem moves forward from the current element, so these searches also fix the order in
    // which the elements are written: FifoIdx, DataType, BigTsSplit.
    ASSERT_TRUE(m.FindElem(L"FifoIdx"));
    EXPECT_EQ(L"2", m.ElemText());
    ASSERT_TRUE(m.FindElem(L"DataType"));
    EXPECT_EQ(L"TS204", m.ElemText());
    ASSERT_TRUE(m.FindElem(L"BigTsSplit"));
    m.IntoElem();
    ASSERT_TRUE(m.FindElem(L"Enabled"));
    EXPECT_EQ(L"false", m.ElemText());
    // A disabled split is written as its flag alone, without the fields that have no effect.
    EXPECT_FALSE(m.FindElem(L"OnwId"));

    KyPlpInpPars back;
    ASSERT_EQ(NURVO_OK, back.FromXml(xml, L"PlpInputs"));
    EXPECT_TRUE(back == p);
}

TEST(KyPlpInpParsXml, EnabledSplitRoundTrips)
{
    KyPlpInpPars p;
    p.Init(7, KyPlpInpPars::ALP);
    KyBigTsSplitPars& s = p.m_BigTsSplit;
    s.m_Enabled = true;
    s.m_IsCommonPlp = true;
    s.m_Pids = {100, 200, 300};
    s.m_OnwId = 1;
    s.m_TsId = 2;
    s.m_ServiceId = 3;
    s.m_PmtPid = 4;
    s.m_NewTsId = 5;
    // The length tells how many bytes of the array are in use. The values 0, 128 and 255 cover
    // both ends of a byte and the first one above the signed range.
    s.m_SdtLoopDataLen = 3;
    s.m_SdtLoopData[0] = 0;
    s.m_SdtLoopData[1] = 128;
    s.m_SdtLoopData[2] = 255;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, p.ToXml(L"In", xml));
    KyPlpInpPars back;
    ASSERT_EQ(NURVO_OK, back.FromXml(xml, L"In"));
    EXPECT_TRUE(back == p);
    // Needs its own check, because operator== leaves m_TsId out (see the Equality test below) and
    // would not notice its loss.
    EXPECT_EQ(2, back.m_BigTsSplit.m_TsId);
    EXPECT_EQ(s.m_Pids, back.m_BigTsSplit.m_Pids);
}

TEST(KyPlpInpParsXml, ReadingRules)
{
    // The fields read before an error stay: without a split element the call fails, but FIFO 4 and
    // GSE are kept. A type name in the wrong case is not an error and ends up as TS204. Bad syntax
    // or another root leaves FIFO 0 and TS188.
    struct
    {
        const char* name;
        std::wstring xml;
        NURVO_RESULT expected;
        int fifo;
        KyPlpInpPars::InDataType type;
    } cases[] = {
        {"no split element", L"<P><FifoIdx>4</FifoIdx><DataType>GSE</DataType></P>", NURVO_E_XML_ELEM, 4,
         KyPlpInpPars::GSE},
        {"letter case", L"<P><DataType>ts188</DataType><BigTsSplit/></P>", NURVO_OK, 0, KyPlpInpPars::TS204},
        {"syntax", L"<P><FifoIdx>4</P>", NURVO_E_XML_SYNTAX, 0, KyPlpInpPars::TS188},
        {"other root", L"<Q><FifoIdx>4</FifoIdx></Q>", NURVO_E_XML_ELEM, 0, KyPlpInpPars::TS188},
    };
    for (const auto& c : cases)
    {
        KyPlpInpPars p;
        // Starts from values that no row expects, which shows that FromXml resets the record even
        // when it then fails.
        p.Init(9, KyPlpInpPars::ALP);
        EXPECT_EQ(c.expected, p.FromXml(c.xml, L"P")) << c.name;
        EXPECT_EQ(c.fifo, p.m_FifoIdx) << c.name;
        EXPECT_EQ(c.type, p.m_DataType) << c.name;
    }
}

TEST(KyPlpInpParsXml, SplitElements)
{
    // One record serves all the documents below, so each read must also discard what the previous
    // one left.
    KyPlpInpPars p;
    // Off: the other fields keep their Init values whatever the element holds.
    ASSERT_EQ(NURVO_OK, p.FromXml(SplitDoc(L"<Enabled>false</Enabled><OnwId>9</OnwId>"), L"PlpInputs"));
    EXPECT_EQ(-1, p.m_BigTsSplit.m_OnwId);
    // Pids after OnwId are counted, and OnwId is then missed.
    ASSERT_EQ(NURVO_OK, p.FromXml(SplitDoc(L"<Enabled>1</Enabled><Pids>1</Pids><OnwId>9</OnwId><Pids>2</Pids>"),
                                  L"PlpInputs"));
    ASSERT_EQ(2u, p.m_BigTsSplit.m_Pids.size());
    EXPECT_EQ(1, p.m_BigTsSplit.m_Pids[0]);
    EXPECT_EQ(2, p.m_BigTsSplit.m_Pids[1]);
    EXPECT_EQ(-1, p.m_BigTsSplit.m_OnwId);
    ASSERT_EQ(NURVO_OK, p.FromXml(SplitDoc(L"<Enabled>true</Enabled><SdtLoopData>300</SdtLoopData>"), L"PlpInputs"));
    EXPECT_EQ(1, p.m_BigTsSplit.m_SdtLoopDataLen);
    // The value is cut to one byte: 300 - 256 = 44.
    EXPECT_EQ(44, p.m_BigTsSplit.m_SdtLoopData[0]);
}

TEST(KyPlpInpParsXml, LongSdtLoopIsRefused)
{
    // 168 entries is the most that fits, 169 is the first count refused, and 1000 shows that a
    // much longer list doesn't run past the array either.
    for (int n : {168, 169, 1000})
    {
        std::wstring body = L"<Enabled>true</Enabled>";
        for (int i = 0; i < n; i++)
            body += L"<SdtLoopData>" + std::to_wstring(i & 0xFF) + L"</SdtLoopData>";
        KyPlpInpPars p;
        NURVO_RESULT r = p.FromXml(SplitDoc(body), L"PlpInputs");
        EXPECT_EQ(n <= 168 ? NURVO_OK : NURVO_E_XML_ELEM, r) << n;
        EXPECT_LE(p.m_BigTsSplit.m_SdtLoopDataLen, 168) << n;
        // Holds for the refused lists too: the entries up to the limit are stored before the error
        // is returned, so the caller must look at the result and not at the data.
        EXPECT_EQ(167, p.m_BigTsSplit.m_SdtLoopData[167]) << n;
    }
}

TEST(KyVirtualOutParsXml, RoundTripAndEquality)
{
    KyVirtualOutPars v;
    v.m_Enabled = true;
    v.m_DataType = KyVirtualOutData::T2MI_TS188;
    // 0.5 has an exact binary form, so the text form can give back the same value.
    v.m_Gain = 0.5;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, v.ToXml(L"VirtOut", xml));
    KyVirtualOutPars back;
    ASSERT_EQ(NURVO_OK, back.FromXml(xml, L"VirtOut"));
    EXPECT_TRUE(back == v);
    EXPECT_DOUBLE_EQ(0.5, back.m_Gain);

    KyVirtualOutPars off1;
    KyVirtualOutPars off2;
    // While the output is disabled, a different gain doesn't make the records differ.
    off2.m_Gain = 3.0;
    EXPECT_TRUE(off1 == off2);
    // back still holds T2MI_TS188 from the round trip. An unknown type name is accepted and gives
    // DVBS2_L3, not the old value.
    ASSERT_EQ(NURVO_OK, back.FromXml(L"<V><Enabled>true</Enabled><DataType>other</DataType></V>", L"V"));
    EXPECT_EQ(KyVirtualOutData::DVBS2_L3, back.m_DataType);
}

TEST(KyBigTsSplitPars, Equality)
{
    KyBigTsSplitPars a;
    KyBigTsSplitPars b;
    a.m_Enabled = b.m_Enabled = true;
    // m_TsId is not compared even with the split enabled, whereas the PID list is.
    b.m_TsId = 77;
    EXPECT_TRUE(a == b);
    b.m_Pids.push_back(1);
    EXPECT_TRUE(a != b);
    KyPlpInpPars x;
    KyPlpInpPars y;
    y.m_FifoIdx = 1;
    EXPECT_TRUE(x != y);
}
