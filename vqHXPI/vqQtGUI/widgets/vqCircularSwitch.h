#pragma once
// A rotary selector with a fixed number of positions: the animation frames of layer 1. Its
// value is always one of them, k / (n - 1) for n positions.
//
// A left press takes a starting value from the pointer's angle around the switch's centre
// (the positions spread over circularRange degrees centred on twelve o'clock, rotated by
// turnAngle, each owning an equal slice; below them lies a dead zone that maps to the nearer
// end) and selects the position whose slice it points into; a press on the centre selects
// nothing. A drag then steps one position per 1/0.07 pixels up or right from that starting
// value; the wheel steps one position per event; Alt with a left click selects the default
// value. Every change is one bare valueChanged(double), never bracketed by
// beginValueChange()/endValueChange(); the end of a press is signalled by mouseReleased().
// With endless set, stepping past either end wraps. With fewer than two positions all
// input is ignored. UI thread only.

#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QPoint>

class vqCircularSwitch : public vqFrame {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(int circularRange READ circularRange WRITE setCircularRange)
    Q_PROPERTY(int turnAngle READ turnAngle WRITE setTurnAngle)
    Q_PROPERTY(bool endless READ endless WRITE setEndless)
    Q_PROPERTY(QPoint centerOffset READ centerOffset WRITE setCenterOffset)
    Q_PROPERTY(bool graphicalHelp READ graphicalHelp WRITE setGraphicalHelp)
public:
    explicit vqCircularSwitch(QWidget* parent, const char* name = nullptr);
    ~vqCircularSwitch() override;

    // position / (n - 1); 0.5 while there are fewer than two positions.
    double value() const;
    double defaultValue() const { return m_defaultValue; }
    int circularRange() const { return m_circularRange; }
    int turnAngle() const { return m_turnAngle; }
    bool endless() const { return m_endless; }
    QPoint centerOffset() const { return m_centerOffset; }
    bool graphicalHelp() const { return m_graphicalHelp; }
    // The property writers only store; none repaints.
    void setCircularRange(int degrees) { m_circularRange = degrees; }
    void setTurnAngle(int degrees) { m_turnAngle = degrees; }
    void setEndless(bool on) { m_endless = on; }
    void setCenterOffset(QPoint offset) { m_centerOffset = offset; }
    void setGraphicalHelp(bool on) { m_graphicalHelp = on; }

    // Number of positions: layer 1's frames (1 for a fake pixmap).
    int positionCount() const;
    // The centre the pointer's angle is measured around: the middle of layer 1's first
    // frame as the layer places it, moved by centerOffset.
    QPoint switchCentre() const;
    bool gestureActive() const { return m_gestureActive; }
    double pressValue() const { return m_pressValue; }

    // ChildPainter
    void paintLayers(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

signals:
    void mouseReleased();

public slots:
    void setValue(double value) override;
    virtual void setDefaultValue(double defaultValue) { m_defaultValue = defaultValue; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    bool m_gestureActive = false;
    bool m_graphicalHelp = false;
    bool m_endless = false;
    int m_circularRange = 180;
    int m_turnAngle = 0;
    QPoint m_centerOffset{0, 0};
    double m_anchorY = 0.0;
    double m_anchorX = 0.0;
    double m_pressValue = 0.5;
    double m_defaultValue = 0.5;
};
