#pragma once
// The engine's own small XML reader and writer, used for the patch and instance state
// texts. A tree of XmlNode: an element's attributes are child nodes flagged as
// attributes, placed before its child elements; an element's text content is its value.
// A node owns its children and the siblings after it.
//
// A tree from xmlParse keeps its nodes and texts in a few blocks that its root owns, so a
// state text of hundreds of elements is read with a handful of allocations. Nodes added to
// it later (xmlAddNode) are allocated one by one as always; the whole tree goes with
// xmlDeleteTree on its root. Its names and values are read, never replaced.

#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

struct XmlNode {
    char* name = nullptr;  // owned (or in the blocks of a parsed tree)
    char* value = nullptr; // owned (or in the blocks of a parsed tree), or null
    XmlNode* firstChild = nullptr;
    XmlNode* nextSibling = nullptr;
    bool isAttribute = false;
    bool inBlock = false;   // the node and its texts live in a parsed tree's blocks
    void* blocks = nullptr; // on the root of a parsed tree: the blocks it owns
};

namespace XmlFlag {
enum : int {
    Attribute = 1, // the new node is an attribute
    AsChild = 2,   // append as the last child of the node (else: insert as its next sibling)
};
}

// Copies name and value (a null value stays null); no links.
void xmlInitNode(XmlNode* node, const char* name, const char* value, bool isAttribute);

// Adds a node next to or below node (see XmlFlag); with a null node the new node stands
// alone and the caller owns it. The value is format printed with the arguments (cut to
// 1023 characters) when format is at most 128 characters long, the format text itself
// when it is longer, none for a null format. Text from outside (names, paths, user
// entries) must go through "%s" or xmlAddTextNode, never as the format.
// Answers the new node, or null for a null name.
XmlNode* xmlAddNode(XmlNode* node, int flags, const char* name, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The same with a plain value text (copied whole, never interpreted).
XmlNode* xmlAddTextNode(XmlNode* node, int flags, const char* name, const char* text);

// Frees the node's texts, its children and every sibling after it (not the node itself).
void xmlFreeNode(XmlNode* node);
// xmlFreeNode, then deletes the node: for trees from xmlParse (their root only) and
// standalone nodes.
void xmlDeleteTree(XmlNode* root);
struct XmlTreeDeleter {
    void operator()(XmlNode* root) const { xmlDeleteTree(root); }
};
using XmlTreePtr = std::unique_ptr<XmlNode, XmlTreeDeleter>;

// True when the value begins with '1', 'T' or 't', or with 'O'/'o' followed by 'N'/'n'.
bool xmlIsTrue(const XmlNode* node);
// Reads a number ("1,5" and "1.5" alike, optional exponent) into value; leaves value as
// it was and answers false when the text holds no number.
bool xmlParseFloat(const char* text, float& value);

// First child of that name (an attribute when attribute is set, else an element); null
// when there is none.
XmlNode* xmlFindChild(const XmlNode* node, const char* name, bool attribute);
// The value of the named attribute, or null.
const char* xmlAttributeValue(const XmlNode* node, const char* name);

// Parses length bytes of text (stopping early at a zero byte). Answers the root element,
// or null when the text is empty, has no positive length, does not start with an
// element, closes an element at the top level, or nests deeper than the state texts
// ever do. Otherwise the elements that could be read; a text cut short gives what came
// before the cut. The caller frees the result with xmlDeleteTree.
XmlNode* xmlParse(const char* text, int64_t length);
// xmlParse that also tells whether the root element was closed: false for a text cut
// short, or whose closing tags do not pair up, up to the root's end.
XmlNode* xmlParseComplete(const char* text, int64_t length, bool* complete);

// Writes root and its following siblings as a document. Answers a new text (free with
// xmlFreeText) and its length without the terminator; null when memory runs out.
char* xmlWriteDocument(const XmlNode* root, int32_t* length, const char* encoding);
void xmlFreeText(char* text);

// Deepest element nesting xmlParse accepts.
constexpr int kXmlMaxDepth = 256;

} // namespace Vesk::Z6
