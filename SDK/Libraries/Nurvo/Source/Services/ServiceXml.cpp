// XML forms of the service values and of lists of them.
#include "Services/ServiceText.h"

#include <string>

namespace Service {

using namespace Text;

namespace {

// Writes service values, lists and parameter descriptions as XML documents and reads them back.
// Writers build a document in a local parser and return its text; readers load the text, find the
// named root and raise EXC_BAD_XML when a required part is missing. Lists carry their entry count
// on the root, and readers trust that count rather than the number of children. VariantParToParser
// and VariantParFromParser are the shared core for typed values, working either on an element of
// their own or on attributes of the parser's current element.
const wchar_t* const kVal = L"Val";
const wchar_t* const kCnt = L"Cnt";

// The attributes of a value: "VT" and "VV" of its own element, or prefixed
// with its name on the current element.
std::wstring TypeAttrib(const std::wstring& name, bool inPlace)
{
    // In place, "Min" gives "MinVT", so several values can share one element; an empty name gives
    // plain "VT".
    return inPlace ? name + L"VT" : L"VT";
}

std::wstring ValueAttrib(const std::wstring& name, bool inPlace)
{
    return inPlace ? name + L"VV" : L"VV";
}

// A document of one element `name` with the attribute "Val".
std::wstring ScalarToXml(const std::wstring& name, const std::wstring& value)
{
    Markup parser;
    AddElem(parser, name);
    SetAttrib(parser, kVal, value);
    return parser.GetDoc();
}

// The required "Val" of the element `name` of a document.
std::wstring ScalarFromXml(const std::wstring& xml, const std::wstring& name)
{
    Markup parser;
    Load(parser, xml);
    Check(parser.FindElem(name));
    // An empty "Val" is refused as well, so an empty string written by StringParToXml does not
    // read back through here.
    return Required(parser.Attrib(kVal));
}

// A list: root `name` with "Cnt" and one child `item` with "Val" per entry.
template <class T, class ToText>
std::wstring ListToXml(const std::wstring& name, const wchar_t* item, const std::vector<T>& values,
                       ToText toText)
{
    Markup parser;
    AddElem(parser, name);
    SetAttrib(parser, kCnt, FromInt(static_cast<int32_t>(values.size())));
    for (const T& value : values)
    {
        // The child calls keep the root as the current element, so the next entry is again added
        // below it.
        Check(parser.AddChildElem(item));
        Check(parser.SetChildAttrib(kVal, toText(value)));
    }
    return parser.GetDoc();
}

// Reads exactly "Cnt" children `item` of the root `name`; a count of 0 or
// less is an empty list, children beyond it are ignored.
template <class T, class FromText>
std::vector<T> ListFromXml(const std::wstring& xml, const std::wstring& name, const wchar_t* item,
                           FromText fromText)
{
    Markup parser;
    Load(parser, xml);
    Check(parser.FindElem(name));
    const int32_t count = ToIntBase0(Required(parser.Attrib(kCnt)));
    // No space is reserved from the count: an overstated "Cnt" ends at the first child not found,
    // with an exception rather than a shortened list.
    std::vector<T> values;
    for (int32_t i = 0; i < count; i++)
    {
        // Each search continues after the child found before, so the index only counts and entries
        // keep document order.
        Check(parser.FindChildElem(item));
        values.push_back(fromText(Required(parser.ChildAttrib(kVal))));
    }
    return values;
}

// The identified-value and named-value lists: root `name` with "Cnt", one
// child `item` per entry carrying its key and then its value in place.
template <class T, class WriteKey>
std::wstring KeyedValuesToXml(const std::wstring& name, const wchar_t* item,
                              const std::vector<T>& values, WriteKey writeKey)
{
    Markup parser;
    AddElem(parser, name);
    SetAttrib(parser, kCnt, FromInt(static_cast<int32_t>(values.size())));
    // Entries must become current elements, not just children, because writeKey and
    // VariantParToParser set attributes on the current element.
    Check(parser.IntoElem());
    for (const T& value : values)
    {
        AddElem(parser, item);
        writeKey(parser, value);
        // With an empty name the value lands on the entry as "VT" and "VV", next to its key. The
        // returned document text is not needed here.
        VariantParToParser(parser, std::wstring(), value.m_Value, true);
    }
    parser.OutOfElem();
    return parser.GetDoc();
}

template <class T, class ReadKey>
std::vector<T> KeyedValuesFromParser(Markup& parser, const std::wstring& name, const wchar_t* item,
                                     ReadKey readKey)
{
    // The search starts from wherever the caller left the parser, so a list inside a larger
    // document can be read too.
    Check(parser.FindElem(name));
    const int32_t count = ToIntBase0(Required(parser.Attrib(kCnt)));
    Check(parser.IntoElem());
    std::vector<T> values;
    for (int32_t i = 0; i < count; i++)
    {
        // The entry found becomes the current element, which is where both readKey and
        // VariantParFromParser look for their attributes.
        Check(parser.FindElem(item));
        T entry;
        readKey(parser, entry);
        entry.m_Value = VariantParFromParser(parser, std::wstring(), true);
        values.push_back(entry);
    }
    // Steps back to the list's root, so the caller can go on from there. When an entry is bad the
    // exception leaves the parser inside the list.
    parser.OutOfElem();
    return values;
}

void WriteParId(Markup& parser, const ParIdValue& value)
{
    SetAttrib(parser, L"ParId", FromInt(value.m_ParId));
}

void ReadParId(Markup& parser, ParIdValue& value)
{
    value.m_ParId = ToIntBase0(Required(parser.Attrib(L"ParId")));
}

void WriteParName(Markup& parser, const ParNameValue& value)
{
    SetAttrib(parser, L"S", Widen(value.m_Name));
}

void ReadParName(Markup& parser, ParNameValue& value)
{
    // A named value must have a name: an empty one raises EXC_BAD_XML.
    value.m_Name = Narrow(Required(parser.Attrib(L"S")));
}

} // namespace

//-----------------------------------------------------------------------------
// Scalars

std::wstring IntParToXml(const std::wstring& name, int value)
{
    return ScalarToXml(name, FromInt(value));
}

std::wstring Int64ParToXml(const std::wstring& name, int64_t value)
{
    return ScalarToXml(name, FromInt64(value));
}

std::wstring StringParToXml(const std::wstring& name, const std::string& value)
{
    return ScalarToXml(name, Widen(value));
}

int IntParFromXml(const std::wstring& xml, const std::wstring& name)
{
    // Base prefixes are accepted here but not in Int64ParFromXml: "0x10" reads as 16 here and as 0
    // there, where parsing stops at the "x".
    return ToIntBase0(ScalarFromXml(xml, name));
}

int64_t Int64ParFromXml(const std::wstring& xml, const std::wstring& name)
{
    return ToInt64Base10(ScalarFromXml(xml, name));
}

std::string StringParFromXml(const std::wstring& xml, const std::wstring& name)
{
    return Narrow(ScalarFromXml(xml, name));
}

//-----------------------------------------------------------------------------
// Lists of strings and integers

std::wstring VectorStringToXml(const std::wstring& name, const std::vector<std::string>& values)
{
    return ListToXml(name, L"S", values, Widen);
}

std::vector<std::string> VectorStringFromXml(const std::wstring& xml, const std::wstring& name)
{
    // Each entry's "Val" is required, so a list holding an empty string is refused on reading.
    return ListFromXml<std::string>(xml, name, L"S", Narrow);
}

std::wstring VectorIntToXml(const std::wstring& name, const std::vector<int>& values)
{
    return ListToXml(name, L"I", values, FromInt);
}

std::vector<int> VectorIntFromXml(const std::wstring& xml, const std::wstring& name)
{
    // Strictly decimal, unlike the list's own count: an entry "010" is 10, while a "Cnt" of "010"
    // would be 8.
    return ListFromXml<int>(xml, name, L"I", ToIntBase10);
}

//-----------------------------------------------------------------------------
// Values

std::wstring VariantParToParser(Markup& parser, const std::wstring& name, const Variant& value,
                                bool inPlace)
{
    // Without inPlace the value gets a new element, which stays current. With inPlace an element
    // must already be current, and the name serves only as attribute prefix.
    if (!inPlace)
        AddElem(parser, name);
    const std::wstring typeAttrib = TypeAttrib(name, inPlace);
    const std::wstring valueAttrib = ValueAttrib(name, inPlace);
    // The type goes out before the switch examines it, so an unknown type raises
    // EXC_BAD_VARIANT_TYPE with the element already partly written. The document should then be
    // dropped.
    SetAttrib(parser, typeAttrib, FromInt(value.m_Type));
    switch (value.m_Type)
    {
    // The type alone describes an empty value; the reader asks for no value attribute either.
    case Variant::VT_NONE:
        break;
    case Variant::VT_DOUBLE:
        SetAttrib(parser, valueAttrib, FromDouble(value.GetVal<double>()));
        break;
    case Variant::VT_INT:
        SetAttrib(parser, valueAttrib, FromInt(value.GetVal<int>()));
        break;
    case Variant::VT_UINT64:
        SetAttrib(parser, valueAttrib, FromUInt64(value.GetVal<uint64_t>()));
        break;
    case Variant::VT_BOOL:
        SetAttrib(parser, valueAttrib, FromBool(value.GetVal<bool>()));
        break;
    case Variant::VT_STRING:
        // The stored bytes are the string itself, so they are widened directly without going
        // through GetVal.
        SetAttrib(parser, valueAttrib, Widen(value.m_Data));
        break;
    default:
        throw Exc(Exc::EXC_BAD_VARIANT_TYPE);
    }
    // This is the text of the whole document, not just of the value. In-place callers ignore it
    // and take the text once their document is complete.
    return parser.GetDoc();
}

std::wstring VariantParToXml(const std::wstring& name, const Variant& value)
{
    Markup parser;
    return VariantParToParser(parser, name, value, false);
}

Variant VariantParFromParser(Markup& parser, const std::wstring& name, bool inPlace)
{
    if (!inPlace)
        Check(parser.FindElem(name));
    const std::wstring typeAttrib = TypeAttrib(name, inPlace);
    const std::wstring valueAttrib = ValueAttrib(name, inPlace);
    const int32_t type = ToIntBase0(Required(parser.Attrib(typeAttrib)));
    // One unsigned comparison covers both ends: -1 becomes 4294967295 and fails. A type numbered
    // above VT_STRING would be refused until this bound is raised.
    Check(static_cast<uint32_t>(type) <= Variant::VT_STRING);
    switch (type)
    {
    case Variant::VT_DOUBLE:
        return Variant(wcstod(Required(parser.Attrib(valueAttrib)).c_str(), nullptr));
    case Variant::VT_INT:
        // Read with base prefixes, so a value sent as "0x1F" arrives as 31.
        return Variant(static_cast<int>(ToIntBase0(Required(parser.Attrib(valueAttrib)))));
    case Variant::VT_UINT64:
        return Variant(static_cast<uint64_t>(std::stoull(Required(parser.Attrib(valueAttrib)),
                                                         nullptr, 10)));
    case Variant::VT_BOOL:
        return Variant(ToBool(Required(parser.Attrib(valueAttrib))));
    case Variant::VT_STRING:
        // Not passed through Required, because an empty string is a valid value. The other types
        // cannot have an empty text.
        return Variant(Narrow(parser.Attrib(valueAttrib)));
    default:
        // Reached for VT_NONE, which has no value to read.
        return Variant();
    }
}

Variant VariantParFromXml(const std::wstring& xml, const std::wstring& name, bool inPlace)
{
    Markup parser;
    Load(parser, xml);
    return VariantParFromParser(parser, name, inPlace);
}

//-----------------------------------------------------------------------------
// Identified and named values

std::wstring VectorParIdValueToXml(const std::wstring& name, const std::vector<ParIdValue>& values)
{
    return KeyedValuesToXml(name, L"ParIdVal", values, WriteParId);
}

std::vector<ParIdValue> VectorParIdValueFromParser(Markup& parser, const std::wstring& name)
{
    // The item name and key functions must match those of VectorParIdValueToXml, or the reader
    // finds no entries.
    return KeyedValuesFromParser<ParIdValue>(parser, name, L"ParIdVal", ReadParId);
}

std::vector<ParIdValue> VectorParIdValueFromXml(const std::wstring& xml, const std::wstring& name)
{
    Markup parser;
    Load(parser, xml);
    return VectorParIdValueFromParser(parser, name);
}

std::wstring VectorParStringValueToXml(const std::wstring& name,
                                       const std::vector<ParNameValue>& values)
{
    // The entries are "ParStrVal" elements with the name in "S"; VectorParNameValueFromParser
    // looks for exactly these.
    return KeyedValuesToXml(name, L"ParStrVal", values, WriteParName);
}

std::vector<ParNameValue> VectorParNameValueFromParser(Markup& parser, const std::wstring& name)
{
    return KeyedValuesFromParser<ParNameValue>(parser, name, L"ParStrVal", ReadParName);
}

std::vector<ParNameValue> VectorParNameValueFromXml(const std::wstring& xml,
                                                    const std::wstring& name)
{
    Markup parser;
    Load(parser, xml);
    return VectorParNameValueFromParser(parser, name);
}

//-----------------------------------------------------------------------------
// Parameter descriptions

std::wstring VectorParDescToXml(const std::wstring& name, const std::vector<ParDesc>& descs)
{
    Markup parser;
    AddElem(parser, name);
    SetAttrib(parser, kCnt, FromInt(static_cast<int32_t>(descs.size())));
    Check(parser.IntoElem());
    for (const ParDesc& desc : descs)
    {
        AddElem(parser, L"ParDesc");
        SetAttrib(parser, L"ParId", FromInt(desc.m_ParId));
        SetAttrib(parser, L"Name", Widen(desc.m_Name));
        SetAttrib(parser, L"Desc", Widen(desc.m_Desc));
        // The declared type uses the plain "VT". The limits and default below are prefixed, as in
        // "MinVT" and "MaxVV", so they do not overwrite it.
        SetAttrib(parser, L"VT", FromInt(desc.m_ValueType));
        SetAttrib(parser, L"W", FromBool(desc.m_W));
        // The reader loops by this count, so it has to equal the number of "EValDesc" children
        // added below.
        SetAttrib(parser, L"ECount", FromInt(static_cast<int32_t>(desc.m_EnumVals.size())));
        VariantParToParser(parser, L"Min", desc.m_Min, true);
        VariantParToParser(parser, L"Max", desc.m_Max, true);
        VariantParToParser(parser, L"Def", desc.m_Def, true);
        for (const EnumValDesc& enumVal : desc.m_EnumVals)
        {
            // Added as children so that the "ParDesc" stays current and the next description
            // becomes its sibling.
            Check(parser.AddChildElem(L"EValDesc"));
            Check(parser.SetChildAttrib(L"IntVal", FromInt(enumVal.m_IntVal)));
            Check(parser.SetChildAttrib(L"Idf", Widen(enumVal.m_Idf)));
        }
    }
    parser.OutOfElem();
    return parser.GetDoc();
}

std::vector<ParDesc> VectorParDescFromXml(const std::wstring& xml, const std::wstring& name)
{
    Markup parser;
    Load(parser, xml);
    Check(parser.FindElem(name));
    const int32_t count = ToIntBase0(Required(parser.Attrib(kCnt)));
    // Moves inside the root, so that the search in the loop meets the "ParDesc" elements one after
    // another.
    Check(parser.IntoElem());
    std::vector<ParDesc> descs;
    for (int32_t i = 0; i < count; i++)
    {
        ParDesc desc;
        Check(parser.FindElem(L"ParDesc"));
        desc.m_ParId = ToIntBase0(Required(parser.Attrib(L"ParId")));
        desc.m_Name = Narrow(Required(parser.Attrib(L"Name")));
        // The description may be empty, whereas the name, type and flag around it are required.
        desc.m_Desc = Narrow(parser.Attrib(L"Desc"));
        desc.m_ValueType = ToIntBase0(Required(parser.Attrib(L"VT")));
        desc.m_W = ToBool(Required(parser.Attrib(L"W")));
        const int32_t enumCount = ToIntBase0(Required(parser.Attrib(L"ECount")));
        desc.m_Min = VariantParFromParser(parser, L"Min", true);
        desc.m_Max = VariantParFromParser(parser, L"Max", true);
        // Limits and default each carry their own type, which is not compared with the declared
        // m_ValueType.
        desc.m_Def = VariantParFromParser(parser, L"Def", true);
        for (int32_t e = 0; e < enumCount; e++)
        {
            // Searches below the current "ParDesc" only, so one description cannot take the
            // enumeration values of the next. Fewer children than "ECount" raise EXC_BAD_XML.
            Check(parser.FindChildElem(L"EValDesc"));
            EnumValDesc enumVal;
            enumVal.m_IntVal = ToIntBase10(Required(parser.ChildAttrib(L"IntVal")));
            // An enumeration value may lack an identifier; its number is required.
            enumVal.m_Idf = Narrow(parser.ChildAttrib(L"Idf"));
            desc.m_EnumVals.push_back(enumVal);
        }
        descs.push_back(desc);
    }
    parser.OutOfElem();
    return descs;
}

} // namespace Service
