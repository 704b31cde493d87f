// Writing a document: every element on a line of its own, ended by CR LF;
// an element holding text is written on one line with all its content, so
// that no layout white space ever mixes with its text. Line breaks inside
// text and attribute values are written as character references, which keeps
// them apart from the layout when the text is read again.
#include "MarkupTree.h"

namespace {

const wchar_t* const LineEnd = L"\r\n";

void AppendEscaped(std::wstring& out, const std::wstring& value, bool attribute)
{
    for (wchar_t c : value)
    {
        switch (c)
        {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'\n': out += L"&#10;"; break;
        case L'\r': out += L"&#13;"; break;
        case L'"':
            out += attribute ? L"&quot;" : L"\"";
            break;
        case L'\t':
            out += attribute ? L"&#9;" : L"\t";
            break;
        default: out += c; break;
        }
    }
}

bool HasTextChild(const MarkupTree& tree, std::size_t node)
{
    for (std::size_t n = tree[node].First; n != MarkupTree::None; n = tree[n].Next)
    {
        if (tree[n].Kind == MarkupNodeKind::Text)
            return true;
    }
    return false;
}

} // namespace

std::wstring MarkupWrite(const MarkupTree& tree, std::size_t top)
{
    std::wstring out;
    // The whole document is the sequence of the root's children; one element
    // is written without its siblings.
    const bool whole = top == MarkupTree::Root;
    std::size_t node = whole ? tree[top].First : top;
    // The element whose content is being written on one line, if any.
    std::size_t inlineFrom = MarkupTree::None;
    while (node != MarkupTree::None)
    {
        const MarkupNode& n = tree[node];
        const bool lineMode = inlineFrom == MarkupTree::None;
        bool descend = false;
        switch (n.Kind)
        {
        case MarkupNodeKind::Text:
            AppendEscaped(out, n.Value, false);
            break;
        case MarkupNodeKind::Other:
            out += n.Value;
            if (lineMode)
                out += LineEnd;
            break;
        case MarkupNodeKind::Element:
            out += L'<';
            out += n.Value;
            for (const auto& a : n.Attribs)
            {
                out += L' ';
                out += a.first;
                out += L"=\"";
                AppendEscaped(out, a.second, true);
                out += L'"';
            }
            if (n.First == MarkupTree::None)
            {
                out += L"/>";
                if (lineMode)
                    out += LineEnd;
                break;
            }
            out += L'>';
            if (lineMode)
            {
                if (HasTextChild(tree, node))
                    inlineFrom = node;
                else
                    out += LineEnd;
            }
            descend = true;
            break;
        case MarkupNodeKind::Document:
            break;
        }
        if (descend)
        {
            node = n.First;
            continue;
        }
        // Next node in document order, closing the elements that end here.
        for (;;)
        {
            if (!whole && node == top)
                return out;
            if (tree[node].Next != MarkupTree::None)
            {
                node = tree[node].Next;
                break;
            }
            node = tree[node].Parent;
            if (node == MarkupTree::Root)
                return out;
            out += L"</";
            out += tree[node].Value;
            out += L'>';
            if (inlineFrom == node)
                inlineFrom = MarkupTree::None;
            if (inlineFrom == MarkupTree::None)
                out += LineEnd;
        }
    }
    return out;
}
