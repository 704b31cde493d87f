// Shared pieces of the XML forms of the demodulation records: value texts,
// attribute tables and list readers over the Markup document kit.
//
// Attributes are written in table order and read back in the same order;
// the first missing or empty attribute ends a read with NURVO_E_INTERNAL,
// the fields read before it keeping their new values.
#ifndef NURVO_DEMODULATION_DEMODXML_H
#define NURVO_DEMODULATION_DEMODXML_H

#include "Markup.h"
#include "Nurvo.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace DemodXml {

std::wstring Int(int64_t value);
std::wstring Uint(uint32_t value);
std::wstring Bool(bool value);
std::wstring Double(double value);

// False when the attribute of the current element is missing or empty.
bool ReadInt(const Markup& xml, const wchar_t* name, int& value);
bool ReadInt64(const Markup& xml, const wchar_t* name, int64_t& value);
bool ReadUint(const Markup& xml, const wchar_t* name, uint32_t& value);
bool ReadBool(const Markup& xml, const wchar_t* name, bool& value);
bool ReadDouble(const Markup& xml, const wchar_t* name, double& value);

// One attribute of a record: exactly one of the member pointers is set.
template <class R>
struct Field
{
    const wchar_t* m_Name;
    int R::*m_Int;
    bool R::*m_Bool;
    int64_t R::*m_Int64;
};

template <class R>
constexpr Field<R> I(const wchar_t* name, int R::*member)
{
    return Field<R>{name, member, nullptr, nullptr};
}
template <class R>
constexpr Field<R> B(const wchar_t* name, bool R::*member)
{
    return Field<R>{name, nullptr, member, nullptr};
}
template <class R>
constexpr Field<R> L(const wchar_t* name, int64_t R::*member)
{
    return Field<R>{name, nullptr, nullptr, member};
}

template <class R, size_t N>
void WriteFields(Markup& xml, const R& record, const Field<R> (&fields)[N])
{
    for (const Field<R>& f : fields)
    {
        if (f.m_Int)
            xml.SetAttrib(f.m_Name, Int(record.*f.m_Int));
        else if (f.m_Bool)
            xml.SetAttrib(f.m_Name, Bool(record.*f.m_Bool));
        else
            xml.SetAttrib(f.m_Name, Int(record.*f.m_Int64));
    }
}

template <class R, size_t N>
bool ReadFields(const Markup& xml, R& record, const Field<R> (&fields)[N])
{
    for (const Field<R>& f : fields)
    {
        bool ok = f.m_Int ? ReadInt(xml, f.m_Name, record.*f.m_Int)
                : f.m_Bool ? ReadBool(xml, f.m_Name, record.*f.m_Bool)
                           : ReadInt64(xml, f.m_Name, record.*f.m_Int64);
        if (!ok)
            return false;
    }
    return true;
}

// Presets the integers of a signalling record to NURVO_NOT_SET, flags false.
template <class R, size_t N>
void Preset(R& record, const Field<R> (&fields)[N])
{
    for (const Field<R>& f : fields)
    {
        if (f.m_Int)
            record.*f.m_Int = NURVO_NOT_SET;
        else if (f.m_Bool)
            record.*f.m_Bool = false;
    }
}

// Reads the flat entries `elem` of the current level into `list`; false on
// a missing attribute or beyond `cap` entries.
template <class R, size_t N>
bool ReadFlatList(Markup& xml, const wchar_t* elem, const Field<R> (&fields)[N],
                  std::vector<R>& list, size_t cap)
{
    while (xml.FindElem(elem))
    {
        R entry{};
        if (list.size() >= cap || !ReadFields(xml, entry, fields))
            return false;
        list.push_back(entry);
    }
    return true;
}

// A record that is one element with attributes only.
template <class R, size_t N>
NURVO_RESULT FlatToXml(const R& record, const wchar_t* elem, const Field<R> (&fields)[N],
                       std::wstring& out)
{
    Markup xml;
    xml.AddElem(elem);
    WriteFields(xml, record, fields);
    out = xml.GetDoc();
    return NURVO_OK;
}

// Loads `text` and finds the top-level element `elem`.
bool LoadAndFind(Markup& xml, const std::wstring& text, const wchar_t* elem);

template <class R, size_t N>
NURVO_RESULT FlatFromXml(const std::wstring& text, R& record, const wchar_t* elem,
                         const Field<R> (&fields)[N])
{
    Markup xml;
    if (!LoadAndFind(xml, text, elem) || !ReadFields(xml, record, fields))
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}

// The document of a record; the records' ToXml do not change them, but are
// not declared const.
template <class R>
NURVO_RESULT DocOf(R& record, std::wstring& xml)
{
    return record.ToXml(xml);
}
template <class R>
NURVO_RESULT DocOf(const R& record, std::wstring& xml)
{
    return const_cast<R&>(record).ToXml(xml);
}

// Writes each entry's own document into the current element: inserted
// before the previous one (reverse list order) or added after it.
template <class E>
void WriteEntries(Markup& xml, const std::vector<E>& list, bool reversed)
{
    for (const E& e : list)
    {
        std::wstring sub;
        DocOf(e, sub);
        if (reversed)
            xml.InsertSubDoc(sub);
        else
            xml.AddSubDoc(sub);
    }
}

// Reads every element `elem` at the current level, from the current
// position on, with the entry's FromXml. A list never grows beyond `cap`
// entries (NURVO_E_INTERNAL): peer texts are not trusted.
template <class E>
NURVO_RESULT ReadEntries(Markup& xml, const wchar_t* elem, std::vector<E>& list, size_t cap,
                         const E& fresh = E())
{
    while (xml.FindElem(elem))
    {
        if (list.size() >= cap)
            return NURVO_E_INTERNAL;
        E e = fresh;
        NURVO_RESULT r = e.FromXml(xml.ElemSubDoc());
        if (r >= 0x1000)
            return r;
        list.push_back(e);
    }
    return NURVO_OK;
}

// The documents of the records in [first, last) one after the other; at the
// first failure the text is emptied and that code returned.
template <class It>
NURVO_RESULT JoinDocs(It first, It last, std::wstring& xml)
{
    xml.clear();
    for (; first != last; ++first)
    {
        std::wstring one;
        NURVO_RESULT r = DocOf(*first, one);
        if (r >= 0x1000)
        {
            xml.clear();
            return r;
        }
        xml += one;
    }
    return NURVO_OK;
}

// Reads the top-level elements `elem` of `text` into an array, each with the
// record's FromXml. A given array must hold them all (else
// NURVO_E_BUF_TOO_SMALL, nothing changed) and `count` becomes their number;
// with `records` null a new array (array delete) is made. At the first
// failure `count` is 0, a new array is freed again and the code returned.
// A text that does not parse is refused (NURVO_E_INTERNAL) or read as
// holding no element; with none found a new array is made only when
// `allocateEmpty` is set.
template <class R>
NURVO_RESULT ReadArray(const std::wstring& text, const wchar_t* elem, R*& records, int& count,
                       bool badTextIsEmpty, bool allocateEmpty)
{
    Markup xml;
    int found = 0;
    if (!text.empty())
    {
        if (xml.SetDoc(text))
            while (xml.FindElem(elem))
                found++;
        else if (!badTextIsEmpty)
            return NURVO_E_INTERNAL;
    }
    bool allocated = false;
    if (records != nullptr)
    {
        if (count < found)
            return NURVO_E_BUF_TOO_SMALL;
        count = found;
    }
    else
    {
        count = found;
        if (found == 0 && !allocateEmpty)
            return NURVO_OK;
        records = new (std::nothrow) R[found > 0 ? found : 1];
        if (records == nullptr)
        {
            count = 0;
            return NURVO_E_OUT_OF_MEM;
        }
        allocated = true;
    }
    xml.Rewind();
    for (int i = 0; i < count; i++)
    {
        NURVO_RESULT r = xml.FindElem(elem) ? records[i].FromXml(xml.ElemSubDoc()) : NURVO_E_INTERNAL;
        if (r >= 0x1000)
        {
            count = 0;
            if (allocated)
            {
                delete[] records;
                records = nullptr;
            }
            return r;
        }
    }
    return NURVO_OK;
}

} // namespace DemodXml

#endif // NURVO_DEMODULATION_DEMODXML_H
