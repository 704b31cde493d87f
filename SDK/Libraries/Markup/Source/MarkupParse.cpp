// Reading a document: a single forward pass with an explicit stack of open
// elements, so nesting depth is limited by memory only.
#include "MarkupTree.h"

#include <cstdint>

namespace {

// wchar_t may be signed; the unsigned cast makes a widened byte such as 0x80 compare as a large
// value instead of a negative one, which the `>= 0x80` test for names relies on.
std::uint32_t Unit(wchar_t c)
{
    return static_cast<std::uint32_t>(c);
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Letters, '_' and ':' start a name; every unit above ASCII counts as a
// letter, so names in any script (and raw widened bytes) are accepted.
bool IsNameStart(wchar_t c)
{
    const std::uint32_t u = Unit(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

// Digits, '-' and '.' may follow but not start a name: "a1" is a name, "1a" is not.
bool IsNameChar(wchar_t c)
{
    const std::uint32_t u = Unit(c);
    return IsNameStart(c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

int DigitValue(wchar_t c, int base)
{
    const std::uint32_t u = Unit(c);
    int v = -1;
    if (u >= '0' && u <= '9')
        v = static_cast<int>(u - '0');
    else if (u >= 'a' && u <= 'f')
        v = static_cast<int>(u - 'a' + 10);
    else if (u >= 'A' && u <= 'F')
        v = static_cast<int>(u - 'A' + 10);
    // The base check comes last, so 'f' gives 15 in base 16 but -1 in base 10.
    return v < base ? v : -1;
}

// Run picks a handler by the characters at m_I. Each handler starts on the first character of its
// construct and, on success, leaves m_I just past the last one; on failure the parse ends at once
// and the tree may be half filled. The object keeps references to the text and the tree, and
// serves for one Run.
class Parser
{
public:
    Parser(const std::wstring& text, MarkupTree& tree) : m_S(text), m_T(tree) {}

    bool Run()
    {
        m_T.Clear();
        // A byte order mark is skipped only at the very start and leaves no node. Later on, it
        // counts as an ordinary character.
        if (m_I < m_S.size() && m_S[m_I] == L'\xFEFF')
            ++m_I;
        // StartTag comes last as the fallback: an unknown form such as "<!x" ends there and fails,
        // because '!' cannot start a name.
        while (m_I < m_S.size())
        {
            bool ok;
            if (m_S[m_I] != L'<')
                ok = CharData();
            else if (At(L"<?"))
                ok = Other(2, L"?>", true);
            else if (At(L"<!--"))
                ok = Other(4, L"-->", false);
            else if (At(L"<![CDATA["))
                ok = CData();
            else if (At(L"<!DOCTYPE"))
                ok = Doctype();
            else if (At(L"</"))
                ok = EndTag();
            else
                ok = StartTag();
            if (!ok)
                return false;
        }
        // An element still open at the end, or a text without elements, is refused.
        return m_Open.empty() && m_SawElement;
    }

private:
    // One open element: StartTag pushes it at '>', EndTag pops it.
    struct Frame
    {
        std::size_t Node;
        std::size_t LayoutStart;   // first entry of m_Layout that is ours
        bool HasNonText;           // an element, comment or instruction child
    };

    std::size_t Current() const { return m_Open.empty() ? MarkupTree::Root : m_Open.back().Node; }

    // Only looks ahead, without moving m_I; text that ends before the literal does counts as no
    // match.
    bool At(const wchar_t* lit) const
    {
        std::size_t i = m_I;
        for (; *lit != 0; ++lit, ++i)
        {
            if (i >= m_S.size() || m_S[i] != *lit)
                return false;
        }
        return true;
    }

    // Position of `lit` at or after `from`, or npos.
    std::size_t Find(const wchar_t* lit, std::size_t from) const { return m_S.find(lit, from); }

    // Position of `c` in [from, to), or `to`.
    std::size_t FindIn(wchar_t c, std::size_t from, std::size_t to) const
    {
        for (; from < to; ++from)
        {
            if (m_S[from] == c)
                break;
        }
        return from;
    }

    void SkipSpace()
    {
        while (m_I < m_S.size() && IsSpace(m_S[m_I]))
            ++m_I;
    }

    bool Name(std::wstring& name)
    {
        const std::size_t start = m_I;
        if (m_I >= m_S.size() || !IsNameStart(m_S[m_I]))
            return false;
        while (m_I < m_S.size() && IsNameChar(m_S[m_I]))
            ++m_I;
        name.assign(m_S, start, m_I - start);
        return true;
    }

    // Appends the unescaped form of m_S[begin, end) to `out`.
    bool Unescape(std::size_t begin, std::size_t end, std::wstring& out) const
    {
        std::size_t i = begin;
        while (i < end)
        {
            const std::size_t amp = FindIn(L'&', i, end);
            out.append(m_S, i, amp - i);
            if (amp == end)
                break;
            const std::size_t semi = FindIn(L';', amp, end);
            if (semi == end)
                return false;
            if (!Reference(amp + 1, semi, out))
                return false;
            i = semi + 1;
        }
        return true;
    }

    // One reference: the text between '&' and ';'.
    bool Reference(std::size_t begin, std::size_t end, std::wstring& out) const
    {
        // Only the five predefined names and numeric references are known; an entity declared in
        // the document type declaration fails here.
        const std::wstring ref(m_S, begin, end - begin);
        if (ref == L"lt")
            out += L'<';
        else if (ref == L"gt")
            out += L'>';
        else if (ref == L"amp")
            out += L'&';
        else if (ref == L"quot")
            out += L'"';
        else if (ref == L"apos")
            out += L'\'';
        else if (ref.size() >= 2 && ref[0] == L'#')
        {
            int base = 10;
            std::size_t i = 1;
            if (ref[1] == L'x')
            {
                base = 16;
                i = 2;
            }
            // Catches "&#x;", which has no digits.
            if (i >= ref.size())
                return false;
            std::uint32_t value = 0;
            for (; i < ref.size(); ++i)
            {
                const int d = DigitValue(ref[i], base);
                if (d < 0)
                    return false;
                // "#x41" gives 4, then 4 * 16 + 1 = 65, which is 'A'. The range check after each
                // digit also prevents overflow, as the value multiplied is never above 0x10FFFF.
                value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
                if (value > 0x10FFFF)
                    return false;
            }
            if (value == 0)
                return false;
            out += static_cast<wchar_t>(value);
        }
        else
            return false;
        return true;
    }

    void AddText(std::wstring text, bool layout)
    {
        const std::size_t n = m_T.NewNode(MarkupNodeKind::Text, std::move(text));
        m_T.Link(n, Current(), MarkupTree::None);
        // Only remembered for now: whether this text is dropped is known when EndTag closes the
        // element.
        if (layout)
            m_Layout.push_back(n);
    }

    bool CharData()
    {
        std::size_t end = m_S.find(L'<', m_I);
        if (end == std::wstring::npos)
            end = m_S.size();
        // The test runs on the raw text, before unescaping, so a line break written as "&#10;" is
        // content and never layout. Blanks without a line break, as in "<a>  </a>", are kept too.
        bool blank = true;
        bool lineBreak = false;
        for (std::size_t i = m_I; i < end && blank; ++i)
        {
            blank = IsSpace(m_S[i]);
            lineBreak = lineBreak || m_S[i] == L'\n' || m_S[i] == L'\r';
        }
        const std::size_t begin = m_I;
        m_I = end;
        if (m_Open.empty())
            return blank;   // only white space outside the elements
        std::wstring text;
        if (!Unescape(begin, end, text))
            return false;
        // White space with a line break is layout: it is dropped when the
        // element turns out to hold more than text.
        AddText(std::move(text), blank && lineBreak);
        return true;
    }

    bool CData()
    {
        if (m_Open.empty())
            return false;
        // 9 is the length of "<![CDATA[". The content is taken as it stands, without unescaping,
        // and is never marked as layout, even when it is only a line break.
        const std::size_t begin = m_I + 9;
        const std::size_t end = Find(L"]]>", begin);
        if (end == std::wstring::npos)
            return false;
        // An empty section carries no characters and leaves no node, as an
        // element made with no text has none.
        if (end > begin)
            AddText(m_S.substr(begin, end - begin), false);
        m_I = end + 3;
        return true;
    }

    // A comment or a processing instruction, kept as written.
    bool Other(std::size_t openLength, const wchar_t* close, bool instruction)
    {
        const std::size_t begin = m_I;
        // The search starts after the opening, so that "<!-->" does not count as closed by its own
        // dashes.
        const std::size_t end = Find(close, m_I + openLength);
        if (end == std::wstring::npos)
            return false;
        if (instruction)
        {
            m_I += openLength;
            std::wstring target;
            // The target must be followed by white space or directly by the closing "?>". Name
            // cannot run past `end`, since '?' is not a name character.
            if (!Name(target) || (m_I < end && !IsSpace(m_S[m_I])))
                return false;
        }
        m_I = end + std::wstring(close).size();
        const std::size_t n = m_T.NewNode(MarkupNodeKind::Other, m_S.substr(begin, m_I - begin));
        m_T.Link(n, Current(), MarkupTree::None);
        if (!m_Open.empty())
            m_Open.back().HasNonText = true;
        return true;
    }

    // A document type declaration is allowed before the first element and is
    // skipped: its internal subset is stepped over, never interpreted.
    bool Doctype()
    {
        // At most one declaration, and only before the first element.
        if (!m_Open.empty() || m_SawElement || m_SawDoctype)
            return false;
        m_SawDoctype = true;
        m_I += 9;
        if (m_I >= m_S.size() || !IsSpace(m_S[m_I]))
            return false;
        // Counts open '['. A '>' ends the declaration only at depth 0, so one that closes an entry
        // of the internal subset does not.
        int depth = 0;
        while (m_I < m_S.size())
        {
            const wchar_t c = m_S[m_I];
            // Quoted strings and comments are jumped over whole, as they may hold brackets or '>'.
            // In [<!ENTITY e "]>">]> the quoted "]>" changes nothing; the last ']' brings depth
            // back to 0 and the last '>' ends the declaration.
            if (c == L'"' || c == L'\'')
            {
                const std::size_t close = m_S.find(c, m_I + 1);
                if (close == std::wstring::npos)
                    return false;
                m_I = close + 1;
            }
            else if (At(L"<!--"))
            {
                const std::size_t close = Find(L"-->", m_I + 4);
                if (close == std::wstring::npos)
                    return false;
                m_I = close + 3;
            }
            else
            {
                ++m_I;
                if (c == L'[')
                    ++depth;
                else if (c == L']' && --depth < 0)
                    return false;
                else if (c == L'>' && depth == 0)
                    return true;
            }
        }
        return false;
    }

    bool StartTag()
    {
        ++m_I;
        std::wstring name;
        if (!Name(name))
            return false;
        const std::size_t elem = m_T.NewNode(MarkupNodeKind::Element, std::move(name));
        // Linked before its own frame is pushed, so Current() is still the parent.
        m_T.Link(elem, Current(), MarkupTree::None);
        if (!m_Open.empty())
            m_Open.back().HasNonText = true;
        m_SawElement = true;
        for (;;)
        {
            const std::size_t before = m_I;
            SkipSpace();
            if (m_I >= m_S.size())
                return false;
            if (At(L"/>"))
            {
                // An empty-element tag pushes no frame, so no end tag is expected for it.
                m_I += 2;
                return true;
            }
            if (m_S[m_I] == L'>')
            {
                ++m_I;
                // The present size of m_Layout marks where this element's own entries will begin.
                m_Open.push_back(Frame{elem, m_Layout.size(), false});
                return true;
            }
            // Tested after both tag ends, so "<a>" needs no space, while a="1"b="2" is refused at
            // the b.
            if (m_I == before)
                return false;   // attributes are separated by white space
            if (!Attribute(elem))
                return false;
        }
    }

    bool Attribute(std::size_t elem)
    {
        std::wstring name;
        if (!Name(name))
            return false;
        SkipSpace();
        if (m_I >= m_S.size() || m_S[m_I] != L'=')
            return false;
        ++m_I;
        SkipSpace();
        if (m_I >= m_S.size() || (m_S[m_I] != L'"' && m_S[m_I] != L'\''))
            return false;
        // The closing quote must be the same character as the opening one; the other kind may
        // stand inside the value.
        const std::size_t close = m_S.find(m_S[m_I], m_I + 1);
        if (close == std::wstring::npos)
            return false;
        // Checked on the raw text, so a literal '<' is refused while "&lt;" passes and is
        // unescaped below.
        if (FindIn(L'<', m_I + 1, close) != close)
            return false;
        std::wstring value;
        if (!Unescape(m_I + 1, close, value))
            return false;
        m_I = close + 1;
        auto& attribs = m_T[elem].Attribs;
        for (const auto& a : attribs)
        {
            // A repeated attribute name makes the whole document malformed; neither value wins.
            if (a.first == name)
                return false;
        }
        attribs.emplace_back(std::move(name), std::move(value));
        return true;
    }

    bool EndTag()
    {
        m_I += 2;
        std::wstring name;
        if (m_Open.empty() || !Name(name))
            return false;
        SkipSpace();
        if (m_I >= m_S.size() || m_S[m_I] != L'>')
            return false;
        ++m_I;
        // A copy, because the frame is still needed after pop_back.
        const Frame frame = m_Open.back();
        // Only the innermost open element can be closed, so "<a><b></a>" fails.
        if (m_T[frame.Node].Value != name)
            return false;
        m_Open.pop_back();
        // In "<a>\r\n<b/>\r\n</a>" both line breaks are in m_Layout and b has set HasNonText, so
        // they are unlinked and a keeps only b. In "<a>\r\n</a>" the flag is false and the line
        // break stays as text.
        if (frame.HasNonText)
        {
            for (std::size_t k = frame.LayoutStart; k < m_Layout.size(); ++k)
                m_T.Unlink(m_Layout[k]);
        }
        // Removes this element's entries in either case. As each child did the same when it
        // closed, the entries from LayoutStart on belong to this element alone.
        m_Layout.resize(frame.LayoutStart);
        return true;
    }

    const std::wstring& m_S;
    MarkupTree& m_T;
    std::size_t m_I = 0;
    std::vector<Frame> m_Open;
    std::vector<std::size_t> m_Layout;   // layout text nodes of the open elements
    bool m_SawElement = false;
    bool m_SawDoctype = false;
};

} // namespace

// Uses the same character tests as Parser::Name but on the whole string, so a name accepted by the
// editing methods is also accepted on loading. "x y" fails at the space.
bool MarkupIsName(const std::wstring& name)
{
    if (name.empty() || !IsNameStart(name[0]))
        return false;
    for (wchar_t c : name)
    {
        if (!IsNameChar(c))
            return false;
    }
    return true;
}

// On false, `tree` may hold the nodes read before the error, so callers should pass a tree they
// can throw away. Earlier content of `tree` is cleared in either case.
bool MarkupParse(const std::wstring& text, MarkupTree& tree)
{
    return Parser(text, tree).Run();
}
