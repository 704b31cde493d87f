// PTP master lists and their XML form.
#include "Services/ServiceText.h"

namespace Ptp {

using namespace Service::Text;

namespace {

// The flags and numbers of a record with their attributes, in the order in
// which they are written.
struct FlagField
{
    const wchar_t* m_pAttrib;
    // A pointer to member, so that one loop can reach a different flag of the record for each
    // table entry.
    bool MasterInfo::*m_pField;
};

struct IntField
{
    const wchar_t* m_pAttrib;
    // Only int32_t members fit this table, so the two 64-bit identities are handled separately.
    int32_t MasterInfo::*m_pField;
};

// The writer and the reader both walk this table, so an added entry changes both at once: the
// attribute is written and is also demanded from every document read.
const FlagField kFlags[] = {
    {L"AM", &MasterInfo::m_AlternateMaster},
    {L"FT", &MasterInfo::m_FrequencyTraceable},
    {L"L59", &MasterInfo::m_Leap59},
    {L"L61", &MasterInfo::m_Leap61},
    {L"TT", &MasterInfo::m_TimeTraceable},
    {L"CUOV", &MasterInfo::m_CurrentUtcOffsetValid},
};

// Written after "ID" and "PID"; "OT" follows them.
const IntField kNumbers1[] = {
    {L"PPN", &MasterInfo::m_PortNumber},
    {L"AI", &MasterInfo::m_AnnounceInterval},
    {L"CA", &MasterInfo::m_ClockAccuracy},
    {L"CC", &MasterInfo::m_ClockClass},
    {L"CUO", &MasterInfo::m_CurrentUtcOffset},
    {L"DN", &MasterInfo::m_DomainNumber},
    {L"MiId", &MasterInfo::m_MinorSdoId},
    {L"MaId", &MasterInfo::m_MajorSdoId},
    {L"OSLV", &MasterInfo::m_OffsetScaledLogVariance},
};

// Written after "OT"; "IP" and "AMC" follow them.
const IntField kNumbers2[] = {
    {L"P1", &MasterInfo::m_Priority1},
    {L"P2", &MasterInfo::m_Priority2},
    {L"SR", &MasterInfo::m_StepsRemoved},
    {L"TS", &MasterInfo::m_TimeSource},
};

// N is deduced from the array, so the same function serves both number tables despite their
// different lengths.
template <size_t N>
void WriteNumbers(Markup& parser, const MasterInfo& master, const IntField (&fields)[N])
{
    for (const IntField& field : fields)
        Check(parser.SetChildAttrib(field.m_pAttrib, FromInt(master.*field.m_pField)));
}

// Mirror of WriteNumbers: attributes are looked up by name, and each one passes through Required
// before it is parsed.
template <size_t N>
void ReadNumbers(const Markup& parser, MasterInfo& master, const IntField (&fields)[N])
{
    for (const IntField& field : fields)
        master.*field.m_pField = ToIntBase10(Required(parser.ChildAttrib(field.m_pAttrib)));
}

} // namespace

// Builds one element with the given name and a "Cnt" attribute, then one "MI" child per master. An
// empty list still gives the outer element, with a count of 0. The wide text is the primary form;
// the narrow overload converts around it.
std::wstring VectorMasterInfoToXml(const std::wstring& name, const std::vector<MasterInfo>& masters)
{
    Markup parser;
    AddElem(parser, name);
    // The reader looks for exactly this many "MI" children, so the count has to match what the
    // loop adds.
    SetAttrib(parser, L"Cnt", FromInt(static_cast<int32_t>(masters.size())));
    for (const MasterInfo& master : masters)
    {
        Check(parser.AddChildElem(L"MI"));
        for (const FlagField& flag : kFlags)
            Check(parser.SetChildAttrib(flag.m_pAttrib, FromBool(master.*flag.m_pField)));
        // The identities go through the 64-bit helpers, since FromInt is used for 32-bit values.
        Check(parser.SetChildAttrib(L"ID", FromInt64(master.m_Identity)));
        Check(parser.SetChildAttrib(L"PID", FromInt64(master.m_PortIdentity)));
        WriteNumbers(parser, master, kNumbers1);
        Check(parser.SetChildAttrib(L"OT", Widen(master.m_Ot)));
        WriteNumbers(parser, master, kNumbers2);
        Check(parser.SetChildAttrib(L"IP", Widen(master.m_IpAddress)));
        // A number too, but written on its own because it comes after "IP", outside both tables.
        Check(parser.SetChildAttrib(L"AMC", FromInt(master.m_Amc)));
    }
    return parser.GetDoc();
}

std::string VectorMasterInfoToXml(const std::string& name, const std::vector<MasterInfo>& masters)
{
    return Narrow(VectorMasterInfoToXml(Widen(name), masters));
}

// The outer element must carry the given name. The count governs the loop: with "Cnt" 2 and a
// single "MI", the second lookup fails its Check, while children beyond the count are not read. A
// count of zero or less gives an empty list.
std::vector<MasterInfo> VectorMasterInfoFromXml(const std::wstring& xml, const std::wstring& name)
{
    Markup parser;
    Load(parser, xml);
    Check(parser.FindElem(name));
    const int32_t count = ToIntBase0(Required(parser.Attrib(L"Cnt")));
    // No space is reserved from the count, so the list grows only with records actually found,
    // however large the announced number.
    std::vector<MasterInfo> masters;
    for (int32_t i = 0; i < count; i++)
    {
        // Each pass moves on to the next "MI", which the ChildAttrib calls below then refer to.
        Check(parser.FindChildElem(L"MI"));
        MasterInfo master;
        for (const FlagField& flag : kFlags)
            master.*flag.m_pField = ToBool(Required(parser.ChildAttrib(flag.m_pAttrib)));
        master.m_Identity = ToInt64Base10(Required(parser.ChildAttrib(L"ID")));
        master.m_PortIdentity = ToInt64Base10(Required(parser.ChildAttrib(L"PID")));
        ReadNumbers(parser, master, kNumbers1);
        master.m_Ot = Narrow(Required(parser.ChildAttrib(L"OT")));
        ReadNumbers(parser, master, kNumbers2);
        // The only attribute read without Required, so a record without an address is not rejected
        // at this point.
        master.m_IpAddress = Narrow(parser.ChildAttrib(L"IP"));
        master.m_Amc = ToIntBase10(Required(parser.ChildAttrib(L"AMC")));
        masters.push_back(master);
    }
    return masters;
}

std::vector<MasterInfo> ToMasterInfo(const std::string& xml)
{
    // Expects the outer element to be named "V"; a list written under another name fails the
    // FindElem check.
    return VectorMasterInfoFromXml(Widen(xml), L"V");
}

} // namespace Ptp
