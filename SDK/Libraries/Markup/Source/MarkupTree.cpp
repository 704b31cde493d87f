/*
 * Keeps a markup document as nodes in one vector, joined by indices instead of pointers. A node is
 * first appended by NewNode without links and then put in place by Link; Graft copies the elements
 * of another tree through the same two steps. Link and Unlink change both ends of every
 * connection, so that First, Last, Prev and Next of a parent and its children always agree. An
 * unlinked node keeps its slot until Clear, and so indices held elsewhere do not shift.
 */
#include "MarkupTree.h"

MarkupTree::MarkupTree()
{
    Clear();
}

void MarkupTree::Clear()
{
    m_Nodes.clear();
    // The document node has to be the first one pushed, because Root is the fixed index 0.
    m_Nodes.push_back(MarkupNode{MarkupNodeKind::Document, {}, {}, None, None, None, None, None});
}

std::size_t MarkupTree::NewNode(MarkupNodeKind kind, std::wstring value)
{
    // The push may move the whole vector: indices survive it, but references to nodes do not.
    m_Nodes.push_back(MarkupNode{kind, std::move(value), {}, None, None, None, None, None});
    return m_Nodes.size() - 1;
}

std::size_t MarkupTree::NewElement(const std::wstring& name, const std::wstring& text)
{
    const std::size_t elem = NewNode(MarkupNodeKind::Element, name);
    // An empty text makes no text child, so the element is written as <x/> and not as <x></x>.
    if (!text.empty())
        Link(NewNode(MarkupNodeKind::Text, text), elem, None);
    return elem;
}

void MarkupTree::Link(std::size_t node, std::size_t parent, std::size_t before)
{
    // `before` must be None or a child of `parent`. Linking x before b in the list a, b sets
    // x.Prev to a, b.Prev to x and a.Next to x.
    MarkupNode& n = m_Nodes[node];
    MarkupNode& p = m_Nodes[parent];
    n.Parent = parent;
    n.Next = before;
    if (before == None)
    {
        n.Prev = p.Last;
        p.Last = node;
    }
    else
    {
        n.Prev = m_Nodes[before].Prev;
        m_Nodes[before].Prev = node;
    }
    if (n.Prev == None)
        p.First = node;
    else
        m_Nodes[n.Prev].Next = node;
}

void MarkupTree::Unlink(std::size_t node)
{
    MarkupNode& n = m_Nodes[node];
    // The node must be linked, since its Parent is used as an index here.
    MarkupNode& p = m_Nodes[n.Parent];
    if (n.Prev == None)
        p.First = n.Next;
    else
        m_Nodes[n.Prev].Next = n.Next;
    if (n.Next == None)
        p.Last = n.Prev;
    else
        m_Nodes[n.Next].Prev = n.Prev;
    // First and Last stay as they are, so the node keeps its content and can be linked elsewhere
    // as a whole.
    n.Parent = n.Prev = n.Next = None;
}

std::size_t MarkupTree::FindElement(std::size_t from, const std::wstring& name) const
{
    for (std::size_t n = from; n != None; n = m_Nodes[n].Next)
    {
        if (m_Nodes[n].Kind == MarkupNodeKind::Element && m_Nodes[n].Value == name)
            return n;
    }
    return None;
}

std::wstring MarkupTree::Text(std::size_t node) const
{
    std::wstring text;
    for (std::size_t n = m_Nodes[node].First; n != None; n = m_Nodes[n].Next)
    {
        if (m_Nodes[n].Kind == MarkupNodeKind::Text)
            text += m_Nodes[n].Value;
    }
    return text;
}

bool MarkupTree::HasElements() const
{
    for (std::size_t n = m_Nodes[Root].First; n != None; n = m_Nodes[n].Next)
    {
        if (m_Nodes[n].Kind == MarkupNodeKind::Element)
            return true;
    }
    return false;
}

bool MarkupTree::Graft(const MarkupTree& source, std::size_t parent, std::size_t before,
                       std::size_t& first, std::size_t& last)
{
    first = last = None;
    for (std::size_t top = source[Root].First; top != None; top = source[top].Next)
    {
        if (source[top].Kind != MarkupNodeKind::Element)
            continue;
        // Pre-order walk of the source subtree; `copy` is the copy of `s`.
        std::size_t s = top;
        std::size_t copy = NewNode(MarkupNodeKind::Element, source[s].Value);
        m_Nodes[copy].Attribs = source[s].Attribs;
        // Each copy goes before the same `before`, which keeps the source order: a and b grafted
        // before z give a, b, z.
        Link(copy, parent, before);
        if (first == None)
            first = copy;
        last = copy;
        for (;;)
        {
            if (source[s].First != None)
            {
                s = source[s].First;
            }
            else
            {
                // No children left here: climb until a node has a next sibling, moving `copy` up
                // in step with `s`. Back at `top`, the subtree is complete.
                while (s != top && source[s].Next == None)
                {
                    s = source[s].Parent;
                    copy = m_Nodes[copy].Parent;
                }
                if (s == top)
                    break;
                s = source[s].Next;
                // `s` is now a sibling of the node just copied, so the new copy belongs under that
                // copy's parent.
                copy = m_Nodes[copy].Parent;
            }
            const std::size_t n = NewNode(source[s].Kind, source[s].Value);
            m_Nodes[n].Attribs = source[s].Attribs;
            Link(n, copy, None);
            copy = n;
        }
    }
    return first != None;
}
