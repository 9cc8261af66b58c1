/*
 * Builds an 860 by 375 form with eleven knobs, one fader and two lamps, and ties them to pictures
 * and parameters through property strings. setupUi creates the widgets and then calls
 * retranslateUi, which sets those strings; the table kKnobs drives both, so position, picture and
 * target of a knob stay in one row. The widget pointers are set only in setupUi, so retranslateUi
 * cannot run before it. create builds the page and then disables and dims the one knob whose name
 * the edition gives.
 */
#include "editor/pages/SecondPage.h"

#include "editor/pages/FormSupport.h"
#include "editor/window/EditorEdition.h"
#include "organ/chain/AudioInput.h"
#include "organ/chain/Convolver.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"
#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <QMetaObject>

namespace {

const char* const kContext = "SecondPage";

const char* const S0 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Backgrounds/ZunaCabinetBackground.png;";
const char* const S1 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/organLightDials/zunadials0000.png;"
                       "pixmapOffset[QPoint]=0 -9;pixmapAlignment[Alignment]=Center;";
const char* const S2 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/organDarkDials/zunadials0000.png;"
                       "pixmapOffset[QPoint]=0 -9;pixmapAlignment[Alignment]=Center;";
const char* const S3 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                       "pixmapOffset[QPoint]=0 -1;pixmapAlignment[Alignment]=BottomCenter;";
const char* const S4 =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/LEDs/LEDOn.png;pixmapAlignment[Alignment]=TopCenter;";
const char* const S5 =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/LEDs/LEDOff.png;pixmapAlignment[Alignment]=TopCenter;";
const char* const S6 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/SpeedSwitchPngs/SpeedSwitch0000.png;"
                       "pixmapAlignment[Alignment]=TopCenter;";
const char* const S7 = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                       "pixmapOffset[QPoint]=27 5;pixmapAlignment[Alignment]=Center;";

// The first field is a pointer to member, so the table can name a knob of a form that does not
// exist yet; this->*row.knob reaches it once there is an instance. The knobs in the table share
// one size and one height on the page, so x is the only coordinate kept.
struct KnobRow {
    vqPoti* Ui_SecondPage::*knob;
    const char* name;
    int x;
    const char* target;
    const char* dial;
};

// In order of creation, before the lamps and the speed switch.
const KnobRow kKnobs[] = {
    {&Ui_SecondPage::InputLevel, "InputLevel", 60, "./patch/Input/Level", S1},
    {&Ui_SecondPage::Character, "Character", 194, "./patch/Amp/PreShape", S2},
    {&Ui_SecondPage::Drive, "Drive", 249, "./patch/Amp/Drive", S2},
    {&Ui_SecondPage::HighCut, "HighCut", 302, "./patch/Amp/HighCut", S2},
    {&Ui_SecondPage::DrumHorn, "DrumHorn", 378, "./patch/Convolver/Balance", S2},
    {&Ui_SecondPage::Spread, "Spread", 431, "./patch/Convolver/Width", S2},
    {&Ui_SecondPage::SlowSpeed, "SlowSpeed", 590, "./patch/Convolver/Slow", S2},
    {&Ui_SecondPage::FastSpeed, "FastSpeed", 643, "./patch/Convolver/Fast", S2},
    {&Ui_SecondPage::AccDec, "AccDec", 696, "./patch/Convolver/AccDec", S2},
    {&Ui_SecondPage::HornTrim, "HornTrim", 764, "./patch/Convolver/Output", S2},
};

} // namespace

void Ui_SecondPage::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("SecondPage"));
    form->resize(860, 375);

    Background = forms::make<vqFrame>(form, "Background", QRect(0, 0, 860, 375));
    // The row for Drive makes a knob at QRect(249, 123, 40, 77), measured inside Background.
    for (const KnobRow& row : kKnobs) {
        vqPoti* knob = forms::make<vqPoti>(Background, row.name, QRect(row.x, 123, 40, 77));
        knob->setAutomationLayer(5);
        this->*row.knob = knob;
    }
    SpeedLED = forms::make<vqFrame>(Background, "SpeedLED", QRect(496, 113, 86, 77));
    vqFader_1 = forms::make<vqFader>(SpeedLED, "vqFader_1", QRect(1, 15, 84, 57));
    vqFader_1->setAutomationLayer(5);
    vqFader_1->setValue(0.0);
    vqFader_1->setFaderMode(vqMeter::AnimatedFader);
    vqFader_1->setHorizontal(true);
    forms::trackSpeedSwitch(vqFader_1);
    // Output stands outside kKnobs, so a change meant for the knobs as a group has to be made here
    // and in retranslateUi as well.
    Output = forms::make<vqPoti>(Background, "Output", QRect(118, 123, 40, 77));
    Output->setAutomationLayer(5);
    InputLED = forms::make<vqFrame>(Background, "InputLED", QRect(48, 116, 18, 22));

    // Comes after the last widget is made, since retranslateUi goes through the stored pointers
    // and connectSlotsByName looks for the children by object name.
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void Ui_SecondPage::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QCoreApplication::translate(kContext, "Form"));
    forms::setStrings(kContext, Background, {{"renderData", S0}});
    for (const KnobRow& row : kKnobs)
        forms::setStrings(kContext, this->*row.knob,
                          {{"renderData", row.dial}, {"render5Data", S3}, {"target", row.target}});
    // The local string keeps the text alive while setStrings reads it through c_str(); the same
    // goes for inputTarget below.
    const std::string speedTarget = forms::userTarget("./patch/Convolver", organ::Convolver::kDrumPositionData);
    forms::setStrings(kContext, SpeedLED, {{"renderData", S4}, {"render2Data", S5}, {"target", speedTarget.c_str()}});
    forms::setStrings(kContext, vqFader_1,
                      {{"renderData", S6}, {"render5Data", S7}, {"target", "./patch/Convolver/Speed"}});
    forms::setStrings(kContext, Output,
                      {{"renderData", S1}, {"render5Data", S3}, {"target", "./patch/Plexo/P1_LEVEL"}});
    const std::string inputTarget = forms::userTarget("./patch/Input", organ::AudioInput::kMeterData);
    forms::setStrings(kContext, InputLED, {{"renderData", S4}, {"render2Data", S5}, {"target", inputTarget.c_str()}});
}

SecondPage::SecondPage(QWidget* parent) : Page(parent) { setupUi(this); }

SecondPage::~SecondPage() = default;

Page* SecondPage::create(QWidget* parent)
{
    auto* page = new SecondPage(parent);
    // The search goes by type and object name, so renaming a knob above can make it return null;
    // the page is then handed back with its knobs unchanged.
    vqPoti* unused = page->findChild<vqPoti*>(editorEdition::disabledSecondPageKnob());
    if (!unused)
        return page;
    unused->setEnabled(false);
    RenderData& dial = unused->layer(0);
    // 128 is about half of 255, the intensity from which fadeFirstLayer in the setup page starts.
    // A repaint is asked for only when the value changes.
    if (dial.drawIntensity != 128) {
        dial.drawIntensity = 128;
        unused->invalidate();
    }
    return page;
}
