/*
 * Holds one demodulator parameter as an identifier plus a value of type bool, double or int, and
 * converts it to and from XML. A constant table gives the type, name and description for an
 * identifier. SetId looks up the table and fixes the type, after which the getters and setters
 * accept just the matching types. The type member decides which value member is meaningful, so
 * copying and the XML code switch on it. The static overloads do the same for a run of parameters.
 */
#include "Nurvo.h"

#include "Demodulation/DemodXml.h"
#include "Markup.h"

using namespace DemodXml;

namespace
{

struct ParName
{
    int id;
    int type;
    const char* name;
    const char* description;
    const wchar_t* wname;
    const wchar_t* wdescription;
};

// Pasting L in front of an argument produces the wide form, so name and description must be given
// as plain string literals.
#define NURVO_PAR(id, type, name, desc) {id, type, name, desc, L##name, L##desc}
const ParName kParNames[] = {
    NURVO_PAR(1, KyPar::VT_INT, "DemodThreads", "Number of threads"),
    NURVO_PAR(2, KyPar::VT_INT, "LdpcMax", "LDPC maximum"),
    NURVO_PAR(3, KyPar::VT_INT, "LdpcAvg", "LDPC avg Limit"),
    NURVO_PAR(4, KyPar::VT_INT, "NumFfeTaps", "Number of ATSC Feed Forward Equalizer taps"),
    NURVO_PAR(5, KyPar::VT_INT, "NumDfeTaps", "Number of ATSC Decision Feedback Equalize taps"),
    NURVO_PAR(6, KyPar::VT_INT, "Clock sync delay", "ATSC delay for sample rate offset acquisition"),
    NURVO_PAR(7, KyPar::VT_BOOL, "EnaMerMeasurement", "Enable MER calculation"),
    NURVO_PAR(8, KyPar::VT_BOOL, "EnaQamSpecInversion", "Enable QAM spectral inversion"),
};
#undef NURVO_PAR

const ParName* Find(int id)
{
    // Identifiers in the table start at 1, so the 0 of an empty parameter is never found.
    for (const ParName& p : kParNames)
        if (p.id == id)
            return &p;
    return nullptr;
}

} // namespace

KyPar::KyPar() : m_Result(0), m_ParId(0), m_IdXtra{-1, -1, -1, -1}, m_ValueType(VT_NONE), m_ValueDouble(0)
{
}

KyPar::KyPar(int parId) : KyPar()
{
    // The result is dropped here: with an unknown identifier the object stays empty, and GetName
    // then fails.
    SetId(parId);
}

KyPar::KyPar(const KyPar& other) : KyPar()
{
    *this = other;
}

KyPar::~KyPar()
{
    Cleanup();
}

void KyPar::Cleanup()
{
    m_Result = 0;
    m_ParId = 0;
    for (int& x : m_IdXtra)
        x = -1;
    m_ValueType = VT_NONE;
    m_ValueDouble = 0;
    m_ValueInt = 0;
}

KyPar& KyPar::operator=(const KyPar& other)
{
    // Without this test, Cleanup would wipe the source before it is copied.
    if (this == &other)
        return *this;
    Cleanup();
    m_Result = other.m_Result;
    m_ParId = other.m_ParId;
    m_ValueType = other.m_ValueType;
    for (int i = 0; i < 4; ++i)
        m_IdXtra[i] = other.m_IdXtra[i];
    // Copies just the value member that the type selects.
    switch (m_ValueType)
    {
    case VT_BOOL: m_ValueBool = other.m_ValueBool; break;
    case VT_DOUBLE: m_ValueDouble = other.m_ValueDouble; break;
    case VT_INT: m_ValueInt = other.m_ValueInt; break;
    default: break;
    }
    return *this;
}

NURVO_RESULT KyPar::SetId(int parId)
{
    // Runs before the lookup, so an unknown identifier leaves an empty parameter and not the old
    // one. It also sets the extra identifiers back to -1, so they have to be filled in after
    // SetId.
    Cleanup();
    const ParName* p = Find(parId);
    if (p == nullptr)
        return NURVO_E_NOT_FOUND;
    m_ParId = parId;
    m_ValueType = p->type;
    switch (m_ValueType)
    {
    case VT_BOOL: m_ValueBool = false; break;
    case VT_DOUBLE: m_ValueDouble = 0.0; break;
    default: m_ValueInt = 0; break;
    }
    return NURVO_OK;
}

NURVO_RESULT KyPar::GetName(const char*& name, const char*& description) const
{
    const ParName* p = Find(m_ParId);
    if (p == nullptr)
        return NURVO_E_INTERNAL;
    name = p->name;
    description = p->description;
    return NURVO_OK;
}

NURVO_RESULT KyPar::GetName(const wchar_t*& name, const wchar_t*& description) const
{
    const ParName* p = Find(m_ParId);
    if (p == nullptr)
        return NURVO_E_INTERNAL;
    name = p->wname;
    description = p->wdescription;
    return NURVO_OK;
}

NURVO_RESULT KyPar::GetValue(bool& value) const
{
    if (m_ValueType != VT_BOOL)
        return NURVO_E_INVALID_TYPE;
    value = m_ValueBool;
    return NURVO_OK;
}

NURVO_RESULT KyPar::GetValue(double& value) const
{
    // An int parameter can be read as a double, since the widening loses nothing. The int getter
    // does not do the reverse.
    if (m_ValueType == VT_DOUBLE)
        value = m_ValueDouble;
    else if (m_ValueType == VT_INT)
        value = m_ValueInt;
    else
        return NURVO_E_INVALID_TYPE;
    return NURVO_OK;
}

NURVO_RESULT KyPar::GetValue(int& value) const
{
    if (m_ValueType != VT_INT)
        return NURVO_E_INVALID_TYPE;
    value = m_ValueInt;
    return NURVO_OK;
}

NURVO_RESULT KyPar::SetValue(bool value)
{
    if (m_ValueType != VT_BOOL)
        return NURVO_E_INVALID_TYPE;
    m_ValueBool = value;
    return NURVO_OK;
}

NURVO_RESULT KyPar::SetValue(double value)
{
    // No narrowing: for "LdpcMax", an int, SetValue(5) succeeds, while SetValue(5.0) returns
    // NURVO_E_INVALID_TYPE and changes nothing.
    if (m_ValueType != VT_DOUBLE)
        return NURVO_E_INVALID_TYPE;
    m_ValueDouble = value;
    return NURVO_OK;
}

NURVO_RESULT KyPar::SetValue(int value)
{
    // An int is also accepted for a double parameter and stored there as a double; the type itself
    // does not change.
    if (m_ValueType == VT_INT)
        m_ValueInt = value;
    else if (m_ValueType == VT_DOUBLE)
        m_ValueDouble = value;
    else
        return NURVO_E_INVALID_TYPE;
    return NURVO_OK;
}

NURVO_RESULT KyPar::ToXml(std::wstring& xml)
{
    // Relies on the types being numbered in one run from VT_NONE to VT_INT. The test comes first,
    // so a refused parameter leaves the caller's string as it was.
    if (m_ValueType < VT_NONE || m_ValueType > VT_INT)
        return NURVO_E_INVALID_TYPE;
    Markup doc;
    doc.AddElem(L"kypar");
    doc.SetAttrib(L"res", Uint(m_Result));
    doc.SetAttrib(L"pid", Int(m_ParId));
    doc.SetAttrib(L"xid0", Int(m_IdXtra[0]));
    doc.SetAttrib(L"xid1", Int(m_IdXtra[1]));
    doc.SetAttrib(L"xid2", Int(m_IdXtra[2]));
    doc.SetAttrib(L"xid3", Int(m_IdXtra[3]));
    doc.SetAttrib(L"vt", Int(m_ValueType));
    // The attribute name depends on the type, and an empty parameter gets no value attribute at
    // all.
    switch (m_ValueType)
    {
    case VT_BOOL: doc.SetAttrib(L"bl", Bool(m_ValueBool)); break;
    case VT_DOUBLE: doc.SetAttrib(L"dbl", Double(m_ValueDouble)); break;
    case VT_INT: doc.SetAttrib(L"int", Int(m_ValueInt)); break;
    default: break;
    }
    xml = doc.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyPar::FromXml(const std::wstring& xml)
{
    Cleanup();
    Markup doc;
    if (!LoadAndFind(doc, xml, L"kypar") || !ReadUint(doc, L"res", m_Result))
        return NURVO_E_INTERNAL;
    int type = 0;
    // These attributes are all required; a missing one fails the read and leaves the members read
    // so far in place.
    if (!ReadInt(doc, L"pid", m_ParId) || !ReadInt(doc, L"xid0", m_IdXtra[0]) || !ReadInt(doc, L"xid1", m_IdXtra[1])
        || !ReadInt(doc, L"xid2", m_IdXtra[2]) || !ReadInt(doc, L"xid3", m_IdXtra[3]) || !ReadInt(doc, L"vt", type))
        return NURVO_E_INTERNAL;
    // The type comes from the document and not from the table, and the identifier is not looked up
    // either. An unknown type is stored, reported as an error, and later refused by ToXml.
    m_ValueType = type;
    switch (type)
    {
    case VT_NONE: return NURVO_OK;
    case VT_BOOL: return ReadBool(doc, L"bl", m_ValueBool) ? NURVO_OK : NURVO_E_INTERNAL;
    case VT_DOUBLE: return ReadDouble(doc, L"dbl", m_ValueDouble) ? NURVO_OK : NURVO_E_INTERNAL;
    case VT_INT: return ReadInt(doc, L"int", m_ValueInt) ? NURVO_OK : NURVO_E_INTERNAL;
    default: return NURVO_E_INVALID_TYPE;
    }
}

NURVO_RESULT KyPar::ToXml(KyPar* pars, int count, std::wstring& xml)
{
    xml.clear();
    if (pars == nullptr || count < 1)
        return NURVO_OK;
    for (int i = 0; i < count; ++i)
    {
        std::wstring one;
        NURVO_RESULT rc = pars[i].ToXml(one);
        if (rc >= 0x1000)
            return rc;
        // The elements are simply joined, without a common root. If the third of five parameters
        // is refused, the string holds the first two.
        xml += one;
    }
    return NURVO_OK;
}

NURVO_RESULT KyPar::FromXml(const std::wstring& xml, KyPar*& pars, int& count)
{
    return ReadArray(xml, L"kypar", pars, count, true, true);
}
