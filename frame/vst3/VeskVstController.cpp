/*
 * Serves a VST 3 host as the edit controller of a plugin instance that a processor object owns or
 * reaches. The processor is found through hostTables or by tokens exchanged over the host's
 * connection; bindTo then keeps pointers to its instance, DSP and editor. Router parameter calls
 * go straight to that DSP, state goes through the HostStateStream helpers, and program calls go to
 * the instance's program interfaces. initialize binds first, then adds the units, the program list
 * and the parameters; terminate drops the binding again. Without a bound processor the published
 * records remain readable, but router descriptions, value texts and state are refused.
 */
#include "frame/vst3/VeskVstController.h"

#include "frame/editor/EditorInterface.h"
#include "frame/vst3/HostStateStream.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/presets/ProgramInterfaces.h"
#include "frame/vst3/VeskVstHostInterfaces.h"
#include "frame/vst3/VeskVstView.h"
#include "frame/vst3/VstEntry.h"
#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "platform/vst3/Messages.h"
#include "platform/vst3/strings.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Steinberg::Vst {

namespace hostTables = veskVst::hostTables;

namespace {

// Chunk ids this controller passes to the instance when it applies a state: the instance chunk,
// the MIDI assignments, and the empty chunk that ends setState.
const int32_t kChna = vesk::fourCC("chna");
const int32_t kMidi = vesk::fourCC("midi");
const int32_t kPlfi = vesk::fourCC("plfi");

// A router parameter as the host sees it: its record is rebuilt from the router's
// descriptor, and its value scale relates the host value to the router value
// (router value = host value x scale).
class VeskVstParameter : public Parameter {
public:
    // The host id is the router index itself, which lets the controller's methods cast a ParamID
    // back to an index without a lookup table.
    VeskVstParameter(veskPlugin::IDSPInterface* dsp, int32 index)
    {
        m_info.id = static_cast<ParamID>(index);
        m_info.unitId = VeskVstController::kParameterUnitId;
        describe(dsp ? dsp->getParameterInfo(index) : nullptr, m_info);
        const float current = dsp ? dsp->getParameter(index) : 0.0f;
        // Starts from the DSP's present value, held to 0..1: 1.3 becomes 1.0, and a value that is
        // no number becomes 0.0, because min and max alone would not reliably filter a NaN.
        m_value = std::isfinite(current) ? std::min(1.0, std::max(0.0, static_cast<double>(current))) : 0.0;
    }

    float scale() const { return m_scale; }

    // Title, short title, units, steps, default and flags of a router descriptor.
    static void describe(const vqParameterInfo* descriptor, ParameterInfo& info)
    {
        // A missing descriptor gives an empty title, and a missing short name falls back to the
        // display name, so widenText gets a valid string in either case.
        const char* display = descriptor && descriptor->displayName ? descriptor->displayName : "";
        widenText(info.title, 64, display);
        const char* shortName = descriptor && descriptor->shortName ? descriptor->shortName : display;
        widenText(info.shortTitle, 7, shortName);
        const vqParameterType* type = descriptor ? descriptor->type : nullptr;
        if (type) {
            char unit[vqParameterType::TextCapacity] = {};
            type->formatUnit(unit, 0.0f);
            widenText(info.units, 127, unit);
            info.stepCount = type->getStepCount();
            info.defaultNormalizedValue = descriptor->defaultValue;
            info.flags = (descriptor->kind & vqParameterInfo::NotAutomatable) ? 0 : ParameterInfo::kCanAutomate;
        } else {
            // A parameter without a type is still published, as a continuous one that can be
            // automated, so that the ids of the parameters after it keep matching their router
            // indices.
            widenText(info.units, 127, "dB");
            info.stepCount = 0;
            info.defaultNormalizedValue = 0.0;
            info.flags = ParameterInfo::kCanAutomate;
        }
    }

private:
    // Stays 1, so host and router values coincide; the conversions still go through valueScale so
    // that they hold for another scale as well.
    float m_scale = 1.0f;
};

// A MIDI-controller parameter: hidden from the host's lists and automation, reachable only
// through IMidiMapping.
Parameter* makeMidiControllerParameter(int32 id)
{
    ParameterInfo info{};
    info.id = static_cast<ParamID>(id);
    // The title is the flat number across all channels, not the controller number within its
    // channel; it is the id's distance from kMidiControllerBase.
    widenText(info.title, 127, std::to_string(id - VeskVstController::kMidiControllerBase).c_str());
    info.shortTitle[0] = 0;
    info.units[0] = 0;
    info.stepCount = 0;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsHidden;
    return new Parameter(info);
}

// The program list's program-change parameter: one step per program, not automated (a
// host's program selection, or the MIDI program changes it maps onto it).
Parameter* makeProgramChangeParameter()
{
    ParameterInfo info{};
    info.id = VeskVstController::kProgramChangeId;
    widenText(info.title, 127, "Program");
    widenText(info.shortTitle, 127, "Prog");
    info.units[0] = 0;
    // Placeholder: the number of steps depends on the program list, and updateProgramParameter
    // fills it in once this parameter is stored.
    info.stepCount = 0;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    return new Parameter(info);
}

// The program a normalised value of the program-change parameter names, over steps + 1
// programs: both the host convention (program / steps) and the MIDI one (program / count)
// land on the program itself.
int32 programIndexOf(double normalized, int32 steps)
{
    // A value that is no number selects program 0; the conversion to int32 below would be
    // undefined for it.
    const double v = std::isfinite(normalized) ? std::min(1.0, std::max(0.0, normalized)) : 0.0;
    // With 5 programs (steps = 4), program 2 arrives as 2/4 = 0.5, giving floor(2.5) = 2, or as
    // 2/5 = 0.4, giving 2 as well. The value 1.0 gives 5, which min brings back to the last
    // program, 4.
    return std::min(steps, static_cast<int32>(std::floor(v * (steps + 1))));
}

// The comma expression makes the registration run while this global is initialised, before any
// controller exists; the value true carries no information. The constructor mentions the variable
// so that it counts as used.
const bool creatorProvided = (veskVst::provideClassCreator(veskVst::FactoryClass::Controller,
                                                           &VeskVstController::createInstance),
                              true);

} // namespace

VeskVstController::VeskVstController()
{
    (void)creatorProvided;
    std::memset(m_midiControllerIds, 0, sizeof m_midiControllerIds);
    // The token stands for this controller in messages to the processor. It is obtained here, so
    // it exists before the host can call connect or initialize.
    m_bindingToken = hostTables::registerController(this);
}

VeskVstController::~VeskVstController()
{
    // The controller leaves the tables even when the host never called terminate, so no lookup can
    // return a destroyed object.
    hostTables::removeController(this);
    hostTables::unregisterController(this);
}

// The class inherits FUnknown through several interfaces, so the cast has to name one of them; a
// direct conversion would be ambiguous.
FUnknown* VeskVstController::createInstance() { return static_cast<IEditController*>(new VeskVstController()); }

tresult VeskVstController::queryInterface(const TUID iid, void** obj)
{
    // The result pointer is cleared before any interface is tried, so a failed query leaves null
    // behind. The interfaces added by this class are tried first, the rest is left to the base
    // class.
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IMidiMapping>(this, iid, obj) || answerInterface<IVstParameterProperties>(this, iid, obj)
        || answerInterface<IVstProgramChange>(this, iid, obj) || answerInterface<IVstPostInit>(this, iid, obj)
        || answerInterface<IVstGetProgramName>(this, iid, obj) || answerInterface<IVeskVstHasEditor>(this, iid, obj))
        return kResultOk;
    return EditControllerBase::queryInterface(iid, obj);
}

// ---------------------------------------------------------------------------------------
// Binding

void VeskVstController::bindTo(veskVst::IProcessorPeer* processor)
{
    // A null processor, or one whose instance does not exist yet, gives a null instance here. The
    // three pointers are separate atomics: a reader can meet a mixture of old and new ones while a
    // binding changes.
    veskPlugin::CPlugin* instance = processor ? processor->pluginInstance() : nullptr;
    m_instance.store(instance, std::memory_order_release);
    m_dsp.store(vesk::findInterface<veskPlugin::IDSPInterface>(instance, vesk::InterfaceId::Router),
                std::memory_order_release);
    m_editor.store(vesk::findInterface<veskPlugin::IHXPIGUIInterface>(instance, vesk::InterfaceId::Editor),
                   std::memory_order_release);
}

void VeskVstController::unbind()
{
    // The pointers are cleared in the reverse order of bindTo, so the instance goes last, after
    // the interfaces obtained from it.
    m_editor.store(nullptr, std::memory_order_release);
    m_dsp.store(nullptr, std::memory_order_release);
    m_instance.store(nullptr, std::memory_order_release);
}

// An unbound controller counts 0 parameters. The test index < routerCount() in the methods below
// therefore also turns away calls without a DSP, which is why they use dspInterface() afterwards
// without a null check.
int32 VeskVstController::routerCount() const
{
    veskPlugin::IDSPInterface* dsp = dspInterface();
    return dsp ? std::max<int32>(0, dsp->getParameterCount(false)) : 0;
}

tresult VeskVstController::initialize(FUnknown* context)
{
    // Our processor: the one the host connected us to, or one we were bound to that still
    // lives; else, where the context leaves no doubt, the one processor under it (or under
    // the last context a processor came with) that no controller has. Several candidates
    // and no connection yet: we wait for the connection.
    veskVst::IProcessorPeer* processor = hostTables::connectedProcessorOf(this);
    // A connected processor that has no instance yet cannot be shown, so the search goes on as if
    // there were no connection. The connection stays noted, and notify binds once that processor
    // announces itself again.
    if (!processor || !processor->pluginInstance())
        processor = hostTables::boundProcessorOf(this);
    if (!processor)
        processor = hostTables::soleUnclaimedProcessor(context);
    // The last context is tried only when it differs from this one; otherwise the same search
    // would run twice.
    if (!processor && hostTables::lastContext() != context)
        processor = hostTables::soleUnclaimedProcessor(hostTables::lastContext());
    // The parameter list is the same in every instance: any instance can show it.
    veskVst::IProcessorPeer* model = processor;
    // The model only lends its parameter descriptions. It may already belong to another
    // controller, so it is never bound here, and values and state are not read through it later.
    if (!model)
        model = hostTables::anyProcessorUnder(context);
    if (!model)
        model = hostTables::anyProcessorUnder(hostTables::lastContext());
    // Without any instance there is no parameter list to publish. This returns before the base
    // class is initialised, so the host can call initialize again later.
    if (!model)
        return kResultFalse;

    // Binding comes before the check for an earlier initialisation, so a repeated call can still
    // attach to a processor that has appeared since, although it then answers kResultFalse.
    if (processor) {
        bindToProcessor(processor);
    } else {
        // The controller is entered under the host's context without a processor, and any earlier
        // binding is dropped, so the parameters can be listed while no instance is driven.
        m_boundContext = context;
        hostTables::enterController(context, this, nullptr);
        unbind();
    }

    // Already initialised: the binding is refreshed, nothing is published twice.
    if (hostContextHeld())
        return kResultFalse;
    const tresult result = EditControllerBase::initialize(context);
    if (result != kResultOk)
        return result;
    // The root unit owns the program list; the router parameters live in unit 1 below it.
    UnitInfo root{};
    // The units come before the list and the parameters that refer to them by id. buildProgramList
    // must also precede publishParameters, whose last step takes the program parameter's step
    // count from the finished list.
    root.id = kRootUnitId;
    root.parentUnitId = kNoParentUnitId;
    widenText(root.name, 127, "Root");
    root.programListId = kProgramListId;
    addUnit(root);
    UnitInfo unit{};
    unit.id = kParameterUnitId;
    unit.parentUnitId = kRootUnitId;
    widenText(unit.name, 127, "Parameters");
    unit.programListId = kNoProgramListId;
    addUnit(unit);
    buildProgramList();
    publishParameters(model);
    // The instance may have loaded a preset already (its default one): the VST 2 adapter
    // learns which program is current.
    if (veskPlugin::IProgramChangeInterface* change = m_listsPresets ? instanceProgramChange() : nullptr)
        if (IPtr<IVstSetCurrentProgram> current = queryInterfaceOf<IVstSetCurrentProgram>(hostContextHeld()))
            current->setCurrentProgram(change->currentProgram());
    // Tell a peer the host connected before initialise who we are.
    announceToPeer();
    return kResultOk;
}

void VeskVstController::bindToProcessor(veskVst::IProcessorPeer* processor)
{
    // Used by both initialize and notify, so it may run before or after the parameters are
    // published, and again for a processor that is already bound.
    if (!processor)
        return;
    // The context recorded is the processor's own, which may differ from the one the host gave
    // this controller.
    FUnknown* context = hostTables::contextOf(processor);
    m_boundContext = context;
    hostTables::enterController(context, this, processor);
    // The binding must come before the scales are handed over, since routerCount reads the DSP it
    // stores. On a first initialize nothing is published yet, and publishParameters hands the
    // scales over instead.
    bindTo(processor);
    // Hand the value scales over, so that the processor's audio thread never asks us.
    if (m_published)
        for (int32 j = 0; j < routerCount(); ++j)
            processor->setValueScale(j, valueScale(j));
}

void VeskVstController::announceToPeer()
{
    // Called from connect and from initialize, because a host may do either first. Without a peer
    // there is nobody to tell yet, and the later call does the work.
    IConnectionPoint* peer = connectedPeer();
    if (!peer)
        return;
    IPtr<IMessage> message = createMessage(hostContextHeld(), veskVst::kControllerMessage);
    if (!message)
        return;
    // A token travels instead of a pointer: the receiver looks it up in the tables, so a number
    // that no longer names a live object is simply not found. notify turns the processor's token
    // back the same way.
    message->getAttributes()->setInt(veskVst::kTokenAttribute, static_cast<int64>(m_bindingToken));
    peer->notify(message.get());
}

tresult VeskVstController::connect(IConnectionPoint* other)
{
    // The base class stores the peer, and announceToPeer needs it, so the order matters; a refused
    // connection is not announced.
    const tresult result = EditControllerBase::connect(other);
    if (result == kResultOk)
        announceToPeer();
    return result;
}

tresult VeskVstController::notify(IMessage* message)
{
    // Only the processor's announcement is handled here; a message that is null, has no id or has
    // another id goes to the base class.
    if (!message || !message->getMessageID() || std::strcmp(message->getMessageID(), veskVst::kProcessorMessage) != 0)
        return EditControllerBase::notify(message);
    int64 token = 0;
    IAttributeList* attributes = message->getAttributes();
    veskVst::IProcessorPeer* processor = attributes && attributes->getInt(veskVst::kTokenAttribute, token) == kResultOk
                                             ? hostTables::processorWithToken(static_cast<uint64_t>(token))
                                             : nullptr;
    // A missing attribute and an unknown token end here alike, before the connection is noted, so
    // the present binding stays untouched.
    if (!processor)
        return kResultFalse;
    // Noted even when the processor has no instance yet, so that a later initialize can find it
    // through connectedProcessorOf.
    hostTables::noteConnection(processor, this);
    // A processor without its instance yet tells us again once it has one.
    if (processor->pluginInstance() && hostTables::isEntered(processor))
        bindToProcessor(processor);
    return kResultOk;
}

void VeskVstController::publishParameters(veskVst::IProcessorPeer* model)
{
    // The descriptions come from the model, which need not be the bound processor; only a bound
    // processor receives the value scales further down.
    veskPlugin::IDSPInterface* dsp = vesk::findInterface<veskPlugin::IDSPInterface>(model->pluginInstance(),
                                                                                    vesk::InterfaceId::Router);
    const int32 n = dsp ? std::max<int32>(0, dsp->getParameterCount(false)) : 0;
    parameters().reserve(static_cast<std::size_t>(n + kMidiControllerCount + 1));
    veskVst::IProcessorPeer* bound = hostTables::boundProcessorOf(this);
    // Router parameters go in first, in router order, so list index, host id and router index are
    // equal. getParameterInfo relies on this when it passes the list index to the DSP.
    for (int32 j = 0; j < n; ++j) {
        auto* parameter = new VeskVstParameter(dsp, j);
        parameters().addParameter(parameter);
        if (bound)
            bound->setValueScale(j, parameter->scale());
    }
    for (int32 channel = 0; channel < kChannels; ++channel)
        for (int32 controller = 0; controller < kControllersPerChannel; ++controller) {
            // Ids run channel by channel: the step from one channel to the same controller on the
            // next is kControllersPerChannel. The table keeps each id for
            // getMidiControllerAssignment.
            const int32 id = kMidiControllerBase + channel * kControllersPerChannel + controller;
            m_midiControllerIds[channel][controller] = id;
            parameters().addParameter(makeMidiControllerParameter(id));
        }
    parameters().addParameter(makeProgramChangeParameter());
    m_published = true;
    // Runs after the program-change parameter has been stored: the earlier call from
    // buildProgramList finds no parameter on a first initialize and does nothing.
    updateProgramParameter();
}

tresult VeskVstController::terminate()
{
    // Views and table entries go before the binding is cleared, and the base class is terminated
    // last. Clearing m_published makes MIDI mapping and program texts refuse until the parameters
    // are published again.
    m_views.clear();
    m_attachedView = nullptr;
    hostTables::removeController(this);
    hostTables::forgetConnections(this);
    unbind();
    m_boundContext = nullptr;
    m_published = false;
    return EditControllerBase::terminate();
}

void VeskVstController::viewAttached(veskVst::IHostWindowResizer* view)
{
    // The newest view becomes the attached one; null clears that choice without touching the list
    // of views.
    m_attachedView = view;
    if (view)
        m_views.push_back(view);
}

void VeskVstController::viewRemoved(veskVst::IHostWindowResizer* view)
{
    if (!view)
        return;
    // Removing an older view leaves the attached one in place. Removing the attached one leaves
    // none, even if other views are still listed.
    if (m_attachedView == view)
        m_attachedView = nullptr;
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it != m_views.end())
        m_views.erase(it);
}

// ---------------------------------------------------------------------------------------
// Parameters

float VeskVstController::valueScale(int32_t index)
{
    if (index < 0)
        return 1.0f;
    // The cast picks out router parameters, since MIDI and program parameters share the same
    // store. Those, unknown ids and scales not above 0 give 1, so callers can divide by the
    // result.
    const auto* parameter = dynamic_cast<const VeskVstParameter*>(storedParameter(static_cast<ParamID>(index)));
    return parameter && parameter->scale() > 0.0f ? parameter->scale() : 1.0f;
}

tresult VeskVstController::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    const int32 n = routerCount();
    const Parameter* stored = parameters().getParameterByIndex(paramIndex);
    if (paramIndex < 0 || !stored)
        return kResultFalse;
    // MIDI-controller parameters (and anything past the router's list) answer their record.
    if (!dynamic_cast<const VeskVstParameter*>(stored)) {
        info = stored->getInfo();
        return kResultOk;
    }
    veskPlugin::IDSPInterface* dsp = dspInterface();
    // A router parameter needs the live DSP: while unbound, its stored record is not handed out,
    // although the MIDI and program parameters still answer.
    if (!dsp || paramIndex >= n)
        return kResultFalse;
    const vqParameterInfo* descriptor = dsp->getParameterInfo(paramIndex);
    if (!descriptor)
        return kResultFalse;
    info.id = stored->getInfo().id;
    info.unitId = stored->getInfo().unitId;
    VeskVstParameter::describe(descriptor, info);
    // Texts, steps and default come from the DSP as it is now, but id, unit and flags stay as
    // published; describe has just overwritten the flags, so they are put back last.
    info.flags = stored->getInfo().flags;
    return kResultOk;
}

ParamValue VeskVstController::getParamNormalized(ParamID id)
{
    const auto index = static_cast<int32>(id);
    // For a router parameter the DSP holds the valid value, as it can change without passing
    // through setParamNormalized; the stored copy answers only for other ids or while unbound. An
    // id too large for int32 turns negative and takes that second path.
    if (index >= 0 && index < routerCount()) {
        const float scale = valueScale(index);
        return static_cast<double>(dspInterface()->getParameter(index) / (scale > 0.0f ? scale : 1.0f));
    }
    const Parameter* stored = storedParameter(id);
    return stored ? stored->getNormalized() : 0.0;
}

tresult VeskVstController::setParamNormalized(ParamID id, ParamValue value)
{
    Parameter* stored = storedParameter(id);
    const tresult result = stored ? kResultOk : kResultFalse;
    // Handled before the value is stored: the program parameter must show the program the instance
    // really reports, and changeProgramTo sets it from there.
    if (stored && id == kProgramChangeId) {
        selectProgramByValue(value);
        return result;
    }
    // The stored copy is updated even without a DSP, and the result depends only on whether the id
    // is known, not on whether a DSP took the value.
    if (stored)
        stored->setNormalized(value);
    const auto index = static_cast<int32>(id);
    if (index >= 0 && index < routerCount()) {
        // MIDI-controller parameters reach the DSP as MIDI through the processor instead.
        const auto scaled = static_cast<float>(value * valueScale(index));
        dspInterface()->setParameter(index, scaled);
        if (veskPlugin::IHXPIGUIInterface* editor = editorInterface())
            editor->setParameterFromHost(index, scaled);
    }
    return result;
}

tresult VeskVstController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    // The value is turned into an index just as selectProgramByValue does it, so the name shown is
    // that of the program the same value would select.
    if (id == kProgramChangeId && string && m_published) {
        String128 name{};
        if (getProgramName(kProgramListId, programIndexOf(valueNormalized, programSteps()), name) != kResultOk)
            return kResultFalse;
        copyUnits(string, std::u16string(reinterpret_cast<const char16_t*>(name)));
        return kResultOk;
    }
    const auto index = static_cast<int32>(id);
    if (!string || index < 0 || index >= routerCount())
        return kResultFalse;
    const vqParameterInfo* descriptor = dspInterface()->getParameterInfo(index);
    // A parameter without a type has no text form, which counts as success with an empty string,
    // unlike an id out of range.
    if (!descriptor || !descriptor->type) {
        string[0] = 0;
        return kResultOk;
    }
    // The text of the value the parameter would take: the router refuses what is no number
    // and takes the rest at the nearer end of the range.
    const float scale = valueScale(index);
    // For input that is no number the text shows the DSP's current value. It is divided by the
    // scale here because the multiplication below applies it again.
    const double value = std::isfinite(valueNormalized)
                             ? std::min(1.0, std::max(0.0, valueNormalized))
                             : static_cast<double>(dspInterface()->getParameter(index) / scale);
    char text[vqParameterType::TextCapacity] = {};
    descriptor->type->formatValue(text, static_cast<float>(value * scale));
    // Ends the text inside the buffer even if the formatter filled it to the last byte.
    text[sizeof text - 1] = 0;
    widenText(string, 127, text);
    return kResultOk;
}

tresult VeskVstController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    const auto index = static_cast<int32>(id);
    if (!string || index < 0 || index >= routerCount())
        return kResultFalse;
    veskPlugin::IDSPInterface* dsp = dspInterface();
    const vqParameterInfo* descriptor = dsp->getParameterInfo(index);
    if (!descriptor || !descriptor->type)
        return kResultFalse;
    const float scale = valueScale(index);
    const std::string text = text16ToUtf8(string, 128);
    // The text is read as a router value, so it is divided by the scale to become a host value.
    // Text that yields no finite number is refused and valueNormalized stays unchanged; a result
    // beyond the range moves to the nearer end.
    const float parsed = descriptor->type->parseText(text.c_str(), dsp->getParameter(index));
    if (!std::isfinite(parsed))
        return kResultFalse;
    valueNormalized = std::min(1.0, std::max(0.0, static_cast<double>(parsed / scale)));
    return kResultOk;
}

tresult VeskVstController::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                       ParamID& id)
{
    // Only the first event bus is mapped. The check of m_published matters because the table
    // starts filled with 0, which is the id of the first router parameter.
    if (busIndex != 0 || channel < 0 || channel >= kChannels || midiControllerNumber < 0
        || midiControllerNumber >= kControllersPerChannel || !m_published)
        return kResultFalse;
    id = static_cast<ParamID>(m_midiControllerIds[channel][midiControllerNumber]);
    return kResultOk;
}

IPlugView* VeskVstController::createView(FIDString name)
{
    // Without a bound editor, or for any other view name, the host gets null and shows no view of
    // ours.
    veskPlugin::IHXPIGUIInterface* editor = editorInterface();
    if (!editor || !name || std::strcmp(name, ViewType::kEditor) != 0)
        return nullptr;
    // The host owns the view and releases it.
    return new VeskVstView(this, editor);
}

// ---------------------------------------------------------------------------------------
// State

tresult VeskVstController::setComponentState(IBStream*) { return kResultOk; }

tresult VeskVstController::getState(IBStream* stream)
{
    veskPlugin::CPlugin* instance = boundInstance();
    veskPlugin::IDSPInterface* dsp = dspInterface();
    if (!stream || !instance || !dsp)
        return kResultFalse;
    // Writes the whole instance state, not just controller settings, so a false result can also
    // mean that the stream took only part of it.
    return veskVst::writeInstanceState(stream, instance, dsp, editorInterface()) ? kResultOk : kResultFalse;
}

tresult VeskVstController::setState(IBStream* stream)
{
    veskPlugin::CPlugin* instance = boundInstance();
    veskPlugin::IDSPInterface* dsp = dspInterface();
    if (!stream || !instance || !dsp)
        return kResultFalse;
    // The ids fix how many data blocks are read and which chunk each block becomes, so this one
    // list serves reading, checking and applying.
    const std::vector<int32_t> ids = veskVst::dspDataIds(dsp);
    veskVst::HostState state;
    // A damaged state is refused whole: nothing is applied.
    if (!veskVst::readHostState(stream, static_cast<int32_t>(ids.size()), state)
        || veskVst::checkStateChunks(instance, kChna, state, ids) != veskPlugin::ChunkCheck::Accepted)
        return kResultFalse;
    // From here on the stream has been read completely and every chunk accepted, so the instance
    // is not changed for a state that gets refused.
    veskVst::applyInstanceChunk(instance, kChna, state.instanceChunk);
    veskVst::applyInstanceChunk(instance, kMidi, state.midiChunk);
    // The editor block is the processor's to restore.
    for (std::size_t i = 0; i < state.dataBlocks.size(); ++i)
        veskVst::applyInstanceChunk(instance, ids[i], state.dataBlocks[i]);
    // The stream and the DSP may differ in length: with 40 stored values and 48 parameters, the
    // last 8 are not set here, and surplus stored values are ignored. The values follow the
    // chunks, so for these indices the stored value is the last one set.
    const auto count = std::min<std::size_t>(state.values.size(), static_cast<std::size_t>(routerCount()));
    for (std::size_t i = 0; i < count; ++i)
        dsp->setParameter(static_cast<int32_t>(i), state.values[i]);
    // Sent once, without data, after chunks and values are in place; a refused state returns
    // earlier and never gets here.
    instance->setChunk(static_cast<uint32_t>(kPlfi), nullptr, 0);
    return kResultOk;
}

// ---------------------------------------------------------------------------------------
// Program list and the VST 2 support interfaces

bool VeskVstController::isProgramListHost()
{
    // The answer comes from the host context; one without IVstHostType counts as no.
    IPtr<IVstHostType> type = queryInterfaceOf<IVstHostType>(hostContextHeld());
    if (!type)
        return false;
    const int32 hostType = type->getHostType();
    return hostType == 4 || hostType == 0;
}

namespace {

// Program names arrive as UTF-8; the host's list holds at most 127 UTF-16 units.
std::u16string programText(const char* text)
{
    const QString decoded = QString::fromUtf8(text);
    // Copies the units while decoded is alive, as utf16() only points into that string.
    std::u16string units(reinterpret_cast<const char16_t*>(decoded.utf16()), static_cast<std::size_t>(decoded.size()));
    if (units.size() > 127)
        units.resize(127);
    return units;
}

} // namespace

veskPlugin::IProgramListInterface* VeskVstController::instanceProgramList() const
{
    return vesk::findInterface<veskPlugin::IProgramListInterface>(boundInstance(), vesk::InterfaceId::ProgramList);
}

veskPlugin::IProgramChangeInterface* VeskVstController::instanceProgramChange() const
{
    return vesk::findInterface<veskPlugin::IProgramChangeInterface>(boundInstance(), vesk::InterfaceId::ProgramChange);
}

void VeskVstController::buildProgramList()
{
    // An existing list is emptied and filled again rather than added twice under the same id.
    auto* list = dynamic_cast<VeskVstProgramList*>(getProgramList(kProgramListId));
    if (!list) {
        list = new VeskVstProgramList("default", kProgramListId, kRootUnitId);
        addProgramList(list);
    }
    list->clearPrograms();
    // Every host sees the presets as its programs; only an instance without presets shows the
    // plain list, named after the current preset.
    veskPlugin::IProgramListInterface* programs = instanceProgramList();
    const int32 count = programs ? programs->programCount() : 0;
    m_listsPresets = count > 0;
    if (m_listsPresets) {
        IPtr<IVstHostType> type = queryInterfaceOf<IVstHostType>(hostContextHeld());
        // Type 0 gets room for 2056 bytes per name, every other host 24, including one that does
        // not answer IVstHostType.
        const uint32 capacity = type && type->getHostType() == 0 ? 2056 : 24;
        std::vector<char> text(capacity + 1);
        for (int32 i = 0; i < count; ++i) {
            // The buffer is one byte longer than the capacity passed on and is zeroed for each
            // program, so a name that fills the capacity still ends in a null. The length is reset
            // as well, because the call receives it by pointer.
            std::fill(text.begin(), text.end(), 0);
            uint32 length = capacity;
            if (programs->programName(i, text.data(), &length))
                list->addProgram(programText(text.data()));
        }
    } else {
        list->addProgram(m_plainName);
    }
    updateProgramParameter();
    if (m_listsPresets)
        notifyProgramListChange(kProgramListId, -1);
}

int32 VeskVstController::programSteps() const
{
    const ProgramList* list = getProgramList(kProgramListId);
    // Steps are one less than programs: 5 programs give 4 steps, while one program, an empty list
    // or no list gives 0.
    return list ? std::max<int32>(0, list->getCount() - 1) : 0;
}

void VeskVstController::updateProgramParameter()
{
    Parameter* parameter = storedParameter(kProgramChangeId);
    if (!parameter)
        return;
    const int32 steps = programSteps();
    parameter->getInfo().stepCount = steps;
    veskPlugin::IProgramChangeInterface* change = m_listsPresets ? instanceProgramChange() : nullptr;
    // The reported program is held to the list, so a negative index, meaning none of the listed
    // programs, shows as the first one.
    const int32 current = change ? std::min(steps, std::max<int32>(0, change->currentProgram())) : 0;
    // Program 2 of 5 is stored as 2/4 = 0.5, which programIndexOf turns back into 2. With a single
    // program the division would be 0/0, hence the fixed 0.0.
    parameter->setNormalized(steps > 0 ? static_cast<double>(current) / steps : 0.0);
}

void VeskVstController::renamePlainProgram(const char* name)
{
    // Each byte becomes one UTF-16 unit, without the UTF-8 decoding that programText does. The
    // step through unsigned char keeps byte 0xE9 at 0x00E9, where a signed char would give 0xFFE9.
    std::u16string text;
    for (const char* p = name ? name : ""; *p && text.size() < 127; ++p)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    // The name is kept even while presets are listed, so that a later rebuild without presets can
    // use it.
    m_plainName = text;
    if (m_listsPresets)
        return;
    if (auto* list = dynamic_cast<VeskVstProgramList*>(getProgramList(kProgramListId)))
        list->setProgramName(0, text);
}

bool VeskVstController::setProgram(int32 index)
{
    veskPlugin::IProgramChangeInterface* change = m_listsPresets ? instanceProgramChange() : nullptr;
    if (!change)
        return false;
    // Unlike selectProgramByValue, this loads the program even if it is already current. True
    // means that the request was passed on, not that the instance took it.
    changeProgramTo(change, index);
    return true;
}

void VeskVstController::selectProgramByValue(double normalized)
{
    veskPlugin::IProgramChangeInterface* change = m_listsPresets ? instanceProgramChange() : nullptr;
    if (!change)
        return;
    // The current program is not loaded again: a host that sends the value back (restoring
    // its session, say) must not undo the state it restored.
    const int32 index = programIndexOf(normalized, programSteps());
    if (index != change->currentProgram())
        changeProgramTo(change, index);
}

void VeskVstController::changeProgramTo(veskPlugin::IProgramChangeInterface* change, int32 index)
{
    change->changeProgram(index);
    // The adapter's current program is what the instance now reports: a refused preset, or
    // one still waiting for the UI thread, leaves it as it was.
    if (IPtr<IVstSetCurrentProgram> current = queryInterfaceOf<IVstSetCurrentProgram>(hostContextHeld()))
        current->setCurrentProgram(change->currentProgram());
    // Reads the current program back from the instance, so after a refused change the parameter
    // shows the program still in use, not the one requested.
    updateProgramParameter();
}

bool VeskVstController::getProgramName(int32 index, char* text, uint32* length, bool longNames, bool path)
{
    veskPlugin::IProgramListInterface* programs = instanceProgramList();
    if (!programs || !text || !length)
        return false;
    // A path request passes the caller's length straight through, so the 24 and 2056 limits apply
    // to names only.
    if (path)
        return programs->programPath(index, text, length);
    // With *length at 100, a short name gets 24 and a long one 100. The limit is a local copy, so
    // the caller's length does not change for names.
    uint32 capacity = std::min<uint32>(*length, longNames ? 2056u : 24u);
    return programs->programName(index, text, &capacity);
}

bool VeskVstController::getParameterProperties(int32, ::VstParameterProperties*) { return true; }

bool VeskVstController::hasEditor() { return editorInterface() != nullptr; }

} // namespace Steinberg::Vst
