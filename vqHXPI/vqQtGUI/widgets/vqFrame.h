#pragma once
// The base widget of the toolkit: a Qt widget with an integer position, a painter part with
// eight render layers, and a binding to the editor's dispatcher through the dynamic
// property "target". Setting "target" drops the widget's bindings and binds it anew.
// A value is shown either as a frame of layer 1's animation or, when layer 1 has none, as
// layer 1's text filled in by whatever answers getValueText: the mark-up's text when it
// holds placeholders ("%v %u"), else "%v".

#include "vqHXPI/vqQtGUI/render/ChildPainter.h"
#include "vqHXPI/vqQtGUI/core/ValueStringRequester.h"

#include <QPoint>
#include <QString>
#include <QWidget>

class Dispatcher;

// The dispatcher named by the dynamic property "dispatcher" (the Dispatcher as a QObject*,
// or a void*) of start or of its nearest ancestor that has one; null when none does.
Dispatcher* findDispatcher(QObject* start);

class vqFrame : public QWidget,
                public ChildPainter,
                public ValueStringRequester {
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
public:
    explicit vqFrame(QWidget* parent, const char* name = nullptr);
    ~vqFrame() override;

    int position() const { return m_position; }
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    // Text form of layer number (1..8).
    QString layerText(int number) const;
    QString renderData() const { return layerText(1); }
    QString render2Data() const { return layerText(2); }
    QString render3Data() const { return layerText(3); }
    QString render4Data() const { return layerText(4); }
    QString render5Data() const { return layerText(5); }
    QString render6Data() const { return layerText(6); }
    QString render7Data() const { return layerText(7); }
    QString render8Data() const { return layerText(8); }

    virtual void requestRepaint() { invalidate(); }

    // ValueStringRequester: the format as the slots connected to getValueText left it.
    QString getValueText(const QString& format, double value) override;

    // ChildPainter
    void paintLayers(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString& txt, double value);
    void contextMenuRequested(QPoint pos);
    void clicked();
    void enteredFrame();
    void leftFrame();
    void sendRenderDataString(QString s);

public slots:
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    virtual void setPosition(int pos);
    virtual void setPositionWithoutValue(int pos);
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);
    virtual void setValue(double value);
    void setRenderDataString(QString s) { setLayerText(1, s); }
    void setRender2DataString(QString s) { setLayerText(2, s); }
    void setRender3DataString(QString s) { setLayerText(3, s); }
    void setRender4DataString(QString s) { setLayerText(4, s); }
    void setRender5DataString(QString s) { setLayerText(5, s); }
    void setRender6DataString(QString s) { setLayerText(6, s); }
    void setRender7DataString(QString s) { setLayerText(7, s); }
    void setRender8DataString(QString s) { setLayerText(8, s); }

protected:
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void setLayerText(int number, const QString& text);

    int32_t m_position = 0;
    QString m_valueFormat = QStringLiteral("%v");
};
