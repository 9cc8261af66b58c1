#pragma once
// One binding of one widget to one module parameter. It finds out by signature which of the
// agreed value signals and slots the widget declares, wires those, writes the widget's
// gestures into the module and passes the dispatcher's values on to the widget. A widget
// never writes its own value: its valueChanged(double) goes into the module, and the value
// comes back through setValue(double), snapped to the parameter's steps.
//
// A connection never joins its module's observer chain: it is made and deleted on the UI
// thread while the audio thread may be notifying, so it hears the module only through its
// dispatcher, and learns of the module's release from the dispatcher's proxy.

#include "framework/ObserverChain.h"
#include "framework/vqDSP.h"

#include <QObject>
#include <QPoint>
#include <QString>

class ParameterConnection : public QObject {
    Q_OBJECT
public:
    // Sends the widget the module's stored value, its offset (continuous parameters only)
    // and the default at once. watch: the proxy through which the dispatcher observes the
    // module, outliving the connection; the module is read from it. Without one the
    // connection keeps the module it was given.
    ParameterConnection(QObject* widget, const vqDSP::vqParameter& parameter, const vqDSPProxy* watch = nullptr);

    QObject* widget() const { return m_widget; }
    // Null once the module announced its release, or when it is not a vqDSP.
    vqDSP* module() const { return m_watch ? m_watch->module() : m_module; }
    veskPlugin::IDSPInterface* moduleInterface() const;
    int32_t parameterIndex() const { return m_parameterIndex; }
    // The parameter's record: the shared ones for the mute and solo codes, else the
    // module's; null without a module.
    const vqParameterInfo* parameterInfo() const;
    // Whether the widget has begun a gesture it has not ended yet.
    bool inGesture() const { return m_gestureDepth > 0; }

    // The shared records of the reserved mute and solo codes.
    static const vqParameterInfo* reservedInfo(int32_t code);

signals:
    void setValue(double val);
    void setValueOffset(double val);
    void setDefaultValue(double val);
    void setAutomationState(int state);
    void activateItem(int item);
    void setEnableOffsetCorona(bool enable);
    void signalBeginValueChange();
    void signalValueChange();
    void signalEndValueChange();
    void signalContextMenuRequested(QPoint pos);
    void signalDisplayValueRequested();
    void stateChanged();

public slots:
    void valueChanged(double val);
    void beginValueChange();
    void endValueChange();
    void activated(int);
    void getValueText(QString& ins, double value);
    void getValueFromText(QString ins, double& value);
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();

private:
    QObject* m_widget;
    vqDSP* m_module;
    const vqDSPProxy* m_watch;
    int32_t m_parameterIndex;
    int m_gestureDepth = 0;
};
