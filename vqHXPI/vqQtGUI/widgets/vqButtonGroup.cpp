/*
 * Keeps a map from ids to buttons beside a QButtonGroup, which enforces that at most one button is
 * checked. The buttons' own signals land in slots that look the sender's id up in the map, emit
 * the same event with that id and then repaint the child painters. In vqButtonGroup a click
 * carries on into childButtonClicked, which turns the id into a value and passes it through
 * setValue, where the value, the position and the checked button are brought together. That
 * arithmetic expects ids running from 0 to count - 1.
 */
#include "vqHXPI/vqQtGUI/widgets/vqButtonGroup.h"

#include "vqHXPI/vqQtGUI/render/ChildPainterButton.h"

#include <QAbstractButton>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Automatic ids for ids below -1, shared by every group, counting down.
int nextAutomaticId()
{
    static int counter = -2;
    return counter--;
}

} // namespace

// ---- vqButtonGroupBase -------------------------------------------------------------------

vqButtonGroupBase::vqButtonGroupBase(QWidget* parent) : QGroupBox(parent) { updateExclusivity(); }

vqButtonGroupBase::~vqButtonGroupBase() = default;

// Either flag makes the whole QButtonGroup exclusive; which buttons take part is decided in
// addButton. Changing a flag later does not sort out the buttons already taken.
void vqButtonGroupBase::updateExclusivity() { m_group.setExclusive(m_exclusive || m_radioButtonExclusive); }

void vqButtonGroupBase::setExclusive(bool on)
{
    m_exclusive = on;
    updateExclusivity();
}

void vqButtonGroupBase::setRadioButtonExclusive(bool on)
{
    m_radioButtonExclusive = on;
    updateExclusivity();
}

int vqButtonGroupBase::addButton(QAbstractButton* button, int id)
{
    if (!button)
        return -1;
    // With both flags off every button is turned away, so the flags have to be set before buttons
    // are added.
    if (!m_exclusive && !(m_radioButtonExclusive && qobject_cast<QRadioButton*>(button)))
        return -1;
    m_group.addButton(button);
    if (id < -1) {
        id = nextAutomaticId();
    } else if (id == -1) {
        // The smallest id from 0 that no button of the group holds yet.
        id = 0;
        // With ids 0, 1 and 3 in use this stops at 2.
        while (m_buttons.count(id))
            ++id;
    }
    m_buttons[id] = button;
    // The three slots take no id; they find it through sender(), so they have to be reached by a
    // signal of the button itself.
    QObject::connect(button, &QAbstractButton::pressed, this, &vqButtonGroupBase::buttonPressed);
    QObject::connect(button, &QAbstractButton::released, this, &vqButtonGroupBase::buttonReleased);
    QObject::connect(button, &QAbstractButton::clicked, this, &vqButtonGroupBase::buttonClicked);
    return id;
}

void vqButtonGroupBase::removeButton(QAbstractButton* button)
{
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it) {
        if (it->second != button)
            continue;
        m_buttons.erase(it);
        // Null for signal and method cuts every connection from the button to this group, so a
        // button added again later does not report each click twice.
        QObject::disconnect(button, nullptr, this, nullptr);
        m_group.removeButton(button);
        return;
    }
}

int vqButtonGroupBase::idOf(QAbstractButton* button) const
{
    // A linear search in ascending id order, as the map is sorted by id.
    for (const auto& [id, held] : m_buttons)
        if (held == button)
            return id;
    return -1;
}

QAbstractButton* vqButtonGroupBase::buttonOf(int id) const
{
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

int vqButtonGroupBase::selectedId() const
{
    int found = -1;
    int checked = 0;
    // Runs through all buttons instead of stopping at the first checked one, because two checked
    // buttons must give -1 rather than the lower id.
    for (const auto& [id, button] : m_buttons) {
        if (button->isCheckable() && button->isChecked()) {
            found = id;
            ++checked;
        }
    }
    return checked == 1 ? found : -1;
}

void vqButtonGroupBase::setButton(int id)
{
    // setChecked does not raise the button's clicked signal, so selecting by id does not reach
    // childButtonClicked and emits no valueChanged.
    if (QAbstractButton* button = buttonOf(id))
        button->setChecked(true);
    refreshButtons();
}

// Outside a signal call sender() is null, and the result is then -1 because addButton never stores
// a null button.
int vqButtonGroupBase::senderId() const { return idOf(qobject_cast<QAbstractButton*>(sender())); }

void vqButtonGroupBase::buttonPressed()
{
    const int id = senderId();
    if (id != -1)
        emit pressed(id);
    refreshButtons();
}

void vqButtonGroupBase::buttonReleased()
{
    const int id = senderId();
    if (id != -1)
        emit released(id);
    refreshButtons();
}

void vqButtonGroupBase::buttonClicked()
{
    const int id = senderId();
    if (id != -1)
        emit clicked(id);
    refreshButtons();
}

void vqButtonGroupBase::refreshButtons()
{
    // Goes by the child widgets and not by the map, so painter buttons that were never given an id
    // are refreshed too, but only direct children of the box.
    for (QObject* child : children())
        if (child->isWidgetType())
            if (ChildPainterButton* painter = ChildPainterButton::buttonOf(static_cast<QWidget*>(child)))
                painter->invalidate();
}

// ---- vqButtonGroup -----------------------------------------------------------------------

vqButtonGroup::vqButtonGroup(QWidget* parent) : vqButtonGroupBase(parent), ChildPainter(this)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    QObject::connect(this, &vqButtonGroupBase::clicked, this, &vqButtonGroup::childButtonClicked);
}

vqButtonGroup::~vqButtonGroup() = default;

// The value is stored as given, without snapping to a position: with four buttons 0.5 falls on
// 1.5, which lround takes to position 2, while value() still reads 0.5. positionChanged goes out
// only when the position differs, and before the button is checked.
void vqButtonGroup::setValue(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    const int buttons = count();
    const int pos = buttons > 1 ? int(std::lround(m_value * (buttons - 1))) : 0;
    if (pos != m_position) {
        m_position = pos;
        emit positionChanged(pos);
    }
    if (QAbstractButton* button = buttonOf(pos))
        if (!button->isChecked())
            button->setChecked(true);
    invalidate();
    refreshButtons();
}

void vqButtonGroup::setPosition(int pos)
{
    const int buttons = count();
    // Positions outside the range end at the nearest end through the clamp in setValue: with four
    // buttons, 5 becomes 5/3, then 1.0, then position 3.
    setValue(buttons > 1 ? double(pos) / double(buttons - 1) : 0.0);
}

void vqButtonGroup::setAutomationLayer(int layerNumber)
{
    automationLayer = layerNumber;
    invalidate();
}

void vqButtonGroup::setAutomation(int state)
{
    automation = state;
    invalidate();
}

void vqButtonGroup::childButtonClicked(int id)
{
    invalidate();
    flushPendingRepaints();
    // Without emitValue a click leaves m_value and m_position as they were. With it, id 1 of three
    // buttons gives 0.5; the value is set first so that listeners already find the new state, and
    // value() is what gets sent because setValue may have clamped it.
    if (m_emitValue) {
        const int buttons = count();
        setValue(buttons > 1 ? double(id) / double(buttons - 1) : 0.0);
        emit valueChanged(value());
    }
}

void vqButtonGroup::sendRenderDataState(bool on) { emit sendRenderDataString(layer(on ? 1 : 0).serialize()); }

void vqButtonGroup::sendRenderDataState(int state)
{
    emit sendRenderDataString(layer(std::clamp(state, 0, LayerCount - 1)).serialize());
}

void vqButtonGroup::paintLayers(QPainter& painter) { paintLayerStack(painter, m_position, 0, 0); }

void vqButtonGroup::paintEvent(QPaintEvent* e)
{
    // The group box's own painting runs only when paint returns true.
    if (paint(e))
        vqButtonGroupBase::paintEvent(e);
}

void vqButtonGroup::resizeEvent(QResizeEvent* e)
{
    vqButtonGroupBase::resizeEvent(e);
    invalidate();
}

void vqButtonGroup::moveEvent(QMoveEvent* e)
{
    vqButtonGroupBase::moveEvent(e);
    invalidate();
}

// ---- vqDesignerRadioButton ---------------------------------------------------------------

vqDesignerRadioButton::vqDesignerRadioButton(QWidget* parent) : QRadioButton(parent) {}

vqDesignerRadioButton::~vqDesignerRadioButton() = default;

int vqDesignerRadioButton::buttonGroupId() const
{
    auto* group = qobject_cast<vqButtonGroup*>(parentWidget());
    return group ? group->idOf(const_cast<vqDesignerRadioButton*>(this)) : -1;
}

void vqDesignerRadioButton::setButtonGroupId(int id)
{
    if (auto* group = qobject_cast<vqButtonGroup*>(parentWidget())) {
        // The old entry has to go first, otherwise the button would stand in the map under two ids
        // and idOf would find the lower one. It also frees the old id, which -1 may then hand out
        // again.
        group->removeButton(this);
        group->addButton(this, id);
    }
}
