/*
 * Builds the organ's playing page as a tree of widgets at fixed pixel positions and binds the
 * controls to their parameters by strings alone. The work runs in two passes: setupUi creates and
 * configures the widgets and stores each in its Ui_FirstPage field, then retranslateUi sets
 * pictures and targets through those fields. Drawbars and switches come from two tables that both
 * passes walk, so a row holds all that sets one of them apart from its neighbours. The constructor
 * runs both passes, so a page is complete when create returns it.
 */
#include "editor/pages/FirstPage.h"

#include "editor/pages/FormSupport.h"
#include "organ/chain/Convolver.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqCircularSwitch.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"
#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"
#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <QFont>
#include <QMetaObject>

namespace {

// Passed with each literal to Qt's translate, which returns the literal itself when it finds no
// translation under this context.
const char* const kContext = "FirstPage";

// Each string lists properties as name[type]=value; and reaches a widget as one of its render
// strings. Several are shared: R9 draws both KeyClick and OutputLevel, and R1 goes to those two
// and CVPower, so an edit meant for one control shows on the others too.
const char* const R0 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Backgrounds/ZunaBackgroundNoKeys.png;";
const char* const R1 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                       "pixmapOffset[QPoint]=0 -1;pixmapAlignment[Alignment]=BottomCenter;";
const char* const R2 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                       "pixmapOffset[QPoint]=0 -4;pixmapAlignment[Alignment]=BottomCenter;";
// Drawbar8's variant of R2: the same picture with an x offset of 1 instead of 0.
const char* const R3 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                       "pixmapOffset[QPoint]=1 -4;pixmapAlignment[Alignment]=BottomCenter;";
const char* const R4 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Drawbars/DrawbarShadow.png;"
                       "pixmapOffset[QPoint]=0 -1;bumpLeft[int]=5;bumpRight[int]=4;";
// Used by Drawbar1 alone; it differs from R6 just in bumpClipMode.
const char* const R5 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Drawbars/BrownDrawbar.png;"
                       "pixmapOffset[QPoint]=0 -46;bumpClipMode[int]=1;";
const char* const R6 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Drawbars/BrownDrawbar.png;"
                       "pixmapOffset[QPoint]=0 -46;";
const char* const R7 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Drawbars/WhiteDrawbar.png;"
                       "pixmapOffset[QPoint]=0 -46;";
const char* const R8 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Drawbars/BlackDrawbar.png;"
                       "pixmapOffset[QPoint]=0 -46;";
const char* const R9 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/organDarkDials/zunadials0000.png;"
                       "pixmapOffset[QPoint]=0 -9;pixmapAlignment[Alignment]=Center;";
const char* const R10 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                        "pixmapAlignment[Alignment]=BottomCenter;";
const char* const R11 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/SpeedSwitchPngs/SpeedSwitch0000.png;"
                        "pixmapAlignment[Alignment]=TopCenter;";
const char* const R12 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                        "pixmapOffset[QPoint]=-24 26;pixmapAlignment[Alignment]=TopRight;";
const char* const R13 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/LEDs/SwitchLEDOn.png;"
                        "pixmapAlignment[Alignment]=TopCenter;";
const char* const R14 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/LEDs/SwitchLEDOff.png;"
                        "pixmapAlignment[Alignment]=TopCenter;";
const char* const R15 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/TWSelector/zunadials0000.png;"
                        "pixmapOffset[QPoint]=29 11;";
const char* const R16 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                        "pixmapOffset[QPoint]=1 -3;pixmapAlignment[Alignment]=BottomCenter;";
const char* const R17 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/CVDial/CVDial_0000.png;"
                        "pixmapOffset[QPoint]=-1 -4;pixmapAlignment[Alignment]=Center;";
const char* const R18 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                        "pixmapOffset[QPoint]=-2 -1;pixmapAlignment[Alignment]=BottomCenter;";
const char* const R19 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/OnOffDown.png;";
const char* const R20 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/OnOffUp.png;";
const char* const R21 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/LoudSoftDown.png;";
const char* const R22 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/LoudSoftUp.png;";
const char* const R23 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/ShortLongDown.png;";
const char* const R24 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/ShortLongUp.png;";
const char* const R25 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/3RD2NDDown.png;";
const char* const R26 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/3RD2NDUp.png;";
const char* const R27 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/released/whiteOff00.png;";
const char* const R28 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/released/blackOFF00.png;";
const char* const R29 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/pressed/whiteON00.png;";
const char* const R30 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/pressed/blackON00.png;";

// One drawbar with its shadow. The member pointers let a loop fill, and later read, the separately
// named fields of Ui_FirstPage, so pointer and object name in a row must stay in step.
struct DrawbarRow {
    vqFader* Ui_FirstPage::*drawbar;
    vqFrame* Ui_FirstPage::*shadow;
    const char* name;
    const char* shadowName;
    // Left edge in Background's pixels; the top (81) and the height (121) are the same for all
    // nine and stand in setupUi.
    int x;
    int width;
    const char* target;
    // Becomes the drawbar's renderData, while led becomes its render5Data.
    const char* picture;
    const char* led;
};

// The left edges step by 23 pixels, once by 22 (384 to 406), so a drawbar 24 wide overlaps the
// next by one pixel: Drawbar1 covers 315 to 338 and Drawbar2 starts at 338.
const DrawbarRow kDrawbars[] = {
    {&Ui_FirstPage::Drawbar1, &Ui_FirstPage::vqFrame_1, "Drawbar1", "vqFrame_1", 315, 24, "./patch/Plexo/D1_Drawbar",
     R5, R2},
    {&Ui_FirstPage::Drawbar2, &Ui_FirstPage::vqFrame_2, "Drawbar2", "vqFrame_2", 338, 23, "./patch/Plexo/D2_Drawbar",
     R6, R2},
    {&Ui_FirstPage::Drawbar3, &Ui_FirstPage::vqFrame_3, "Drawbar3", "vqFrame_3", 361, 23, "./patch/Plexo/D3_Drawbar",
     R7, R2},
    {&Ui_FirstPage::Drawbar4, &Ui_FirstPage::vqFrame_4, "Drawbar4", "vqFrame_4", 384, 23, "./patch/Plexo/D4_Drawbar",
     R7, R2},
    {&Ui_FirstPage::Drawbar5, &Ui_FirstPage::vqFrame_5, "Drawbar5", "vqFrame_5", 406, 24, "./patch/Plexo/D5_Drawbar",
     R8, R2},
    {&Ui_FirstPage::Drawbar6, &Ui_FirstPage::vqFrame_6, "Drawbar6", "vqFrame_6", 429, 24, "./patch/Plexo/D6_Drawbar",
     R7, R2},
    {&Ui_FirstPage::Drawbar7, &Ui_FirstPage::vqFrame_7, "Drawbar7", "vqFrame_7", 452, 24, "./patch/Plexo/D7_Drawbar",
     R8, R2},
    {&Ui_FirstPage::Drawbar8, &Ui_FirstPage::vqFrame_8, "Drawbar8", "vqFrame_8", 475, 24, "./patch/Plexo/D8_Drawbar",
     R8, R3},
    {&Ui_FirstPage::Drawbar9, &Ui_FirstPage::vqFrame_9, "Drawbar9", "vqFrame_9", 498, 24, "./patch/Plexo/D9_Drawbar",
     R7, R2},
};

// One switch with a picture for each state. Its top (124) and width (35) are shared and stand in
// setupUi; the height is kept per row because CVPower is one pixel taller.
struct SwitchRow {
    vqMultiStateButton* Ui_FirstPage::*button;
    const char* name;
    int x;
    int height;
    const char* target;
    const char* led;
    const char* off;
    const char* on;
};

// In each row the off picture is the Down one and the on picture the Up one. CVPower's target is a
// bare name, as is CVDial's, where the other rows here give a path under ./patch.
const SwitchRow kSwitches[] = {
    {&Ui_FirstPage::CVPower, "CVPower", 183, 75, "CVPower", R1, R19, R20},
    {&Ui_FirstPage::PercSwitch, "PercSwitch", 608, 74, "./patch/Plexo/PercSwitch", R10, R19, R20},
    {&Ui_FirstPage::vqMultiStateButton_3, "vqMultiStateButton_3", 642, 74, "./patch/Plexo/PercLoudSoft", R10, R21, R22},
    {&Ui_FirstPage::vqMultiStateButton_4, "vqMultiStateButton_4", 676, 74, "./patch/Plexo/PercShortLong", R10, R23,
     R24},
    {&Ui_FirstPage::vqMultiStateButton_5, "vqMultiStateButton_5", 711, 74, "./patch/Plexo/Perc2nd", R10, R25, R26},
};

} // namespace

// Meant to run once per object: it creates every widget anew and overwrites the fields. The
// widgets belong to their Qt parents, so the fields own nothing.
void Ui_FirstPage::setupUi(QWidget* form)
{
    // A name the form already has is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("FirstPage"));
    form->resize(860, 375);

    Background = forms::make<vqFrame>(form, "Background", QRect(0, 0, 860, 376));
    QFont font;
    font.setPointSize(9);
    // Qt passes a parent's font on to children that set none of their own, so this reaches the
    // controls created below.
    Background->setFont(font);

    KeyClick = forms::make<vqPoti>(Background, "KeyClick", QRect(544, 122, 55, 77));
    // The controls given automation layer 5 in this form are the same ones that get a render5Data
    // string in retranslateUi; keep the two together when adding a control.
    KeyClick->setAutomationLayer(5);

    for (const DrawbarRow& row : kDrawbars) {
        vqFader* drawbar = forms::make<vqFader>(Background, row.name, QRect(row.x, 81, row.width, 121));
        drawbar->setAutomationLayer(5);
        drawbar->setValue(1.0);
        // The two offsets shorten the track at its ends, leaving 121 - 16 - 38 = 67 pixels for the
        // handle's travel.
        drawbar->setBeginHandleOffset(16);
        drawbar->setEndHandleOffset(38);
        drawbar->setInverted(false);
        drawbar->setInvMouseWheel(true);
        // retranslateUi finds the widget through this field, so it must be stored before that
        // call.
        this->*row.drawbar = drawbar;
        // As a child of the drawbar the shadow moves and hides with it. Qt clips children to their
        // parent, so on the drawbars 23 wide its last column is cut off.
        this->*row.shadow = forms::make<vqFrame>(drawbar, row.shadowName, QRect(0, 0, 24, 16));
    }

    for (const SwitchRow& row : kSwitches) {
        // With a width of 35, the percussion switches at 608, 642 and 676 overlap by one pixel,
        // while the one at 676 ends just where the last begins, at 711.
        auto* button = forms::make<vqMultiStateButton>(Background, row.name, QRect(row.x, 124, 35, row.height));
        button->setCheckable(true);
        button->setAutomationLayer(5);
        button->setStateIndex(2);
        this->*row.button = button;
    }

    Keyboard = forms::make<vqKeyboardDisplay>(Background, "Keyboard", QRect(131, 202, 648, 119));
    // Two key ranges are set, and they differ only at the lower end, 36 against 37; look at both
    // pairs when the compass changes.
    Keyboard->setLowKey(36);
    Keyboard->setHighKey(96);
    Keyboard->setLowestKey(37);
    Keyboard->setHighestKey(96);
    Keyboard->setInactiveDrawIntensity(184);
    // One offset for each of the five black keys of an octave, so each can be shifted without
    // moving the others.
    Keyboard->setBlackOffsetCis(1);
    Keyboard->setBlackOffsetDis(-3);
    Keyboard->setBlackOffsetFis(-1);
    Keyboard->setBlackOffsetGis(-1);
    Keyboard->setBlackOffsetAis(-2);
    Keyboard->setDrawLeftToRight(true);
    Keyboard->setGlissando(true);

    vqFader_1 = forms::make<vqFader>(Background, "vqFader_1", QRect(78, 331, 91, 57));
    vqFader_1->setAutomationLayer(5);
    vqFader_1->setValue(0.0);
    vqFader_1->setFaderMode(vqMeter::AnimatedFader);
    vqFader_1->setHorizontal(true);
    // Reads the fader's width, so the geometry has to be set first. For 91 pixels the picture
    // starts at (91 - 60) / 2 = 15; the begin offset is 15 + 16 = 31 and the end offset 91 - 15 -
    // 44 = 32, which leaves a track of 28.
    forms::trackSpeedSwitch(vqFader_1);

    // A child of the speed fader, so its position counts from the fader's corner: 36 + 18 / 2 = 45
    // puts the lamp in the middle of the 91 pixels.
    SpeedLED = forms::make<vqFrame>(vqFader_1, "SpeedLED", QRect(36, 37, 18, 20));

    OutputLevel = forms::make<vqPoti>(Background, "OutputLevel", QRect(757, 123, 55, 77));
    OutputLevel->setAutomationLayer(5);

    // It gets a target later but no picture, so it adds no image of its own over Background.
    instrumentNameLogo = forms::make<vqFrame>(Background, "instrumentNameLogo", QRect(710, 50, 71, 31));

    ToneWheels = forms::make<vqCircularSwitch>(Background, "ToneWheels", QRect(57, 120, 92, 81));
    ToneWheels->setAutomationLayer(5);
    ToneWheels->setCircularRange(270);
    ToneWheels->setCenterOffset(QPoint(-1, -1));
    ToneWheels->setGraphicalHelp(false);

    CVDial = forms::make<vqCircularSwitch>(Background, "CVDial", QRect(227, 114, 72, 85));
    CVDial->setAutomationLayer(5);
    CVDial->setCircularRange(300);
    CVDial->setTurnAngle(-90);
    CVDial->setEndless(true);
    CVDial->setCenterOffset(QPoint(0, -3));
    CVDial->setGraphicalHelp(false);

    // Has to follow the creation of all widgets, since it uses every field. It also sets the
    // targets, so a control is fully configured before it binds.
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

// Uses the widget fields unchecked, so setupUi must have filled them. setStrings applies a list in
// order, and target stands last in each list that has one, so a control has its pictures before it
// binds.
void Ui_FirstPage::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QCoreApplication::translate(kContext, "Form"));
    forms::setStrings(kContext, Background, {{"renderData", R0}});
    forms::setStrings(kContext, KeyClick,
                      {{"renderData", R9}, {"render5Data", R1}, {"target", "./patch/Plexo/KeyClick"}});
    for (const DrawbarRow& row : kDrawbars) {
        forms::setStrings(kContext, this->*row.drawbar,
                          {{"renderData", row.picture}, {"render5Data", row.led}, {"target", row.target}});
        // All nine shadows share one picture and get no target, so they are bound to nothing.
        forms::setStrings(kContext, this->*row.shadow, {{"renderData", R4}});
    }
    for (const SwitchRow& row : kSwitches)
        forms::setStrings(
            kContext, this->*row.button,
            {{"render5Data", row.led}, {"renderOffData", row.off}, {"renderOnData", row.on}, {"target", row.target}});
    forms::setStrings(kContext, Keyboard,
                      {{"renderData", R27}, {"render2Data", R28}, {"render3Data", R29}, {"render4Data", R30}});
    forms::setStrings(kContext, vqFader_1,
                      {{"renderData", R11}, {"render5Data", R12}, {"target", "./patch/Convolver/Speed"}});
    // The lamp follows a data block of the convolver, not the Speed parameter its parent fader is
    // bound to. An id of 7 would give "./patch/Convolver/user:7". The property list holds just a
    // pointer into this string, which therefore has to outlive the call.
    const std::string speedTarget = forms::userTarget("./patch/Convolver", organ::Convolver::kDrumPositionData);
    forms::setStrings(kContext, SpeedLED, {{"renderData", R13}, {"render2Data", R14}, {"target", speedTarget.c_str()}});
    forms::setStrings(kContext, OutputLevel,
                      {{"renderData", R9}, {"render5Data", R1}, {"target", "./patch/Convolver/Output"}});
    forms::setStrings(kContext, instrumentNameLogo, {{"target", "./BF_Controller/ShowVersion"}});
    forms::setStrings(kContext, ToneWheels,
                      {{"renderData", R15}, {"render5Data", R16}, {"target", "./patch/Plexo/Mode"}});
    forms::setStrings(kContext, CVDial, {{"renderData", R17}, {"render5Data", R18}, {"target", "Vibrato"}});
}

// The Page base is built first, so this is already a working widget when it becomes the parent of
// Background.
FirstPage::FirstPage(QWidget* parent) : Page(parent) { setupUi(this); }

// QWidget's destructor deletes Background and, through it, the controls.
FirstPage::~FirstPage() = default;

// Has the shape of a page creator, so it can be registered under a name. The parent owns the page;
// with a null parent the caller does.
Page* FirstPage::create(QWidget* parent) { return new FirstPage(parent); }
