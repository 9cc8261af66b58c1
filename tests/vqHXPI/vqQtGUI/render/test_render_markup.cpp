// The render mark-up: parsing, escaping, headers, and the written form.

#include "vqHXPI/vqQtGUI/render/RenderData.h"

#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"

#include <gtest/gtest.h>

#include <QTextStream>

#include <functional>
#include <string>
#include <vector>

namespace render_markup_unit {

namespace {

// Adjacent literals join with nothing between them, so each piece must close its last item with
// its own semicolon. The whole string is compared in one go, so a key that is added, renamed,
// moved or given another default in the written form has to change here too. The form folder a
// layer can hold is not among the written keys.
const char* const kFreshLayer =
    "#OBJECT#RenderData:fakePixmap[bool]=0;transparentFakePixmap[bool]=0;pixmapAnimation[QString]=;"
    "pixmapOffset[QPoint]=0 0;drawIntensity[int]=256;drawMode[RenderMode]=Normal;"
    "pixmapAlignment[Alignment]=TopLeft;shadowOffset[QPoint]=0 0;shadowBlur[int]=0;shadowIntensity[int]=0;"
    "shadowColor[QColor]=0xff000000;bumpLeft[int]=-1;bumpTop[int]=-1;bumpRight[int]=-1;bumpBottom[int]=-1;"
    "bumpShrink[QSize]=0 0;bumpClipMode[int]=0;text[QString]=;textOffset[QPoint]=0 0;"
    "textAlignment[Alignment]=TopLeft;textColor[QColor]=0xffffffff;colorTL[QColor]=0xff000000;"
    "colorBR[QColor]=0xffffffff;colorIntensity[int]=0;gradientAngle[int]=0;prerender[bool]=0;";

std::string str(const QString& s) { return s.toStdString(); }

// The name becomes the suffix of the generated test, so it must be unique and use only letters,
// digits and underscores. The check runs after the parse, on the same layer.
struct MarkupCase {
    const char* name;
    const char* text;
    bool withHeader;
    std::function<void(const RenderData&)> check;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Without it a failing case would be printed as raw bytes rather than by name.
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class MarkupCases : public ::testing::TestWithParam<MarkupCase> {};

} // namespace

TEST_P(MarkupCases, SetsOnlyWhatTheTextNames)
{
    LayerOwnerDouble owner;
    RenderData& layer = owner.add();
    // A field the text does not name keeps its earlier value.
    layer.shadowBlur = 7;
    layer.parse(QString::fromUtf8(GetParam().text), GetParam().withHeader);
    GetParam().check(layer);
    // The default blur is 0, so a 7 that survives shows that parsing does not reset the layer
    // first. No case may therefore give shadowBlur a well-formed item; the malformed
    // "shadowBlur[int]5" lacks its equals sign and must leave the 7 alone.
    EXPECT_EQ(layer.shadowBlur, 7);
    EXPECT_GE(owner.invalidations, 1); // a named image tells the owner once more
}

INSTANTIATE_TEST_SUITE_P(
    RenderData, MarkupCases,
    ::testing::Values(
        MarkupCase{"FormText",
                   "#OBJECT#RenderData:pixmapAnimation[QString]=png/none.png;pixmapOffset[QPoint]=0 "
                   "-46;bumpClipMode[int]=1;",
                   true,
                   [](const RenderData& l) {
                       EXPECT_EQ(str(l.pixmapAnimation), "png/none.png");
                       EXPECT_EQ(l.pixmapOffset, QPoint(0, -46));
                       EXPECT_EQ(l.bumpClipMode, 1);
                       // The text does not name this key, so the default stays.
                       EXPECT_EQ(l.drawIntensity, 256);
                   }},
        MarkupCase{"TextAfterLastSemicolonIgnored",
                   "#OBJECT#RenderData:pixmapAnimation[QString]=a.png;pixmapOffset[QPoint]=0 -46;bumpClipMode[int]=1",
                   true,
                   [](const RenderData& l) {
                       EXPECT_EQ(l.pixmapOffset, QPoint(0, -46));
                       // The text ends in "bumpClipMode[int]=1" without a semicolon. An item
                       // counts only once it is closed, so the field stays at 0 while the closed
                       // items before it apply.
                       EXPECT_EQ(l.bumpClipMode, 0);
                   }},
        MarkupCase{"DrawModeComparedWhole", "#OBJECT#RenderData:drawMode[RenderMode]= Hardlight;", true,
                   [](const RenderData& l) { EXPECT_EQ(l.drawMode, RenderMode::Normal); }},
        MarkupCase{"DrawModeByName", "#OBJECT#RenderData:drawMode[RenderMode]=AboveText;", true,
                   [](const RenderData& l) { EXPECT_EQ(l.drawMode, RenderMode::AboveText); }},
        MarkupCase{"SpacesAroundBracketsAndEquals", "#OBJECT#RenderData: pixmapOffset [ QPoint ] =3 4;", true,
                   [](const RenderData& l) { EXPECT_EQ(l.pixmapOffset, QPoint(3, 4)); }},
        MarkupCase{"ColourForcedOpaque", "#OBJECT#RenderData:textColor[QColor]=0x80ff0000;", true,
                   [](const RenderData& l) { EXPECT_EQ(l.textColor, QColor(255, 0, 0, 255)); }},
        MarkupCase{"OctalAndHexAndBinary",
                   "#OBJECT#RenderData:bumpLeft[int]=010;bumpTop[int]=0x1f;bumpRight[int]=0b101;bumpBottom[int]= -3;",
                   true,
                   [](const RenderData& l) {
                       // The prefix picks the base: 010 is octal and gives 8, 0x1f gives 16 + 15 =
                       // 31, and 0b101 gives 4 + 1 = 5.
                       EXPECT_EQ(l.bumpLeft, 8);
                       EXPECT_EQ(l.bumpTop, 31);
                       EXPECT_EQ(l.bumpRight, 5);
                       // The space before -3 is skipped for a number, whereas a draw mode with a
                       // leading space matches no name.
                       EXPECT_EQ(l.bumpBottom, -3);
                   }},
        MarkupCase{"BoolIsAnInteger", "#OBJECT#RenderData:fakePixmap[bool]=true;transparentFakePixmap[bool]=2;", true,
                   [](const RenderData& l) {
                       // The word "true" is not a number and reads as 0, hence false. The 2 in the
                       // other item is not zero, hence true.
                       EXPECT_FALSE(l.fakePixmap);
                       EXPECT_TRUE(l.transparentFakePixmap);
                   }},
        MarkupCase{"EscapedText", "#OBJECT#RenderData:text[QString]=a||b|cc;", true,
                   [](const RenderData& l) { EXPECT_EQ(str(l.text), "a|b;c"); }},
        MarkupCase{"LoneBarStays", "#OBJECT#RenderData:text[QString]=a|x|;", true,
                   [](const RenderData& l) { EXPECT_EQ(str(l.text), "a|x|"); }},
        MarkupCase{"TextKeepsSpaces", "#OBJECT#RenderData:text[QString]=  Amp out ;", true,
                   [](const RenderData& l) { EXPECT_EQ(str(l.text), "  Amp out "); }},
        MarkupCase{"NoHeaderNeeded", "text[QString]=Amp;", false,
                   [](const RenderData& l) { EXPECT_EQ(str(l.text), "Amp"); }},
        MarkupCase{"AlignmentCaseSensitive",
                   "#OBJECT#RenderData:pixmapAlignment[Alignment]=bottomcenter;textAlignment[Alignment]=BottomCenter;",
                   true,
                   [](const RenderData& l) {
                       EXPECT_EQ(l.pixmapAlignment, Alignment::TopLeft);
                       EXPECT_EQ(l.textAlignment, Alignment::BottomCenter);
                   }},
        MarkupCase{"MissingSecondNumberIsZero", "#OBJECT#RenderData:bumpShrink[QSize]=-10;textOffset[QPoint]=x;", true,
                   [](const RenderData& l) {
                       // Only the width is given, so the height becomes 0. In the next item "x" is
                       // no number at all, and both coordinates come out as 0.
                       EXPECT_EQ(l.bumpShrink, QSize(-10, 0));
                       EXPECT_EQ(l.textOffset, QPoint(0, 0));
                   }},
        MarkupCase{"MalformedAndUnknownItemsSkipped",
                   "#OBJECT#RenderData:noBrackets=1;shadowBlur[int]5;colour[int]=3;drawIntensity[int]=100;", true,
                   [](const RenderData& l) { EXPECT_EQ(l.drawIntensity, 100); }},
        MarkupCase{"WrongClass", "#OBJECT#KnobData:drawIntensity[int]=100;", true,
                   [](const RenderData& l) { EXPECT_EQ(l.drawIntensity, 256); }},
        MarkupCase{"HeaderWithoutColon", "#OBJECT#RenderData", true,
                   [](const RenderData& l) { EXPECT_EQ(l.drawIntensity, 256); }},
        MarkupCase{"InfoFolderGetsSlash", "#INFO:FormFolder[QString]=png;", true,
                   [](const RenderData& l) { EXPECT_EQ(str(l.formFolder), "png/"); }},
        MarkupCase{"InfoFolderKeptWithSlash", "#INFO:FormFolder[QString]=forms/main/;", true,
                   [](const RenderData& l) { EXPECT_EQ(str(l.formFolder), "forms/main/"); }},
        MarkupCase{"InfoOtherKeyIgnored", "#INFO:Other[QString]=x;drawIntensity[int]=3;", true,
                   [](const RenderData& l) {
                       EXPECT_TRUE(l.formFolder.isEmpty());
                       // drawIntensity is a valid key under the object header, but under the info
                       // header it must not reach the field.
                       EXPECT_EQ(l.drawIntensity, 256);
                   }}),
    [](const ::testing::TestParamInfo<MarkupCase>& param) { return std::string(param.param.name); });

TEST(RenderDataParse, ReturnsThePositionAfterTheLastItemOrMinusOne)
{
    RenderData layer;
    const QString text = "#OBJECT#RenderData:a[int]=1;b[int]=2;tail";
    // The result is an offset into the text. The header takes 19 characters and the two items 9
    // each, so "tail" starts at 37. Keys the layer does not know still move the position on.
    EXPECT_EQ(layer.parse(text, true), text.indexOf("tail"));
    // With no items the position is just past the header: 8 characters for "#OBJECT#", 10 for the
    // class name and 1 for the colon.
    EXPECT_EQ(layer.parse("#OBJECT#RenderData:", true), 19);
    // "Render" is only the start of the class name. The name has to match in full up to the colon,
    // or the result is -1.
    EXPECT_EQ(layer.parse("#OBJECT#Render:x[int]=1;", true), -1);
    // When no header is asked for, empty text is not a failure, so the result is 0 and not -1.
    EXPECT_EQ(layer.parse("", false), 0);
}

TEST(RenderDataParse, OwnerIsToldEvenWhenTheHeaderIsWrong)
{
    LayerOwnerDouble owner;
    RenderData& layer = owner.add();
    EXPECT_EQ(layer.parse("nonsense", true), -1);
    // The count is exact and covers everything since the owner was made, so a second notice from
    // the failed parse would break this as surely as a missing one.
    EXPECT_EQ(owner.invalidations, 1);
    RenderData orphan; // no owner: nobody to tell, nothing breaks
    orphan.parse("#OBJECT#RenderData:drawIntensity[int]=5;", true);
    EXPECT_EQ(orphan.drawIntensity, 5);
}

namespace {

// Records what parse() passes to the two virtual hooks, so the splitting of the text can be
// checked without any real fields. The class name must equal the one in the object header used
// below, or no items would arrive.
class CommandRecorder : public StringifyData {
public:
    const char* className() const override { return "Recorder"; }
    QString serialize() const override { return QString(); }
    bool command(const QString& c) override
    {
        commands.push_back(c.toStdString());
        // Returning false does not end the parse: the test below expects the second command after
        // this answer to the first.
        return false;
    }
    bool setValue(const QString& key, const QString& type, QTextStream& value) override
    {
        // Reading the rest of the stream captures the value as the hook receives it, with spaces
        // kept and escapes already undone.
        items.push_back(key.toStdString() + "|" + type.toStdString() + "|" + value.readAll().toStdString());
        return true;
    }
    std::vector<std::string> commands;
    std::vector<std::string> items;
};

} // namespace

TEST(StringifyDataParse, CommandsAreHandedOnUntrimmedAndItemsInOrder)
{
    CommandRecorder recorder;
    recorder.parse("#COMMAND:PRERENDER; CLEARCACHE ;unfinished", true);
    // "unfinished" has no closing semicolon and is dropped. The outer parentheses are needed
    // because the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(recorder.commands, (std::vector<std::string>{"PRERENDER", " CLEARCACHE "}));
    recorder.parse("#OBJECT#Recorder:k[t]=v1;k[ t ]= v2 |c;", true);
    // Spaces inside the brackets are trimmed from the type, but those in the value stay, and "|c"
    // turns into a semicolon without ending the item.
    EXPECT_EQ(recorder.items, (std::vector<std::string>{"k|t|v1", "k|t| v2 ;"}));
}

TEST(RenderDataSerialize, FreshLayerWritesEveryKeyWithItsDefault)
{
    RenderData layer;
    EXPECT_EQ(str(layer.serialize()), kFreshLayer);
}

TEST(RenderDataSerialize, RoundTripKeepsEveryField)
{
    toolkitTestApp();
    RenderData a;
    // Every value here except bumpBottom differs from the default, so a field lost on the way
    // shows up as a default in the second layer.
    a.parse(
        "#OBJECT#RenderData:fakePixmap[bool]=1;transparentFakePixmap[bool]=1;pixmapAnimation[QString]=no|cpe||c.png;"
        "pixmapOffset[QPoint]=-5 7;drawIntensity[int]=128;drawMode[RenderMode]=Subtract;"
        "pixmapAlignment[Alignment]=BottomRight;shadowOffset[QPoint]=-3 -3;shadowBlur[int]=3;"
        "shadowIntensity[int]=200;shadowColor[QColor]=0x00102030;bumpLeft[int]=5;bumpTop[int]=0;"
        "bumpRight[int]=4;bumpBottom[int]=-1;bumpShrink[QSize]=-10 2;bumpClipMode[int]=3;"
        "text[QString]=a||b|cc;textOffset[QPoint]=1 2;textAlignment[Alignment]=Center;"
        "textColor[QColor]=0xabcdef;colorTL[QColor]=0x123456;colorBR[QColor]=0x654321;colorIntensity[int]=64;"
        "gradientAngle[int]=45;",
        true);
    RenderData b;
    b.parse(a.serialize(), true);
    EXPECT_EQ(b.fakePixmap, true);
    EXPECT_EQ(b.transparentFakePixmap, true);
    // Escapes are read from left to right: in "no|cpe||c.png" the "|c" gives a semicolon, then
    // "||" gives one bar and uses up both, so the c after it is a plain letter.
    EXPECT_EQ(str(b.pixmapAnimation), "no;pe|c.png");
    EXPECT_EQ(b.pixmapOffset, QPoint(-5, 7));
    EXPECT_EQ(b.drawIntensity, 128);
    EXPECT_EQ(b.drawMode, RenderMode::Subtract);
    EXPECT_EQ(b.pixmapAlignment, Alignment::BottomRight);
    EXPECT_EQ(b.shadowOffset, QPoint(-3, -3));
    EXPECT_EQ(b.shadowBlur, 3);
    EXPECT_EQ(b.shadowIntensity, 200);
    // The text gave an alpha byte of 00, which is ignored; a QColor built from three numbers is
    // opaque.
    EXPECT_EQ(b.shadowColor, QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(b.bumpLeft, 5);
    EXPECT_EQ(b.bumpTop, 0);
    EXPECT_EQ(b.bumpRight, 4);
    EXPECT_EQ(b.bumpBottom, -1);
    EXPECT_EQ(b.bumpShrink, QSize(-10, 2));
    EXPECT_EQ(b.bumpClipMode, 3);
    EXPECT_EQ(str(b.text), "a|b;c");
    EXPECT_EQ(b.textOffset, QPoint(1, 2));
    EXPECT_EQ(b.textAlignment, Alignment::Center);
    // Six digits without an alpha byte are accepted as well.
    EXPECT_EQ(b.textColor, QColor(0xab, 0xcd, 0xef));
    EXPECT_EQ(b.colorTL, QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(b.colorBR, QColor(0x65, 0x43, 0x21));
    EXPECT_EQ(b.colorIntensity, 64);
    EXPECT_EQ(b.gradientAngle, 45);
    // The escaped values stand in the written text as the form wrote them.
    EXPECT_TRUE(a.serialize().contains("text[QString]=a||b|cc;"));
    EXPECT_TRUE(a.serialize().contains("shadowColor[QColor]=0xff102030;"));
    // Writing the second layer gives the same text, so a further save and load changes nothing.
    EXPECT_EQ(a.serialize(), b.serialize());
}

TEST(RenderDataSerialize, OutOfRangeAlignmentIsWrittenUnknownAndReadBackAsTopLeft)
{
    RenderData a;
    // The cast makes a value with no name of its own, which the writer has to put into words
    // somehow.
    a.pixmapAlignment = Alignment(12);
    EXPECT_TRUE(a.serialize().contains("pixmapAlignment[Alignment]=unknown;"));
    RenderData b;
    // Center is set first because a new layer already has TopLeft; only so does the last check
    // prove that the parse changed the field. An unknown word resets the alignment, unlike a key
    // that is left out.
    b.pixmapAlignment = Alignment::Center;
    b.parse(a.serialize(), true);
    EXPECT_EQ(b.pixmapAlignment, Alignment::TopLeft);
}

} // namespace render_markup_unit
