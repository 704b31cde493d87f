/*
 * Converts DVB-T TPS data, ISDB-T parameters and mode adaptation layer data to XML and back. Most
 * of these records are flat and are handled by one table and the shared flat helpers. The ISDB-T
 * parameters also hold a fixed array of layers, which is written as child elements and read back
 * by position.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

namespace {

using Tps = KyDvbTTpsInfo;
using Layer = KyIsdbtLayerData;
using Isdbt = KyIsdbtParamsData;
using Ma = KyDemodMaLayerData;

const Field<Tps> kTps[] = {
    I(L"leni", &Tps::m_LengthIndicator), I(L"con", &Tps::m_Constellation),
    I(L"hpcr", &Tps::m_HpCodeRate), I(L"lpcr", &Tps::m_LpCodeRate), I(L"grd", &Tps::m_Guard),
    I(L"il", &Tps::m_Interleaving), I(L"mod", &Tps::m_TransmissionMode),
    I(L"hier", &Tps::m_Hierarchy), I(L"cid", &Tps::m_CellId),
    I(L"hps", &Tps::m_HpDvbhSignalling), I(L"lps", &Tps::m_LpDvbhSignalling),
    I(L"odd", &Tps::m_OddFrameBits), I(L"even", &Tps::m_EvenFrameBits)};

const Field<Layer> kLayer[] = {I(L"segm", &Layer::m_NumSegments), I(L"mod", &Layer::m_Modulation),
                               I(L"cr", &Layer::m_CodeRate), I(L"ti", &Layer::m_TimeInterleaving)};

const Field<Isdbt> kIsdbt[] = {I(L"bt", &Isdbt::m_BType), I(L"tm", &Isdbt::m_Mode),
                               I(L"gi", &Isdbt::m_Guard), I(L"prx", &Isdbt::m_PartialRx)};

const Field<Ma> kMa[] = {B(L"hem", &Ma::m_Hem), B(L"npd", &Ma::m_Npd), I(L"issy", &Ma::m_Issy),
                         I(L"bfs", &Ma::m_Bufs), I(L"to", &Ma::m_Tto),
                         I(L"bufstat", &Ma::m_BufStat)};

} // namespace

NURVO_RESULT KyDvbTTpsInfo::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"ttpsinfo", kTps, xml);
}

NURVO_RESULT KyDvbTTpsInfo::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"ttpsinfo", kTps);
}

KyIsdbtLayerData::KyIsdbtLayerData()
{
    Preset(*this, kLayer);
}

NURVO_RESULT KyIsdbtLayerData::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"isdbtlay", kLayer, xml);
}

NURVO_RESULT KyIsdbtLayerData::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"isdbtlay", kLayer);
}

KyIsdbtParamsData::KyIsdbtParamsData()
{
    Preset(*this, kIsdbt);
}

NURVO_RESULT KyIsdbtParamsData::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"isdbtpars");
    WriteFields(xml, *this, kIsdbt);
    xml.IntoElem();
    xml.AddElem(L"layers");
    xml.IntoElem();
    // The layers are a plain array while WriteEntries takes a vector here, so three layers are
    // copied into a temporary one. All three are written, whether or not they are in use.
    WriteEntries(xml, std::vector<KyIsdbtLayerData>(m_Layers, m_Layers + 3), false);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyIsdbtParamsData::FromXml(const std::wstring& text)
{
    Markup xml;
    if (!LoadAndFind(xml, text, L"isdbtpars") || !ReadFields(xml, *this, kIsdbt)
        || !xml.IntoElem() || !xml.FindElem(L"layers") || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    for (KyIsdbtLayerData& layer : m_Layers)
    {
        // Fewer elements than layers is not an error. With two "isdbtlay" elements the first two
        // layers are replaced, the third keeps its earlier value and the result is NURVO_OK.
        if (!xml.FindElem(L"isdbtlay"))
            break;
        // Parsed into a fresh object and copied over on success, so a layer that fails to parse
        // keeps its old contents, though layers before it have already changed.
        KyIsdbtLayerData read;
        NURVO_RESULT r = read.FromXml(xml.ElemSubDoc());
        if (r >= 0x1000)
            return r;
        layer = read;
    }
    return NURVO_OK;
}

NURVO_RESULT KyDemodMaLayerData::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"t2c2madata", kMa, xml);
}

NURVO_RESULT KyDemodMaLayerData::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"t2c2madata", kMa);
}
