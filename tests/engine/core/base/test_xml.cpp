/*
 * Checks the XML tree and the growing text buffer by building trees in code, writing them to text,
 * reading text back and comparing both directions. Small helpers wrap the write, parse and create
 * calls, so that the texts and trees are released even when a check fails softly. Most cases are
 * tables of an input beside its expected value. Others stress the limits: refused input, cut
 * documents, long sibling lists and documents beyond a mebibyte. Attributes and child elements
 * share one child list, which is why several loops test a node's kind before they use it.
 */
#include "engine/core/base/TextBuffer.h"
#include "engine/core/base/XmlTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Copies the written text into a string and frees the original, so callers own nothing. The length
// starts at -1, so a writer that leaves it unset cannot pass, and it must equal strlen: the
// terminator is stored but not counted.
std::string write(const XmlNode* root, const char* encoding = nullptr)
{
    int32_t length = -1;
    char* text = xmlWriteDocument(root, &length, encoding);
    EXPECT_NE(text, nullptr);
    std::string out(text, static_cast<size_t>(length));
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(length));
    xmlFreeText(text);
    return out;
}

// Passes the size explicitly, so the parser is held to the length and not to a terminator. The
// returned pointer owns the tree and is null when the text is refused.
XmlTreePtr parse(const std::string& text)
{
    return XmlTreePtr(xmlParse(text.data(), static_cast<int64_t>(text.size())));
}

// A null parent gives a node that stands alone. It becomes the root of a new tree, owned by the
// returned pointer; a null value makes an element without text.
XmlTreePtr element(const char* name, const char* value = nullptr)
{
    return XmlTreePtr(xmlAddTextNode(nullptr, 0, name, value));
}

} // namespace

// An element with only attributes has nothing between its tags, so it closes with "/>". The
// encoding appears in the declaration only when one is passed.
TEST(XmlWrite, AttributeValueIsEscapedAndEmptyElementClosesInline)
{
    auto root = element("Part");
    xmlAddNode(root.get(), XmlFlag::Attribute | XmlFlag::AsChild, "cond", "%s", "x<y");
    EXPECT_EQ(write(root.get()), "<?xml version=\"1.0\"?>\r\n<Part cond=\"x&lt;y\"/>\r\n");
    EXPECT_EQ(write(root.get(), "UTF-8"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Part cond=\"x&lt;y\"/>\r\n");
}

// Part holds a child, so its closing tag gets a line of its own. Level holds only a value and
// stays on one line; "%.2f" turns 0.5 into 0.50. Each level of nesting adds one tab.
TEST(XmlWrite, ValueBesideChildElementsGoesOnItsOwnIndentedLine)
{
    auto root = element("Patch", "v&1");
    XmlNode* part = xmlAddNode(root.get(), XmlFlag::AsChild, "Part", nullptr);
    xmlAddNode(part, XmlFlag::AsChild | XmlFlag::Attribute, "id", "%d", 3);
    xmlAddNode(part, XmlFlag::AsChild, "Level", "%.2f", 0.5);
    EXPECT_EQ(write(root.get()), "<?xml version=\"1.0\"?>\r\n"
                                 "<Patch>\r\n"
                                 "\tv&amp;1\r\n"
                                 "\t<Part id=\"3\">\r\n"
                                 "\t\t<Level>0.50</Level>\r\n"
                                 "\t</Part>\r\n"
                                 "</Patch>\r\n");
}

TEST(XmlWrite, AllFiveSpecialCharactersAreEscaped)
{
    auto root = element("A", "\"&'<>");
    EXPECT_EQ(write(root.get()), "<?xml version=\"1.0\"?>\r\n<A>&quot;&amp;&apos;&lt;&gt;</A>\r\n");
}

TEST(XmlAddNode, UserTextIsNeverAFormat)
{
    auto root = element("R");
    XmlNode* n = xmlAddNode(root.get(), XmlFlag::AsChild, "Name", "%s", "100% %n%s%d");
    ASSERT_NE(n, nullptr);
    // The percent signs arrive as the argument of "%s", so they must come out unread; a second
    // pass through a formatter would look for arguments that were not given.
    EXPECT_STREQ(n->value, "100% %n%s%d");
    // "%s" keeps long texts whole; a formatted value is cut to 1023 characters.
    const std::string longText(5000, 'q');
    EXPECT_EQ(std::strlen(xmlAddNode(root.get(), XmlFlag::AsChild, "Long", "%s", longText.c_str())->value), 5000u);
    // The format expands to 5002 characters, the 5000 letters and two brackets, and so meets the
    // limit. The line above stores the same letters uncut because its format is exactly "%s".
    EXPECT_EQ(std::strlen(xmlAddNode(root.get(), XmlFlag::AsChild, "Cut", "<%s>", longText.c_str())->value), 1023u);
    // This call takes its text as it is and does no formatting, so "%d%%" keeps both percent signs
    // at the end.
    EXPECT_STREQ(xmlAddTextNode(root.get(), XmlFlag::AsChild, "Plain", "%d%%")->value, "%d%%");
    EXPECT_EQ(xmlAddNode(root.get(), XmlFlag::AsChild, "Empty", nullptr)->value, nullptr);
    EXPECT_EQ(xmlAddNode(root.get(), XmlFlag::AsChild, nullptr, "x"), nullptr);
}

// The 132-character text, 130 letters and "%d", goes in as the argument of "%s". It must come back
// unchanged, with its own "%d" still plain text.
TEST(XmlAddNode, FormatsLongerThan128CharactersAreTakenAsTheirOwnText)
{
    auto root = element("R");
    const std::string format = std::string(130, 'a') + "%d";
    XmlNode* n = xmlAddNode(root.get(), XmlFlag::AsChild, "V", "%s", format.c_str());
    EXPECT_EQ(n->value, format);
}

// B goes in directly behind the node it is added to, not at the end of the list. C is already
// there when B arrives, so the order A, B, C shows that the link from A to C was taken over by B.
TEST(XmlAddNode, WithoutChildFlagTheNodeBecomesTheNextSibling)
{
    auto root = element("R");
    XmlNode* a = xmlAddNode(root.get(), XmlFlag::AsChild, "A", nullptr);
    xmlAddNode(root.get(), XmlFlag::AsChild, "C", nullptr);
    XmlNode* b = xmlAddNode(a, 0, "B", nullptr);
    std::vector<std::string> names;
    for (XmlNode* c = root->firstChild; c; c = c->nextSibling)
        names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(a->nextSibling, b);
}

TEST(XmlParse, SingleAndDoubleQuotedAttributesReadAlike)
{
    auto a = parse("<E name='two words' n=\"7\"/>");
    auto b = parse("<E name=\"two words\" n='7'/>");
    ASSERT_TRUE(a && b);
    for (XmlNode* root : {a.get(), b.get()}) {
        EXPECT_STREQ(root->name, "E");
        EXPECT_STREQ(xmlAttributeValue(root, "name"), "two words");
        EXPECT_STREQ(xmlAttributeValue(root, "n"), "7");
    }
}

// A quoted value ends at its own closing quote: an '=' (which the writer does not escape) or
// the other quote inside it belongs to the value, and a quote that never closes stops at the
// tag's end.
TEST(XmlParse, QuotedValuesEndAtTheirOwnClosingQuote)
{
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"<E a=\"x=1\" b=\"2\"/>", "x=1"},   {"<E a='Low=Bass, High=Horn' b=\"2\"/>", "Low=Bass, High=Horn"},
        {"<E a=\"it's\" b=\"2\"/>", "it's"}, {"<E a='say \"hi\"' b=\"2\"/>", "say \"hi\""},
        {"<E a=\"\" b=\"2\"/>", ""},         {"<E a=\"open b=\"2\"/>", "open b="},
    };
    // In the last case the opening quote pairs with the one before the 2, so the value is "open
    // b=". What follows is then no regular attribute, and the loop over b below covers only the
    // first five cases.
    for (const auto& c : cases) {
        auto root = parse(c.text);
        ASSERT_TRUE(root) << c.text;
        EXPECT_STREQ(xmlAttributeValue(root.get(), "a"), c.value) << c.text;
    }
    // The values that closed leave the next attribute as it stands.
    for (int k = 0; k < 5; ++k)
        EXPECT_STREQ(xmlAttributeValue(parse(cases[k].text).get(), "b"), "2") << cases[k].text;
}

// The reader steps over the tabs and line breaks that indent a value; those a value starts
// with are written as references and come back, and everything else is written as it is.
TEST(XmlParse, AValuesLeadingTabsAndLineBreaksComeBack)
{
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"\tLead", "<V>&#9;Lead</V>"}, {"\r\nsecond line", "<V>&#13;&#10;second line</V>"},
        {"\n", "<V>&#10;</V>"},        {"\t\t", "<V>&#9;&#9;</V>"},
        {" space", "<V> space</V>"},   {"a\tb\n", "<V>a\tb\n</V>"},
        {"&#9;", "<V>&amp;#9;</V>"},
    };
    // Each value is checked twice, in its written form and after reading it back. The value "&#9;"
    // is the telling one: its ampersand is written as "&amp;", so it returns as four characters
    // and not as a tab. In "a\tb\n" the tab and the line break do not lead, so they are written
    // raw.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.value)));
        auto root = element("V", c.value);
        const std::string text = write(root.get());
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        auto again = parse(text);
        ASSERT_TRUE(again);
        EXPECT_STREQ(again->value, c.value);
    }
    // A reference the writer does not make stays as it stands, and so does one in a name or an
    // attribute, where the writer never puts one: a name must not gain a line break.
    EXPECT_STREQ(parse("<V>&#32;&#9</V>")->value, "&#32;&#9");
    auto named = parse("<Z6&#13;Instance a=\"&#9;x\"/>");
    ASSERT_TRUE(named);
    EXPECT_STREQ(named->name, "Z6&#13;Instance");
    EXPECT_STREQ(xmlAttributeValue(named.get(), "a"), "&#9;x");
    // The writer escapes the name's ampersand, so the second reading finds "&amp;#13;" and
    // restores the same characters without making a line break.
    auto again = parse(write(named.get()));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->name, "Z6&#13;Instance");
}

// Only the five predefined names decode. An unknown name such as "&zz;" and an ampersand without
// its semicolon, as in "&ap", stay in the value character by character, so plain text like "a&b"
// survives.
TEST(XmlParse, EntitiesDecodeAndShortAmpersandsStay)
{
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"<v>&amp;&lt;&gt;&quot;&apos;</v>", "&<>\"'"},
        {"<v>a &lt; b</v>", "a < b"},
        {"<v>a&b</v>", "a&b"},
        {"<v>x&am</v>", "x&am"},
        {"<v>&zz;q</v>", "&zz;q"},
        {"<v>&ap</v>", "&ap"},
    };
    for (const auto& c : cases) {
        auto root = parse(c.text);
        ASSERT_TRUE(root) << c.text;
        EXPECT_STREQ(root->value, c.value) << c.text;
    }
}

TEST(XmlParse, ReadsPrologueAttributesValuesAndNestedChildren)
{
    auto root = parse("\r\n  <?xml version=\"1.0\"?>\r\n<!DOCTYPE x>\r\n"
                      "<Z6Patch id=\"patch\">\r\n\t<Z6Part id=\"Plexo\" Type=\"PlexoPart\"/>\r\n"
                      "\t<Z6Part id=\"Amp\" Type=\"LeslieAmp\"><Level>0.5</Level></Z6Part>\r\n</Z6Patch>\r\n");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "Z6Patch");
    EXPECT_STREQ(xmlAttributeValue(root.get(), "id"), "patch");
    XmlNode* first = xmlFindChild(root.get(), "Z6Part", false);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(xmlAttributeValue(first, "Type"), "PlexoPart");
    // The line breaks and tabs between the elements make no nodes, so the second part follows the
    // first directly and has no sibling after it.
    XmlNode* second = first->nextSibling;
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(xmlAttributeValue(second, "id"), "Amp");
    XmlNode* level = xmlFindChild(second, "Level", false);
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->value, "0.5");
    EXPECT_EQ(second->nextSibling, nullptr);
}

// Compares the text of the first writing with the text written from the parsed tree. Equality
// covers what the single checks below do not: the order of nodes, the empty elements, and the
// Debug element, for which the reader must climb from the parts back to the root.
TEST(XmlParse, WriteParseWriteRoundTripIsStable)
{
    auto root = element("Z6Instance");
    xmlAddNode(root.get(), XmlFlag::AsChild | XmlFlag::Attribute, "version", "%d", 2);
    xmlAddNode(root.get(), XmlFlag::AsChild | XmlFlag::Attribute, "name", "%s", "Tom & \"Jerry\" <'s> = a/b");
    XmlNode* patch = xmlAddNode(root.get(), XmlFlag::AsChild, "Z6Patch", nullptr);
    xmlAddNode(patch, XmlFlag::AsChild | XmlFlag::Attribute, "id", "%s", "patch");
    for (int k = 0; k < 3; ++k) {
        XmlNode* part = xmlAddNode(patch, XmlFlag::AsChild, "Z6Part", nullptr);
        xmlAddNode(part, XmlFlag::AsChild | XmlFlag::Attribute, "id", "Part%d", k);
        xmlAddNode(part, XmlFlag::AsChild, "Level", "%g", 0.25 * k);
        xmlAddNode(part, XmlFlag::AsChild, "Text", "%s", "a < b > c & d ' e \" f");
        xmlAddNode(part, XmlFlag::AsChild, "Empty", nullptr);
    }
    xmlAddNode(root.get(), XmlFlag::AsChild, "Debug", "%d", 4);

    const std::string first = write(root.get());
    auto parsed = parse(first);
    ASSERT_TRUE(parsed);
    const std::string second = write(parsed.get());
    EXPECT_EQ(first, second);

    EXPECT_STREQ(xmlAttributeValue(parsed.get(), "name"), "Tom & \"Jerry\" <'s> = a/b");
    XmlNode* parsedPatch = xmlFindChild(parsed.get(), "Z6Patch", false);
    ASSERT_NE(parsedPatch, nullptr);
    int parts = 0;
    // The patch's id attribute sits in the same list as its parts and has to be left out of the
    // count of three.
    for (XmlNode* c = parsedPatch->firstChild; c; c = c->nextSibling)
        if (!c->isAttribute) {
            EXPECT_STREQ(xmlFindChild(c, "Text", false)->value, "a < b > c & d ' e \" f");
            ++parts;
        }
    EXPECT_EQ(parts, 3);
}

TEST(XmlParse, MalformedTextsAreRefused)
{
    // Opens ten levels more than the limit on nesting, so the parser must give up by depth and not
    // follow the text down.
    const std::string deep = [] {
        std::string s;
        for (int k = 0; k < kXmlMaxDepth + 10; ++k)
            s += "<a>";
        return s;
    }();
    // The length is stored beside the text because it is part of the input: "<a/>" is a valid
    // document, but with a length of 0 or below it must be refused. Other rows put text or a
    // closing tag before the first element, or leave a name empty.
    struct Case {
        std::string text;
        int64_t length;
    } cases[] = {
        {"<a/>", 0},
        {"<a/>", -1},
        {"<a/>", -999999},
        {"", 0},
        {"   \r\n\t", 6},
        {"hello <a/>", 10},
        {"</a>", 4},
        {"<?xml version=\"1.0\"?></a><b/>", 29},
        {"<>", 2},
        {"< >", 3},
        {deep, static_cast<int64_t>(deep.size())},
    };
    EXPECT_EQ(xmlParse(nullptr, 10), nullptr);
    for (const auto& c : cases) {
        XmlNode* root = xmlParse(c.text.c_str(), c.length);
        EXPECT_EQ(root, nullptr) << c.text.substr(0, 40) << " length " << c.length;
        // The pointer is null whenever the refusal holds, so this call also needs deleting a null
        // tree to be harmless. It frees the tree if a case is wrongly accepted.
        xmlDeleteTree(root);
    }
}

TEST(XmlParse, EveryCutOfADocumentStaysInsideTheText)
{
    // Each prefix sits in a buffer of exactly its size, with no terminator after it, so a
    // read past the given length is caught by the address sanitizer.
    const std::string doc =
        "<?xml version=\"1.0\"?>\r\n<R a=\"1&amp;2\" b='x'>\r\n\ttext &lt;\r\n\t<C d=\"&quot;\"/>\r\n"
        "\t<E>v</E>\r\n<!-- c --></R>\r\n";
    for (size_t cut = 1; cut <= doc.size(); ++cut) {
        std::vector<char> buffer(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(cut));
        XmlNode* root = xmlParse(buffer.data(), static_cast<int64_t>(cut));
        // A cut may be refused or may give a partial tree; both are accepted. A tree that does
        // come back must have a complete root name.
        if (root) {
            EXPECT_STREQ(root->name, "R");
            xmlDeleteTree(root);
        }
    }
}

// sizeof counts 16 bytes: ten for the first element, the zero byte, four for "<b/>" and the
// terminator. The parser must end at the zero byte although the length reaches on to a second
// root.
TEST(XmlParse, StopsAtAZeroByteInsideTheLength)
{
    const char text[] = "<a>one</a>\0<b/>";
    auto root = XmlTreePtr(xmlParse(text, sizeof text));
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->value, "one");
}

// Case does not matter for "true" and "on", but the whole value must match: "o" is too short, and
// " 1" fails for its leading space. A node without a value and a null node both count as false.
TEST(XmlValues, IsTrueAcceptsOnlyOneTrueAndOn)
{
    const struct {
        const char* value;
        bool expected;
    } cases[] = {{"on", true}, {"ON", true},   {"1", true},     {"true", true}, {"True", true},
                 {"oN", true}, {"off", false}, {"0", false},    {"yes", false}, {"o", false},
                 {"", false},  {" 1", false},  {"false", false}};
    for (const auto& c : cases) {
        auto n = element("v", c.value);
        EXPECT_EQ(xmlIsTrue(n.get()), c.expected) << c.value;
    }
    auto none = element("v");
    EXPECT_FALSE(xmlIsTrue(none.get()));
    EXPECT_FALSE(xmlIsTrue(nullptr));
}

TEST(XmlValues, ParseFloatReadsCommasExponentsAndLeavesJunkAlone)
{
    const struct {
        const char* text;
        bool read;
        float value;
    } cases[] = {
        {"1,5", true, 1.5f},   {"1.5", true, 1.5f},    {"-2.5e2", true, -250.0f}, {"  \t+3", true, 3.0f},
        {".25", true, 0.25f},  {"7.", true, 7.0f},     {"2E-3", true, 0.002f},    {"1e", true, 1.0f},
        {"abc", false, 0.0f},  {"", false, 0.0f},      {".", false, 0.0f},        {"-", false, 0.0f},
        {" ,e5", false, 0.0f}, {"12abc", true, 12.0f},
    };
    for (const auto& c : cases) {
        // The start value of 42 shows whether the output was touched: a failed read must leave it
        // as it was. Trailing junk does not fail a read, so "12abc" gives 12, and "1e" gives 1
        // because its exponent has no digits.
        float value = 42.0f;
        EXPECT_EQ(xmlParseFloat(c.text, value), c.read) << c.text;
        EXPECT_FLOAT_EQ(value, c.read ? c.value : 42.0f) << c.text;
    }
}

TEST(XmlFree, LongSiblingListsAreFreedWithoutDeepRecursion)
{
    auto root = element("R");
    XmlNode* last = xmlAddNode(root.get(), XmlFlag::AsChild, "c", nullptr);
    // Adding behind the newest node each time builds one chain of 200001 siblings. Freeing it with
    // one nested call per sibling would need as many stack frames.
    for (int k = 0; k < 200000; ++k)
        last = xmlAddNode(last, 0, "c", nullptr);
    root.reset(); // must not overflow the stack
    SUCCEED();
}

// Growth takes the old length plus the added bytes, times three halves, rounded down. The first
// append gives 9 / 2 = 4. The second adds "de" and its terminator to a length of 3, which needs 6
// bytes and gives 18 / 2 = 9; the old capacity of 4 plays no part in it.
TEST(TextBufferTest, AppendGrowsByHalfAgainAndKeepsTheTerminatorOutOfTheLength)
{
    TextBuffer b;
    ASSERT_TRUE(b.append("abc", 3));
    EXPECT_EQ(b.length(), 3);
    EXPECT_EQ(b.capacity(), (0 * 3 + 3 * 3) / 2);
    ASSERT_TRUE(b.append("de", 0)); // zero-terminated: the terminator is stored, not counted
    EXPECT_EQ(b.length(), 5);
    EXPECT_EQ(b.capacity(), (3 * 3 + 3 * 3) / 2);
    EXPECT_STREQ(b.data(), "abcde");
    EXPECT_FALSE(b.append(nullptr, 3));
}

TEST(TextBufferTest, ResizeAndTerminate)
{
    TextBuffer b;
    ASSERT_TRUE(b.resize(8)); // grows: zero-filled, length follows
    EXPECT_EQ(b.capacity(), 8);
    EXPECT_EQ(b.length(), 8);
    // Setting the length to 0 keeps the eight bytes, so the append that follows fits without
    // growing.
    b.resize(0);
    ASSERT_TRUE(b.append("12345678", 8)); // fills the capacity exactly
    EXPECT_EQ(b.capacity(), 8);
    b.terminate(); // needs one more byte: grows to (8 * 3 + 3) / 2
    EXPECT_EQ(b.capacity(), 13);
    EXPECT_EQ(b.length(), 8);
    EXPECT_STREQ(b.data(), "12345678");
    b.resize(3); // shrinking moves the length only
    EXPECT_EQ(b.capacity(), 13);
    EXPECT_EQ(b.length(), 3);
    // Release hands the memory to the caller, who must free it with delete[], and leaves the
    // buffer empty.
    char* taken = b.release();
    EXPECT_EQ(b.data(), nullptr);
    delete[] taken;
    TextBuffer empty;
    empty.terminate(); // nothing to terminate
    EXPECT_EQ(empty.data(), nullptr);
}

// Entities are decoded in element and attribute names as well as in values. The writer must encode
// them again, or the ampersand and the quote would break the tag.
TEST(XmlParse, NamesWithEntitiesWriteBackReadable)
{
    auto root = parse("<a&amp;b x&quot;y=\"1\"/>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "a&b");
    EXPECT_STREQ(xmlAttributeValue(root.get(), "x\"y"), "1");
    const std::string text = write(root.get());
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\r\n<a&amp;b x&quot;y=\"1\"/>\r\n");
    auto again = parse(text);
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->name, "a&b");
}

// A parsed tree keeps its nodes and texts in blocks its root owns; a large state outgrows
// the first block, and every node must still read back.
TEST(XmlParse, ALargeDocumentReadsBackWhole)
{
    auto root = element("Z6Patch");
    xmlAddNode(root.get(), XmlFlag::AsChild | XmlFlag::Attribute, "Version", "%s", "1.0");
    for (int k = 0; k < 600; ++k) {
        XmlNode* part = xmlAddNode(root.get(), XmlFlag::AsChild, "Z6Part", nullptr);
        xmlAddNode(part, XmlFlag::AsChild | XmlFlag::Attribute, "id", "Part%d", k);
        // Names at multiples of 7 are empty, so an attribute with an empty value is mixed in among
        // the others.
        xmlAddNode(part, XmlFlag::AsChild | XmlFlag::Attribute, "Name", "%s", k % 7 ? "a&b" : "");
        // Blob lengths run from 1 to at most 4000 and jump about: k = 108 gives 3997 and k = 109
        // gives 34. Texts of very different sizes thus follow each other in the blocks.
        xmlAddTextNode(part, XmlFlag::AsChild, "Blob",
                       std::string(static_cast<size_t>(k * 37 % 4000 + 1), 'x').c_str());
        xmlAddNode(part, XmlFlag::AsChild, "Text", "%d <%d>", k, k * 3);
    }
    const std::string first = write(root.get());
    ASSERT_GT(first.size(), size_t{1} << 20);
    auto parsed = parse(first);
    ASSERT_TRUE(parsed);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of more than a
    // mebibyte.
    EXPECT_TRUE(write(parsed.get()) == first);
    int k = 0;
    for (const XmlNode* c = parsed->firstChild; c; c = c->nextSibling) {
        // The Version attribute is in the list too and must not advance k, which has to stay in
        // step with the part being checked.
        if (c->isAttribute)
            continue;
        EXPECT_STREQ(xmlAttributeValue(c, "Name"), k % 7 ? "a&b" : "") << k;
        const XmlNode* blob = xmlFindChild(c, "Blob", false);
        ASSERT_NE(blob, nullptr) << k;
        const size_t length = static_cast<size_t>(k * 37 % 4000 + 1);
        EXPECT_EQ(blob->value ? std::strlen(blob->value) : 0, length) << k;
        ++k;
    }
    EXPECT_EQ(k, 600);
}

// Nodes added to a parsed tree are the caller's allocations beside the tree's blocks: they
// are written with it and freed with it (the address sanitizer sees a leak or a bad free).
TEST(XmlParse, NodesAddedToAParsedTreeWriteAndFreeWithIt)
{
    auto parsed = parse("<R a=\"1\"><C>v</C><D/></R>");
    ASSERT_TRUE(parsed);
    XmlNode* c = xmlFindChild(parsed.get(), "C", false);
    ASSERT_NE(c, nullptr);
    // The attribute joins a node that already has child elements, and it must still be written
    // inside the opening tag.
    xmlAddNode(parsed.get(), XmlFlag::AsChild | XmlFlag::Attribute, "b", "%d", 2);
    XmlNode* added = xmlAddNode(c, XmlFlag::AsChild, "New", "%s", "w");
    xmlAddNode(added, XmlFlag::AsChild, "Deeper", nullptr);
    xmlAddNode(c, 0, "Sibling", "%s", "s");
    const std::string text = write(parsed.get());
    auto again = parse(text);
    ASSERT_TRUE(again);
    EXPECT_STREQ(xmlAttributeValue(again.get(), "b"), "2");
    const XmlNode* againC = xmlFindChild(again.get(), "C", false);
    ASSERT_NE(againC, nullptr);
    // C has a child by now, so its value is written on an indented line of its own; only its first
    // character is compared.
    EXPECT_EQ(againC->value ? againC->value[0] : 0, 'v');
    ASSERT_NE(xmlFindChild(againC, "New", false), nullptr);
    EXPECT_NE(xmlFindChild(xmlFindChild(againC, "New", false), "Deeper", false), nullptr);
    EXPECT_STREQ(xmlFindChild(again.get(), "Sibling", false)->value, "s");
    parsed.reset();
    again.reset();
}
