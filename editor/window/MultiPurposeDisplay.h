#pragma once
// The small text display in the editor's footer. For a couple of seconds it shows the name,
// value and unit of the parameter just changed or asked for, or a text handed to it (the
// product name, the version), then fades out and, when it hides when idle, hides itself,
// uncovering the patch name beneath it.
//
// Its look is its first render layer: the layer's image is the display's background, the
// layer's text the shown text. It finds the editor's dispatcher and router through the
// dynamic properties "dispatcher" and "router" of its ancestors. UI thread only; the timer
// and the time line run in the UI thread's event loop.

#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QString>
#include <QTimeLine>
#include <QTimer>

class Router;

namespace veskPlugin {
class IDSPInterface;
}

class MultiPurposeDisplay : public vqFrame {
    Q_OBJECT
    Q_PROPERTY(QString textFormat READ textFormat WRITE setTextFormat)
public:
    explicit MultiPurposeDisplay(QWidget* parent);
    ~MultiPurposeDisplay() override;

    QString textFormat() const { return m_textFormat; }
    void setTextFormat(const QString& format) { m_textFormat = format; }
    // While false, nothing is shown (the controller clears it while pages change).
    void setAcceptsValues(bool accepts) { m_acceptsValues = accepts; }
    bool acceptsValues() const { return m_acceptsValues; }
    void setHidesWhenIdle(bool hides) { m_hidesWhenIdle = hides; }
    bool hidesWhenIdle() const { return m_hidesWhenIdle; }
    void setHideInterval(int milliseconds) { m_hideTimer.setInterval(milliseconds); }

    // Shows text at full intensity for the hide interval, then fades it.
    void showText(const QString& text);
    QString shownText() const;
    int intensity() const;
    Router* router() const { return m_router; }
    QTimer& hideTimer() { return m_hideTimer; }
    QTimeLine& fadeTimeLine() { return m_fadeTimeLine; }

signals:
    // true when the display showed itself for a new text, false when it hid itself.
    void showingInfoText(bool showing);

public slots:
    // Shows the parameter's name, value and unit as the host knows it.
    void someValueChanged(veskPlugin::IDSPInterface* dsp, long index);
    void onTimer();
    void onTimeLine(qreal t);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    void findDispatcherAndRouter();
    void setIntensity(int intensity);
    void hideDisplay();

    QString m_textFormat;
    Router* m_router = nullptr;
    QTimer m_hideTimer;
    QTimeLine m_fadeTimeLine;
    bool m_acceptsValues = false;
    bool m_hidesWhenIdle = false;
};
