// Button groups: which buttons a group takes, their ids, exclusivity, the selected id, the
// group as one multi-position control, and radio buttons that move their own id.

#include "vqHXPI/vqQtGUI/widgets/vqButtonGroup.h"

#include "vqHXPI/vqQtGUI/widgets/WidgetTestSupport.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>
#include <vector>

using namespace widgettest;

namespace {

// A group with a row of checkable buttons, 20 pixels apart. The buttons are children of the group
// widget, which deletes them, so the vector holds plain pointers. Being a child does not make a
// button a member: each test calls addButton itself.
struct Group {
    explicit Group(int count)
    {
        for (int i = 0; i < count; ++i) {
            buttons.push_back(new vqPushButton(&group));
            buttons.back()->setCheckable(true);
            buttons.back()->setGeometry(i * 20, 0, 20, 20);
        }
    }
    QApplication& app = toolkitTestApp();
    vqButtonGroup group{nullptr};
    std::vector<vqPushButton*> buttons;
};

} // namespace

TEST(ButtonGroup, TakesButtonsOnlyWhileExclusive)
{
    Group g(2);
    g.group.setExclusive(false);
    // -1 is the refusal: the button gets no id and the count stays at zero.
    EXPECT_EQ(g.group.addButton(g.buttons[0]), -1);
    EXPECT_EQ(g.group.count(), 0);
    auto* radio = new QRadioButton(&g.group);
    // With radio exclusivity alone the group takes a radio button and still turns away a push
    // button. Full exclusivity then accepts the push button under the next free id, 1.
    g.group.setRadioButtonExclusive(true);
    EXPECT_EQ(g.group.addButton(g.buttons[0]), -1) << "only radio buttons";
    EXPECT_EQ(g.group.addButton(radio), 0);
    g.group.setExclusive(true);
    EXPECT_EQ(g.group.addButton(g.buttons[0]), 1);
}

TEST(ButtonGroup, IdsGivenFreeOrAutomatic)
{
    Group g(4);
    // A given id is kept as it is and does not shift the automatic ones, which still start at 0.
    EXPECT_EQ(g.group.addButton(g.buttons[0], 5), 5);
    EXPECT_EQ(g.group.addButton(g.buttons[1]), 0);
    EXPECT_EQ(g.group.addButton(g.buttons[2]), 1) << "auto-numbered buttons never share an id";
    // Another negative id asks for an automatic one below -1, because -1 already means that a
    // button is not in the group. The test fixes this range but not the number.
    const int automatic = g.group.addButton(g.buttons[3], -7);
    EXPECT_LT(automatic, -1);
    EXPECT_EQ(g.group.idOf(g.buttons[3]), automatic);
    EXPECT_EQ(g.group.idOf(g.buttons[1]), 0);
    g.group.removeButton(g.buttons[1]);
    EXPECT_EQ(g.group.idOf(g.buttons[1]), -1);
    EXPECT_EQ(g.group.addButton(g.buttons[1]), 0) << "a removed id is free again";
}

TEST(ButtonGroup, ExclusiveUntilBothFlagsAreCleared)
{
    Group g(3);
    for (auto* b : g.buttons)
        g.group.addButton(b);
    std::vector<int> clicked;
    QObject::connect(&g.group, &vqButtonGroupBase::clicked, [&](int id) { clicked.push_back(id); });
    // Selecting the second button has to uncheck the first, while clicked reports the id of each
    // press in turn.
    press(*g.buttons[1], QPointF(5, 5));
    release(*g.buttons[1], QPointF(5, 5));
    press(*g.buttons[2], QPointF(5, 5));
    release(*g.buttons[2], QPointF(5, 5));
    EXPECT_FALSE(g.buttons[1]->isChecked());
    EXPECT_TRUE(g.buttons[2]->isChecked());
    EXPECT_EQ(g.group.selectedId(), 2);
    EXPECT_EQ(clicked, (std::vector<int>{1, 2}));

    // Without exclusivity, checking one button leaves the others alone, so two can be checked and
    // there is no single selected id.
    g.group.setExclusive(false);
    g.buttons[0]->setChecked(true);
    EXPECT_TRUE(g.buttons[2]->isChecked());
    EXPECT_EQ(g.group.selectedId(), -1) << "two checked buttons select none";
    g.group.setExclusive(true);
    // Both buttons are cleared by hand so that setButton starts from a group with nothing checked.
    g.buttons[0]->setChecked(false);
    g.buttons[2]->setChecked(false);
    g.group.setButton(1);
    EXPECT_TRUE(g.buttons[1]->isChecked());
    EXPECT_EQ(g.group.property("selectedId").toInt(), 1);
}

TEST(ButtonGroup, ActsAsOneMultiPositionControl)
{
    Group g(5);
    for (auto* b : g.buttons)
        g.group.addButton(b);
    std::vector<double> values;
    QObject::connect(&g.group, &vqButtonGroup::valueChanged, [&](double v) { values.push_back(v); });
    press(*g.buttons[2], QPointF(5, 5));
    release(*g.buttons[2], QPointF(5, 5));
    EXPECT_TRUE(values.empty()) << "without emitValue";
    g.group.setEmitValue(true);
    // Passes the id on directly, since button 2 is already checked from the click above. Its
    // position among five buttons gives 2 / (5 - 1) = 0.5.
    g.group.childButtonClicked(2);
    EXPECT_EQ(values, std::vector<double>{0.5});
    EXPECT_EQ(g.group.position(), 2);

    g.group.setValue(1.0); // from the parameter: checks the last button, emits nothing
    EXPECT_TRUE(g.buttons[4]->isChecked());
    EXPECT_EQ(values.size(), 1u);
    // Position and value are two views of the same selection: 1 / 4 = 0.25.
    g.group.setPosition(1);
    EXPECT_TRUE(g.buttons[1]->isChecked());
    EXPECT_DOUBLE_EQ(g.group.value(), 0.25);
}

TEST(ButtonGroup, SendsTheMarkupOfALayer)
{
    Group g(0);
    g.group.setRender1DataString(QStringLiteral("#OBJECT#RenderData:text[QString]=one;"));
    g.group.setRender8DataString(QStringLiteral("#OBJECT#RenderData:text[QString]=eight;"));
    std::vector<QString> sent;
    QObject::connect(&g.group, &vqButtonGroup::sendRenderDataString, [&](QString s) { sent.push_back(s); });
    // A number out of range goes to the nearest layer: 9 sends the eighth and -3 the first. false
    // sends the first as well.
    g.group.sendRenderDataState(9);
    g.group.sendRenderDataState(-3);
    g.group.sendRenderDataState(false);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].contains(QStringLiteral("text[QString]=eight;")));
    EXPECT_TRUE(sent[1].contains(QStringLiteral("text[QString]=one;")));
    EXPECT_EQ(sent[2], sent[1]);
}

TEST(ButtonGroup, RadioButtonMovesItsOwnId)
{
    Group g(0);
    auto* radio = new vqDesignerRadioButton(&g.group);
    g.group.addButton(radio);
    EXPECT_EQ(radio->buttonGroupId(), 0);
    // Writing the property moves the button to the new id within its group. The count stays at 1,
    // so it is not entered a second time.
    radio->setProperty("buttonGroupId", 7);
    EXPECT_EQ(radio->buttonGroupId(), 7);
    EXPECT_EQ(g.group.count(), 1);
    // A radio button outside a group reports -1, the same value idOf gives for a button that is
    // not a member.
    vqDesignerRadioButton loose(nullptr);
    EXPECT_EQ(loose.buttonGroupId(), -1);
}
