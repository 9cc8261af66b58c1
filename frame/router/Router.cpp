/*
 * Puts one attached DSP and a list of extra parameters behind a single host numbering. With p
 * public DSP parameters, host indices 0 to p-1 are the DSP's own and p + k is extra k. Host calls
 * go down to the DSP or the extra's target, while notices and value changes go up to the parent.
 * Editor gestures are mapped to a host index first and then become begin, perform and end edit.
 * The DSP, its MIDI side and its module pointer are one object, so they are set and cleared
 * together, and the cached index lookup is dropped whenever the numbering may shift.
 */
#include "frame/router/Router.h"

#include "framework/FourCC.h"
#include "framework/ObserverChain.h"

#include <algorithm>
#include <climits>
#include <cmath>

using veskPlugin::IDSPInterface;

namespace {
// Clamps instead of casting because long can be 64 bits wide: a plain cast would turn 4294967297
// into 1 and hit a real parameter. Where long has 32 bits, neither test can be true.
int32_t toIndex(long index)
{
    if (index < INT32_MIN)
        return INT32_MIN;
    if (index > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(index);
}
} // namespace

// The parent is borrowed: the destructor leaves it alone, and the methods test it for null before
// use.
Router::Router(veskPlugin::IDSPParentInterface* parent)
    : QObject(nullptr), vesk::CInterfaceComponent(0), m_parent(parent)
{
}

Router::~Router()
{
    // The router owns the extras handed to addParameter.
    for (RouterParameterInfo* parameter : m_extras)
        delete parameter;
    m_extras.clear();
    if (IDSPInterface* dsp = m_dsp) {
        // Cleared before release(), so a notice sent during the release no longer finds this DSP
        // through the router.
        m_dsp = nullptr;
        m_module = nullptr;
        m_midi = nullptr;
        dsp->release();
    }
}

// Takes over the module: it is released when another one replaces it or when the router is
// destroyed, unless forgetDsp lets go of it first.
void Router::attachDsp(vqDSP* module)
{
    // Null leaves the present DSP attached; forgetDsp is the way to detach.
    if (!module)
        return;
    if (m_dsp && m_dsp != static_cast<IDSPInterface*>(module)) {
        IDSPInterface* old = m_dsp;
        m_dsp = nullptr;
        m_module = nullptr;
        m_midi = nullptr;
        old->release(); // announces the end to its observers before it goes
    }
    m_module = module;
    m_dsp = module;
    m_midi = module;
    dropLookupCache();
    // The table only grows, so states already known survive a change of DSP. Two extras added
    // before a DSP with 10 public parameters give 2 entries, then 12, the new ones at -1.
    const size_t hostCount = static_cast<size_t>(publicCount()) + m_extras.size();
    if (m_automationStates.size() < hostCount)
        m_automationStates.resize(hostCount, -1);
    // Joining the observer chain is what brings the DSP's notices, its release included, to
    // notify.
    if (Vesk::Z6::Z6ObserverChain* chain = Vesk::Z6::Z6ObserverChain::of(module))
        chain->addProxy(this);
}

// Lets go of the DSP without releasing it, so its lifetime is from then on someone else's
// business. The proxy must be removed while m_module is still set, since the chain is reached
// through it.
void Router::forgetDsp()
{
    if (m_module)
        if (auto* chain = dynamic_cast<Vesk::Z6::Z6ObserverChain*>(m_module->getObserver()))
            chain->removeProxy(this);
    m_dsp = nullptr;
    m_module = nullptr;
    m_midi = nullptr;
    dropLookupCache();
}

// Takes ownership and returns the position among the extras, not the host index. That index is
// publicCount() plus the position, so it moves when a DSP with another public count is attached.
int32_t Router::addParameter(RouterParameterInfo* parameter)
{
    m_extras.push_back(parameter);
    m_automationStates.push_back(-1);
    dropLookupCache();
    return static_cast<int32_t>(m_extras.size()) - 1;
}

// Callers pass hostIndex - p unchecked and rely on null for a position outside the list.
RouterParameterInfo* Router::extra(int32_t position) const
{
    if (position < 0 || position >= extraCount())
        return nullptr;
    return m_extras[static_cast<size_t>(position)];
}

// Zero without a DSP, in which case the extras start at host index 0.
int32_t Router::publicCount() { return m_dsp ? m_dsp->getParameterCount(false) : 0; }

int32_t Router::routerIndexOf(const vqDSP::vqParameter& handle)
{
    const int32_t p = publicCount();
    // A handle on the DSP itself is settled by the public range alone; the extras are searched
    // only for other modules.
    if (handle.module && handle.module == m_dsp)
        return (handle.index >= 0 && handle.index < p) ? handle.index : -1;
    for (size_t k = 0; k < m_extras.size(); ++k)
        if (m_extras[k]->target() == handle.module && m_extras[k]->targetIndex() == handle.index)
            return p + static_cast<int32_t>(k);
    return -1;
}

int32_t Router::routerIndexOfParameter(IDSPInterface* module, int32_t index)
{
    return routerIndexOf(vqDSP::vqParameter(module, index));
}

// Finds a second host index that drives the same target parameter, or -1. With p = 10 and extra 0
// aimed at the DSP's parameter 3, index 3 gives 10 and index 10 gives 3.
int32_t Router::sameParameterIndex(int32_t hostIndex)
{
    const int32_t p = publicCount();
    IDSPInterface* module = nullptr;
    int32_t index = -1;
    if (hostIndex >= 0 && hostIndex < p) {
        module = m_dsp;
        index = hostIndex;
    } else if (RouterParameterInfo* parameter = extra(hostIndex - p)) {
        module = parameter->target();
        index = parameter->targetIndex();
    }
    if (!module || index < 0)
        return -1;
    if (module == m_dsp && index < p && index != hostIndex)
        return index;
    for (size_t k = 0; k < m_extras.size(); ++k) {
        const int32_t other = p + static_cast<int32_t>(k);
        if (other != hostIndex && m_extras[k]->target() == module && m_extras[k]->targetIndex() == index)
            return other;
    }
    return -1;
}

// The first match wins: the DSP's public parameters, then a child's parameter that the DSP maps to
// one of its own, then the extras. The extra field is filled in only by the last step, and the
// touch and release slots use it to find the extra to mark.
Router::HostTarget Router::mapToHost(IDSPInterface* module, long index)
{
    HostTarget result;
    if (!module)
        return result;
    const int32_t p = publicCount();
    const int32_t i = toIndex(index);
    if (module == m_dsp && i >= 0 && i < p) {
        result.hostIndex = i;
        return result;
    }
    if (m_dsp) {
        const int32_t own = m_dsp->indexOfChildParameter(module, i);
        if (own >= 0) {
            result.hostIndex = own;
            return result;
        }
    }
    for (size_t k = 0; k < m_extras.size(); ++k) {
        if (m_extras[k]->target() == module && m_extras[k]->targetIndex() == i) {
            result.hostIndex = p + static_cast<int32_t>(k);
            result.extra = static_cast<int32_t>(k);
            return result;
        }
    }
    return result;
}

void Router::setAutomationState(int32_t hostIndex, int32_t state)
{
    if (hostIndex < 0)
        return;
    if (m_automationStates.size() <= static_cast<size_t>(hostIndex))
        m_automationStates.resize(static_cast<size_t>(hostIndex) + 1, -1);
    // Stored before the editor and DSP are checked, so a state that arrives without an editor is
    // kept and can be shown later by resetAutomationLightsFromCache.
    m_automationStates[static_cast<size_t>(hostIndex)] = state;
    if (!m_dispatcher || !m_dsp)
        return;
    const int32_t p = publicCount();
    if (hostIndex < p) {
        m_dispatcher->showAutomationState(m_dsp, hostIndex, state);
    } else if (RouterParameterInfo* parameter = extra(hostIndex - p)) {
        m_dispatcher->showAutomationState(parameter->target(), parameter->targetIndex(), state);
    }
}

void Router::resendParametersToHost()
{
    if (!m_parent || !m_dsp)
        return;
    const int32_t p = publicCount();
    // The router names itself as the child, which makes the index a host index;
    // childParameterChanged below passes the original child on with that child's own index.
    for (int32_t i = 0; i < p; ++i)
        m_parent->childParameterChanged(this, i, m_dsp->getParameter(i));
    for (size_t k = 0; k < m_extras.size(); ++k)
        m_parent->childParameterChanged(this, p + static_cast<int32_t>(k), m_extras[k]->getValue());
}

// ---------------------------------------------------------------------------------------
// IDSPParentInterface

bool Router::setData(int32_t id, const void* data, int32_t length)
{
    if (id == vesk::fourCC("elck")) {
        // Without an editor there are no widgets to silence or wake.
        if (m_dispatcher) {
            // Only a first byte of 1 silences the widgets. Null data, an empty block or another
            // value wakes them.
            const bool silence = data && length > 0 && *static_cast<const uint8_t*>(data) == 1;
            if (silence)
                m_dispatcher->disableNotify();
            else
                m_dispatcher->enableNotify();
        }
        // This id ends here and is not forwarded to the DSP.
        return false;
    }
    return m_dsp ? m_dsp->setData(id, data, length) : false;
}

const void* Router::getData(int32_t id, int32_t* length)
{
    if (m_dsp)
        return m_dsp->getData(id, length);
    if (length)
        *length = 0;
    return nullptr;
}

int32_t Router::getDataID(int32_t position) { return m_dsp ? m_dsp->getDataID(position) : 0; }

void Router::childParameterChanged(IDSPInterface* child, int32_t index, float value)
{
    if (m_parent)
        m_parent->childParameterChanged(child, index, value);
}

void Router::childNotice(IDSPInterface* child, int32_t code)
{
    if (m_parent)
        m_parent->childNotice(child, code);
}

// ---------------------------------------------------------------------------------------
// IDSPInterface

void Router::release() { delete this; }

bool Router::setStreamInfo(veskPlugin::IStreamInfoInterface* info)
{
    // While the flag is up, notify drops the DSP's notices and activateCompareLight stays silent,
    // so changing the stream setup does not look like an edit to the parent.
    m_quiet.store(true);
    const bool result = m_dsp ? m_dsp->setStreamInfo(info) : false;
    m_quiet.store(false);
    return result;
}

void Router::transportChanged(uint32_t flags, double offset)
{
    if (m_dsp)
        m_dsp->transportChanged(flags, offset);
}

void Router::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (m_dsp)
        m_dsp->process(inputs, outputs, count, flags, offset);
}

int32_t Router::reserved10() { return m_dsp ? m_dsp->reserved10() : 0; }
int32_t Router::reserved11() { return m_dsp ? m_dsp->reserved11() : 0; }

// The extras count in both cases, but only the count for false matches the host indices, because
// publicCount() asks the DSP with false.
int32_t Router::getParameterCount(bool all) { return (m_dsp ? m_dsp->getParameterCount(all) : 0) + extraCount(); }

void Router::setParameter(int32_t index, float value)
{
    // Every host-side value (automation, controller, state, preset) comes through here: a
    // value that is not a number is refused, one outside the range is taken at its end.
    if (!std::isfinite(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    const int32_t p = publicCount();
    if (index < p) {
        if (m_dsp)
            m_dsp->setParameter(index, value);
        return;
    }
    if (RouterParameterInfo* parameter = extra(index - p)) {
        // The clamp above applies to the host's value; the translator then converts it to what the
        // target expects.
        if (ParameterTranslator* translator = parameter->translator())
            value = translator->toTarget(value);
        parameter->setValue(value);
    }
}

float Router::getParameter(int32_t index)
{
    const int32_t p = publicCount();
    if (index < p)
        return m_dsp ? m_dsp->getParameter(index) : 0.0f;
    if (RouterParameterInfo* parameter = extra(index - p)) {
        const float value = parameter->getValue();
        ParameterTranslator* translator = parameter->translator();
        // The reverse of the conversion in setParameter. Preset saving reads here and loading
        // writes there, so a translator's two directions must undo each other for a value to
        // survive.
        return translator ? translator->toHost(value) : value;
    }
    return 0.0f;
}

const vqParameterInfo* Router::getParameterInfo(int32_t index)
{
    const int32_t p = publicCount();
    if (index < p)
        return m_dsp ? m_dsp->getParameterInfo(index) : nullptr;
    return extra(index - p);
}

float Router::getParameterOffset(int32_t index, int32_t* valid)
{
    if (index < publicCount() && m_dsp)
        return m_dsp->getParameterOffset(index, valid);
    // Extras have no offset, which the caller learns from valid being 0.
    if (valid)
        *valid = 0;
    return 0.0f;
}

bool Router::isParameterAutomatable(int32_t index)
{
    if (index < publicCount() && m_dsp)
        return m_dsp->isParameterAutomatable(index);
    return true;
}

int32_t Router::indexOfChildParameter(IDSPInterface*, int32_t) { return -1; }

// ---------------------------------------------------------------------------------------
// IMIDIInterface

bool Router::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return m_midi ? m_midi->midiEvent(bytes, offset, fromHost) : false;
}

bool Router::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return m_midi ? m_midi->handleMidiEvent(bytes, offset, fromHost) : false;
}

void Router::idle()
{
    if (m_midi)
        m_midi->idle();
}

const uint8_t* Router::getMidiOutput(int32_t, int32_t, int32_t* length, int32_t*)
{
    if (length)
        *length = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// vqObserver

void Router::notify(vqDSP* source, int32_t kind, int32_t index, float, void*, int32_t)
{
    if (kind == KindRelease) {
        // The DSP is going (released by someone else): never touch it again.
        if (source && source == m_module) {
            // Dropped without release(): the object is already on its way out, and the destructor
            // must not release it a second time.
            m_dsp = nullptr;
            m_module = nullptr;
            m_midi = nullptr;
            dropLookupCache();
        }
        return;
    }
    if (kind != KindNotice || !m_parent || m_quiet.load())
        return;
    const int32_t hostIndex = routerIndexOfParameter(source, index);
    if (hostIndex != -1)
        m_parent->childNotice(this, hostIndex);
}

// ---------------------------------------------------------------------------------------
// Slots

void Router::touchParameter(IDSPInterface* module, long index)
{
    // Without automation the gesture is not counted either; releaseParameter makes the same test,
    // which keeps the count balanced.
    if (!m_automation)
        return;
    const HostTarget target = mapToHost(module, index);
    if (target.hostIndex < 0)
        return;
    if (target.extra >= 0)
        m_extras[static_cast<size_t>(target.extra)]->setTouched(true);
    ++m_touchCount;
    m_automation->beginEdit(target.hostIndex);
}

// Only reports the value to the host; nothing is written to the DSP or the extra here.
void Router::editParameter(IDSPInterface* module, long index, float value)
{
    if (!m_automation)
        return;
    const HostTarget target = mapToHost(module, index);
    if (target.hostIndex >= 0)
        m_automation->performEdit(target.hostIndex, value);
}

// Must get the same module and index as the touch, so that it maps to the same host index and
// closes the edit that was begun.
void Router::releaseParameter(IDSPInterface* module, long index)
{
    if (!m_automation)
        return;
    const HostTarget target = mapToHost(module, index);
    if (target.hostIndex < 0)
        return;
    if (target.extra >= 0)
        m_extras[static_cast<size_t>(target.extra)]->setTouched(false);
    // Every gesture that was counted at its touch ends here.
    --m_touchCount;
    m_automation->endEdit(target.hostIndex);
}

void Router::activateCompareLight()
{
    // No child and index -1: a change that belongs to no host parameter.
    if (m_parent && !m_quiet.load())
        m_parent->childParameterChanged(nullptr, -1, 0.0f);
}

void Router::resendAutomationState(IDSPInterface* module, long index)
{
    const int32_t hostIndex = routerIndexOfParameter(module, toIndex(index));
    if (hostIndex == -1)
        return;
    const size_t h = static_cast<size_t>(hostIndex);
    // A parameter without a stored state is shown as -1.
    setAutomationState(hostIndex, h < m_automationStates.size() ? m_automationStates[h] : -1);
}

void Router::resetAutomationLightsFromCache()
{
    // Each index lies inside the table, so setAutomationState does not resize it during the loop.
    for (size_t i = 0; i < m_automationStates.size(); ++i)
        setAutomationState(static_cast<int32_t>(i), m_automationStates[i]);
}

void Router::onSomeValueChanged(IDSPInterface* module, long index)
{
    // Remembers the last lookup, so a run of changes to one parameter searches only once. A null
    // module never counts as a hit.
    if (!module || module != m_lookupModule || index != m_lookupIndex) {
        m_lookupModule = module;
        m_lookupIndex = index;
        m_lookupResult = mapToHost(module, index).hostIndex;
    }
    // Only a value with no host index is signalled here.
    if (m_lookupResult == -1)
        activateCompareLight();
}
