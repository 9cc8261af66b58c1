#pragma once
// Linear display of a value along a track (vqMeter) and its interactive form (vqFader),
// which the organ's drawbars and speed switch are.
//
// The track runs left to right (horizontal) or top to bottom, keeps beginHandleOffset
// pixels free at its start and endHandleOffset at its end, and puts value 0 at its start
// (value 1 there when inverted). The handle layer (layer 1 by default) shows the value in
// one of five fader modes: moved along the track, resized, clipped, clipped from the
// middle, or as the frame of an animation. Other layers show the value as their frame, or
// (the morph layers) as a segment cut out of their image; an optional marker shows the
// value plus an offset.
//
// Gestures never write the fader's own value: a press or drag emits valueChanged(double)
// between one beginValueChange() and one endValueChange(); wheel turns emit bare
// valueChanged(double); the value returns through setValue, which emits nothing.
// Control slows drags to a quarter; Shift makes the wheel ten times finer; Alt with a left
// click applies the default value. UI thread only.

#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <QPoint>

class vqMeter : public vqFrame {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(FaderMode faderMode READ faderMode WRITE setFaderMode)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int handleLayer READ handleLayer WRITE setHandleLayer)
    Q_PROPERTY(int beginHandleOffset READ beginHandleOffset WRITE setBeginHandleOffset)
    Q_PROPERTY(int endHandleOffset READ endHandleOffset WRITE setEndHandleOffset)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool invMouseWheel READ invMouseWheel WRITE setInvMouseWheel)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(vqPoti::OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)
public:
    // MoveFader: the handle's frame 0 moves along the track. ResizeFader: it is stretched
    // from the track's start to the value. ClipFader: it covers the track, shown up to the
    // value. ClipFaderRelative: shown between the track's middle and the value.
    // AnimatedFader: the frame of the value is shown in place.
    enum FaderMode { MoveFader = 0, ResizeFader = 1, ClipFader = 2, ClipFaderRelative = 3, AnimatedFader = 4 };
    Q_ENUM(FaderMode)

    explicit vqMeter(QWidget* parent, const char* name = nullptr);
    ~vqMeter() override;

    double value() const { return m_value; }
    double zeroValue() const { return m_zeroValue; }
    double defaultValue() const { return m_defaultValue; }
    double minWidth() const { return m_minWidth; }
    FaderMode faderMode() const { return m_faderMode; }
    int coronaLayer() const { return m_coronaLayer; }
    int handleLayer() const { return m_handleLayer; }
    int beginHandleOffset() const { return m_beginHandleOffset; }
    int endHandleOffset() const { return m_endHandleOffset; }
    bool horizontal() const { return m_horizontal; }
    bool inverted() const { return m_inverted; }
    bool invMouseWheel() const { return m_invMouseWheel; }
    bool enableOffsetCorona() const { return m_enableOffsetCorona; }
    vqPoti::OffsetCoronaType offsetCoronaType() const { return m_offsetCoronaType; }
    double morphLength() const { return m_morphLength; }
    bool showMorph() const { return m_showMorph; }
    QPoint morphOffset() const { return m_morphOffset; }
    int morphEnableLayer() const { return m_morphEnableLayer; }
    int morphDisableLayer() const { return m_morphDisableLayer; }
    double valueOffset() const { return m_valueOffset; }

    // Length of the track in pixels: the widget's extent less both handle offsets.
    int trackLength() const;
    // Position of the handle along the track: L * v' + beginHandleOffset, where v' is the
    // value, mirrored when inverted.
    virtual int handlePosition() const;
    // The value at a point's place along the track (not clamped).
    double trackValueAt(const QPointF& point) const;

    // ChildPainter
    void paintLayers(QPainter& painter) override;

signals:
    void changeMorphLength(double value);
    void unassignMorph();

public slots:
    // Stores the value clamped to 0..1 and repaints when it differs; emits nothing and
    // leaves the frame position alone.
    void setValue(double val) override;
    void setZeroValue(double val);
    void setDefaultValue(double defVal);
    void setFaderMode(FaderMode mode);
    void setHandleLayer(int layerNumber);
    void setCoronaLayer(int layerNumber);
    void setOffsetCoronaType(vqPoti::OffsetCoronaType type);
    void setBeginHandleOffset(int offset);
    void setEndHandleOffset(int offset);
    void setEnableOffsetCorona(bool enable);
    void setHorizontal(bool horz);
    void setInverted(bool inverted);
    void setShowMorph(bool on);
    void setInvMouseWheel(bool invMouseWheel) { m_invMouseWheel = invMouseWheel; }
    void setMorphLength(double value);
    void setMorphEnableLayer(int layerNumber);
    void setMorphDisableLayer(int layerNumber);
    void setMorphOffset(QPoint offset);
    void setMinWidth(double width) { m_minWidth = width; }
    void setValueOffset(double off);

protected:
    virtual void drawHandle(QPainter& painter);
    virtual void drawLayers(QPainter& painter);
    virtual void drawOffsetMarker(QPainter& painter);

    double shownValue() const { return m_inverted ? 1.0 - m_value : m_value; }

    FaderMode m_faderMode = MoveFader;
    double m_value = 0.0;
    double m_zeroValue = 0.0;
    double m_defaultValue = 0.5;
    double m_valueOffset = 0.0;
    bool m_horizontal = false;
    bool m_enableOffsetCorona = false;
    vqPoti::OffsetCoronaType m_offsetCoronaType = vqPoti::Relative;
    int m_coronaLayer = -1;
    int m_handleLayer = 1;
    int m_beginHandleOffset = 0;
    int m_endHandleOffset = 0;
    bool m_inverted = false;
    bool m_invMouseWheel = false;
    bool m_showMorph = false;
    double m_morphLength = 0.0;
    int m_morphEnableLayer = 0;
    int m_morphDisableLayer = 0;
    QPoint m_morphOffset{0, 0};
    double m_minWidth = 0.0;

private:
    void drawSegment(QPainter& painter, RenderData& layer);
};

class vqFader : public vqMeter {
    Q_OBJECT
public:
    explicit vqFader(QWidget* parent, const char* name = nullptr);
    ~vqFader() override;

    bool gestureActive() const { return m_gestureActive; }
    vqPoti::DragTarget dragTarget() const { return m_dragTarget; }
    int wheelRun() const { return m_wheelRun; }

    // As the knob's: valueChanged, valueChanged keeping the morph end, or changeMorphLength.
    virtual void applyGestureValue(double x);

signals:
    void displayValueRequested();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // Ends the gesture a press began, if one runs.
    void endGesture();
    void chooseDragTarget(Qt::KeyboardModifiers modifiers);
    double current() const;
    // The drag step shared by presses and moves.
    void dragTo(QMouseEvent* e);

    int m_wheelRun = 0;
    bool m_gestureActive = false;
    double m_fineReference = 0.0;
    vqPoti::DragTarget m_dragTarget = vqPoti::NoDrag;
};
