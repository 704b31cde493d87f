// Loads arbitrary text. Every byte becomes one wide unit, widened as a signed
// char (so 0x80-0xFF give the units 0xFFFFFF80-0xFFFFFFFF). A document that
// loads must write a text that loads again and writes the same text, and the
// same must hold for the sub-document of its first element.
#include "Markup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The name of the first element of a written document: comments and
// instructions before it are written as read, each on a line of its own.
std::wstring FirstElementName(const std::wstring& doc)
{
    std::size_t pos = 0;
    for (;;)
    {
        std::size_t end;
        if (doc.compare(pos, 4, L"<!--") == 0)
            end = doc.find(L"-->", pos + 4) + 3;
        else if (doc.compare(pos, 2, L"<?") == 0)
            end = doc.find(L"?>", pos + 2) + 2;
        else
            break;
        pos = end + 2;   // the line end
    }
    const std::size_t end = doc.find_first_of(L" />", pos + 1);
    return doc.substr(pos + 1, end - pos - 1);
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        text += static_cast<wchar_t>(static_cast<signed char>(data[i]));

    Markup m;
    if (!m.SetDoc(text))
    {
        Check(m.GetDoc().empty());
        return 0;
    }
    const std::wstring doc = m.GetDoc();
    Markup again;
    Check(again.SetDoc(doc));
    Check(again.GetDoc() == doc);

    const std::wstring name = FirstElementName(doc);
    Check(m.FindElem(name));
    const std::wstring sub = m.ElemSubDoc();
    Markup part;
    Check(part.SetDoc(sub));
    Check(part.GetDoc() == sub);
    // Walk into the element and read what is there.
    if (m.IntoElem())
    {
        (void)m.FindElem(name);
        (void)m.ElemText();
        Check(m.OutOfElem());
    }
    return 0;
}
