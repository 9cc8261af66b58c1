/*
 * Builds the setup form and runs the dissolve between the two pictures behind it. setupUi creates
 * the widgets and ends by calling retranslateUi, which sets their pictures, texts and targets. For
 * the dissolve, setUnalteredBackground puts one image in layer 0, and setBackground puts the other
 * in layer 1 and starts the time line; each step of the time line then reaches fadeFirstLayer
 * through onTimeLine and lowers the intensity of layer 0. The helpers in fullScreenPages keep no
 * state and work on the page they are given.
 */
#include "editor/pages/SetupPage.h"

#include "editor/pages/FormSupport.h"
#include "vqHXPI/vqQtGUI/app/vqFonts.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QFont>
#include <QMetaObject>

namespace {

const char* const kContext = "SetupPage";

// Makes the property string for one state of a button. For "Save" and on, the picture is
// png/Setup/SetupPageButtonOn.png and the text Save is drawn in black; the off state uses the Off
// picture and leaves the text colour unset. Both place holders are filled by a single arg call, so
// a percent sign in the text would not be taken for another one.
QString buttonMarkup(const char* text, bool on)
{
    QString markup = QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupPageButton%1.png;"
                                    "pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;bumpRight[int]=10;"
                                    "text[QString]=%2;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;")
                         .arg(on ? QStringLiteral("On") : QStringLiteral("Off"), QLatin1String(text));
    if (on)
        markup += QStringLiteral("textColor[QColor]=0xff000000;");
    markup += QStringLiteral("prerender[bool]=1;");
    return markup;
}

// A size of zero or less keeps the default size of QFont, because setPointSize accepts only values
// above zero. The label of the setup box passes -1 for this.
QFont arial(int pointSize, bool bold)
{
    QFont font;
    font.setFamily(vqFonts::resolveFamily(QStringLiteral("Arial")));
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

namespace fullScreenPages {

// The image becomes frame 0 and the frames already there move back by one. It is converted first
// to premultiplied ARGB, the format Qt blends most quickly.
void putInFront(vqFrame* page, int layerIndex, const QImage& image)
{
    RenderData& layer = page->layer(layerIndex);
    layer.frames.prepend(vqPixmap(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    page->invalidate();
}

// The intensity falls in a straight line with t: 0 gives 255, 0.5 gives 127 (127.5 cut to an
// integer) and 1 gives 0. Steps that land on the same integer cause no repaint.
void fadeFirstLayer(vqFrame* page, qreal t)
{
    const int intensity = static_cast<int>((1.0 - t) * 255.0);
    RenderData& first = page->layer(0);
    if (first.drawIntensity == intensity)
        return;
    first.drawIntensity = intensity;
    page->invalidate();
}

} // namespace fullScreenPages

void Ui_SetupPage::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("SetupPage"));
    page->resize(860, 375);

    background = forms::make<vqFrame>(page, "background", QRect(0, 0, 860, 375));
    SetupBox = forms::make<vqFrame>(background, "SetupBox", QRect(281, 58, 286, 257));
    leaveSetupPage = forms::make<vqPushButton>(SetupBox, "leaveSetupPage", QRect(246, 22, 20, 20));
    leaveSetupPage->setFont(arial(10, true));
    CCLabel = forms::make<vqFrame>(SetupBox, "CCLabel", QRect(84, 64, 119, 18));
    QFont label = arial(-1, true);
    label.setStyleStrategy(QFont::PreferAntialias);
    CCLabel->setFont(label);
    resetButton = forms::make<vqPushButton>(SetupBox, "resetButton", QRect(118, 155, 51, 24));
    resetButton->setFont(arial(8, false));
    saveButton = forms::make<vqPushButton>(SetupBox, "saveButton", QRect(118, 125, 51, 24));
    saveButton->setFont(arial(8, false));
    loadButton = forms::make<vqPushButton>(SetupBox, "loadButton", QRect(118, 95, 51, 24));
    loadButton->setFont(arial(8, false));

    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

void Ui_SetupPage::retranslateUi(QWidget* page)
{
    page->setWindowTitle(QCoreApplication::translate(kContext, "Form"));
    forms::setStrings(
        kContext, background,
        {{"renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/FerruleSetupBackground.png;"
                        "bumpLeft[int]=50;bumpTop[int]=50;bumpRight[int]=50;bumpBottom[int]=50;"}});
    forms::setStrings(kContext, leaveSetupPage,
                      {{"renderOffData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupXOff.png;"
                                         "pixmapAlignment[Alignment]=Center;"},
                       {"renderOnData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupXOn.png;"
                                        "pixmapAlignment[Alignment]=Center;"},
                       {"target", "./BF_Controller/SetupPage"}});
    forms::setStrings(kContext, CCLabel,
                      {{"render8Data", "#OBJECT#RenderData:drawIntensity[int]=150;text[QString]=MIDI ASSIGNMENTS;"
                                       "textAlignment[Alignment]=TopCenter;prerender[bool]=1;"}});
    // The rows hold widget pointers, so this table is local and is filled only after setupUi has
    // created the buttons.
    struct Row {
        vqPushButton* button;
        const char* text;
        const char* toolTip;
        const char* target;
    };
    const Row rows[] = {
        {resetButton, "Reset", "Click To Reset All MIDI Assignments To Default", "./BF_Controller/ResetAssignments"},
        {saveButton, "Save", "Click To Save A MIDI Assignment File", "./BF_Controller/SaveAssignments"},
        {loadButton, "Load", "Click To Load A MIDI Assignment File", "./BF_Controller/LoadAssignments"},
    };
    for (const Row& row : rows) {
        row.button->setToolTip(QCoreApplication::translate(kContext, row.toolTip));
        forms::setString(kContext, row.button, "renderOffData", buttonMarkup(row.text, false));
        forms::setString(kContext, row.button, "renderOnData", buttonMarkup(row.text, true));
        forms::setStrings(kContext, row.button, {{"target", row.target}});
    }
}

SetupPage::SetupPage(QWidget* parent) : FullScreenPage(parent)
{
    m_fadeTimeLine.setDuration(1000);
    setupUi(this);
    // The curve shapes the values between 0 and 1 that onTimeLine receives, so the fade need not
    // be even in time although fadeFirstLayer is linear.
    m_fadeTimeLine.setEasingCurve(QEasingCurve::OutCurve);
    connect(&m_fadeTimeLine, &QTimeLine::valueChanged, this, &SetupPage::onTimeLine);
}

SetupPage::~SetupPage() = default;

Page* SetupPage::create(QWidget* parent) { return new SetupPage(parent); }

void SetupPage::setUnalteredBackground(QImage image) { fullScreenPages::putInFront(this, 0, image); }

// The image has to be in layer 1 before the time line starts, because the fade uncovers that layer
// from its first step.
void SetupPage::setBackground(QImage image)
{
    fullScreenPages::putInFront(this, 1, image);
    m_fadeTimeLine.start();
}

void SetupPage::onTimeLine(qreal t) { fullScreenPages::fadeFirstLayer(this, t); }
