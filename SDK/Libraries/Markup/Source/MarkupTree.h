// The node store behind a Markup document, with its reader and writer.
//
// Nodes live in one vector and are linked by index (parent, first and last
// child, previous and next sibling), so that positions stay valid while the
// tree grows and no operation needs recursion, however deep the nesting.
#ifndef MARKUPTREE_H
#define MARKUPTREE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class MarkupNodeKind : std::uint8_t
{
    Document,   // the one root node, index 0
    Element,
    Text,       // character data, unescaped
    Other,      // comment or processing instruction, kept as written
};

struct MarkupNode
{
    MarkupNodeKind Kind;
    // Element: the name. Text: the characters. Other: the raw markup.
    std::wstring Value;
    std::vector<std::pair<std::wstring, std::wstring>> Attribs;
    std::size_t Parent;
    std::size_t First;
    std::size_t Last;
    std::size_t Prev;
    std::size_t Next;
};

class MarkupTree
{
public:
    static constexpr std::size_t None = SIZE_MAX;
    static constexpr std::size_t Root = 0;

    MarkupTree();

    void Clear();
    const MarkupNode& operator[](std::size_t i) const { return m_Nodes[i]; }
    MarkupNode& operator[](std::size_t i) { return m_Nodes[i]; }

    // A new node, not yet linked.
    std::size_t NewNode(MarkupNodeKind kind, std::wstring value);
    // A new element with an optional text child, not yet linked.
    std::size_t NewElement(const std::wstring& name, const std::wstring& text);
    // Links an unlinked node under `parent` before `before` (at the end when
    // `before` is None).
    void Link(std::size_t node, std::size_t parent, std::size_t before);
    void Unlink(std::size_t node);

    // The first element called `name` from `from` on among its siblings.
    std::size_t FindElement(std::size_t from, const std::wstring& name) const;
    // The concatenated text children of a node.
    std::wstring Text(std::size_t node) const;
    bool HasElements() const;

    // Copies the top-level elements of `source`, with their content, under
    // `parent` before `before` (None: at the end). Gives the first and last
    // copied element; false when `source` has no element.
    bool Graft(const MarkupTree& source, std::size_t parent, std::size_t before,
               std::size_t& first, std::size_t& last);

private:
    std::vector<MarkupNode> m_Nodes;
};

// True when `name` can serve as an element or attribute name.
bool MarkupIsName(const std::wstring& name);

// Reads a document into `tree` (emptied first). False when the text is not
// well formed or has no element; `tree` then holds an unspecified partial
// document.
bool MarkupParse(const std::wstring& text, MarkupTree& tree);

// Writes the whole document (node Root) or one element with its content.
std::wstring MarkupWrite(const MarkupTree& tree, std::size_t node);

#endif // MARKUPTREE_H
