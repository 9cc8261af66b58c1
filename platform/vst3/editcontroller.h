/*
 * Fixes the binary contract between a host and a plug-in's controller, so declaration order and
 * struct layout matter as much as the names. The host calls in through IEditController and its
 * companions, while the plug-in's own edits travel the other way through the handler given to
 * setComponentHandler. Parameters are listed by index and from then on addressed by ParamID, with
 * values normalised to 0..1.
 */
#pragma once
// The edit controller side: parameters as hosts see them, the component handler through
// which the plug-in reports edits, and the MIDI controller mapping of instruments.

#include "platform/vst3/bstream.h"
#include "platform/vst3/parameterchanges.h"
#include "platform/vst3/pluginbase.h"
#include "platform/vst3/plugview.h"

#include <cstddef>

namespace Steinberg::Vst {

using UnitID = int32;
using CtrlNumber = int16;
constexpr UnitID kRootUnitId = 0;
constexpr UnitID kNoParentUnitId = -1;

struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };

    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // With 3 steps the four values sit at 0, 1/3, 2/3 and 1 in normalised form; an on/off switch
    // has 1 step.
    int32 stepCount; // 0: continuous; n: n + 1 discrete values
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Three 256-byte strings after a 4-byte id end at 772, and stepCount fills the gap to 776, a
// multiple of 8, so the double needs no padding. Inserting or reordering a field stops the build
// here instead of shifting what the host reads.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8, "ParameterInfo layout");
static_assert(offsetof(ParameterInfo, id) == 0, "ParameterInfo::id");
static_assert(offsetof(ParameterInfo, title) == 4, "ParameterInfo::title");
static_assert(offsetof(ParameterInfo, shortTitle) == 260, "ParameterInfo::shortTitle");
static_assert(offsetof(ParameterInfo, units) == 516, "ParameterInfo::units");
static_assert(offsetof(ParameterInfo, stepCount) == 772, "ParameterInfo::stepCount");
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776, "ParameterInfo::defaultNormalizedValue");
static_assert(offsetof(ParameterInfo, unitId) == 784, "ParameterInfo::unitId");
static_assert(offsetof(ParameterInfo, flags) == 788, "ParameterInfo::flags");

// Flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11,
};

// Controller numbers of IMidiMapping beyond the 128 control changes.
enum ControllerNumbers : CtrlNumber {
    kAfterTouch = 128, // channel pressure
    kPitchBend = 129,
    // One past the last number an instrument can map, so a table indexed by controller has 130
    // entries, 0..129. kCtrlProgramChange has the same value, so a switch can't have a case for
    // both.
    kCountCtrlNumber = 130,
    kCtrlProgramChange = 130, // output events only
    kCtrlPolyPressure = 131,
    kCtrlQuarterFrame = 132,
};

// The host's side of edits: called by the plug-in on the UI thread only.
class IComponentHandler : public FUnknown {
public:
    // One gesture is beginEdit, then performEdit as the value moves, then endEdit, all with the
    // same id; this lets the host treat a knob drag as one edit.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;

    static constexpr const Uid& iid = iids::IComponentHandler;

protected:
    ~IComponentHandler() = default;
};

class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;

    static constexpr const Uid& iid = iids::IComponentHandler2;

protected:
    ~IComponentHandler2() = default;
};

class IEditController : public IPluginBase {
public:
    // Receives the component's state, so the controller can bring its parameter values into line;
    // setState and getState carry the controller's own data.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // paramIndex runs from 0 to getParameterCount() - 1 and is not a ParamID; info.id is what the
    // other parameter calls take.
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // string decays to a pointer, so sizeof gives no buffer size here: the limit is 128 UTF-16
    // units including the terminator.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The caller owns one reference to the returned view and must release it; null means there is
    // no such view.
    virtual IPlugView* createView(FIDString name) = 0;

    static constexpr const Uid& iid = iids::IEditController;

protected:
    ~IEditController() = default;
};

enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

class IEditController2 : public FUnknown {
public:
    virtual tresult setKnobMode(int32 mode) = 0;
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;

    static constexpr const Uid& iid = iids::IEditController2;

protected:
    ~IEditController2() = default;
};

// How MIDI control changes, channel pressure and pitch bend reach an instrument: the host
// asks which parameter stands for (bus, channel, controller) and sends parameter changes.
class IMidiMapping : public FUnknown {
public:
    // id is an output, to be read only when the call reports success.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;

    static constexpr const Uid& iid = iids::IMidiMapping;

protected:
    ~IMidiMapping() = default;
};

} // namespace Steinberg::Vst
