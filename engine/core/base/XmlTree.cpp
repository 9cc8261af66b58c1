/*
 * Reads XML text into a tree of nodes, lets callers build, search and free such trees, and writes
 * them back as text. Attributes and elements share one child list per node and are told apart by a
 * flag. The parser places nodes and strings in large blocks whose list ends up at the root, while
 * nodes added later are allocated singly; inBlock tells the freeing code which is which. A whole
 * tree goes through xmlDeleteTree(), which walks the nodes before it frees the blocks.
 */
#include "engine/core/base/XmlTree.h"

#include "engine/core/base/TextBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

namespace Vesk::Z6 {

namespace {

char* copyText(const char* text, size_t length)
{
    char* out = new char[length + 1];
    std::memcpy(out, text, length);
    out[length] = 0;
    return out;
}

char* copyText(const char* text) { return text ? copyText(text, std::strlen(text)) : nullptr; }

// Takes over ownedValue without copying it; it must come from new[] or be null, because
// xmlFreeNode() releases it with delete[].
XmlNode* newNode(const char* name, char* ownedValue, bool isAttribute)
{
    auto* node = new XmlNode;
    node->name = copyText(name);
    node->value = ownedValue;
    node->isAttribute = isAttribute;
    return node;
}

// Without a node to link to, the added one stays on its own and belongs to the caller. AsChild
// walks to the end of the child list; otherwise the new node goes directly behind node, so B added
// to A in A, C gives A, B, C.
void linkNode(XmlNode* node, int flags, XmlNode* added)
{
    if (!node)
        return;
    if (flags & XmlFlag::AsChild) {
        XmlNode** slot = &node->firstChild;
        while (*slot)
            slot = &(*slot)->nextSibling;
        *slot = added;
    } else {
        added->nextSibling = node->nextSibling;
        node->nextSibling = added;
    }
}

// The parser's way to append: lastChild remembers the tail, so a long child list is not walked
// again for each new child. It must be null exactly while the parent has no children.
void appendChildNode(XmlNode* parent, XmlNode*& lastChild, XmlNode* child)
{
    if (lastChild)
        lastChild->nextSibling = child;
    else
        parent->firstChild = child;
    lastChild = child;
}

bool isLineSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The storage of a parsed tree: blocks handed out front to back, each new one twice the size
// of the one before (at least what is asked). The first is sized from the text, so a usual
// state text fits in one or two.
class Blocks {
public:
    // Three times the text length, held between 1024 bytes and 1 MiB: a text of 100 bytes starts
    // with 1024, one of 2000 bytes with 6000.
    explicit Blocks(int64_t textLength)
        : m_next(static_cast<size_t>(std::clamp<int64_t>(textLength * 3, 1024, int64_t{1} << 20)))
    {
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() { freeBlocks(m_head); }

    XmlNode* node()
    {
        auto* node = new (take(sizeof(XmlNode), alignof(XmlNode))) XmlNode;
        // The mark keeps deleteNode() and xmlFreeNode() from deleting memory that is only a part
        // of a block.
        node->inBlock = true;
        return node;
    }
    char* text(size_t length) { return static_cast<char*>(take(length + 1, 1)); }
    char* copy(const char* text, size_t length)
    {
        char* out = this->text(length);
        std::memcpy(out, text, length);
        out[length] = 0;
        return out;
    }

    // Hands the blocks over to the tree's root.
    void giveTo(XmlNode* root)
    {
        root->blocks = m_head;
        // Forgetting the list here keeps the parser's destructor from freeing the blocks under the
        // tree.
        m_head = nullptr;
    }

    static void freeBlocks(void* head)
    {
        for (auto* b = static_cast<Block*>(head); b;) {
            Block* next = b->next;
            ::operator delete(b);
            b = next;
        }
    }

private:
    // Header of a block; the usable bytes follow directly behind it, and size counts those alone.
    struct Block {
        Block* next;
        size_t size;
    };

    void* take(size_t bytes, size_t alignment)
    {
        // Rounds the fill level up to the alignment, a power of two: 13 used bytes and alignment 8
        // give 16.
        size_t at = (m_used + alignment - 1) & ~(alignment - 1);
        // What is left of the current block stays unused once a request does not fit, since only
        // the newest block is handed out from.
        if (!m_head || at + bytes > m_head->size) {
            const size_t size = std::max(m_next, bytes + alignof(std::max_align_t));
            auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
            block->next = m_head;
            block->size = size;
            m_head = block;
            m_next = size * 2;
            m_used = 0;
            at = 0;
        }
        m_used = at + bytes;
        return reinterpret_cast<char*>(m_head + 1) + at;
    }

    Block* m_head = nullptr;
    size_t m_used = 0;
    size_t m_next;
};
static_assert(sizeof(void*) * 2 % alignof(XmlNode) == 0, "nodes start aligned after a block's header");

class Parser {
public:
    Parser(const char* text, int64_t length) : s(text), n(length), blocks(length) {}

    XmlNode* parseDocument()
    {
        while (i < n && isLineSpace(s[i]))
            ++i;
        // After leading white space the text must start with a tag; anything else is refused as
        // not being XML.
        if (i >= n || s[i] != '<')
            return nullptr;
        while (i < n) {
            if (s[i] != '<') {
                ++i;
                continue;
            }
            if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
                skipPastClose();
                continue;
            }
            if (i + 1 < n && s[i + 1] == '/')
                return nullptr;
            // Only the first element becomes the tree; whatever follows it in the text is not
            // read.
            XmlNode* root = readElement(0);
            if (failed || !root)
                return nullptr; // the blocks go with the parser
            // The root's own readElement() sets closed after all its children have, so the flag
            // speaks of the root here.
            rootClosed = closed;
            blocks.giveTo(root);
            return root;
        }
        return nullptr;
    }

private:
    // Answers whether the '>' was there.
    bool skipPastClose()
    {
        while (i < n && s[i] != '>')
            ++i;
        if (i >= n)
            return false;
        ++i;
        return true;
    }

    // Reads one token from i; answers a new text or null for an empty token and moves i.
    // A quoted attribute value (closing: its quote) ends at that quote or at the tag's end:
    // an '=' in it (which the writer leaves as it is) or the other quote belongs to the value.
    char* readToken(bool keepSpaces, bool keepQuotes, bool emptyAsText = false, char closing = 0)
    {
        const int64_t start = i;
        bool entities = false;
        while (i < n) {
            const char c = s[i];
            if (!keepSpaces && (isLineSpace(c) || c == '/'))
                break;
            if (closing && (c == closing || c == '>'))
                break;
            if (!closing && !keepQuotes && (c == '"' || c == '\'' || c == '=' || c == '>'))
                break;
            if (c == '<')
                break;
            if (c == '&')
                entities = true;
            ++i;
        }
        int64_t length = i - start;
        const char* token = s + start;
        if (!keepSpaces && !keepQuotes)
            while (length > 0 && isLineSpace(token[length - 1]))
                --length;
        // An attribute written as a="" gets an empty text rather than null, so it stays
        // distinguishable from one without a value.
        if (length == 0)
            return emptyAsText ? blocks.copy("", 0) : nullptr;
        if (!entities)
            return blocks.copy(token, static_cast<size_t>(length));

        // Decoding only shortens: every reference is longer than the one character it stands for,
        // so the raw length is room enough.
        char* out = blocks.text(static_cast<size_t>(length));
        int64_t o = 0;
        for (int64_t k = 0; k < length;) {
            const char c = token[k];
            // The shortest reference, such as "&lt;", has three characters after the '&'; with
            // fewer left it is an ordinary character, and the look at token[k + 2] below stays
            // inside the token.
            if (c != '&' || length - k - 1 < 3) {
                out[o++] = c;
                ++k;
                continue;
            }
            const char a = token[k + 1];
            char decoded = 0;
            int64_t skip = 0;
            // The first letters decide: 'a' followed by 'p' is the apostrophe, any other 'a' the
            // ampersand.
            if (a == 'a' && token[k + 2] == 'p') {
                decoded = '\'';
                skip = 6;
            } else if (a == 'a') {
                decoded = '&';
                skip = 5;
            } else if (a == 'g') {
                decoded = '>';
                skip = 4;
            } else if (a == 'l') {
                decoded = '<';
                skip = 4;
            } else if (a == 'q') {
                decoded = '"';
                skip = 6;
            } else if (a == '#' && keepQuotes) {
                // The writer's references for a value's leading tab, line feed or carriage return
                // (an element's value: in a name they would end the name when written again).
                static constexpr struct {
                    const char* form;
                    char c;
                } kLeading[] = {{"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}};
                for (const auto& r : kLeading) {
                    const auto formLength = static_cast<int64_t>(std::strlen(r.form));
                    if (formLength <= length - k
                        && std::memcmp(token + k, r.form, static_cast<size_t>(formLength)) == 0) {
                        decoded = r.c;
                        skip = formLength;
                    }
                }
            }
            // An '&' that starts no known reference is kept as it stands, and the characters after
            // it are read normally.
            if (!skip) {
                out[o++] = c;
                ++k;
                continue;
            }
            out[o++] = decoded;
            // A short, malformed entity at the end of the token never reads past it.
            k += skip < length - k ? skip : length - k;
        }
        out[o] = 0;
        return out;
    }

    // i is at '<'. Answers the element (null for a nameless tag, i then past its '>').
    XmlNode* readElement(int depth)
    {
        // Bounds the recursion between readElement() and readContent(). The failed flag stays set,
        // ends the loops of all outer levels and makes parseDocument() give up the whole tree.
        if (depth >= kXmlMaxDepth) {
            failed = true;
            return nullptr;
        }
        ++i;
        char* name = readToken(false, false);
        if (!name) {
            skipPastClose();
            return nullptr;
        }
        XmlNode* element = blocks.node();
        element->name = name;
        XmlNode* lastChild = nullptr;

        while (i < n && s[i] != '>') {
            const char c = s[i];
            if (c == '/' || isLineSpace(c)) {
                ++i;
                continue;
            }
            char* attrName = readToken(false, false);
            if (!attrName) {
                ++i; // an empty token is stepped over
                continue;
            }
            XmlNode* attribute = blocks.node();
            attribute->name = attrName;
            attribute->isAttribute = true;
            if (i < n && s[i] == '=') {
                // The quote found here is the one that ends the value, so in a="it's" the
                // apostrophe is part of the text.
                const char quote = i + 1 < n && (s[i + 1] == '"' || s[i + 1] == '\'') ? s[i + 1] : 0;
                i += 2; // '=' and the opening quote
                // A text that ends right after '=' would leave i one past n, and the token length
                // is computed from i.
                if (i > n)
                    i = n;
                attribute->value = readToken(true, false, true, quote);
            }
            appendChildNode(element, lastChild, attribute);
        }
        closed = false;
        if (i >= n)
            return element; // cut short inside the tag
        // The attribute loop steps over '/', so an empty element is recognised by the character
        // just before '>'.
        const bool empty = i > 0 && s[i - 1] == '/';
        ++i; // '>'
        if (empty) {
            closed = true;
            return element;
        }

        // Spaces are not skipped: after a line break, two spaces and "x" the value is "  x". The
        // writer indents with tabs, so its indentation before a first child does not turn into a
        // value.
        while (i < n && (s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
        if (i < n && s[i] != '<')
            element->value = readToken(true, true);
        // lastChild is passed on so that child elements line up behind the attributes already
        // linked.
        const bool ended = i < n && s[i] == '<' && readContent(element, lastChild, depth + 1);
        closed = ended;
        return element;
    }

    // Sibling elements up to the closing tag of the parent (whose name is not compared).
    // Answers whether that closing tag was reached.
    bool readContent(XmlNode* parent, XmlNode*& lastChild, int depth)
    {
        while (i < n && !failed) {
            // Text between or after child elements is dropped; an element's value is only what
            // precedes its first child.
            if (s[i] != '<') {
                ++i;
                continue;
            }
            if (i + 1 < n && s[i + 1] == '/')
                return skipPastClose(); // a closing tag cut short does not close
            if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
                skipPastClose();
                continue;
            }
            // A nameless tag answers null and is left out while its later siblings are still read.
            if (XmlNode* child = readElement(depth))
                appendChildNode(parent, lastChild, child);
        }
        return false;
    }

    const char* s;
    int64_t n;
    int64_t i = 0;
    // Set when the nesting is too deep, and not cleared again.
    bool failed = false;
    bool closed = false; // the element read last ended with its closing tag (or "/>")
    Blocks blocks;

public:
    // Meaningful after parseDocument() has answered a root.
    bool rootClosed = false;
};

bool appendEscaped(TextBuffer& out, const char* text)
{
    // A missing value writes nothing and counts as success, so an attribute without a value comes
    // out as name="".
    if (!text)
        return true;
    // Text without special characters goes out in one append instead of byte by byte.
    if (!std::strpbrk(text, "\"&'<>"))
        return out.append(text, static_cast<int32_t>(std::strlen(text)));
    for (const char* p = text; *p; ++p) {
        bool ok = true;
        switch (*p) {
        case '"': ok = out.append("&quot;", 6); break;
        case '&': ok = out.append("&amp;", 5); break;
        case '\'': ok = out.append("&apos;", 6); break;
        case '<': ok = out.append("&lt;", 4); break;
        case '>': ok = out.append("&gt;", 4); break;
        default: ok = out.appendChar(*p); break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// An element's value: the reader steps over tabs, line feeds and carriage returns before a
// value (the writer's own indentation), so those the value starts with go as references.
bool appendValue(TextBuffer& out, const char* text)
{
    for (; text && (*text == '\t' || *text == '\n' || *text == '\r'); ++text) {
        const bool ok = *text == '\t'   ? out.append("&#9;", 4)
                        : *text == '\n' ? out.append("&#10;", 5)
                                        : out.append("&#13;", 5);
        if (!ok)
            return false;
    }
    return appendEscaped(out, text);
}

bool appendText(TextBuffer& out, const char* text) { return out.append(text, static_cast<int32_t>(std::strlen(text))); }

bool appendTabs(TextBuffer& out, int depth)
{
    for (int t = 0; t < depth; ++t)
        if (!out.appendChar('\t'))
            return false;
    return true;
}

// An attribute child is written inside its element's tag, never as an element.
bool writtenAsAttribute(const XmlNode* node) { return node->isAttribute && !node->firstChild; }

// Writes node and its following siblings in a loop and their children by recursion. An element a
// with attribute b = 1 and an empty child c becomes <a b="1">, then <c/> on its own line one tab
// deeper, then </a>.
bool writeNodes(const XmlNode* node, TextBuffer& out, int depth)
{
    for (; node; node = node->nextSibling) {
        if (!node->name)
            continue;
        // The parent has already put these into its tag. At depth 0 there is no parent, so an
        // attribute node given as the root is written as an element.
        if (depth > 0 && writtenAsAttribute(node))
            continue;
        // Names are escaped like values: a name read with an entity in it writes back readable.
        bool ok = appendTabs(out, depth) && out.appendChar('<') && appendEscaped(out, node->name);
        bool hasElements = false;
        // One pass writes the attributes and notes whether elements follow, which decides the form
        // of the tag's end.
        for (const XmlNode* c = node->firstChild; c && ok; c = c->nextSibling) {
            if (!c->name)
                continue;
            if (!writtenAsAttribute(c)) {
                hasElements = true;
                continue;
            }
            ok = out.appendChar(' ') && appendEscaped(out, c->name) && out.append("=\"", 2)
                 && appendEscaped(out, c->value) && out.appendChar('"');
        }
        if (!ok)
            return false;
        // Only a null value allows the short form; an empty text gives <a></a>.
        if (!node->value && !hasElements) {
            if (!out.append("/>\r\n", 4))
                return false;
            continue;
        }
        ok = out.appendChar('>');
        if (node->value) {
            if (hasElements)
                ok = ok && out.append("\r\n", 2) && appendTabs(out, depth + 1);
            ok = ok && appendValue(out, node->value);
        }
        if (hasElements)
            ok = ok && out.append("\r\n", 2) && writeNodes(node->firstChild, out, depth + 1) && appendTabs(out, depth);
        ok = ok && out.append("</", 2) && appendEscaped(out, node->name) && out.append(">\r\n", 3);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Sets up a node whose memory the caller provides. Earlier contents are overwritten without being
// freed, so this is for fresh nodes.
void xmlInitNode(XmlNode* node, const char* name, const char* value, bool isAttribute)
{
    if (!node)
        return;
    node->name = copyText(name);
    node->value = copyText(value);
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    node->isAttribute = isAttribute;
    node->inBlock = false;
    node->blocks = nullptr;
}

XmlNode* xmlAddNode(XmlNode* node, int flags, const char* name, const char* format, ...)
{
    if (!name)
        return nullptr;
    char* value = nullptr;
    if (format) {
        const size_t formatLength = std::strlen(format);
        // A plain "%s" bypasses the buffer below, so a text of any length arrives whole; a null
        // argument becomes an empty text.
        if (std::strcmp(format, "%s") == 0) {
            va_list args;
            va_start(args, format);
            const char* text = va_arg(args, const char*);
            va_end(args);
            value = copyText(text ? text : "");
        } else if (formatLength <= 128) {
            // Formatted values are cut to 1023 characters by this buffer.
            char buffer[1024];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buffer, sizeof buffer, format, args);
            va_end(args);
            value = copyText(buffer);
        } else {
            // A format of more than 128 characters is taken as the value itself; percent signs in
            // it are not interpreted and the arguments are not read.
            value = copyText(format, formatLength);
        }
    }
    XmlNode* added = newNode(name, value, flags & XmlFlag::Attribute);
    linkNode(node, flags, added);
    return added;
}

// The text is taken literally, percent signs included. A null text leaves the value null, unlike a
// null argument for "%s" in xmlAddNode().
XmlNode* xmlAddTextNode(XmlNode* node, int flags, const char* name, const char* text)
{
    if (!name)
        return nullptr;
    XmlNode* added = newNode(name, copyText(text), flags & XmlFlag::Attribute);
    linkNode(node, flags, added);
    return added;
}

namespace {

void deleteNode(XmlNode* node)
{
    if (!node->inBlock)
        delete node;
}

} // namespace

// Empties the node and frees everything below it and all siblings after it, but not the node's own
// memory, which is the caller's. To free one node out of a list, its nextSibling must be cleared
// first.
void xmlFreeNode(XmlNode* node)
{
    if (!node)
        return;
    // Strings of a parsed node lie in the blocks and go with them.
    if (!node->inBlock) {
        delete[] node->name;
        delete[] node->value;
    }
    node->name = nullptr;
    node->value = nullptr;
    // Siblings iteratively, children recursively: long lists never deepen the stack. The
    // nodes of a parsed tree are walked too, for the nodes added to it.
    XmlNode* child = node->firstChild;
    XmlNode* sibling = node->nextSibling;
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    if (child) {
        xmlFreeNode(child);
        deleteNode(child);
    }
    while (sibling) {
        XmlNode* next = sibling->nextSibling;
        // With the link cut, the call below handles only this sibling's children; otherwise each
        // sibling would recurse into the next.
        sibling->nextSibling = nullptr;
        xmlFreeNode(sibling);
        deleteNode(sibling);
        sibling = next;
    }
}

void xmlDeleteTree(XmlNode* root)
{
    if (!root)
        return;
    // Read first, because the root itself may lie in one of these blocks. They are freed last,
    // since the walk still reads nodes inside them; for a tree built by hand the list is null and
    // nothing happens.
    void* blocks = root->blocks;
    root->blocks = nullptr;
    xmlFreeNode(root);
    deleteNode(root);
    Blocks::freeBlocks(blocks);
}

// Judges by the first one or two characters, in either case: "1", "true" and "on" are true, but so
// is "10", while "off" and "0" are false.
bool xmlIsTrue(const XmlNode* node)
{
    if (!node || !node->value)
        return false;
    const char* v = node->value;
    if (v[0] == '1' || v[0] == 'T' || v[0] == 't')
        return true;
    return (v[0] == 'O' || v[0] == 'o') && (v[1] == 'N' || v[1] == 'n');
}

// Reads a number with either comma or point as decimal sign, independent of the C locale. Text
// after the number is ignored, so "3 dB" gives 3; without any digit the answer is false and value
// stays untouched.
bool xmlParseFloat(const char* text, float& value)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double mantissa = 0.0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        mantissa = mantissa * 10.0 + (*p++ - '0');
        ++digits;
    }
    if (*p == ',' || *p == '.') {
        const char* q = p + 1;
        double scale = 0.1;
        int fraction = 0;
        while (*q >= '0' && *q <= '9') {
            // For "1,25" this adds 2 x 0.1 and 5 x 0.01 to the 1 read before.
            mantissa += (*q++ - '0') * scale;
            scale *= 0.1;
            ++fraction;
        }
        // "5." and ".5" are both numbers; a lone "." leaves digits at 0 and is refused below.
        if (fraction > 0 || digits > 0)
            p = q;
        digits += fraction;
    }
    if (digits == 0)
        return false;
    if (*p == 'E' || *p == 'e') {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (*q == '+' || *q == '-')
            negativeExponent = *q++ == '-';
        int exponent = 0;
        while (*q >= '0' && *q <= '9') {
            // Stops the exponent at five digits at most, so a long row of digits cannot overflow
            // the int; the rest is still stepped over.
            if (exponent < 10000)
                exponent = exponent * 10 + (*q - '0');
            ++q;
        }
        mantissa *= std::pow(10.0, negativeExponent ? -exponent : exponent);
    }
    value = static_cast<float>(negative ? -mantissa : mantissa);
    return true;
}

// The first match in list order wins, compared with case. An attribute and an element of the same
// name do not hide each other, as the flag must match too.
XmlNode* xmlFindChild(const XmlNode* node, const char* name, bool attribute)
{
    if (!node || !name)
        return nullptr;
    for (XmlNode* c = node->firstChild; c; c = c->nextSibling)
        if (c->isAttribute == attribute && c->name && std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// Null means either no such attribute or one without a value. The text still belongs to the node.
const char* xmlAttributeValue(const XmlNode* node, const char* name)
{
    const XmlNode* attribute = xmlFindChild(node, name, true);
    return attribute ? attribute->value : nullptr;
}

XmlNode* xmlParse(const char* text, int64_t length) { return xmlParseComplete(text, length, nullptr); }

XmlNode* xmlParseComplete(const char* text, int64_t length, bool* complete)
{
    if (complete)
        *complete = false;
    if (!text || length <= 0)
        return nullptr;
    // The text ends at the first zero byte, so a length that counts a terminator or unused buffer
    // space does no harm.
    const void* zero = std::memchr(text, 0, static_cast<size_t>(length));
    if (zero)
        length = static_cast<const char*>(zero) - text;
    Parser parser(text, length);
    XmlNode* root = parser.parseDocument();
    // A text cut short can still answer a tree: "<a><b/>" gives a with its child b, but complete
    // stays false.
    if (complete)
        *complete = root && parser.rootClosed;
    return root;
}

// The result must go back through xmlFreeText(). On failure the answer is null and length 0. The
// encoding is only named in the declaration; the bytes are written as they are.
char* xmlWriteDocument(const XmlNode* root, int32_t* length, const char* encoding)
{
    if (length)
        *length = 0;
    TextBuffer out(1024);
    bool ok = appendText(out, "<?xml version=\"1.0\"");
    if (ok && encoding && *encoding)
        ok = appendText(out, " encoding=\"") && appendText(out, encoding) && out.appendChar('"');
    ok = ok && appendText(out, "?>\r\n") && writeNodes(root, out, 0);
    if (!ok)
        return nullptr;
    // The zero byte is added behind the text and is not part of the length reported.
    out.terminate();
    if (length)
        *length = out.length();
    return out.release();
}

void xmlFreeText(char* text) { delete[] text; }

} // namespace Vesk::Z6
