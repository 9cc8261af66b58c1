// The first page's two selector dials in the real instance: a click anywhere on one of the
// legends printed around a dial selects that legend's setting in the organ, and the dial
// turns to it. The clicks go where the pointer is, as the window would deliver them.
#include "OrganRig.h"
#include "editor/pages/FirstPage.h"
#include "frame/organ/ZunaDSP.h"
#include "framework/Node.h"
#include "framework/vqDSP.h"
#include "vqHXPI/vqQtGUI/widgets/vqCircularSwitch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <memory>

namespace test_selector_dials_unit {

using namespace organrig;

struct Legend {
    const char* dial;   // object name
    const char* target; // the organ's parameter the dial selects
    const char* text;
    int setting;
    QRect ink; // where the legend's letters are, on the page
};

// Measured off the first page as it is drawn.
const Legend kLegends[] = {
    {"ToneWheels", "./patch/Plexo/Mode", "DIRTY", 0, QRect(QPoint(64, 161), QPoint(81, 165))},
    {"ToneWheels", "./patch/Plexo/Mode", "USED", 1, QRect(QPoint(70, 126), QPoint(85, 129))},
    {"ToneWheels", "./patch/Plexo/Mode", "NEW", 2, QRect(QPoint(97, 121), QPoint(110, 125))},
    {"ToneWheels", "./patch/Plexo/Mode", "SYN 1", 3, QRect(QPoint(122, 126), QPoint(139, 129))},
    {"ToneWheels", "./patch/Plexo/Mode", "SYN 2", 4, QRect(QPoint(127, 161), QPoint(144, 165))},
    {"CVDial", "Vibrato", "V1", 0, QRect(QPoint(277, 174), QPoint(284, 178))},
    {"CVDial", "Vibrato", "C1", 1, QRect(QPoint(250, 178), QPoint(257, 183))},
    {"CVDial", "Vibrato", "V2", 2, QRect(QPoint(228, 160), QPoint(236, 165))},
    {"CVDial", "Vibrato", "C2", 3, QRect(QPoint(229, 133), QPoint(236, 138))},
    {"CVDial", "Vibrato", "V3", 4, QRect(QPoint(249, 115), QPoint(257, 120))},
    {"CVDial", "Vibrato", "C3", 5, QRect(QPoint(277, 120), QPoint(284, 125))},
};

// A left click at a point of the page, delivered to the widget under it.
QWidget* clickAt(QWidget* page, QPoint at)
{
    QWidget* under = page->childAt(at);
    if (!under)
        return nullptr;
    const QPointF local = under->mapFrom(page, at);
    QMouseEvent press(QEvent::MouseButtonPress, local, under->mapToGlobal(local.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(under, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, under->mapToGlobal(local.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(under, &release);
    return under;
}

class SelectorDials : public ::testing::Test {
protected:
    void SetUp() override
    {
        organ = std::make_unique<Organ>();
        ASSERT_TRUE(organ->initialised);
        ASSERT_NE(organ->editor, nullptr);
        page = organ->page<FirstPage>();
        ASSERT_NE(page, nullptr);
    }
    vqDSP::vqParameter* parameter(const char* target)
    {
        return dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(organ->instance->dsp(), target));
    }

    std::unique_ptr<Organ> organ;
    FirstPage* page = nullptr;
};

TEST_F(SelectorDials, AClickAnywhereOnALegendSelectsItsSetting)
{
    for (const Legend& legend : kLegends) {
        auto* dial = page->findChild<vqCircularSwitch*>(QLatin1String(legend.dial));
        ASSERT_NE(dial, nullptr) << legend.dial;
        vqDSP::vqParameter* selected = parameter(legend.target);
        ASSERT_NE(selected, nullptr) << legend.target;
        const int n = dial->positionCount();
        ASSERT_GT(n, legend.setting);
        const double wanted = double(legend.setting) / (n - 1);
        const QRect& r = legend.ink;
        for (const QPoint at : {r.center(), r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            SCOPED_TRACE(testing::Message() << legend.text << " at " << at.x() << "," << at.y());
            // From another setting each time, so that the click must change it.
            selected->module->setParameter(selected->index, float((legend.setting + n / 2) % n) / float(n - 1));
            organ->tick();
            ASSERT_NE(dial->value(), wanted);
            EXPECT_EQ(clickAt(page, at), dial) << "the legend lies on its dial";
            organ->tick();
            EXPECT_NEAR(selected->module->getParameter(selected->index), wanted, 1e-6) << "the organ's setting";
            EXPECT_DOUBLE_EQ(dial->value(), wanted) << "the dial shows it";
        }
    }
}

} // namespace test_selector_dials_unit
