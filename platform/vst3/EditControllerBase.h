#pragma once
// The common part of an edit controller: one object that answers IEditController,
// IEditController2, IUnitInfo and IConnectionPoint. It keeps the host context, the
// component handler, a list of parameter objects, units and program lists; a plug-in's
// controller derives from it and adds state, views and its own parameter behaviour.

#include "platform/vst3/connection.h"
#include "platform/vst3/editcontroller.h"
#include "platform/vst3/refcount.h"
#include "platform/vst3/unitinfo.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg::Vst {

// One host parameter: its record and its normalised value. The plain value equals the
// normalised one unless a subclass says otherwise.
class Parameter {
public:
    Parameter() = default;
    explicit Parameter(const ParameterInfo& info) : m_info(info) {}
    virtual ~Parameter() = default;
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    const ParameterInfo& getInfo() const { return m_info; }
    ParameterInfo& getInfo() { return m_info; }
    void setUnitID(UnitID id) { m_info.unitId = id; }

    // Clamped to 0..1; false when the value did not change.
    virtual bool setNormalized(ParamValue value);
    virtual ParamValue getNormalized() const { return m_value; }
    // A decimal text with two places by default.
    virtual void toString(ParamValue normalized, String128 text) const;
    virtual bool fromString(const TChar* text, ParamValue& normalized) const;
    virtual ParamValue toPlain(ParamValue normalized) const { return normalized; }
    virtual ParamValue toNormalized(ParamValue plain) const { return plain; }

protected:
    ParameterInfo m_info{};
    ParamValue m_value = 0.0;
};

// Parameters in publication order, found by index or by id. Owns them.
class ParameterContainer {
public:
    void reserve(std::size_t count) { m_list.reserve(count); }
    // Takes ownership; a parameter whose id is taken already is deleted and null answered.
    Parameter* addParameter(Parameter* parameter);
    Parameter* getParameter(ParamID id) const;
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return static_cast<int32>(m_list.size()); }
    void removeAll();

private:
    std::vector<std::unique_ptr<Parameter>> m_list;
    std::map<ParamID, std::size_t> m_byId;
};

class ProgramList {
public:
    ProgramList(const char* name, ProgramListID id, UnitID unitId);
    virtual ~ProgramList() = default;
    ProgramList(const ProgramList&) = delete;
    ProgramList& operator=(const ProgramList&) = delete;

    ProgramListID getID() const { return m_info.id; }
    const ProgramListInfo& getInfo() const { return m_info; }
    UnitID getUnitID() const { return m_unitId; }
    // Names as UTF-16 texts of at most 127 units.
    int32 addProgram(const std::u16string& name);
    bool setProgramName(int32 index, const std::u16string& name);
    bool getProgramName(int32 index, String128 name) const;
    int32 getCount() const { return static_cast<int32>(m_names.size()); }
    void clearPrograms();

private:
    ProgramListInfo m_info{};
    UnitID m_unitId;
    std::vector<std::u16string> m_names;
};

class EditControllerBase : public IEditController,
                           public IEditController2,
                           public IUnitInfo,
                           public IConnectionPoint {
public:
    EditControllerBase();
    EditControllerBase(const EditControllerBase&) = delete;
    EditControllerBase& operator=(const EditControllerBase&) = delete;
    virtual ~EditControllerBase();

    FUnknown* hostContextHeld() const { return m_hostContext.get(); }
    IComponentHandler* getComponentHandler() const { return m_componentHandler.get(); }
    ParameterContainer& parameters() { return m_parameters; }

    void addUnit(const UnitInfo& unit) { m_units.push_back(unit); }
    // Takes ownership.
    void addProgramList(ProgramList* list);
    ProgramList* getProgramList(ProgramListID id) const;
    // Tells the host, through the handler's IUnitHandler, that a program list changed.
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex);

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginBase: initialize keeps the context (kResultFalse when one is held already);
    // terminate releases parameters, units, program lists, handler, peer and context.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IEditController
    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

    // IEditController2
    tresult setKnobMode(int32 mode) override;
    tresult openHelp(TBool onlyCheck) override;
    tresult openAboutBox(TBool onlyCheck) override;

    // IUnitInfo
    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override;
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID listId, int32 programIndex, FIDString attributeId,
                           String128 attributeValue) override;
    tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) override;
    UnitID getSelectedUnit() override;
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) override;
    tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

    // IConnectionPoint: keeps the peer; messages are not used.
    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;
    // The peer the host connected, or null.
    IConnectionPoint* connectedPeer() const { return m_peer.get(); }

protected:
    RefCount m_refs;

private:
    IPtr<FUnknown> m_hostContext;
    IPtr<IComponentHandler> m_componentHandler;
    IPtr<IConnectionPoint> m_peer;
    ParameterContainer m_parameters;
    std::vector<UnitInfo> m_units;
    std::vector<std::unique_ptr<ProgramList>> m_programLists;
    UnitID m_selectedUnit = kRootUnitId;
    int32 m_knobMode = kCircularMode;
};

// UTF-16 helpers for the 128-unit text fields.
void copyUnits(String128 dst, const std::u16string& text);
// Each byte widened to one unit (the product's names are plain ASCII), cut to at most
// maxUnits units and terminated.
void widenText(char16* dst, std::size_t maxUnits, const char* text);

} // namespace Steinberg::Vst
