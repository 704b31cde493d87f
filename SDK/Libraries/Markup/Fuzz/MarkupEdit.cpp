// Runs a sequence of editing and moving operations taken from the input on
// one document. Whatever the sequence, the document text must load again
// and write the same text, and a sub-document of the current element must
// load as well.
#include "Markup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    bool More() const { return m_Pos < m_Size; }

    std::uint8_t Byte() { return m_Pos < m_Size ? m_Data[m_Pos++] : 0; }

    // A short text: a length byte, then that many bytes widened as signed chars.
    std::wstring Text()
    {
        const std::size_t n = Byte() % 16;
        std::wstring t;
        for (std::size_t i = 0; i < n && m_Pos < m_Size; ++i)
            t += static_cast<wchar_t>(static_cast<signed char>(m_Data[m_Pos++]));
        return t;
    }

    // One of a few names, so that searches have something to find; now and
    // then an invalid one.
    std::wstring Name()
    {
        static const wchar_t* const names[] = {L"a", L"b", L"c", L"x:y", L"\x00E9", L"", L"1"};
        return names[Byte() % (sizeof(names) / sizeof(names[0]))];
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Pos = 0;
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void CheckReloads(const std::wstring& doc)
{
    if (doc.empty())
        return;
    Markup again;
    Check(again.SetDoc(doc));
    Check(again.GetDoc() == doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    Markup m;
    for (int step = 0; step < 64 && in.More(); ++step)
    {
        // The operations that copy the document into itself double it;
        // they stop once it has grown large.
        const bool small = m.GetDoc().size() < 4096;
        switch (in.Byte() % 20)
        {
        case 0: m.AddElem(in.Name(), in.Text()); break;
        case 1: m.AddChildElem(in.Name(), in.Text()); break;
        case 2: m.SetAttrib(in.Name(), in.Text()); break;
        case 3: m.SetChildAttrib(in.Name(), in.Text()); break;
        case 4: m.FindElem(in.Name()); break;
        case 5: m.FindChildElem(in.Name()); break;
        case 6: m.IntoElem(); break;
        case 7: m.OutOfElem(); break;
        case 8: m.Rewind(); break;
        case 9: m.SavePos(in.Name()); break;
        case 10: m.RestorePos(in.Name()); break;
        case 11: if (small) m.AddSubDoc(m.ElemSubDoc()); break;
        case 12: if (small) m.InsertSubDoc(m.GetDoc()); break;
        case 13: if (small) m.AddChildSubDoc(m.ElemSubDoc()); break;
        case 14: m.AddSubDoc(in.Text()); break;
        case 15: m.InsertSubDoc(L"<" + in.Name() + L">" + in.Text() + L"</" + in.Name() + L">"); break;
        case 16: (void)m.ElemText(); (void)m.Attrib(in.Name()); (void)m.ChildAttrib(in.Name()); break;
        case 17: { Markup copy(m); m = copy; } break;
        case 18: m.SetDoc(m.GetDoc()); break;
        default: m.NewDoc(); break;
        }
        CheckReloads(m.GetDoc());
        CheckReloads(m.ElemSubDoc());
    }
    return 0;
}
