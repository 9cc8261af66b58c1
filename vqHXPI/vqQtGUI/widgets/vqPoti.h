#pragma once
// The rotary knob. Its render layers take roles chosen by layer-number properties: layer 1
// is usually the animated knob whose frame follows the value, and further layers may be an
// indicator orbiting the centre (knobRadius), an offset corona, a value or morph arc cut
// out of a ring image, a caution layer and the automation LED; layers with text show the
// parameter's value text through formatWidgetValueText.
//
// Gestures never write the knob's own value: a drag emits valueChanged(double) between one
// beginValueChange() and one endValueChange(), a wheel turn emits bare valueChanged(double),
// and the value comes back through setValue, which emits nothing. Angles are measured in
// radians clockwise from six o'clock on the screen (y down); minAngle and maxAngle are
// degrees of value 0 and 1 (30 and 330 by default, so 0.5 points straight up).
//
// Modifiers: Control makes drags and wheel turns ten times finer; Alt with a left click
// applies the default value; Shift edits the end of the morph range. UI thread only.

#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QPoint>

class vqPoti : public vqFrame {
    Q_OBJECT
    Q_PROPERTY(KnobMode knobMode READ knobMode WRITE setKnobMode)
    Q_PROPERTY(int minAngle READ minAngle WRITE setMinAngle)
    Q_PROPERTY(int maxAngle READ maxAngle WRITE setMaxAngle)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double resolution READ resolution WRITE setResolution)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool continuousDial READ continuousDial WRITE setcontinuousDial)
    Q_PROPERTY(int continuousDialSteps READ continuousDialSteps WRITE setcontinuousDialSteps)
    Q_PROPERTY(ReleaseMode releaseMode READ releaseMode WRITE setReleaseMode)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int coronaBackgroundLayer READ coronaBackgroundLayer WRITE setCoronaBackgroundLayer)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(QPoint knobOffset READ knobOffset WRITE setKnobOffset)
    Q_PROPERTY(int knobRadius READ knobRadius WRITE setKnobRadius)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)
    Q_PROPERTY(int cautionLayer READ cautionLayer WRITE setCautionLayer)
    Q_PROPERTY(int caution READ caution WRITE setCaution)
public:
    // How a drag maps to the value: the pointer's angle (Circular), the change of its angle
    // (RelativeCircular, three quarters of a turn sweep the range), or its travel up or
    // right (UpDown and Default alike).
    enum KnobMode { Circular = 0, RelativeCircular = 1, UpDown = 2, Default = 3 };
    Q_ENUM(KnobMode)
    enum ReleaseMode { doNothing = 0, snapToDefault = 1 };
    Q_ENUM(ReleaseMode)
    // Relative: the corona spans value..value + offset. Absolute: zeroValue..value + offset.
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)
    // What a running gesture changes; shared with the fader.
    enum DragTarget { NoDrag = 0, DragValue = 1, DragValueKeepMorphEnd = 2, DragMorphEnd = 3 };
    Q_ENUM(DragTarget)

    explicit vqPoti(QWidget* parent, const char* name = nullptr);
    ~vqPoti() override;

    KnobMode knobMode() const { return m_knobMode; }
    ReleaseMode releaseMode() const { return m_releaseMode; }
    int minAngle() const { return m_minAngle; }
    int maxAngle() const { return m_maxAngle; }
    double value() const { return m_value; }
    double zeroValue() const { return m_zeroValue; }
    double defaultValue() const { return m_defaultValue; }
    double resolution() const { return m_resolution; }
    double minWidth() const { return m_minWidth; }
    bool inverted() const { return m_inverted; }
    bool continuousDial() const { return m_continuousDial; }
    int continuousDialSteps() const { return m_continuousDialSteps; }
    double morphLength() const { return m_morphLength; }
    bool showMorph() const { return m_showMorph; }
    QPoint morphOffset() const { return m_morphOffset; }
    int morphEnableLayer() const { return m_morphEnableLayer; }
    int morphDisableLayer() const { return m_morphDisableLayer; }
    int coronaLayer() const { return m_coronaLayer; }
    int coronaBackgroundLayer() const { return m_coronaBackgroundLayer; }
    bool enableOffsetCorona() const { return m_enableOffsetCorona; }
    OffsetCoronaType offsetCoronaType() const { return m_offsetCoronaType; }
    QPoint knobOffset() const { return m_knobOffset; }
    int knobRadius() const { return m_knobRadius; }
    double valueOffset() const { return m_valueOffset; }
    int cautionLayer() const { return m_cautionLayer; }
    int caution() const { return m_caution; }
    void setCautionLayer(int layer);
    void setCaution(int frame);
    bool gestureActive() const { return m_gestureActive; }
    DragTarget dragTarget() const { return m_dragTarget; }
    int wheelRun() const { return m_wheelRun; }

    // Angle (radians, clockwise from six o'clock, in (0, 2pi]) of a widget point seen from
    // the widget's centre.
    double angleAtPoint(double x, double y) const;
    // Angle of a value between minAngle and maxAngle (wrapping past 2pi).
    double angleForValue(double x) const;
    // Degrees normalised as the angle setters store them: -30 -> 330, -360 -> 360, 725 -> 5.
    static int normaliseAngle(int degrees);

    // Every gesture ends here with a value already clamped to 0..1.
    virtual void applyGestureValue(double x);
    virtual void emitValueChangedBy(double by);

    // ChildPainter
    void paintLayers(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

signals:
    void changeMorphLength(double value);
    void unassignMorph();
    void displayValueRequested();
    void valueChangedBy(double, double by);

public slots:
    void setKnobMode(KnobMode mode) { m_knobMode = mode; }
    void setReleaseMode(ReleaseMode mode) { m_releaseMode = mode; }
    void setMinAngle(int angle);
    void setMaxAngle(int angle);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setKnobOffset(QPoint offset);
    void setKnobRadius(int r);
    void setInverted(bool inv);
    void setcontinuousDial(bool continuousDial) { m_continuousDial = continuousDial; }
    void setcontinuousDialSteps(int continuousDialSteps) { m_continuousDialSteps = continuousDialSteps; }
    void setMinWidth(double width);
    // The display update: clamps, stores, shows the frame of the value; emits nothing.
    void setValue(double value) override;
    // Shows frame pos and takes its value, pos / (frames - 1).
    void setPosition(int pos) override;
    void setCoronaLayer(int layer);
    void setCoronaBackgroundLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setValueOffset(double off);
    void setZeroValue(double value);
    void setDefaultValue(double value);
    void setResolution(double value) { m_resolution = value; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // Ends the gesture a press began, if one runs.
    void endGesture();
    // Frames of layer 1 as the value maps to them (1 for a fake pixmap).
    int valueFrames() const;
    // value, plus the morph length while the morph end is dragged.
    double current() const;
    void chooseDragTarget(Qt::KeyboardModifiers modifiers);
    void storeAnchor(const QPointF& pos);
    // A layer's frame 0 rendered at widget size with its text, cut to the wedge from value
    // a to value b around the image centre shifted by centreShift, drawn at its place.
    void drawWedge(QPainter& painter, RenderData& layer, double a, double b, const QPoint& centreShift);
    void drawValueWedge(QPainter& painter, RenderData& layer);
    void drawOffsetCorona(QPainter& painter, RenderData& layer);
    void drawOnOrbit(QPainter& painter, RenderData& layer, double shown);
    void drawOrdinary(QPainter& painter, int index, double shown);

    double m_value = 0.5;
    KnobMode m_knobMode = Default;
    ReleaseMode m_releaseMode = doNothing;
    int m_minAngle = 30;
    int m_maxAngle = 330;
    int m_continuousDialSteps = -1;
    bool m_continuousDial = false;
    bool m_inverted = false;
    bool m_gestureActive = false;
    bool m_showMorph = false;
    int m_morphEnableLayer = 0;
    int m_morphDisableLayer = 0;
    double m_morphLength = 0.0;
    QPoint m_morphOffset{0, 0};
    QPoint m_knobOffset{0, 0};
    int m_knobRadius = 0;
    int m_wheelRun = 0;
    int m_anchorY = -1;
    int m_anchorX = -1;
    double m_anchorValue = 0.0;
    double m_valueOffset = 0.0;
    double m_zeroValue = 0.0;
    double m_defaultValue = 0.5;
    double m_resolution = double(0.005f); // the single-precision step, widened
    double m_minWidth = 0.02;
    int m_caution = 0;
    int m_cautionLayer = -1;
    int m_coronaLayer = -1;
    int m_coronaBackgroundLayer = -1;
    bool m_enableOffsetCorona = false;
    OffsetCoronaType m_offsetCoronaType = Relative;
    DragTarget m_dragTarget = NoDrag;
};
