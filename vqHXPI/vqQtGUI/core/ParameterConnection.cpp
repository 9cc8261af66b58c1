/*
 * Binds one widget to one module parameter through Qt's string-based signals and slots. The
 * constructor wires what the widget declares and then pushes value, offset and default, so the
 * widget starts out in step with the module. Later edits run from the widget through valueChanged
 * into the module, and a signal then reports them onward. Text conversion and default values rest
 * on parameterInfo, which answers for the mute and solo codes from constants here and for other
 * indices from the module.
 */
#include "vqHXPI/vqQtGUI/core/ParameterConnection.h"

#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "vqHXPI/vqQtGUI/core/PatchPartValue.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QMetaObject>

namespace {

constexpr int32_t kMute = vesk::fourCC("mute");
constexpr int32_t kSolo = vesk::fourCC("solo");

// Both records below point at this one type object, so it needs the same static lifetime as they
// have.
const vqParameterTypeOnOff s_reservedType;
const vqParameterInfo kMuteInfo = {kMute, "Mute/Bypass", 0, 0.0f, "Mute/Bypass", &s_reservedType, nullptr, 0, nullptr};
const vqParameterInfo kSoloInfo = {kSolo, "Solo", 0, 0.0f, "Solo", &s_reservedType, nullptr, 0, nullptr};

// The lookup compares normalized signatures and also covers inherited members. Strings passed here
// must therefore have no space after a comma: "getValueText(QString&, double)" would give -1, and
// the widget would stay unwired without a message.
bool hasSignal(const QMetaObject* meta, const char* signature) { return meta->indexOfSignal(signature) >= 0; }

bool hasSlot(const QMetaObject* meta, const char* signature) { return meta->indexOfSlot(signature) >= 0; }

} // namespace

// The result points at static storage, so callers must not delete it. Null means the code is not
// reserved and the module has to be asked.
const vqParameterInfo* ParameterConnection::reservedInfo(int32_t code)
{
    if (code == kMute)
        return &kMuteInfo;
    if (code == kSolo)
        return &kSoloInfo;
    return nullptr;
}

// The proxy is kept only if it reports this same module; otherwise module() falls back to the
// plain pointer. The m_watch initializer reads m_module, so m_module must stay declared before it
// in the class.
ParameterConnection::ParameterConnection(QObject* widget, const vqDSP::vqParameter& parameter, const vqDSPProxy* watch)
    : QObject(nullptr),
      m_widget(widget),
      m_module(dynamic_cast<vqDSP*>(parameter.module)),
      m_watch(watch && watch->module() == m_module ? watch : nullptr),
      m_parameterIndex(parameter.index)
{
    // Only the members the widget declares are wired, so a display-only widget or one that
    // only sends is bound without complaint.
    if (widget) {
        const QMetaObject* meta = widget->metaObject();
        if (hasSignal(meta, "valueChanged(double)"))
            QObject::connect(widget, SIGNAL(valueChanged(double)), this, SLOT(valueChanged(double)));
        if (hasSlot(meta, "setValue(double)"))
            QObject::connect(this, SIGNAL(setValue(double)), widget, SLOT(setValue(double)));
        if (hasSlot(meta, "setValueOffset(double)"))
            QObject::connect(this, SIGNAL(setValueOffset(double)), widget, SLOT(setValueOffset(double)));
        if (hasSignal(meta, "beginValueChange()"))
            QObject::connect(widget, SIGNAL(beginValueChange()), this, SLOT(beginValueChange()));
        if (hasSignal(meta, "endValueChange()"))
            QObject::connect(widget, SIGNAL(endValueChange()), this, SLOT(endValueChange()));
        if (hasSlot(meta, "setDefaultValue(double)"))
            QObject::connect(this, SIGNAL(setDefaultValue(double)), widget, SLOT(setDefaultValue(double)));
        if (hasSlot(meta, "setAutomation(int)"))
            QObject::connect(this, SIGNAL(setAutomationState(int)), widget, SLOT(setAutomation(int)));
        // The answer comes back through the QString reference, so the slot has to run as a direct
        // call, with widget and connection on the same thread. The same holds for the double
        // reference below.
        if (hasSignal(meta, "getValueText(QString&,double)"))
            QObject::connect(widget, SIGNAL(getValueText(QString&, double)), this,
                             SLOT(getValueText(QString&, double)));
        if (hasSignal(meta, "getValueFromText(QString,double&)"))
            QObject::connect(widget, SIGNAL(getValueFromText(QString, double&)), this,
                             SLOT(getValueFromText(QString, double&)));
        if (hasSignal(meta, "displayValueRequested()"))
            QObject::connect(widget, SIGNAL(displayValueRequested()), this, SLOT(displayValueRequested()));
        if (hasSignal(meta, "contextMenuRequested(QPoint)"))
            QObject::connect(widget, SIGNAL(contextMenuRequested(QPoint)), this, SLOT(contextMenuRequested(QPoint)));
        if (hasSignal(meta, "stateChanged()"))
            QObject::connect(widget, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
    }

    // The emits from here on must follow the wiring above, or the widget would miss its starting
    // values.
    const vqParameterInfo* info = parameterInfo();
    if (vqDSP* dsp = module()) {
        // A stepped value goes out snapped, as every later one does: the host or a state
        // may have left it between two steps, and the widget shows the step that sounds.
        const bool stepped = info && info->type && info->type->getStepCount() != 0;
        float value = dsp->getParameter(m_parameterIndex);
        if (stepped)
            value = info->type->fromStep(info->type->toStep(value));
        emit setValue(double(value));
        // A stepped parameter has no offset to show.
        if (!stepped) {
            // Stays 0 unless the module reports an offset; in that case nothing is sent and the
            // widget keeps what it had.
            int32_t valid = 0;
            const float offset = dsp->getParameterOffset(m_parameterIndex, &valid);
            if (valid)
                emit setValueOffset(double(offset));
        }
    }
    // Outside the module test on purpose of reach: a mute or solo binding has a record, and so a
    // default of 0, even without a module.
    if (info)
        emit setDefaultValue(double(info->defaultValue));
}

veskPlugin::IDSPInterface* ParameterConnection::moduleInterface() const
{
    vqDSP* dsp = module();
    return dsp ? static_cast<veskPlugin::IDSPInterface*>(dsp) : nullptr;
}

const vqParameterInfo* ParameterConnection::parameterInfo() const
{
    // Reserved codes are settled first, so they work without a module and getParameterInfo is not
    // called for them.
    if (const vqParameterInfo* reserved = reservedInfo(m_parameterIndex))
        return reserved;
    vqDSP* dsp = module();
    return dsp ? dsp->getParameterInfo(m_parameterIndex) : nullptr;
}

void ParameterConnection::valueChanged(double val)
{
    // The module tells its observers, so the value returns to the widget through the
    // dispatcher before the edit is reported.
    if (vqDSP* dsp = module())
        dsp->setParameter(m_parameterIndex, float(val));
    emit signalValueChange();
}

void ParameterConnection::beginValueChange()
{
    // Counted because gestures may nest: after begin, begin, end the depth is 1 and inGesture()
    // still holds. The count changes before the signal goes out, so listeners see the new state.
    ++m_gestureDepth;
    emit signalBeginValueChange();
}

void ParameterConnection::endValueChange()
{
    // An end without a begin leaves the depth at 0 instead of going negative, yet the signal is
    // still passed on.
    if (m_gestureDepth > 0)
        --m_gestureDepth;
    emit signalEndValueChange();
}

void ParameterConnection::activated(int) {}

void ParameterConnection::getValueText(QString& ins, double value)
{
    // ins carries the format in and the finished text out.
    ins = formatParameterText(parameterInfo(), ins, value);
}

void ParameterConnection::getValueFromText(QString ins, double& value)
{
    const vqParameterInfo* info = parameterInfo();
    vqDSP* dsp = module();
    // On this early return value keeps what the caller put in. A reserved code passes even without
    // a module, since its type can parse alone.
    if (!info || !info->type || (!dsp && !reservedInfo(m_parameterIndex)))
        return;
    // Remains 0 for a reserved code when there is no module or its owner is not a patch.
    float current = 0.0f;
    if (dsp) {
        // A part of a patch is parsed against the value the patch keeps for it, which is
        // what the user saw, not the module's live (possibly modulated) value.
        if (!patchPartValue(dsp, m_parameterIndex, current) && !reservedInfo(m_parameterIndex))
            current = dsp->getParameter(m_parameterIndex);
    }
    // parseText takes 8-bit text, so characters outside Latin-1 do not survive this step.
    const QByteArray text = ins.toLatin1();
    value = double(info->type->parseText(text.constData(), current));
}

void ParameterConnection::contextMenuRequested(QPoint pos) { emit signalContextMenuRequested(pos); }

void ParameterConnection::displayValueRequested() { emit signalDisplayValueRequested(); }
