/*
 * Implements the Markup class as a cursor over a MarkupTree, with all state held in one Impl: the
 * tree, the position and the saved positions. Positions are node numbers in that tree, so whatever
 * replaces the tree also resets them. Text enters through MarkupParse into a separate tree, which
 * is moved in or grafted only once it has parsed; text leaves through MarkupWrite. Searches and
 * edits work relative to the position and, on success, move it to the node found or added.
 */
#include "Markup.h"

#include "MarkupTree.h"

#include <map>

namespace {

// Node numbers rather than pointers, so a copied Impl can use them with its own copy of the tree.
// Elem, when set, is a child of Parent, and Child, when set, is a child of Elem; Parent is never
// None.
struct Position
{
    std::size_t Parent = MarkupTree::Root;
    std::size_t Elem = MarkupTree::None;
    std::size_t Child = MarkupTree::None;
};

constexpr std::size_t None = MarkupTree::None;

} // namespace

struct Markup::Impl
{
    MarkupTree Tree;
    Position Pos;
    std::map<std::wstring, Position> Saved;

    // Adds the elements of `text` under `parent` before `before`.
    bool Graft(const std::wstring& text, std::size_t parent, std::size_t before,
               std::size_t& first, std::size_t& last)
    {
        MarkupTree sub;
        // The && keeps malformed text away from the document: Tree is touched only after the whole
        // of `text` has parsed.
        return MarkupParse(text, sub) && Tree.Graft(sub, parent, before, first, last);
    }

    // Moves `cursor` to the next element called `name` among the children of
    // `container` after `cursor` (from the first child when it is None).
    bool FindAfter(std::size_t container, std::size_t& cursor, const std::wstring& name) const
    {
        const std::size_t from = cursor == None ? Tree[container].First : Tree[cursor].Next;
        const std::size_t found = Tree.FindElement(from, name);
        if (found == None)
            return false;
        // `cursor` is a reference to a field of the position, so it is written only on success; a
        // failed search must leave the position alone.
        cursor = found;
        return true;
    }

    // The node after `node`, or None when `node` is None (at the end).
    std::size_t After(std::size_t node) const { return node == None ? None : Tree[node].Next; }

    std::wstring AttribOf(std::size_t node, const std::wstring& name) const
    {
        if (node != None)
        {
            for (const auto& a : Tree[node].Attribs)
            {
                if (a.first == name)
                    return a.second;
            }
        }
        // A missing node, a missing attribute and an attribute with an empty value all give the
        // same result here.
        return std::wstring();
    }

    bool SetAttribOf(std::size_t node, const std::wstring& name, const std::wstring& value)
    {
        if (node == None || !MarkupIsName(name))
            return false;
        auto& attribs = Tree[node].Attribs;
        for (auto& a : attribs)
        {
            if (a.first == name)
            {
                a.second = value;
                return true;
            }
        }
        // Reached only when no attribute has this name, so names stay unique within an element, as
        // the parser demands on loading.
        attribs.emplace_back(name, value);
        return true;
    }
};

Markup::Markup() : m_Impl(new Impl) {}

// Copies the tree together with the position and the saved positions, so both objects stand at the
// same place and then move independently.
Markup::Markup(const Markup& other) : m_Impl(new Impl(*other.m_Impl)) {}

Markup& Markup::operator=(const Markup& other)
{
    if (this != &other)
        *m_Impl = *other.m_Impl;
    return *this;
}

Markup::~Markup() = default;

void Markup::NewDoc()
{
    m_Impl->Tree.Clear();
    m_Impl->Pos = Position();
    // Saved positions number nodes of the old tree and would point at wrong nodes in the next one.
    m_Impl->Saved.clear();
}

bool Markup::SetDoc(const std::wstring& text)
{
    NewDoc();
    // A failed parse can leave a half-built tree, so it goes into a local one; the document then
    // stays as empty as NewDoc left it.
    MarkupTree tree;
    if (!MarkupParse(text, tree))
        return false;
    m_Impl->Tree = std::move(tree);
    return true;
}

std::wstring Markup::GetDoc() const
{
    return MarkupWrite(m_Impl->Tree, MarkupTree::Root);
}

bool Markup::FindElem(const std::wstring& name)
{
    Impl& d = *m_Impl;
    if (!d.FindAfter(d.Pos.Parent, d.Pos.Elem, name))
        return false;
    d.Pos.Child = None;
    return true;
}

bool Markup::FindChildElem(const std::wstring& name)
{
    Impl& d = *m_Impl;
    return d.Pos.Elem != None && d.FindAfter(d.Pos.Elem, d.Pos.Child, name);
}

bool Markup::IntoElem()
{
    Position& p = m_Impl->Pos;
    if (p.Elem == None)
        return false;
    // Shifts the position one level down. With (Root, A, B) as parent, element and child, IntoElem
    // gives (A, B, None), and OutOfElem turns that back into (Root, A, B).
    p = Position{p.Elem, p.Child, None};
    return true;
}

bool Markup::OutOfElem()
{
    Position& p = m_Impl->Pos;
    if (p.Parent == MarkupTree::Root)
        return false;
    // Shifts the position one level up; the former current child is forgotten, as there is no
    // fourth field to hold it.
    p = Position{m_Impl->Tree[p.Parent].Parent, p.Parent, p.Elem};
    return true;
}

void Markup::Rewind()
{
    m_Impl->Pos = Position();
}

void Markup::SavePos(const std::wstring& name)
{
    m_Impl->Saved[name] = m_Impl->Pos;
}

bool Markup::RestorePos(const std::wstring& name)
{
    const auto it = m_Impl->Saved.find(name);
    if (it == m_Impl->Saved.end())
        return false;
    // The entry stays in the map, so it can be restored repeatedly. Its node numbers stay good
    // because the edits here only add nodes, and NewDoc clears the map.
    m_Impl->Pos = it->second;
    return true;
}

std::wstring Markup::ElemText() const
{
    const std::size_t elem = m_Impl->Pos.Elem;
    return elem == None ? std::wstring() : m_Impl->Tree.Text(elem);
}

std::wstring Markup::Attrib(const std::wstring& name) const
{
    return m_Impl->AttribOf(m_Impl->Pos.Elem, name);
}

std::wstring Markup::ChildAttrib(const std::wstring& name) const
{
    return m_Impl->AttribOf(m_Impl->Pos.Child, name);
}

std::wstring Markup::ElemSubDoc() const
{
    const std::size_t elem = m_Impl->Pos.Elem;
    return elem == None ? std::wstring() : MarkupWrite(m_Impl->Tree, elem);
}

bool Markup::AddElem(const std::wstring& name, const std::wstring& text)
{
    Impl& d = *m_Impl;
    // Checked before NewElement, so a refused name leaves no stray node in the tree.
    if (!MarkupIsName(name))
        return false;
    const std::size_t elem = d.Tree.NewElement(name, text);
    // After gives None both for no current element and for the last sibling; Link then appends at
    // the end.
    d.Tree.Link(elem, d.Pos.Parent, d.After(d.Pos.Elem));
    d.Pos.Elem = elem;
    d.Pos.Child = None;
    return true;
}

bool Markup::AddChildElem(const std::wstring& name, const std::wstring& text)
{
    Impl& d = *m_Impl;
    if (d.Pos.Elem == None || !MarkupIsName(name))
        return false;
    const std::size_t child = d.Tree.NewElement(name, text);
    d.Tree.Link(child, d.Pos.Elem, d.After(d.Pos.Child));
    d.Pos.Child = child;
    return true;
}

bool Markup::SetAttrib(const std::wstring& name, const std::wstring& value)
{
    return m_Impl->SetAttribOf(m_Impl->Pos.Elem, name, value);
}

bool Markup::SetChildAttrib(const std::wstring& name, const std::wstring& value)
{
    return m_Impl->SetAttribOf(m_Impl->Pos.Child, name, value);
}

bool Markup::AddSubDoc(const std::wstring& text)
{
    Impl& d = *m_Impl;
    std::size_t first, last;
    if (!d.Graft(text, d.Pos.Parent, d.After(d.Pos.Elem), first, last))
        return false;
    d.Pos.Elem = last;
    d.Pos.Child = None;
    return true;
}

bool Markup::AddChildSubDoc(const std::wstring& text)
{
    Impl& d = *m_Impl;
    std::size_t first, last;
    if (d.Pos.Elem == None || !d.Graft(text, d.Pos.Elem, d.After(d.Pos.Child), first, last))
        return false;
    d.Pos.Child = last;
    return true;
}

bool Markup::InsertSubDoc(const std::wstring& text)
{
    Impl& d = *m_Impl;
    // Inserting x and then y gives y, x: x becomes current, and y goes before it.
    const std::size_t before = d.Pos.Elem == None ? d.Tree[d.Pos.Parent].First : d.Pos.Elem;
    std::size_t first, last;
    if (!d.Graft(text, d.Pos.Parent, before, first, last))
        return false;
    d.Pos.Elem = first;
    d.Pos.Child = None;
    return true;
}
