/*
 * Declares the structures and abstract interfaces through which a plug-in's units and program
 * lists cross the binary boundary. Units and lists are fetched by index after asking for their
 * count, while program queries take a list's id, the value a unit holds in programListId. Nothing
 * is implemented here, but field offsets and the order of the virtual methods are part of the
 * contract.
 */
#pragma once
// Units and program lists as hosts see them.

#include "platform/vst3/bstream.h"
#include "platform/vst3/component.h"
#include "platform/vst3/editcontroller.h"

#include <cstddef>

namespace Steinberg::Vst {

using ProgramListID = int32;
constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// The name takes 128 units of 2 bytes, so programListId lands at 8 + 256 = 264 and the size is
// 268, with no padding.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4, "UnitInfo layout");
static_assert(offsetof(UnitInfo, id) == 0 && offsetof(UnitInfo, parentUnitId) == 4 && offsetof(UnitInfo, name) == 8
                  && offsetof(UnitInfo, programListId) == 264,
              "UnitInfo fields");
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4, "ProgramListInfo layout");
static_assert(offsetof(ProgramListInfo, id) == 0 && offsetof(ProgramListInfo, name) == 4
                  && offsetof(ProgramListInfo, programCount) == 260,
              "ProgramListInfo fields");

class IUnitInfo : public FUnknown {
public:
    // Each method's place in the virtual table follows from its position here, so reordering or
    // inserting one would make callers built against the old order reach the wrong method.
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    // As a parameter, String128 is a plain pointer: sizeof does not give the field's size, and
    // copyText16 needs the count of 128 passed explicitly.
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, FIDString attributeId,
                                   String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    static constexpr const Uid& iid = iids::IUnitInfo;

protected:
    // Protected and not virtual: it adds no slots to the table, and deleting through an interface
    // pointer does not compile, which leaves release() to end the object's life.
    ~IUnitInfo() = default;
};

// The host's side of units: told when the selected unit or a program list changes.
class IUnitHandler : public FUnknown {
public:
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;

    static constexpr const Uid& iid = iids::IUnitHandler;

protected:
    ~IUnitHandler() = default;
};

} // namespace Steinberg::Vst
