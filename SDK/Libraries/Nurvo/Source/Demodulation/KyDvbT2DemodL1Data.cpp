/*
 * Converts the DVB-T2 layer-1 signalling to XML and back. The P1, L1-pre and L1-post parts are
 * sibling elements under "t2datal1", and the RF, PLP and auxiliary stream lists are containers
 * inside the L1-post element. RF and auxiliary entries are plain structures written from a table
 * in place, while a PLP converts itself through its own ToXml and FromXml. Reader and writer walk
 * the tree in the same order, so a change to the layout has to be made in both. A small separate
 * record, KyDemodPlpBlocks, carries FEC block counts.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

namespace {

using P1 = KyDvbT2DemodP1;
using Pre = KyDvbT2DemodL1Pre;
using Post = KyDvbT2DemodL1Post;
using Plp = KyDvbT2DemodL1PostPlp;

const Field<P1> kP1[] = {B(L"vld", &P1::m_Valid), I(L"fft", &P1::m_FftMode),
                         I(L"mis", &P1::m_Miso), I(L"fef", &P1::m_Fef),
                         I(L"prof", &P1::m_T2Profile)};

const Field<Pre> kPre[] = {
    B(L"vld", &Pre::m_Valid), I(L"st", &Pre::m_StreamType), I(L"bwx", &Pre::m_BwExt),
    I(L"s1", &Pre::m_S1), I(L"s2", &Pre::m_S2), I(L"l1rep", &Pre::m_L1Repetition),
    I(L"gu", &Pre::m_GuardInterval), I(L"pr", &Pre::m_Papr), I(L"mod", &Pre::m_L1Mod),
    I(L"cr", &Pre::m_L1Cod), I(L"fec", &Pre::m_L1FecType), I(L"psz", &Pre::m_L1PostSize),
    I(L"isz", &Pre::m_L1PostInfoSize), I(L"pp", &Pre::m_PilotPattern),
    I(L"txa", &Pre::m_TxIdAvailability), I(L"cid", &Pre::m_CellId),
    I(L"nw", &Pre::m_NetworkId), I(L"t2", &Pre::m_T2SystemId), I(L"nf", &Pre::m_NumT2Frames),
    I(L"ns", &Pre::m_NumDataSymbols), I(L"rg", &Pre::m_RegenFlag),
    I(L"px", &Pre::m_L1PostExtension), I(L"nr", &Pre::m_NumRf),
    I(L"cri", &Pre::m_CurrentRfIdx), I(L"vs", &Pre::m_T2Version),
    I(L"sm", &Pre::m_L1PostScrambled), I(L"bl", &Pre::m_T2BaseLite)};

// The three lists of the L1-post part are not in this table; ToXml and FromXml handle them
// separately, after these attributes.
const Field<Post> kPost[] = {B(L"vld", &Post::m_Valid), I(L"nss", &Post::m_NumSubSlices),
                             I(L"np", &Post::m_NumPlps), I(L"na", &Post::m_NumAux),
                             I(L"ft", &Post::m_FefType), I(L"fl", &Post::m_FefLength),
                             I(L"fi", &Post::m_FefInterval)};

const Field<KyDvbT2DemodRfPars> kRf[] = {I(L"rfi", &KyDvbT2DemodRfPars::m_RfIdx),
                                         I(L"frq", &KyDvbT2DemodRfPars::m_Frequency)};
const Field<KyDvbT2DemodAuxPars> kAux[] = {I(L"at", &KyDvbT2DemodAuxPars::m_AuxStreamType),
                                           I(L"ac", &KyDvbT2DemodAuxPars::m_AuxPrivateConf)};

const Field<Plp> kPlp[] = {
    I(L"pid", &Plp::m_PlpId), I(L"pt", &Plp::m_PlpType), I(L"pl", &Plp::m_PlpPayloadType),
    I(L"ff", &Plp::m_FfFlag), I(L"fri", &Plp::m_FirstRfIdx), I(L"ffi", &Plp::m_FirstFrameIdx),
    I(L"gid", &Plp::m_PlpGroupId), I(L"cr", &Plp::m_PlpCod), I(L"mod", &Plp::m_PlpMod),
    I(L"rot", &Plp::m_PlpRotation), I(L"fec", &Plp::m_PlpFecType),
    I(L"nb", &Plp::m_PlpNumBlocksMax), I(L"fi", &Plp::m_FrameInterval),
    I(L"til", &Plp::m_TimeIlLength), I(L"tit", &Plp::m_TimeIlType),
    I(L"af", &Plp::m_InBandAFlag), I(L"bf", &Plp::m_InBandBFlag), I(L"r1", &Plp::m_Reserved1),
    I(L"pm", &Plp::m_PlpMode), I(L"sf", &Plp::m_StaticFlag),
    I(L"spf", &Plp::m_StaticPaddingFlag)};

const Field<KyDemodPlpBlocks> kBlocks[] = {I(L"nb", &KyDemodPlpBlocks::m_NumBlocks),
                                           I(L"nbmin", &KyDemodPlpBlocks::m_NumBlocksMin),
                                           I(L"nbmax", &KyDemodPlpBlocks::m_NumBlocksMax)};

// Loop sizes of the signalling fields: NUM_RF (3 bits), NUM_PLP (8 bits),
// NUM_AUX (4 bits).
constexpr size_t kMaxRf = 8;
// A cap is two to the power of the field's width: 3 bits give 8, 8 bits give 256 and 4 bits give
// 16. The largest count such a field can hold is one less.
constexpr size_t kMaxPlps = 256;
constexpr size_t kMaxAux = 16;

} // namespace

KyDvbT2DemodL1PostPlp::KyDvbT2DemodL1PostPlp()
{
    Preset(*this, kPlp);
}

NURVO_RESULT KyDvbT2DemodL1PostPlp::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"plpl1", kPlp, xml);
}

NURVO_RESULT KyDvbT2DemodL1PostPlp::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"plpl1", kPlp);
}

KyDvbT2DemodL1Data::KyDvbT2DemodL1Data()
{
    // The three parts have no row in a common table, so each is preset from its own.
    Preset(m_P1, kP1);
    Preset(m_L1Pre, kPre);
    Preset(m_L1Post, kPost);
}

NURVO_RESULT KyDvbT2DemodL1Data::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"t2datal1");
    xml.IntoElem();
    // The three parts are added one after the other without stepping in, which makes them
    // siblings.
    xml.AddElem(L"t2p1");
    WriteFields(xml, m_P1, kP1);
    xml.AddElem(L"t2l1pre");
    WriteFields(xml, m_L1Pre, kPre);
    xml.AddElem(L"t2l1post");
    WriteFields(xml, m_L1Post, kPost);
    // The L1-post element is the current one at this point, so this step places the lists inside
    // it. Adding another element before it would move the lists there.
    xml.IntoElem();
    xml.AddElem(L"rfs");
    xml.IntoElem();
    for (const KyDvbT2DemodRfPars& rf : m_L1Post.m_RfPars)
    {
        xml.AddElem(L"rf");
        WriteFields(xml, rf, kRf);
    }
    // Leaves "rfs" so that "plps" lands beside it; the same step follows the PLP list.
    xml.OutOfElem();
    xml.AddElem(L"plps");
    xml.IntoElem();
    WriteEntries(xml, m_L1Post.m_Plps, true);
    xml.OutOfElem();
    xml.AddElem(L"auxs");
    xml.IntoElem();
    for (const KyDvbT2DemodAuxPars& aux : m_L1Post.m_AuxPars)
    {
        xml.AddElem(L"aux");
        WriteFields(xml, aux, kAux);
    }
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyDvbT2DemodL1Data::FromXml(const std::wstring& text)
{
    // Emptied first, so that a failure further down cannot leave lists of an earlier document
    // behind. The fields of P1 and L1-pre may still be new when a later part fails.
    m_L1Post.m_RfPars.clear();
    m_L1Post.m_Plps.clear();
    m_L1Post.m_AuxPars.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, L"t2datal1"))
        return NURVO_E_INTERNAL;
    xml.IntoElem();
    // The short-circuit order matters: ReadFields takes the attributes of the element that the
    // FindElem just before it made current.
    if (!xml.FindElem(L"t2p1") || !ReadFields(xml, m_P1, kP1) || !xml.FindElem(L"t2l1pre")
        || !ReadFields(xml, m_L1Pre, kPre) || !xml.FindElem(L"t2l1post")
        || !ReadFields(xml, m_L1Post, kPost))
        return NURVO_E_INTERNAL;
    // Enters the L1-post element, found last above, to reach its lists.
    xml.IntoElem();
    if (!xml.FindElem(L"rfs"))
        return NURVO_E_INTERNAL;
    xml.IntoElem();
    if (!ReadFlatList(xml, L"rf", kRf, m_L1Post.m_RfPars, kMaxRf))
        return NURVO_E_INTERNAL;
    xml.OutOfElem();
    if (!xml.FindElem(L"plps"))
        return NURVO_E_INTERNAL;
    xml.IntoElem();
    // PLPs are read through their own FromXml format, "plpl1", and yield a result code; the RF and
    // auxiliary lists yield a bool instead, which is turned into NURVO_E_INTERNAL.
    NURVO_RESULT r = ReadEntries(xml, L"plpl1", m_L1Post.m_Plps, kMaxPlps);
    if (r >= 0x1000)
        return r;
    // Returns to the level of the containers; without it "auxs" would be looked for among the
    // PLPs.
    xml.OutOfElem();
    if (!xml.FindElem(L"auxs"))
        return NURVO_E_INTERNAL;
    xml.IntoElem();
    if (!ReadFlatList(xml, L"aux", kAux, m_L1Post.m_AuxPars, kMaxAux))
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}

NURVO_RESULT KyDemodPlpBlocks::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"t2plpblocks", kBlocks, xml);
}

NURVO_RESULT KyDemodPlpBlocks::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"t2plpblocks", kBlocks);
}
