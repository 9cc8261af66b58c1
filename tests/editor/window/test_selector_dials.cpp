// The organ's selectors in the real instance: the first page's two selector dials and the
// rotor speed switch on both pages. A click anywhere on one of the legends printed around a
// selector selects that legend's setting in the organ, and the selector turns to it. The
// clicks go where the pointer is, as the window would deliver them.
#include "OrganRig.h"
#include "editor/controller/Page.h"
#include "editor/pages/FirstPage.h"
#include "frame/organ/ZunaDSP.h"
#include "framework/Node.h"
#include "framework/vqDSP.h"
#include "vqHXPI/vqQtGUI/widgets/vqCircularSwitch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>
#include <memory>

namespace test_selector_dials_unit {

using namespace organrig;

struct Legend {
    const char* page;     // the page action
    const char* selector; // object name
    const char* target;   // the organ's parameter it selects
    int settings;         // how many; 0: the dial's positions
    const char* text;
    int setting;
    QRect ink; // where the legend's letters are, on the page
};

// Measured off the pages as they are drawn. The speed switch has no legend for its middle
// setting (brake): its lever's pivot stands for it.
const Legend kLegends[] = {
    {"FirstPage", "ToneWheels", "./patch/Plexo/Mode", 0, "DIRTY", 0, QRect(QPoint(64, 161), QPoint(81, 165))},
    {"FirstPage", "ToneWheels", "./patch/Plexo/Mode", 0, "USED", 1, QRect(QPoint(70, 126), QPoint(85, 129))},
    {"FirstPage", "ToneWheels", "./patch/Plexo/Mode", 0, "NEW", 2, QRect(QPoint(97, 121), QPoint(110, 125))},
    {"FirstPage", "ToneWheels", "./patch/Plexo/Mode", 0, "SYN 1", 3, QRect(QPoint(122, 126), QPoint(139, 129))},
    {"FirstPage", "ToneWheels", "./patch/Plexo/Mode", 0, "SYN 2", 4, QRect(QPoint(127, 161), QPoint(144, 165))},
    {"FirstPage", "CVDial", "Vibrato", 0, "V1", 0, QRect(QPoint(277, 174), QPoint(284, 178))},
    {"FirstPage", "CVDial", "Vibrato", 0, "C1", 1, QRect(QPoint(250, 178), QPoint(257, 183))},
    {"FirstPage", "CVDial", "Vibrato", 0, "V2", 2, QRect(QPoint(228, 160), QPoint(236, 165))},
    {"FirstPage", "CVDial", "Vibrato", 0, "C2", 3, QRect(QPoint(229, 133), QPoint(236, 138))},
    {"FirstPage", "CVDial", "Vibrato", 0, "V3", 4, QRect(QPoint(249, 115), QPoint(257, 120))},
    {"FirstPage", "CVDial", "Vibrato", 0, "C3", 5, QRect(QPoint(277, 120), QPoint(284, 125))},
    {"FirstPage", "vqFader_1", "./patch/Convolver/Speed", 3, "SLOW", 0, QRect(QPoint(94, 368), QPoint(111, 372))},
    {"FirstPage", "vqFader_1", "./patch/Convolver/Speed", 3, "(pivot)", 1, QRect(QPoint(120, 361), QPoint(126, 367))},
    {"FirstPage", "vqFader_1", "./patch/Convolver/Speed", 3, "FAST", 2, QRect(QPoint(135, 368), QPoint(148, 372))},
    {"SecondPage", "vqFader_1", "./patch/Convolver/Speed", 3, "SLOW", 0, QRect(QPoint(510, 165), QPoint(527, 169))},
    {"SecondPage", "vqFader_1", "./patch/Convolver/Speed", 3, "(pivot)", 1, QRect(QPoint(536, 158), QPoint(542, 164))},
    {"SecondPage", "vqFader_1", "./patch/Convolver/Speed", 3, "FAST", 2, QRect(QPoint(551, 165), QPoint(565, 169))},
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
    }
    vqDSP::vqParameter* parameter(const char* target)
    {
        return dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(organ->instance->dsp(), target));
    }

    std::unique_ptr<Organ> organ;
};

TEST_F(SelectorDials, AClickAnywhereOnALegendSelectsItsSetting)
{
    for (const Legend& legend : kLegends) {
        organ->pages()->performAction(QLatin1String(legend.page));
        auto* page = dynamic_cast<QWidget*>(organ->pages()->currentPage());
        ASSERT_NE(page, nullptr) << legend.page;
        auto* selector = page->findChild<QWidget*>(QLatin1String(legend.selector));
        ASSERT_NE(selector, nullptr) << legend.selector;
        vqDSP::vqParameter* selected = parameter(legend.target);
        ASSERT_NE(selected, nullptr) << legend.target;
        auto* dial = qobject_cast<vqCircularSwitch*>(selector);
        const int n = legend.settings > 0 ? legend.settings : dial ? dial->positionCount() : 0;
        ASSERT_GT(n, legend.setting);
        // The setting a value stands for: a dial's values are its positions, a switch's
        // value selects the setting nearest to it.
        auto settingOf = [n](double value) { return int(std::lround(value * (n - 1))); };
        const double wanted = double(legend.setting) / (n - 1);
        const QRect& r = legend.ink;
        for (const QPoint at : {r.center(), r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            SCOPED_TRACE(testing::Message() << legend.page << " " << legend.text << " at " << at.x() << "," << at.y());
            // From another setting each time, so that the click must change it.
            selected->module->setParameter(selected->index, float((legend.setting + n / 2) % n) / float(n - 1));
            organ->tick();
            ASSERT_NE(settingOf(selector->property("value").toDouble()), legend.setting);
            EXPECT_EQ(clickAt(page, at), selector) << "the legend lies on its selector";
            organ->tick();
            const double value = selected->module->getParameter(selected->index);
            EXPECT_EQ(settingOf(value), legend.setting) << "the organ's setting, from " << value;
            EXPECT_EQ(settingOf(selector->property("value").toDouble()), legend.setting) << "the selector shows it";
            if (dial) {
                EXPECT_NEAR(value, wanted, 1e-6) << "a dial's own value";
                EXPECT_DOUBLE_EQ(dial->value(), wanted);
            }
        }
    }
}

} // namespace test_selector_dials_unit
