#pragma once
// Group boxes that gather buttons under numeric ids and make them exclusive.
//
// vqButtonGroupBase keeps an id for every button it accepts: only while exclusive is set,
// or radioButtonExclusive is set and the button is a radio button. Ids below -1 take the
// next automatic id (counting down from -2, shared by all groups), -1 takes the smallest
// free id from 0. Presses, releases and clicks of the buttons come out with their ids.
//
// vqButtonGroup adds render layers and makes the checked button one multi-position control:
// a click on button id (with emitValue set) gives the value id / (count - 1) and
// valueChanged; setValue and setPosition check the button of the position the value falls
// on. vqDesignerRadioButton reads and moves its id in a parent vqButtonGroup through its
// buttonGroupId property. UI thread only.

#include "vqHXPI/vqQtGUI/render/ChildPainter.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QString>

#include <map>

class QAbstractButton;

class vqButtonGroupBase : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(bool exclusive READ exclusive WRITE setExclusive)
    Q_PROPERTY(bool radioButtonExclusive READ radioButtonExclusive WRITE setRadioButtonExclusive)
    Q_PROPERTY(int selectedId READ selectedId WRITE setButton)
public:
    explicit vqButtonGroupBase(QWidget* parent = nullptr);
    ~vqButtonGroupBase() override;

    bool exclusive() const { return m_exclusive; }
    bool radioButtonExclusive() const { return m_radioButtonExclusive; }
    void setExclusive(bool on);
    void setRadioButtonExclusive(bool on);
    // The id of the one checked checkable button; -1 for none or several.
    int selectedId() const;

    // The id used, or -1 when the group does not take the button (see above). A button
    // added under an id in use replaces that id's button.
    int addButton(QAbstractButton* button, int id = -1);
    void removeButton(QAbstractButton* button);
    int idOf(QAbstractButton* button) const;
    QAbstractButton* buttonOf(int id) const;
    int count() const { return int(m_buttons.size()); }
    // Invalidates every child button painter.
    void refreshButtons();

signals:
    void pressed(int id);
    void released(int id);
    void clicked(int id);

public slots:
    // Checks the button with that id, when there is one.
    void setButton(int id);

protected slots:
    void buttonPressed();
    void buttonReleased();
    void buttonClicked();

private:
    int senderId() const;
    void updateExclusivity();

    bool m_exclusive = true;
    bool m_radioButtonExclusive = false;
    std::map<int, QAbstractButton*> m_buttons;
    QButtonGroup m_group;
};

class vqButtonGroup : public vqButtonGroupBase,
                      public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(bool emitValue READ emitValue WRITE setEmitValue)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(QString render1Data READ render1Data WRITE setRender1DataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
public:
    explicit vqButtonGroup(QWidget* parent = nullptr);
    ~vqButtonGroup() override;

    virtual double value() const { return m_value; }
    bool emitValue() const { return m_emitValue; }
    int position() const { return m_position; }
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    QString render1Data() const { return layer(0).serialize(); }
    QString render2Data() const { return layer(1).serialize(); }
    QString render3Data() const { return layer(2).serialize(); }
    QString render4Data() const { return layer(3).serialize(); }
    QString render5Data() const { return layer(4).serialize(); }
    QString render6Data() const { return layer(5).serialize(); }
    QString render7Data() const { return layer(6).serialize(); }
    QString render8Data() const { return layer(7).serialize(); }

    // ChildPainter: the layer stack at the group's position.
    void paintLayers(QPainter& painter) override;

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void sendRenderDataString(QString s);

public slots:
    // Checks button pos and takes its value, pos / (count - 1).
    virtual void setPosition(int pos);
    virtual void setEmitValue(bool emitValue) { m_emitValue = emitValue; }
    // Stores the value (clamped to 0..1) and checks the button at its position; emits
    // nothing.
    virtual void setValue(double value);
    void setAutomationLayer(int layerNumber);
    void setAutomation(int state);
    void childButtonClicked(int id);
    void setRender1DataString(QString s) { layer(0).parse(s, true); }
    void setRender2DataString(QString s) { layer(1).parse(s, true); }
    void setRender3DataString(QString s) { layer(2).parse(s, true); }
    void setRender4DataString(QString s) { layer(3).parse(s, true); }
    void setRender5DataString(QString s) { layer(4).parse(s, true); }
    void setRender6DataString(QString s) { layer(5).parse(s, true); }
    void setRender7DataString(QString s) { layer(6).parse(s, true); }
    void setRender8DataString(QString s) { layer(7).parse(s, true); }
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    int m_position = 0;
    bool m_emitValue = false;
    double m_value = 0.0;
};

// A radio button that knows its id in a parent vqButtonGroup.
class vqDesignerRadioButton : public QRadioButton {
    Q_OBJECT
    Q_PROPERTY(int buttonGroupId READ buttonGroupId WRITE setButtonGroupId)
public:
    explicit vqDesignerRadioButton(QWidget* parent = nullptr);
    ~vqDesignerRadioButton() override;

    // The id in the parent group; -1 without one.
    int buttonGroupId() const;
    // Removes the button from the parent group and adds it again under id.
    void setButtonGroupId(int id);
};
