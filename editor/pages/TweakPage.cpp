/*
 * Builds 24 control groups of one layout from a single table and ties each to one parameter.
 * kGroups and the member array groups run in parallel: row i describes the widgets stored at index
 * i, and both setupUi and retranslateUi rely on that. setupUi creates the widgets and then calls
 * retranslateUi, which needs their pointers to set captions, pictures and targets. No value is
 * passed from knob to display here; the two agree because they are given the same target string.
 */
#include "editor/pages/TweakPage.h"

#include "editor/pages/FormSupport.h"
#include "vqHXPI/vqQtGUI/app/vqFonts.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <QFont>
#include <QMetaObject>

namespace {

const char* const kContext = "TweakPage";

const char* const kBackground =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/Backgrounds/ZunaTweakPageBackground.png;";
const char* const kKnob = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/BigSmartDial/smart_dial0000.png;"
                          "pixmapAlignment[Alignment]=Center;";
const char* const kValueText = "#OBJECT#RenderData:text[QString]=%v %u;textOffset[QPoint]=0 1;"
                               "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;";
const char* const kValuePicture = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Misc/EditorDialDisplay.png;"
                                  "bumpLeft[int]=10;bumpTop[int]=12;bumpRight[int]=10;bumpBottom[int]=8;";

// The first text and the three after the coordinates are object names, x and y place the container
// inside Background, and top and bottom are the two caption lines. The numbers in the names follow
// no rule that could be computed from the index: the last row has container vqFrame_66 but caption
// vqFrame_71. They therefore have to be read from the row, and a new row needs names that no other
// row uses.
struct GroupRow {
    const char* container;
    int x;
    int y;
    const char* knob;
    const char* caption;
    const char* valueDisplay;
    const char* target;
    const char* top;
    const char* bottom;
};

// In order of creation (not the order on screen).
const GroupRow kGroups[Ui_TweakPage::GroupCount] = {
    {"vqFrame_3", 272, 8, "vqPoti_3", "vqFrame_2", "vqFrame_1", "./patch/Amp/CompThresh", "Amp Comp", "Threshold"},
    {"vqFrame_4", 360, 8, "vqPoti_4", "vqFrame_5", "vqFrame_6", "./patch/Amp/CompRate", "Amp Comp", "Rate"},
    {"vqFrame_7", 448, 8, "vqPoti_5", "vqFrame_8", "vqFrame_9", "./patch/Amp/AmpOut", "Amp", "Output"},
    {"vqFrame_10", 184, 8, "vqPoti_6", "vqFrame_11", "vqFrame_12", "./patch/Amp/Bypa", "Amp", "Bypass"},
    {"vqFrame_13", 20, 224, "vqPoti_7", "vqFrame_14", "vqFrame_15", "./patch/Convolver/DrumAcc", "Drum Time",
     "1Hz - 6Hz"},
    {"vqFrame_16", 110, 224, "vqPoti_8", "vqFrame_17", "vqFrame_18", "./patch/Convolver/HornAcc", "Horn Time",
     "1Hz - 6Hz"},
    {"vqFrame_19", 200, 224, "vqPoti_9", "vqFrame_20", "vqFrame_21", "./patch/Convolver/DrumDec", "Drum Time",
     "6Hz - 1Hz"},
    {"vqFrame_22", 282, 226, "vqPoti_10", "vqFrame_23", "vqFrame_24", "./patch/Convolver/HornDec", "Horn Time",
     "6Hz - 1Hz"},
    {"vqFrame_25", 448, 228, "vqPoti_11", "vqFrame_26", "vqFrame_27", "./patch/Convolver/DelayCutHi", "Delay Cut",
     "@ 9 Hz"},
    {"vqFrame_28", 366, 226, "vqPoti_12", "vqFrame_29", "vqFrame_30", "./patch/Convolver/DelayCutLo", "Delay Cut",
     "Start"},
    {"vqFrame_31", 18, 116, "vqPoti_13", "vqFrame_32", "vqFrame_33", "./patch/Convolver/Xover", "Drum Horn", "Xover"},
    {"vqFrame_34", 352, 118, "vqPoti_14", "vqFrame_35", "vqFrame_36", "./patch/Convolver/FilterQ", "Drum Horn",
     "Filter Q"},
    {"vqFrame_37", 98, 116, "vqPoti_15", "vqFrame_38", "vqFrame_39", "./patch/Convolver/FilterDpt", "Drum",
     "Filter Depth"},
    {"vqFrame_40", 184, 116, "vqPoti_16", "vqFrame_41", "vqFrame_42", "./patch/Convolver/AmpDpt", "Drum", "Amp Depth"},
    {"vqFrame_43", 268, 118, "vqPoti_17", "vqFrame_44", "vqFrame_45", "./patch/Convolver/AmpTrim", "Drum", "Amp Trim"},
    {"vqFrame_46", 430, 118, "vqPoti_18", "vqFrame_47", "vqFrame_48", "./patch/Convolver/FlangerMix", "Drum",
     "Flanger Mix"},
    {"vqFrame_49", 680, 120, "vqPoti_19", "vqFrame_50", "vqFrame_51", "./patch/Convolver/ModShape", "Drum",
     "Flanger Shape"},
    {"vqFrame_52", 598, 120, "vqPoti_20", "vqFrame_53", "vqFrame_54", "./patch/Convolver/ModulationDepth", "Drum",
     "Flanger Depth"},
    {"vqFrame_55", 512, 120, "vqPoti_21", "vqFrame_56", "vqFrame_57", "./patch/Convolver/FlangerDel", "Drum",
     "Flanger Delay"},
    {"vqFrame_58", 682, 228, "vqPoti_22", "vqFrame_59", "vqFrame_60", "./patch/Convolver/Mix", "Leslie", "Mix"},
    {"vqFrame_61", 18, 10, "vqPoti_25", "vqFrame_64", "vqFrame_67", "./patch/Plexo/KeyClickLength", "KeyClick",
     "Length"},
    {"vqFrame_68", 106, 10, "vqPoti_26", "vqFrame_69", "vqFrame_70", "./patch/Plexo/KeyClickOff", "KeyClick",
     "Off Level"},
    {"vqFrame_62", 534, 8, "vqPoti_23", "vqFrame_63", "vqFrame_65", "./patch/Plexo/CVGrain", "Chorus/Vibrato",
     "Grain size"},
    {"vqFrame_66", 620, 8, "vqPoti_24", "vqFrame_71", "vqFrame_72", "./patch/Plexo/CVAmpMod", "Chorus/Vibrato",
     "Mod Depth"},
};

// Each caption line gets its own string because the two are aligned differently: the first to the
// top edge of the box, the second to the bottom edge with an offset of one pixel. For "Amp Comp"
// and "Threshold" both strings go to the same widget, so the lines share one box without a line
// break in the text.
QString captionMarkup(const char* text, bool top)
{
    return top ? QStringLiteral("#OBJECT#RenderData:text[QString]=%1;textAlignment[Alignment]=TopCenter;"
                                "textColor[QColor]=0xff787878;")
                     .arg(QLatin1String(text))
               : QStringLiteral("#OBJECT#RenderData:text[QString]=%1;textOffset[QPoint]=0 -1;"
                                "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xff787878;")
                     .arg(QLatin1String(text));
}

} // namespace

// If registering the bundled face yields no family, value(0, ...) falls back to DejaVu Sans, and
// the condensed stretch then asks for a narrow cut of it. The size is set in pixels and not in
// points, so it does not grow with the screen's resolution while the caption box stays 81 pixels
// wide.
QFont Ui_TweakPage::captionFont()
{
    const QStringList families = vqFonts::registerFace(QStringLiteral(":/fonts/DejaVuSansCondensed-Bold.ttf"));
    QFont font(families.value(0, QStringLiteral("DejaVu Sans")));
    font.setStretch(QFont::Condensed);
    font.setBold(true);
    font.setPixelSize(11);
    // Glyphs alike on every screen: no hinting, grey antialiasing only.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Combining two enumerators with | gives an integer, which has to be cast back to the enum
    // type.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    return font;
}

void Ui_TweakPage::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("TweakPage"));
    form->resize(860, 375);

    Background = forms::make<vqFrame>(form, "Background", QRect(0, 0, 860, 376));
    QFont caption;
    bool fontMade = false;
    // kGroups must have a full row for each index up to GroupCount. Surplus rows do not compile,
    // but missing ones would be filled with null names and zero positions without an error.
    for (int i = 0; i < GroupCount; ++i) {
        const GroupRow& row = kGroups[i];
        Group& group = groups[size_t(i)];
        // The inner positions are relative to the container. In the first row the container stands
        // at 272, 8, so its knob appears at 290, 44 in Background. From top to bottom the caption
        // takes y 6 to 34, the knob 36 to 82 and the display 84 to 110, so they do not overlap
        // within the height of 115.
        group.container = forms::make<vqFrame>(Background, row.container, QRect(row.x, row.y, 85, 115));
        group.knob = forms::make<vqPoti>(group.container, row.knob, QRect(18, 36, 51, 47));
        group.caption = forms::make<vqFrame>(group.container, row.caption, QRect(2, 6, 81, 29));
        // The font is made on the first pass and shared by the 24 captions, because each call of
        // captionFont registers the font file again.
        if (!fontMade) {
            caption = captionFont();
            fontMade = true;
        }
        group.caption->setFont(caption);
        group.valueDisplay = forms::make<vqFrame>(group.container, row.valueDisplay, QRect(6, 84, 73, 27));
    }

    // The loop must be complete before this call, which goes through the pointers of all 24
    // groups.
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void Ui_TweakPage::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QCoreApplication::translate(kContext, "Form"));
    forms::setStrings(kContext, Background, {{"renderData", kBackground}});
    for (int i = 0; i < GroupCount; ++i) {
        const GroupRow& row = kGroups[i];
        const Group& group = groups[size_t(i)];
        forms::setStrings(kContext, group.knob, {{"renderData", kKnob}, {"target", row.target}});
        // The two lines go to different properties of one widget; setting both through renderData
        // would let the second replace the first.
        forms::setString(kContext, group.caption, "renderData", captionMarkup(row.top, true));
        forms::setString(kContext, group.caption, "render2Data", captionMarkup(row.bottom, false));
        forms::setStrings(kContext, group.valueDisplay,
                          {{"renderData", kValueText}, {"render8Data", kValuePicture}, {"target", row.target}});
    }
}

TweakPage::TweakPage(QWidget* parent) : Page(parent) { setupUi(this); }

TweakPage::~TweakPage() = default;

Page* TweakPage::create(QWidget* parent) { return new TweakPage(parent); }
