/*
 * Builds the organ editor's main form in two passes. setupUi() creates the widgets with their
 * names, places, fonts and button modes, then calls retranslateUi(), which gives them their texts,
 * their look strings and the targets that tie them to data blocks and controller actions. The page
 * area and the footer are stacked in a layout, while the footer's children sit at fixed positions.
 * ZunaGUI inherits the result and afterwards adjusts geometry and visibility to the edition.
 */
#include "editor/window/ZunaFrameForm.h"

#include "editor/pages/FormSupport.h"
#include "editor/window/MultiPurposeDisplay.h"
#include "frame/organ/BrightfoldDSP.h"
#include "vqHXPI/vqQtGUI/app/vqFonts.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QFont>
#include <QMetaObject>
#include <QVBoxLayout>

namespace {

const char* const kContext = "ZunaFrame";

// Holds no text entries; retranslateUi() appends alignment and colour. The closing semicolon must
// stay, as the appended entries follow it directly.
const char* const kDisplayLook =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/MultiPurposeDisplay.png;pixmapOffset[QPoint]=-5 0;"
    "pixmapAlignment[Alignment]=CenterLeft;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;bumpBottom[int]=5;"
    "bumpShrink[QSize]=-10 0;";
// Same picture, offset and margins as the display's look, so the field keeps its appearance when
// the display covers or uncovers it. "Default" is the text until a preset name replaces it.
const char* const kPatchNameLook =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/MultiPurposeDisplay.png;pixmapOffset[QPoint]=-5 0;"
    "pixmapAlignment[Alignment]=CenterLeft;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;bumpBottom[int]=5;"
    "bumpShrink[QSize]=-10 0;text[QString]=Default;textAlignment[Alignment]=Center;textColor[QColor]=0xff9bdf11;";

// A family of none keeps the editor's own (the bundled sans face).
QFont font(const char* family, int pointSize, int weight, bool antialias, bool kerning = true)
{
    QFont f;
    if (family)
        f.setFamily(vqFonts::resolveFamily(QString::fromLatin1(family)));
    f.setPointSize(pointSize);
    // A negative weight leaves QFont's default weight in place.
    if (weight >= 0)
        f.setWeight(weight);
    if (antialias)
        f.setStyleStrategy(QFont::PreferAntialias);
    f.setKerning(kerning);
    return f;
}

// The order matters: Qt ignores setChecked(true) on a button that is not yet checkable.
void setButtonFlags(vqPushButton* button, bool checkable, bool checked, bool autoExclusive)
{
    button->setCheckable(checkable);
    button->setChecked(checked);
    button->setAutoExclusive(autoExclusive);
}

// pageLook("OrganOff") names the picture png/Footer/OrganOff.png.
QString pageLook(const char* image)
{
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/%1.png;").arg(QLatin1String(image));
}

} // namespace

void Ui_ZunaFrame::setupUi(QWidget* frame)
{
    if (frame->objectName().isEmpty())
        frame->setObjectName(QStringLiteral("ZunaFrame"));
    frame->resize(860, 411);
    vboxLayout = new QVBoxLayout(frame);
    // Without spacing and margins the page area and the footer meet edge to edge and fill the
    // whole frame.
    vboxLayout->setSpacing(0);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setContentsMargins(0, 0, 0, 0);

    PageFrame = new vqFrame(frame);
    PageFrame->setObjectName(QStringLiteral("PageFrame"));
    vboxLayout->addWidget(PageFrame, 0);
    Footer = new vqFrame(frame);
    Footer->setObjectName(QStringLiteral("Footer"));
    Footer->setMinimumSize(QSize(0, 27));
    // 16777215 is Qt's largest widget size, so the width is unlimited. ZunaGUI takes the maximum
    // height as the footer's real height: a content height of 411 leaves 411 - 36 = 375 for the
    // page area.
    Footer->setMaximumSize(QSize(16777215, 36));
    vboxLayout->addWidget(Footer, 0);

    // The footer has no layout, so these rectangles are final unless code moves them. This one
    // spans x 291 to 433, and FirstPage starts at 434.
    PatchName = forms::make<vqPushButton>(Footer, "PatchName", QRect(291, 4, 143, 27));
    PatchName->setFont(font("Arial", 8, QFont::Normal, true));
    PresetLeft = forms::make<vqPushButton>(Footer, "PresetLeft", QRect(244, 6, 23, 23));
    PresetLeft->setFont(font(nullptr, 10, QFont::Bold, false));
    setButtonFlags(PresetLeft, false, false, false);
    PresetLeft->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    PresetRight = forms::make<vqPushButton>(Footer, "PresetRight", QRect(267, 6, 23, 23));
    PresetRight->setFont(font(nullptr, 10, QFont::Bold, false));
    setButtonFlags(PresetRight, false, false, false);
    PresetRight->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Shares PatchName's rectangle and must be created after it: Qt stacks later siblings on top,
    // which lets the display cover the patch name.
    MultiDisplay = forms::make<MultiPurposeDisplay>(Footer, "MultiDisplay", QRect(291, 4, 143, 27));
    MultiDisplay->setFont(font("Arial", 8, -1, true, false));
    FirstPage = forms::make<vqPushButton>(Footer, "FirstPage", QRect(434, 7, 55, 21));
    // FirstPage and SecondPage are auto-exclusive under the same parent, so checking one unchecks
    // the other. ZunaGUI relies on this when it checks only SecondPage for an edition without the
    // organ's page. FirstPage starts checked.
    setButtonFlags(FirstPage, true, true, true);
    SecondPage = forms::make<vqPushButton>(Footer, "SecondPage", QRect(489, 7, 56, 21));
    setButtonFlags(SecondPage, true, false, true);
    TweakPage = forms::make<vqPushButton>(Footer, "TweakPage", QRect(610, 7, 55, 21));
    // Not exclusive, so it can be lit together with FirstPage or SecondPage, and a second click
    // can switch it off. An auto-exclusive button cannot be unchecked by clicking it, which a page
    // that toggles needs. SetupPage is set up the same way.
    setButtonFlags(TweakPage, true, false, false);
    PresetSave = forms::make<vqPushButton>(Footer, "PresetSave", QRect(204, 6, 41, 23));
    PresetSave->setFont(font(nullptr, 8, QFont::Normal, false));
    setButtonFlags(PresetSave, false, false, false);
    PresetSave->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    vqFrame_3 = forms::make<vqFrame>(Footer, "vqFrame_3", QRect(780, 0, 61, 31));
    SetupPage = forms::make<vqPushButton>(Footer, "SetupPage", QRect(544, 7, 55, 21));
    setButtonFlags(SetupPage, true, false, false);

    // Has to come after the last widget is made, since it uses the member pointers without
    // checking them.
    retranslateUi(frame);
    // Qt finds the children by object name here, so the names must already be set.
    QMetaObject::connectSlotsByName(frame);
}

// Sets more than translated texts: looks and targets are assigned here too. Calling it again gives
// the patch name its initial look strings, with the text "Default".
void Ui_ZunaFrame::retranslateUi(QWidget* frame)
{
    frame->setWindowTitle(QCoreApplication::translate(kContext, "Form"));
    // Two backgrounds lie in the footer's two layers. The one without the browser starts at
    // intensity 0 and is therefore not seen; ZunaGUI later sets the pair to 255 and 0 explicitly.
    forms::setStrings(
        kContext, Footer,
        {{"renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/FooterFrame.png;"},
         {"render2Data", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/FooterFrameNoBrowser.png;"
                         "drawIntensity[int]=0;"}});
    PatchName->setToolTip(QCoreApplication::translate(kContext, "See Settings Menu"));
    // Two targets joined by a bar: the data block with the preset's name, and the action that
    // opens the patch menu. The string is kept in a local variable because c_str() below must stay
    // valid during the call.
    const std::string patchNameTarget = forms::userTarget("../Zuna", CBrightfoldDSP::PresetNameData)
                                        + "|./ZunaController/OpenPatchMenu";
    // The on and off looks are the same, so pressing the button does not change its picture.
    forms::setStrings(
        kContext, PatchName,
        {{"renderOffData", kPatchNameLook}, {"renderOnData", kPatchNameLook}, {"target", patchNameTarget.c_str()}});
    PresetLeft->setToolTip(QCoreApplication::translate(kContext, "Previous preset"));
    forms::setStrings(kContext, PresetLeft,
                      {{"renderOffData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonLeftOff.png;"
                                         "pixmapAlignment[Alignment]=Center;textAlignment[Alignment]=Center;"
                                         "textColor[QColor]=0xffbebebe;"},
                       {"renderOnData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonLeftOn.png;"
                                        "pixmapAlignment[Alignment]=Center;textAlignment[Alignment]=Center;"
                                        "textColor[QColor]=0xff000000;"},
                       {"target", "./ZunaController/PresetLeft"}});
    PresetRight->setToolTip(QCoreApplication::translate(kContext, "Next preset"));
    forms::setStrings(kContext, PresetRight,
                      {{"renderOffData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonRightOff.png;"
                                         "pixmapAlignment[Alignment]=Center;textAlignment[Alignment]=Center;"
                                         "textColor[QColor]=0xffbebebe;"},
                       {"renderOnData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonRightOn.png;"
                                        "pixmapAlignment[Alignment]=Center;textAlignment[Alignment]=Center;"
                                        "textColor[QColor]=0xff000000;"},
                       {"target", "./ZunaController/PresetRight"}});
    forms::setString(kContext, MultiDisplay, "renderData",
                     QLatin1String(kDisplayLook)
                         + QLatin1String("textAlignment[Alignment]=Center;textColor[QColor]=0xff9bdf11;"));
    forms::setString(kContext, FirstPage, "renderOffData", pageLook("OrganOff"));
    forms::setString(kContext, FirstPage, "renderOnData", pageLook("OrganOn"));
    // The last part of the path is the name under which ZunaGUI registers the action with the
    // controller. Renaming it here alone would leave the button without its page.
    forms::setStrings(kContext, FirstPage, {{"target", "./BF_Controller/FirstPage"}});
    forms::setString(kContext, SecondPage, "renderOffData", pageLook("CabinetOff"));
    forms::setString(kContext, SecondPage, "renderOnData", pageLook("CabinetOn"));
    forms::setStrings(kContext, SecondPage, {{"target", "./BF_Controller/SecondPage"}});
    // Uses the same two pictures as SetupPage; only place and target tell the buttons apart.
    forms::setString(kContext, TweakPage, "renderOffData", pageLook("SetupOff"));
    forms::setString(kContext, TweakPage, "renderOnData", pageLook("SetupOn"));
    forms::setStrings(kContext, TweakPage, {{"target", "./BF_Controller/TweakPage"}});
    PresetSave->setToolTip(QCoreApplication::translate(kContext, "Save Setting (Shift-click to overwrite)"));
    forms::setStrings(kContext, PresetSave,
                      {{"renderOffData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonSaveOff.png;"
                                         "pixmapAlignment[Alignment]=Center;textOffset[QPoint]=0 -4;"
                                         "textAlignment[Alignment]=Center;textColor[QColor]=0xffbebebe;"},
                       {"renderOnData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonSaveOn.png;"
                                        "pixmapAlignment[Alignment]=Center;textAlignment[Alignment]=Center;"
                                        "textColor[QColor]=0xff000000;"},
                       {"target", "./ZunaController/SavePatch"}});
    // A plain frame can carry a target as well; this one has no look string of its own, only the
    // action that shows the version.
    forms::setStrings(kContext, vqFrame_3, {{"target", "./BF_Controller/ShowVersion"}});
    forms::setString(kContext, SetupPage, "renderOffData", pageLook("SetupOff"));
    forms::setString(kContext, SetupPage, "renderOnData", pageLook("SetupOn"));
    forms::setStrings(kContext, SetupPage, {{"target", "./BF_Controller/SetupPage"}});
}
