// Markup: a small XML document kit over wide-character text.
//
// A Markup object owns one document and a position in it. The position has
// three parts: the parent element whose children are being walked (the
// document itself at the top level), the current element among those
// children, and the current child of the current element. A fresh or freshly
// loaded document has no current element; FindElem moves to one.
//
// Searches run forward only: FindElem looks at the siblings after the current
// element, FindChildElem at the children after the current child. A failed
// search leaves the position as it was.
//
// Text travels unchanged in both directions: every wide unit, including units
// that are not Unicode characters (for example bytes 0x80-0xFF widened with
// sign extension), comes back as it went in. Only the markup itself is
// checked when a document is loaded.
//
// The written layout puts every element on a line of its own, each line ended
// by a carriage return and line feed, without indentation and without an XML
// declaration; an element holding text is written on one line with its
// content. Line breaks and white space between elements are layout and are
// dropped when a document is loaded.
#ifndef MARKUP_H
#define MARKUP_H

#include <memory>
#include <string>

class Markup
{
public:
    // An empty document.
    Markup();
    Markup(const Markup& other);
    Markup& operator=(const Markup& other);
    ~Markup();

    //-- Whole document

    // Empties the document, the position and the saved positions.
    void NewDoc();
    // Loads a document. Several top-level elements are allowed; comments,
    // processing instructions and an XML declaration are kept, a document
    // type declaration is skipped (its entities are never expanded). Returns
    // false, and leaves an empty document, when the text is not well formed
    // or holds no element. Either way the position and the saved positions
    // are reset.
    bool SetDoc(const std::wstring& text);
    // The document text; empty for an empty document.
    std::wstring GetDoc() const;

    //-- Position

    // Finds the next element called `name` among the siblings after the
    // current element (from the first sibling when there is none) and makes
    // it current; the current child is reset.
    bool FindElem(const std::wstring& name);
    // Finds the next child called `name` of the current element after the
    // current child and makes it the current child. False without a current
    // element.
    bool FindChildElem(const std::wstring& name);
    // Makes the current element the parent; the current child becomes the
    // current element. False without a current element.
    bool IntoElem();
    // Makes the parent the current element again; the element that was
    // current becomes the current child. False at the top level.
    bool OutOfElem();
    // Back to the start of the document: top level, no current element.
    void Rewind();
    // Remembers the position under a name (the empty name is a name too).
    void SavePos(const std::wstring& name = std::wstring());
    // Returns to a position saved under `name`; false, with the position
    // unchanged, when nothing is saved under it.
    bool RestorePos(const std::wstring& name = std::wstring());

    //-- Reading

    // Text content of the current element (its direct text, without that of
    // child elements); empty without a current element.
    std::wstring ElemText() const;
    // Attribute of the current element or of the current child; empty when
    // the attribute or the element is missing.
    std::wstring Attrib(const std::wstring& name) const;
    std::wstring ChildAttrib(const std::wstring& name) const;
    // The current element with its content as a document text of its own;
    // empty without a current element.
    std::wstring ElemSubDoc() const;

    //-- Writing (each returns false, and changes nothing, on an invalid name,
    //   a malformed sub-document or a missing current element)

    // Adds an element, with `text` as its content, after the current element
    // (at the end of the parent's children when there is none) and makes it
    // current; the current child is reset.
    bool AddElem(const std::wstring& name, const std::wstring& text = std::wstring());
    // Adds a child to the current element after the current child (at the
    // end when there is none) and makes it the current child.
    bool AddChildElem(const std::wstring& name, const std::wstring& text = std::wstring());
    // Sets an attribute of the current element or of the current child: an
    // existing attribute keeps its place, a new one is appended.
    bool SetAttrib(const std::wstring& name, const std::wstring& value);
    bool SetChildAttrib(const std::wstring& name, const std::wstring& value);
    // Adds the elements of another document after the current element (at
    // the end when there is none); the last of them becomes current. Nodes
    // outside its elements (declaration, comments) are not taken over.
    bool AddSubDoc(const std::wstring& text);
    // Adds the elements of another document as children of the current
    // element after the current child (at the end when there is none); the
    // last of them becomes the current child.
    bool AddChildSubDoc(const std::wstring& text);
    // Inserts the elements of another document before the current element
    // (at the start of the parent's children when there is none); the first
    // of them becomes current. Repeated inserts thus stand in reverse order.
    bool InsertSubDoc(const std::wstring& text);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

#endif // MARKUP_H
