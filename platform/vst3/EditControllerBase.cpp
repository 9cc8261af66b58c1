/*
 * Answers a host's questions about parameters, units and program lists from containers that a
 * derived controller fills. Parameter requests are looked up by index or id and handed to the
 * Parameter object, whose virtual conversions let a subclass change the plain value and its text.
 * Program lists are found by a linear search on their id. terminate destroys the parameters and
 * lists and drops handler, peer and context, so pointers taken from the containers must not
 * outlive it.
 */
#include "platform/vst3/EditControllerBase.h"

#include "platform/vst3/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Steinberg::Vst {

// ---------------------------------------------------------------------------------------
// Texts

void copyUnits(String128 dst, const std::u16string& text)
{
    // The 128th unit is kept for the terminator: a text of 200 units keeps its first 127 and gets
    // the zero at dst[127].
    const std::size_t n = std::min<std::size_t>(text.size(), 127);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), dst);
    dst[n] = 0;
}

// dst needs room for maxUnits + 1 units, because the terminator lands on dst[maxUnits] when the
// text is that long or longer. A null text gives an empty one.
void widenText(char16* dst, std::size_t maxUnits, const char* text)
{
    std::size_t n = 0;
    // The step through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9, while
    // a direct cast would sign-extend it to 0xFFE9.
    if (text)
        for (; n < maxUnits && text[n]; ++n)
            dst[n] = static_cast<char16>(static_cast<unsigned char>(text[n]));
    dst[n] = 0;
}

// ---------------------------------------------------------------------------------------
// Parameter

bool Parameter::setNormalized(ParamValue value)
{
    // The test is negated because every ordered comparison with NaN is false; a plain value < 0.0
    // would let NaN through to m_value.
    if (!(value >= 0.0)) // also NaN
        value = 0.0;
    if (value > 1.0)
        value = 1.0;
    // Compared after clamping, so 1.5 sent to a parameter already at 1.0 reports no change.
    if (value == m_value)
        return false;
    m_value = value;
    return true;
}

void Parameter::toString(ParamValue normalized, String128 text) const
{
    char buffer[64];
    // toPlain is virtual, so a subclass that maps 0.5 to 50 shows "50.00" without overriding this
    // method. snprintf cuts to the buffer size and still terminates, so a huge plain value cannot
    // overrun it.
    std::snprintf(buffer, sizeof buffer, "%.2f", toPlain(normalized));
    widenText(text, 127, buffer);
}

bool Parameter::fromString(const TChar* text, ParamValue& normalized) const
{
    const std::string utf8 = text16ToUtf8(text, 128);
    char* end = nullptr;
    // strtod skips leading blanks and stops at the first character it cannot use, so "0.5 dB"
    // reads as 0.5. If end has not moved there was no number, and normalized is left untouched.
    const double plain = std::strtod(utf8.c_str(), &end);
    if (end == utf8.c_str())
        return false;
    // Not clamped here: with the default mapping "2" gives 2.0, and the limit to 0..1 is applied
    // when setNormalized stores a value.
    normalized = toNormalized(plain);
    return true;
}

// ---------------------------------------------------------------------------------------
// ParameterContainer

Parameter* ParameterContainer::addParameter(Parameter* parameter)
{
    if (!parameter)
        return nullptr;
    // The id is read once, on adding. Changing it later through the non-const getInfo would leave
    // the parameter filed under its old id in m_byId.
    const ParamID id = parameter->getInfo().id;
    if (m_byId.count(id)) {
        delete parameter;
        return nullptr;
    }
    // The size before the append is the index the new parameter gets, so this line must stay ahead
    // of emplace_back. Stored indexes stay right because parameters are only appended or all
    // removed together.
    m_byId[id] = m_list.size();
    m_list.emplace_back(parameter);
    return parameter;
}

Parameter* ParameterContainer::getParameter(ParamID id) const
{
    // Uses find because operator[] would insert an unknown id with index 0, and is not available
    // on a const map.
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : m_list[it->second].get();
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_list.size())
        return nullptr;
    return m_list[static_cast<std::size_t>(index)].get();
}

void ParameterContainer::removeAll()
{
    // Both containers are emptied together; an entry left in m_byId would index past the end of
    // the empty list.
    m_list.clear();
    m_byId.clear();
}

// ---------------------------------------------------------------------------------------
// ProgramList

ProgramList::ProgramList(const char* name, ProgramListID id, UnitID unitId) : m_unitId(unitId)
{
    m_info.id = id;
    copyText16(m_info.name, name ? name : "");
    m_info.programCount = 0;
}

int32 ProgramList::addProgram(const std::u16string& name)
{
    m_names.push_back(name.substr(0, 127));
    // programCount repeats the size of m_names for getInfo, so whatever changes the number of
    // names must update it as well. The first program added sets it to 1 and returns index 0.
    m_info.programCount = getCount();
    return getCount() - 1;
}

bool ProgramList::setProgramName(int32 index, const std::u16string& name)
{
    if (index < 0 || index >= getCount())
        return false;
    // Changes only the stored text; the host is told separately through notifyProgramListChange.
    m_names[static_cast<std::size_t>(index)] = name.substr(0, 127);
    return true;
}

bool ProgramList::getProgramName(int32 index, String128 name) const
{
    if (index < 0 || index >= getCount() || !name)
        return false;
    copyUnits(name, m_names[static_cast<std::size_t>(index)]);
    return true;
}

void ProgramList::clearPrograms()
{
    m_names.clear();
    m_info.programCount = 0;
}

// ---------------------------------------------------------------------------------------
// EditControllerBase

EditControllerBase::EditControllerBase() = default;

EditControllerBase::~EditControllerBase() = default;

// FUnknown goes by way of IEditController, since more than one base leads to it; the fixed path
// resolves the ambiguity and keeps the answered pointer the same for each query.
tresult EditControllerBase::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IEditController>(this, iid, obj)
        || answerInterface<IPluginBase, IEditController>(this, iid, obj)
        || answerInterface<IEditController2>(this, iid, obj) || answerInterface<IUnitInfo>(this, iid, obj)
        || answerInterface<IConnectionPoint>(this, iid, obj)
        || answerInterface<FUnknown, IEditController>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 EditControllerBase::addRef() { return m_refs.retain(); }

uint32 EditControllerBase::release()
{
    // Kept in a local because the member is gone after delete this. The virtual destructor makes
    // the deletion cover the derived controller too.
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

tresult EditControllerBase::initialize(FUnknown* context)
{
    // Refuses a second context until terminate has let go of the first.
    if (m_hostContext)
        return kResultFalse;
    m_hostContext = IPtr<FUnknown>(context);
    return kResultOk;
}

tresult EditControllerBase::terminate()
{
    // Destroys the Parameter and ProgramList objects themselves, so a derived class must drop its
    // own pointers to them. The selected unit and knob mode are not reset and carry over to a
    // later initialize.
    m_parameters.removeAll();
    m_units.clear();
    m_programLists.clear();
    m_componentHandler = nullptr;
    m_peer = nullptr;
    m_hostContext = nullptr;
    return kResultOk;
}

void EditControllerBase::addProgramList(ProgramList* list)
{
    if (list)
        m_programLists.emplace_back(list);
}

ProgramList* EditControllerBase::getProgramList(ProgramListID id) const
{
    // addProgramList does not look for duplicate ids; if two lists share one, the list added first
    // is found.
    for (const auto& list : m_programLists)
        if (list->getID() == id)
            return list.get();
    return nullptr;
}

tresult EditControllerBase::notifyProgramListChange(ProgramListID listId, int32 programIndex)
{
    // The handler is asked for IUnitHandler on each call, because setComponentHandler may have
    // replaced it since the last one. A handler without that interface leads to kResultFalse.
    IPtr<IUnitHandler> unitHandler = queryInterfaceOf<IUnitHandler>(m_componentHandler.get());
    return unitHandler ? unitHandler->notifyProgramListChange(listId, programIndex) : kResultFalse;
}

tresult EditControllerBase::setComponentState(IBStream*) { return kNotImplemented; }

tresult EditControllerBase::setState(IBStream*) { return kNotImplemented; }

tresult EditControllerBase::getState(IBStream*) { return kNotImplemented; }

int32 EditControllerBase::getParameterCount() { return m_parameters.getParameterCount(); }

tresult EditControllerBase::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    const Parameter* p = m_parameters.getParameterByIndex(paramIndex);
    if (!p)
        return kResultFalse;
    info = p->getInfo();
    return kResultOk;
}

tresult EditControllerBase::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    const Parameter* p = m_parameters.getParameter(id);
    if (!p || !string)
        return kResultFalse;
    p->toString(valueNormalized, string);
    return kResultOk;
}

tresult EditControllerBase::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    const Parameter* p = m_parameters.getParameter(id);
    if (!p || !string)
        return kResultFalse;
    return p->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

ParamValue EditControllerBase::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    const Parameter* p = m_parameters.getParameter(id);
    // An unknown id returns the value unchanged, which is also what Parameter's default mapping
    // does; plainParamToNormalized mirrors this.
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue EditControllerBase::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    const Parameter* p = m_parameters.getParameter(id);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue EditControllerBase::getParamNormalized(ParamID id)
{
    const Parameter* p = m_parameters.getParameter(id);
    return p ? p->getNormalized() : 0.0;
}

tresult EditControllerBase::setParamNormalized(ParamID id, ParamValue value)
{
    Parameter* p = m_parameters.getParameter(id);
    if (!p)
        return kResultFalse;
    // The result is dropped on purpose: false only means the value stayed the same, which is no
    // failure for the host. Out-of-range values are clamped by the default setNormalized, so
    // kResultFalse here stands for an unknown id.
    p->setNormalized(value);
    return kResultOk;
}

tresult EditControllerBase::setComponentHandler(IComponentHandler* handler)
{
    // Setting the handler already held counts as success and leaves the stored pointer alone.
    if (m_componentHandler.get() == handler)
        return kResultOk;
    m_componentHandler = IPtr<IComponentHandler>(handler);
    return kResultOk;
}

IPlugView* EditControllerBase::createView(FIDString) { return nullptr; }

tresult EditControllerBase::setKnobMode(int32 mode)
{
    // The range test relies on the knob mode constants running without gaps from kCircularMode to
    // kLinearMode.
    if (mode < kCircularMode || mode > kLinearMode)
        return kResultFalse;
    m_knobMode = mode;
    return kResultOk;
}

tresult EditControllerBase::openHelp(TBool) { return kResultFalse; }

tresult EditControllerBase::openAboutBox(TBool) { return kResultFalse; }

int32 EditControllerBase::getUnitCount() { return static_cast<int32>(m_units.size()); }

tresult EditControllerBase::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex < 0 || static_cast<std::size_t>(unitIndex) >= m_units.size())
        return kResultFalse;
    info = m_units[static_cast<std::size_t>(unitIndex)];
    return kResultOk;
}

int32 EditControllerBase::getProgramListCount() { return static_cast<int32>(m_programLists.size()); }

tresult EditControllerBase::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex < 0 || static_cast<std::size_t>(listIndex) >= m_programLists.size())
        return kResultFalse;
    info = m_programLists[static_cast<std::size_t>(listIndex)]->getInfo();
    return kResultOk;
}

tresult EditControllerBase::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    const ProgramList* list = getProgramList(listId);
    // The null test on list must come first, since && then skips the call for an unknown id. A bad
    // index or a null name is refused inside ProgramList::getProgramName.
    return list && list->getProgramName(programIndex, name) ? kResultOk : kResultFalse;
}

tresult EditControllerBase::getProgramInfo(ProgramListID, int32, FIDString, String128) { return kResultFalse; }

tresult EditControllerBase::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }

tresult EditControllerBase::getProgramPitchName(ProgramListID, int32, int16, String128) { return kResultFalse; }

UnitID EditControllerBase::getSelectedUnit() { return m_selectedUnit; }

tresult EditControllerBase::selectUnit(UnitID unitId)
{
    // The id is stored without a lookup in m_units, so getSelectedUnit returns whatever was last
    // passed in, or kRootUnitId before the first call.
    m_selectedUnit = unitId;
    return kResultOk;
}

tresult EditControllerBase::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) { return kResultFalse; }

tresult EditControllerBase::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

tresult EditControllerBase::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    // An existing peer is not replaced; it has to be disconnected first, or dropped by terminate.
    if (m_peer)
        return kResultFalse;
    m_peer = IPtr<IConnectionPoint>(other);
    return kResultOk;
}

tresult EditControllerBase::disconnect(IConnectionPoint* other)
{
    // Only the pointer that connect stored is accepted, so a stray call with another peer leaves
    // the connection standing.
    if (!m_peer || m_peer.get() != other)
        return kResultFalse;
    m_peer = nullptr;
    return kResultOk;
}

tresult EditControllerBase::notify(IMessage*) { return kResultFalse; }

} // namespace Steinberg::Vst
