#pragma once
// The toolkit's switch and trigger buttons: Qt push buttons whose look comes from the
// button painter (off look = layer 1, on, disabled and hover state layers, layers 2..8,
// optional transitions; see ChildPainterButton).
//
// A bound parameter value sets the checked state through setValue without any signal:
// two states (checked at 0.5 and above), or three with a tri-state layer (middle state
// above 0.3333, checked above 0.666). A user's toggle emits valueChanged(double) with the
// new state (0 or 1; 0, 0.5 or 1 for three states). paramChangeMode chooses how presses
// act besides: None leaves it to the toggle, OneShot emits 1.0 at every release (a
// trigger), Hold emits 1.0 at the press and 0.0 at the release and never goes down. With
// useWheel, three wheel notches switch the button.
//
// vqMultiStateButton shows one of several state frames chosen from outside (stateIndex)
// and may report right presses on their own (rightPressed). UI thread only.

#include "vqHXPI/vqQtGUI/render/ChildPainterButton.h"

#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTimer>

class vqPushButton : public QPushButton,
                     public ChildPainterButton {
    Q_OBJECT
    Q_PROPERTY(ParamChangeModes paramChangeMode READ paramChangeMode WRITE setParamChangeMode)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(bool useWheel READ useWheel WRITE setUseWheel)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int animationSpeed READ animationSpeedMs WRITE setAnimationSpeed)
    Q_PROPERTY(bool drawHoverBeforeDown READ hoverBeforeDown WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int triStateLayer READ triStateLayerNumber WRITE setTriStateLayer)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderDisabledData READ renderDisabledData WRITE setRenderDisabledDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)
public:
    enum ParamChangeModes { None = 0, OneShot = 1, Hold = 2 };
    Q_ENUM(ParamChangeModes)

    explicit vqPushButton(QWidget* parent = nullptr);
    ~vqPushButton() override;

    using QWidget::underMouse;

    ParamChangeModes paramChangeMode() const { return m_paramChangeMode; }
    // 1.0 when checked, else 0.0 (not the value last given to setValue).
    double value() const { return isChecked() ? 1.0 : 0.0; }
    double storedValue() const { return m_value; }
    double valueOffset() const { return m_valueOffset; }
    bool enableOffsetCorona() const { return m_enableOffsetCorona; }
    bool useWheel() const { return m_useWheel; }
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    int animationSpeedMs() const { return animationSpeed; }
    bool hoverBeforeDown() const { return drawHoverBeforeDown; }
    int triStateLayerNumber() const { return triStateLayer; }
    void setAnimationSpeed(int ms);
    void setDrawHoverBeforeDown(bool on);
    void setTriStateLayer(int layerNumber);
    bool pressedInside() const { return m_pressedInside; }
    float wheelAccumulator() const { return m_wheelAccumulator; }
    QTimer& blinkTimer() { return m_blinkTimer; }

    QString renderOffData() const { return layer(0).serialize(); }
    QString renderOnData() const { return onLayer.serialize(); }
    QString renderDisabledData() const { return disabledLayer.serialize(); }
    QString renderHoverData() const { return hoverLayer.serialize(); }
    QString render2Data() const { return layer(1).serialize(); }
    QString render3Data() const { return layer(2).serialize(); }
    QString render4Data() const { return layer(3).serialize(); }
    QString render5Data() const { return layer(4).serialize(); }
    QString render6Data() const { return layer(5).serialize(); }
    QString render7Data() const { return layer(6).serialize(); }
    QString render8Data() const { return layer(7).serialize(); }

    // ChildPainterButton: down or checked.
    bool isOn() const override;
    // After the cached picture: state frames of another pixel density, then the texts.
    bool paint(QPaintEvent* event) override;

    virtual void requestRepaint() { invalidate(); }

signals:
    void valueChanged(double value);
    void contextMenuRequested(QPoint pos);
    void enteredPushButton();
    void leftPushButton();
    void dragAndDropEvent(QEvent* e);

public slots:
    void setRenderOffDataString(QString s) { layer(0).parse(s, true); }
    void setRenderOnDataString(QString s) { onLayer.parse(s, true); }
    void setRenderDisabledDataString(QString s) { disabledLayer.parse(s, true); }
    void setRenderHoverDataString(QString s) { hoverLayer.parse(s, true); }
    void setRender2DataString(QString s) { layer(1).parse(s, true); }
    void setRender3DataString(QString s) { layer(2).parse(s, true); }
    void setRender4DataString(QString s) { layer(3).parse(s, true); }
    void setRender5DataString(QString s) { layer(4).parse(s, true); }
    void setRender6DataString(QString s) { layer(5).parse(s, true); }
    void setRender7DataString(QString s) { layer(6).parse(s, true); }
    void setRender8DataString(QString s) { layer(7).parse(s, true); }
    void setAutomationLayer(int layerNumber);
    void setAutomation(int state);
    void setParamChangeMode(ParamChangeModes pcm) { m_paramChangeMode = pcm; }
    void setUseWheel(bool on) { m_useWheel = on; }
    void animationTimerExpired();
    void blinkTimerExpired();
    // The checked state (and the tri-state) of a value; emits nothing.
    virtual void setValue(double value);
    void setEnableOffsetCorona(bool enable);
    void setValueOffset(double off);
    // The reaction to a user's toggle: the new state as valueChanged.
    void buttonToggled(bool on);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Sets the checked and tri-state of v without letting toggled() fire.
    void showState(double v);
    void setCheckedQuietly(bool checked);
    // Draws a layer's text (or its prerendered image); true when it drew.
    bool drawLayerText(QPainter& painter, RenderData& layer);

    ParamChangeModes m_paramChangeMode = None;
    double m_valueOffset = 0.0;
    double m_value = 0.0;
    bool m_enableOffsetCorona = false;
    bool m_pressedInside = false;
    bool m_useWheel = false;
    float m_wheelAccumulator = 0.0f;
    QTimer m_blinkTimer;
};

class vqMultiStateButton : public vqPushButton {
    Q_OBJECT
    Q_PROPERTY(int stateIndex READ multiStateIndex WRITE setStateIndex)
    Q_PROPERTY(bool specialRightClick READ specialRightClick WRITE setSpecialRightClick)
public:
    explicit vqMultiStateButton(QWidget* parent = nullptr);
    ~vqMultiStateButton() override;

    // The state asked for, also when layer 1 has no such frame (then the shown frame stays).
    int multiStateIndex() const { return m_stateIndex; }
    bool specialRightClick() const { return m_specialRightClick; }

signals:
    void rightPressed();

public slots:
    void setStateIndex(int s);
    void setSpecialRightClick(bool s) { m_specialRightClick = s; }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    int m_stateIndex = 0;
    bool m_specialRightClick = false;
};
