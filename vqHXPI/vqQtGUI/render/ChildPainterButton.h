#pragma once
// The painter part of the toolkit's buttons. Besides the common layers (layer 1 is the off
// look) it keeps three state layers: on, disabled and hover. A button may play a
// frame-by-frame transition between its off and on looks and animate its hover layer, both
// paced by one timer. Buttons that overlap on screen are drawn into each other's cached
// pictures, in the parent's child order, so a stack of buttons looks the same whichever of
// them repaints. UI thread only.

#include "vqHXPI/vqQtGUI/render/ChildPainter.h"

#include <QTimer>

#include <cstdint>

class ChildPainterButton : public ChildPainter {
public:
    static constexpr int OnLayerNumber = 9;
    static constexpr int DisabledLayerNumber = 10;
    static constexpr int HoverLayerNumber = 11;

    explicit ChildPainterButton(QWidget* widget);
    ~ChildPainterButton() override;

    // Draws every visible overlapping sibling button (the widget included) in child order.
    void paintLayers(QPainter& painter) override;
    // Also true when the on state or a running animation's frame moved since the last draw.
    bool lookChanged() override;
    // Draws this button's layers and state at the painter's origin.
    virtual void paintButton(QPainter& painter);
    virtual bool isOn() const = 0;

    int layerNumber(const RenderData* layer) const override;

    // Advances the transition and the hover frame by one timer step.
    void stepAnimation();
    // Whether the timer must keep running.
    bool animationPending() const;
    // Invalidates every visible button painter among the siblings that overlaps the widget.
    void invalidateOverlappingButtons();

    void drawOffState(QPainter& painter, bool force = false);
    void drawOnState(QPainter& painter, bool force = false);
    void drawDisabledState(QPainter& painter);

    // Frames of a layer: 1 for a fake pixmap, else its frame count.
    static int frameCount(const RenderData& layer);
    // No fake pixmap, no frames and no text.
    static bool isEmptyLayer(const RenderData& layer);
    // The button painter of a widget, or null.
    static ChildPainterButton* buttonOf(QWidget* widget);

    bool underMouse() const;

    bool lastOn = false;
    int32_t lastAnimationFrame = 0;
    int32_t lastHoverFrame = 0;
    RenderData onLayer;
    RenderData disabledLayer;
    RenderData hoverLayer;
    bool drawHoverBeforeDown = false;
    bool enabledFlag = true;
    bool shownOn = false;
    int32_t animationSpeed = 0; // milliseconds; below 1 switches at once
    int32_t animationFrame = 0;
    int32_t hoverFrame = 0;
    int32_t stateIndex = 0;
    QTimer animationTimer;
    int32_t triStateLayer = 0; // 1-based; 2..7 replace the off look in the middle state
    int32_t triStateValue = 0; // 0, 1 (middle) or 2

private:
    // Draws one frame of a layer at its offset; unless force, skips high-density frames,
    // which the button draws straight onto the widget.
    void drawStateFrame(QPainter& painter, RenderData& layer, int frame, bool force);
};
