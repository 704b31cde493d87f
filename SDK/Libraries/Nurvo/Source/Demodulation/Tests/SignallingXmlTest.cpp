/*
 * Checks that signalling records survive the trip to XML and back, and pins down how the readers
 * treat odd or incomplete input. Most checks build a record with the SignallingRecords helpers,
 * turn it into a document with Doc, read that into another record and compare the two documents as
 * text. The failure cases damage a good document at one spot and then look at both the result code
 * and what the record holds afterwards. Some lists come back reversed, so the expected side goes
 * through Reversed first.
 */
#include "Demodulation/Tests/SignallingRecords.h"
#include "Markup.h"

#include <gtest/gtest.h>

using namespace SignallingRecords;

namespace {

// Narrows character by character, which is enough for the ASCII tag and attribute names that
// appear in failure messages.
std::string NarrowText(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// Replaces the first occurrence of `from` in `text`.
std::wstring Edit(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    // A missing `from` is reported as a failure but the text comes back unchanged, so the test
    // goes on. Renaming an element takes two nested calls, one for the opening and one for the
    // closing tag.
    size_t at = text.find(from);
    EXPECT_NE(std::wstring::npos, at) << NarrowText(from);
    if (at != std::wstring::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(SignallingXml, FreshRecordsWriteTheNoValueMarkerAndReadBackEqual)
{
    KyDvbT2DemodL1Data t2;
    std::wstring xml = Doc(t2);
    // The marker is the smallest 32-bit int, and the empty RF and auxiliary lists still write
    // their container elements.
    EXPECT_NE(std::wstring::npos, xml.find(L"vs=\"-2147483648\""));
    EXPECT_NE(std::wstring::npos, xml.find(L"<rfs"));
    EXPECT_NE(std::wstring::npos, xml.find(L"<auxs"));
    // The target starts out populated, so equal documents also prove that reading overwrites old
    // values and empties old lists.
    KyDvbT2DemodL1Data back = T2();
    ASSERT_EQ(NURVO_OK, back.FromXml(xml));
    EXPECT_EQ(xml, Doc(back));
    EXPECT_FALSE(back.m_P1.m_Valid);
    EXPECT_EQ(NURVO_NOT_SET, back.m_L1Pre.m_T2BaseLite);

    KyAtsc3DemodL1Data a3{};
    xml = Doc(a3);
    KyAtsc3DemodL1Data a3back = Atsc3();
    ASSERT_EQ(NURVO_OK, a3back.FromXml(xml));
    EXPECT_EQ(xml, Doc(a3back));
    EXPECT_TRUE(a3back.m_L1Detail.m_Subframes.empty());

    // Default construction must not leave a field at 0, since 0 in the document would look like a
    // real value.
    EXPECT_EQ(std::wstring::npos, Doc(KyIsdbtParamsData()).find(L"\"0\""));
    EXPECT_EQ(std::wstring::npos, Doc(KyDvbS2PlsData()).find(L"\"0\""));
}

TEST(SignallingXml, PopulatedRecordsReadBackWithTheirListReversals)
{
    KyDvbT2DemodL1Data t2;
    ASSERT_EQ(NURVO_OK, t2.FromXml(Doc(T2())));
    EXPECT_EQ(Doc(Reversed(T2())), Doc(t2));
    ASSERT_EQ(3u, t2.m_L1Post.m_Plps.size());
    // The last PLP written, with id Val(4, 0) = 3700, comes back first.
    EXPECT_EQ(T2().m_L1Post.m_Plps[2].m_PlpId, t2.m_L1Post.m_Plps[0].m_PlpId);
    EXPECT_EQ(-100, t2.m_L1Post.m_RfPars[1].m_Frequency);

    KyDvbC2DemodL1Part2Data c2;
    // Set before the read and expected unchanged after it, which shows that FromXml leaves these
    // two members alone.
    c2.m_ExtFlag = true;
    c2.m_ExtValue = 42;
    ASSERT_EQ(NURVO_OK, c2.FromXml(Doc(C2())));
    EXPECT_EQ(Doc(Reversed(C2())), Doc(c2));
    EXPECT_TRUE(c2.m_ExtFlag);
    EXPECT_EQ(42, c2.m_ExtValue);
    ASSERT_EQ(2u, c2.m_Notches.size());
    EXPECT_EQ(10, c2.m_Notches[0].m_Start);
    EXPECT_EQ(8, c2.m_Notches[1].m_Width);

    KyAtsc3DemodL1Data a3{};
    ASSERT_EQ(NURVO_OK, a3.FromXml(Doc(Atsc3())));
    // No Reversed here: subframes and their PLPs come back in the order written.
    EXPECT_EQ(Doc(Atsc3()), Doc(a3));
    EXPECT_EQ(5000000000LL, a3.m_L1Detail.m_AgeOfTime);
    EXPECT_EQ(-1, a3.m_L1Detail.m_BsId);
    // Block 15 of PLP 0 is 1000 + 15 + 0.
    EXPECT_EQ(1015, a3.m_L1Detail.m_Subframes[0].m_Plps[0].m_HtiNumFecBlocks[15]);

    KyDvbS2IsiSigData sig;
    ASSERT_EQ(NURVO_OK, sig.FromXml(Doc(IsiSig())));
    EXPECT_EQ(102, sig.m_PlsData[0].fc);

    KyIsdbtParamsData isdbt;
    ASSERT_EQ(NURVO_OK, isdbt.FromXml(Doc(Isdbt())));
    EXPECT_EQ(12, isdbt.m_Layers[1].m_NumSegments);
    EXPECT_EQ(4, isdbt.m_Layers[2].m_CodeRate);
}

TEST(SignallingXml, ReadersAcceptAnyLayoutAndSkipUnknownElements)
{
    // Mixes a declaration, line breaks, single quotes, unknown elements and both forms of an empty
    // container. The number of PLPs is given as 1 beside an empty list, and the read still
    // succeeds.
    std::wstring doc =
        L"<?xml version='1.0'?>\n<t2datal1>\n <note/>\n"
        L" <t2p1 vld='5' fft='1' mis='2' fef='3' prof='x'/>\n"
        L" <t2l1pre vld='x' st='1' bwx='1' s1='1' s2='1' l1rep='1' gu='1' pr='1' mod='1' cr='1'"
        L" fec='1' psz='1' isz='1' pp='1' txa='1' cid='1' nw='1' t2='1' nf='1' ns='1' rg='1'"
        L" px='1' nr='1' cri='1' vs='1' sm='1' bl='7abc'/>\n"
        L" <t2l1post vld='1' nss='1' np='1' na='0' ft='1' fl='1' fi='1'>"
        L"<rfs><x/><rf rfi='0' frq='4294967297'/><y/></rfs><plps/><auxs></auxs></t2l1post>"
        L"</t2datal1>";
    KyDvbT2DemodL1Data t2;
    ASSERT_EQ(NURVO_OK, t2.FromXml(doc));
    // Numbers are read leniently: '5' counts as true, 'x' as 0 or false, and '7abc' as 7.
    EXPECT_TRUE(t2.m_P1.m_Valid);
    EXPECT_EQ(0, t2.m_P1.m_T2Profile);
    EXPECT_FALSE(t2.m_L1Pre.m_Valid);
    EXPECT_EQ(7, t2.m_L1Pre.m_T2BaseLite);
    ASSERT_EQ(1u, t2.m_L1Post.m_RfPars.size());
    // 4294967297 is 2^32 + 1, so the low 32 bits leave 1.
    EXPECT_EQ(1, t2.m_L1Post.m_RfPars[0].m_Frequency);
}

TEST(SignallingXml, PartialReadsStopWith4126AndKeepWhatWasRead)
{
    // DVB-T2: no "auxs" after the PLPs were read.
    std::wstring t2doc = Doc(T2());
    KyDvbT2DemodL1Data t2;
    // A leftover entry that must be gone afterwards, although the container for it is not found.
    t2.m_L1Post.m_AuxPars.push_back({1, 1});
    EXPECT_EQ(NURVO_E_INTERNAL, t2.FromXml(Edit(Edit(t2doc, L"<auxs", L"<auxz"), L"</auxs>", L"</auxz>")));
    EXPECT_EQ(3u, t2.m_L1Post.m_Plps.size());
    EXPECT_EQ(2u, t2.m_L1Post.m_RfPars.size());
    EXPECT_TRUE(t2.m_L1Post.m_AuxPars.empty());
    // The second PLP in the document lacks "spf": only the first is kept.
    std::wstring noSpf = t2doc;
    // Starts the second search one character past the first hit, which leads to the second PLP
    // element and then to its own "spf".
    size_t second = noSpf.find(L"<plpl1", noSpf.find(L"<plpl1") + 1);
    size_t spf = noSpf.find(L"spf=", second);
    noSpf.replace(spf, 3, L"zzz");
    EXPECT_EQ(NURVO_E_INTERNAL, t2.FromXml(noSpf));
    // The record still held three PLPs from the read before, so 1 also shows that the list is
    // rebuilt and not appended to.
    EXPECT_EQ(1u, t2.m_L1Post.m_Plps.size());
    // Children out of order.
    EXPECT_EQ(NURVO_E_INTERNAL,
              t2.FromXml(L"<t2datal1><t2l1pre/><t2p1 vld='1' fft='1' mis='1' fef='1' "
                         L"prof='1'/></t2datal1>"));

    // DVB-C2: no notch container, after the slices were read.
    KyDvbC2DemodL1Part2Data c2;
    EXPECT_EQ(NURVO_E_INTERNAL, c2.FromXml(Edit(Edit(Doc(C2()), L"<nos", L"<nox"), L"</nos>", L"</nox>")));
    EXPECT_EQ(2u, c2.m_DSlices.size());
    EXPECT_EQ(Val(1, 0), c2.m_NetworkId);
    // Width 8 belongs to the second notch, as the first is 4 wide, so one notch is complete before
    // the read stops.
    EXPECT_EQ(NURVO_E_INTERNAL, c2.FromXml(Edit(Doc(C2()), L"now=\"8\"", L"new=\"8\"")));
    EXPECT_EQ(1u, c2.m_Notches.size());

    // ATSC 3.0: a PLP of the second subframe in the document lacks a "brfid".
    std::wstring a3doc = Doc(Atsc3());
    size_t sub2 = a3doc.find(L"<atsc3l1subfd", a3doc.find(L"<atsc3l1subfd") + 1);
    // The replacement has the same seven characters' length. One lost "brfid" costs the whole
    // second subframe, not just its PLP.
    size_t brfid = a3doc.find(L"<brfid ", sub2);
    KyAtsc3DemodL1Data a3{};
    EXPECT_EQ(NURVO_E_INTERNAL, a3.FromXml(a3doc.replace(brfid, 7, L"<other ")));
    EXPECT_EQ(1u, a3.m_L1Detail.m_Subframes.size());
    // Six bonded BSIDs.
    KyAtsc3DemodL1DetailData detail{};
    std::wstring ddoc = Doc(Atsc3().m_L1Detail);
    // Finds the last of the seven ids, 106. The six before it are stored, so index 5 holds 105 and
    // index 6 keeps its initial 0.
    size_t last = ddoc.rfind(L"<bsid ");
    EXPECT_EQ(NURVO_E_INTERNAL, detail.FromXml(ddoc.replace(last, 6, L"<bsix ")));
    EXPECT_EQ(105, detail.m_BondedBsId[5]);
    EXPECT_EQ(0, detail.m_BondedBsId[6]);

    // DVB-S2: an entry without "pl".
    KyDvbS2IsiSigData sig;
    std::wstring sdoc = Doc(IsiSig());
    size_t pl = sdoc.find(L"pl=", sdoc.find(L"<s2plsdata", sdoc.find(L"<s2plsdata") + 1));
    EXPECT_EQ(NURVO_E_INTERNAL, sig.FromXml(sdoc.replace(pl, 2, L"px")));
    EXPECT_EQ(1u, sig.m_PlsData.size());
    KyDvbS2Isi isi;
    EXPECT_EQ(NURVO_E_INTERNAL, isi.FromXml(L"<s2Isi><s2IsiIds id='4'/><s2IsiIds/></s2Isi>"));
    EXPECT_EQ(1u, isi.m_IsiList.size());

    // TPS without "even"; ISDB-T with two layers and without "layers".
    KyDvbTTpsInfo tps{};
    EXPECT_EQ(NURVO_E_INTERNAL, tps.FromXml(Edit(Doc(Tps()), L"even=", L"evem=")));
    EXPECT_EQ(Val(2, 11), tps.m_OddFrameBits);
    KyIsdbtParamsData isdbt;
    std::wstring idoc = Doc(Isdbt());
    // Cuts the text before the third layer and closes the open elements by hand. Fewer layers are
    // accepted, whereas a missing container below is an error.
    EXPECT_EQ(NURVO_OK, isdbt.FromXml(idoc.substr(0, idoc.rfind(L"<isdbtlay")) + L"</layers></isdbtpars>"));
    EXPECT_EQ(12, isdbt.m_Layers[1].m_NumSegments);
    EXPECT_EQ(NURVO_NOT_SET, isdbt.m_Layers[2].m_CodeRate);
    EXPECT_EQ(NURVO_E_INTERNAL, isdbt.FromXml(L"<isdbtpars bt='1' tm='2' gi='3' prx='4'/>"));
    EXPECT_EQ(4, isdbt.m_PartialRx);
}

TEST(SignallingXml, ListsNeverGrowBeyondTheSignallingFieldSizes)
{
    std::wstring doc = L"<s2Isi>";
    // 300 entries against a limit of 256: the read fails, but the entries up to the limit stay.
    for (int i = 0; i < 300; i++)
        doc += L"<s2IsiIds id='1'/>";
    doc += L"</s2Isi>";
    KyDvbS2Isi isi;
    EXPECT_EQ(NURVO_E_INTERNAL, isi.FromXml(doc));
    EXPECT_EQ(256u, isi.m_IsiList.size());

    KyDvbT2DemodL1Data t2;
    std::wstring rfs;
    for (int i = 0; i < 9; i++)
        rfs += L"<rf rfi='1' frq='2'/>";
    // The space in "<rf " keeps the search from matching "<rfs". Nine entries go before the two
    // existing ones, making eleven for a limit of 8.
    EXPECT_EQ(NURVO_E_INTERNAL, t2.FromXml(Edit(Doc(T2()), L"<rf ", rfs + L"<rf ")));
    EXPECT_EQ(8u, t2.m_L1Post.m_RfPars.size());
}

TEST(SignallingXml, TpsMaAndBlocksForms)
{
    KyDemodMaLayerData ma{};
    ASSERT_EQ(NURVO_OK,
              ma.FromXml(L"<t2c2madata hem='5' npd='0' issy='2' bfs='1' to='2' bufstat='3'/>"));
    EXPECT_TRUE(ma.m_Hem);
    // The flag was read from '5' but is written in the plain form, 1.
    EXPECT_NE(std::wstring::npos, Doc(ma).find(L"hem=\"1\""));
    KyDemodPlpBlocks blocks{3, 2, 5};
    std::wstring xml = Doc(blocks);
    EXPECT_NE(std::wstring::npos, xml.find(L"<t2plpblocks nb=\"3\" nbmin=\"2\" nbmax=\"5\""));
    KyDemodPlpBlocks back{};
    EXPECT_EQ(NURVO_OK, back.FromXml(xml));
    EXPECT_EQ(5, back.m_NumBlocksMax);
}
