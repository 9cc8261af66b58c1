#pragma once
// The skinned piano keyboard: draws the keys lowKey..highKey from per-key-type images,
// shows which keys sound (testNoteOn/testNoteOff, driven by the keyboard bridge) and turns
// presses into noteOn/noteOff with a velocity taken from the height of the hit: 1 at the
// top of a key, 127 at its bottom (a black key's bottom is 3/5 of the height). With
// glissando, dragging over the keys plays the keys passed at the first press's velocity.
//
// Layers: 1 white keys and 2 black keys not sounding, 3 and 4 sounding (white frames
// C D E F G A B, then lowestKey and highestKey; black frames C# D# F# G# A#), 5 the shade
// a black key casts on the white key drawn before it (frame: +1 white sounding, +2 black
// sounding), 6 the edge of a sounding white key next to a silent one, 7 and 8 background.
// Key images are drawn as they are (no shadow, draw mode or intensity), tinted for key
// switches and loop slices and faded outside the active range.
//
// Not a vqFrame: no value, position or target binding. UI thread only.

#include "vqHXPI/vqQtGUI/render/ChildPainter.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class vqKeyboardDisplay : public QWidget,
                          public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int lowKey READ lowKey WRITE setLowKey)
    Q_PROPERTY(int highKey READ highKey WRITE setHighKey)
    Q_PROPERTY(int selectedKey READ selectedKey WRITE setSelectedKey)
    Q_PROPERTY(int curKeyswitch READ curKeyswitch WRITE setCurKeyswitch)
    Q_PROPERTY(int octaveNoLayer READ octaveNoLayer WRITE setOctaveNoLayer)
    Q_PROPERTY(int lowestKey READ lowestKey WRITE setLowestKey)
    Q_PROPERTY(int highestKey READ highestKey WRITE setHighestKey)
    Q_PROPERTY(int activeLowKey READ activeLowKey WRITE setActiveLowKey)
    Q_PROPERTY(int activeHighKey READ activeHighKey WRITE setActiveHighKey)
    Q_PROPERTY(int inactiveDrawIntensity READ inactiveDrawIntensity WRITE setInactiveDrawIntensity)
    Q_PROPERTY(int blackOffsetCis READ blackOffsetCis WRITE setBlackOffsetCis)
    Q_PROPERTY(int blackOffsetDis READ blackOffsetDis WRITE setBlackOffsetDis)
    Q_PROPERTY(int blackOffsetFis READ blackOffsetFis WRITE setBlackOffsetFis)
    Q_PROPERTY(int blackOffsetGis READ blackOffsetGis WRITE setBlackOffsetGis)
    Q_PROPERTY(int blackOffsetAis READ blackOffsetAis WRITE setBlackOffsetAis)
    Q_PROPERTY(bool drawLeftToRight READ drawLeftToRight WRITE setDrawLeftToRight)
    Q_PROPERTY(bool glissando READ glissando WRITE setGlissando)
    Q_PROPERTY(QColor keyswitchWhiteColor READ keyswitchWhiteColor WRITE setKeyswitchWhiteColor)
    Q_PROPERTY(QColor keyswitchBlackColor READ keyswitchBlackColor WRITE setKeyswitchBlackColor)
    Q_PROPERTY(QColor curKeyswitchWhiteColor READ curKeyswitchWhiteColor WRITE setCurKeyswitchWhiteColor)
    Q_PROPERTY(QColor curKeyswitchBlackColor READ curKeyswitchBlackColor WRITE setCurKeyswitchBlackColor)
    Q_PROPERTY(QColor rexWhiteColor READ rexWhiteColor WRITE setRexWhiteColor)
    Q_PROPERTY(QColor rexBlackColor READ rexBlackColor WRITE setRexBlackColor)
public:
    static constexpr int KeyCount = 128;

    explicit vqKeyboardDisplay(QWidget* parent = nullptr);
    ~vqKeyboardDisplay() override;

    static bool isBlack(int key);

    QString renderData() const { return layer(0).serialize(); }
    QString render2Data() const { return layer(1).serialize(); }
    QString render3Data() const { return layer(2).serialize(); }
    QString render4Data() const { return layer(3).serialize(); }
    QString render5Data() const { return layer(4).serialize(); }
    QString render6Data() const { return layer(5).serialize(); }
    QString render7Data() const { return layer(6).serialize(); }
    QString render8Data() const { return layer(7).serialize(); }

    int lowKey() const { return m_lowKey; }
    int highKey() const { return m_highKey; }
    int selectedKey() const { return m_selectedKey; }
    int curKeyswitch() const { return m_curKeyswitch; }
    int octaveNoLayer() const { return m_octaveNoLayer; }
    int lowestKey() const { return m_lowestKey; }
    int highestKey() const { return m_highestKey; }
    int activeLowKey() const { return m_activeLowKey; }
    int activeHighKey() const { return m_activeHighKey; }
    int inactiveDrawIntensity() const { return m_inactiveDrawIntensity; }
    int blackOffsetCis() const { return m_blackOffset[0]; }
    int blackOffsetDis() const { return m_blackOffset[1]; }
    int blackOffsetFis() const { return m_blackOffset[2]; }
    int blackOffsetGis() const { return m_blackOffset[3]; }
    int blackOffsetAis() const { return m_blackOffset[4]; }
    bool drawLeftToRight() const { return m_drawLeftToRight; }
    bool glissando() const { return m_glissando; }
    QColor keyswitchWhiteColor() const { return m_keyswitchWhite; }
    QColor keyswitchBlackColor() const { return m_keyswitchBlack; }
    QColor curKeyswitchWhiteColor() const { return m_curKeyswitchWhite; }
    QColor curKeyswitchBlackColor() const { return m_curKeyswitchBlack; }
    QColor rexWhiteColor() const { return m_rexWhite; }
    QColor rexBlackColor() const { return m_rexBlack; }

    void setLowKey(int key) { store(m_lowKey, key); }
    void setHighKey(int key) { store(m_highKey, key); }
    void setSelectedKey(int key) { store(m_selectedKey, key); }
    void setCurKeyswitch(int key);
    void setOctaveNoLayer(int layerNumber) { store(m_octaveNoLayer, layerNumber); }
    void setLowestKey(int key) { store(m_lowestKey, key); }
    void setHighestKey(int key) { store(m_highestKey, key); }
    void setActiveLowKey(int key) { store(m_activeLowKey, key); }
    void setActiveHighKey(int key) { store(m_activeHighKey, key); }
    void setInactiveDrawIntensity(int intensity) { store(m_inactiveDrawIntensity, intensity); }
    void setBlackOffsetCis(int offset) { store(m_blackOffset[0], offset); }
    void setBlackOffsetDis(int offset) { store(m_blackOffset[1], offset); }
    void setBlackOffsetFis(int offset) { store(m_blackOffset[2], offset); }
    void setBlackOffsetGis(int offset) { store(m_blackOffset[3], offset); }
    void setBlackOffsetAis(int offset) { store(m_blackOffset[4], offset); }
    void setDrawLeftToRight(bool on) { store(m_drawLeftToRight, on); }
    void setGlissando(bool on) { m_glissando = on; }
    void setKeyswitchWhiteColor(const QColor& c) { store(m_keyswitchWhite, c); }
    void setKeyswitchBlackColor(const QColor& c) { store(m_keyswitchBlack, c); }
    void setCurKeyswitchWhiteColor(const QColor& c) { store(m_curKeyswitchWhite, c); }
    void setCurKeyswitchBlackColor(const QColor& c) { store(m_curKeyswitchBlack, c); }
    void setRexWhiteColor(const QColor& c) { store(m_rexWhite, c); }
    void setRexBlackColor(const QColor& c) { store(m_rexBlack, c); }

    // Whether a key's sounding mark is set (false outside 0..127).
    bool isSounding(int key) const;
    int heldNote() const { return m_heldNote; }
    // Ends the note a press holds, if any, as its release would.
    void releaseHeldNote();
    bool glissandoActive() const { return m_glissandoActive; }

    // Geometry: width of a white key (W / white keys shown) and of a black key (60 % of
    // it, truncated, always odd).
    double whiteKeyWidth() const;
    int blackKeyWidth() const;
    // The key under a widget point, -1 for none; black keys win in their upper part.
    int keyAt(int x, int y) const;
    // Left edge of a black key relative to the boundary between its white neighbours.
    int blackKeyOffset(int key, int blackWidth) const;

    virtual void requestRepaint() { invalidate(); }
    virtual void paintKeys(QPainter& painter);
    virtual bool isSelectedKey(int key) const { return key == m_selectedKey; }
    virtual void drawBlackKey(QPainter& painter, int key, const QRect& rect, bool sounding);
    virtual void drawWhiteKey(QPainter& painter, int key, const QRect& rect, bool sounding);
    virtual void drawBackground(QPainter& painter);

    // ChildPainter
    void paintLayers(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

signals:
    void noteOn(int key, int vel);
    void noteOff(int key);
    void hoveringKey(int key);
    void contextMenuRequested(int key, QPoint pos);

public slots:
    void setRenderDataString(QString s) { layer(0).parse(s, true); }
    void setRender2DataString(QString s) { layer(1).parse(s, true); }
    void setRender3DataString(QString s) { layer(2).parse(s, true); }
    void setRender4DataString(QString s) { layer(3).parse(s, true); }
    void setRender5DataString(QString s) { layer(4).parse(s, true); }
    void setRender6DataString(QString s) { layer(5).parse(s, true); }
    void setRender7DataString(QString s) { layer(6).parse(s, true); }
    void setRender8DataString(QString s) { layer(7).parse(s, true); }

private slots:
    void testNoteOn(int key, int vel);
    void testNoteOff(int key);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    template <typename T>
    void store(T& field, const T& v)
    {
        if (field == v)
            return;
        field = v;
        invalidate();
    }
    bool inRange(int key) const { return key >= 0 && key < KeyCount; }
    // A key's image tinted or faded for its marks and the active range.
    vqPixmap colorKeyImage(const vqPixmap& image, int key) const;
    // Draws a key image at a place, unaffected by the layer's shadow, mode or intensity.
    void drawKeyImage(QPainter& painter, const RenderData& layer, const vqPixmap& image, int key, const QRect& rect,
                      const QPoint& at) const;

    int m_lowKey = 0;
    int m_highKey = 127;
    int m_selectedKey = -1;
    int m_curKeyswitch = -1;
    int m_octaveNoLayer = 0;
    int m_lowestKey = -1;
    int m_highestKey = 128;
    int m_activeLowKey = -1;
    int m_activeHighKey = 128;
    int m_inactiveDrawIntensity = 128;
    std::array<int, 5> m_blackOffset{};
    bool m_drawLeftToRight = false;
    bool m_glissando = false;
    QColor m_keyswitchWhite{50, 100, 150, 155};
    QColor m_keyswitchBlack{50, 100, 150, 155};
    QColor m_curKeyswitchWhite{50, 200, 150, 155};
    QColor m_curKeyswitchBlack{50, 200, 150, 155};
    QColor m_rexWhite{0, 128, 64, 128};
    QColor m_rexBlack{0, 128, 64, 128};

    std::array<bool, KeyCount> m_sounding{};
    std::array<bool, KeyCount> m_keyswitch{};
    std::array<bool, KeyCount> m_currentKeyswitch{};
    std::array<uint8_t, KeyCount> m_sliceState;
    int m_heldNote = -1;
    int m_velocity = 0;
    bool m_glissandoActive = false;
};
