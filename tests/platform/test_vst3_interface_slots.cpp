// The slot of every method of the processor-, controller- and view-side interfaces, read
// from pointers to members: on this ABI a pointer to a virtual member holds 1 + the byte
// offset of its slot in the table, so the order the hosts call through is checked without
// calling anything.
#include "platform/vst3/audioprocessor.h"
#include "platform/vst3/bstream.h"
#include "platform/vst3/component.h"
#include "platform/vst3/connection.h"
#include "platform/vst3/editcontroller.h"
#include "platform/vst3/events.h"
#include "platform/vst3/parameterchanges.h"
#include "platform/vst3/plugview.h"
#include "platform/vst3/runloop.h"
#include "platform/vst3/unitinfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The two words of a pointer to a member function under the Itanium C++ ABI. slotOf copies the
// pointer's bytes over this struct, so the order and size of the fields must follow the ABI.
struct MemberRep {
    // For a virtual method this is the tagged table offset; for any other it is the address of the
    // function itself.
    std::uintptr_t ptr;
    // What a call through the pointer adds to the object's address before it reaches the table.
    // The slot number doesn't depend on it, so slotOf leaves it unread.
    std::ptrdiff_t adjust;
};

// Turns a pointer to a member function into its index in the virtual table, or -1 when the method
// has no slot. With 8-byte pointers, a method in slot 3 sits at byte offset 24 and is stored as
// 25, and (25 - 1) / 8 gives back 3.
template <class M>
long slotOf(M member)
{
    // Stops the build where the representation has another size, since the copy below would then
    // read past the member pointer or leave part of rep unset.
    static_assert(sizeof(M) == sizeof(MemberRep), "a pointer to member is two words here");
    MemberRep rep;
    // The language has no cast from a member pointer to an integer, so the bytes are copied out
    // instead.
    std::memcpy(&rep, &member, sizeof rep);
    // Table offsets are multiples of the pointer size, so adding 1 makes them odd, while code
    // addresses are even here. The low bit alone therefore tells the two cases apart.
    if (!(rep.ptr & 1))
        return -1; // not virtual
    // The tag has to come off before the division turns bytes into slots.
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// One row of the table below. A method that has lost its virtual gets -1 as its actual slot, which
// no expected value equals, so it fails like a misplaced one.
struct Slot {
    std::string name;
    long actual;
    long expected;
};

// Builds the printed name and the member pointer from the same tokens, so a failure can't name a
// different method from the one measured. The method must not be overloaded, because slotOf
// deduces its type from the bare name. For an inherited method the pointer has the type of the
// base that declares it, and the slot is counted in that base's table.
#define SLOT(Class, method, n) \
    Slot { #Class "::" #method, slotOf(&Class::method), n }

// Counting starts at 3 because the three FUnknown methods, queryInterface, addRef and release,
// fill slots 0 to 2. The rows of IEditController start at 5, since initialize and terminate take 3
// and 4 there as they do in IComponent. A host compiled elsewhere calls by slot number: a virtual
// method added ahead of setActive would move it from 11 to 12, and a host asking for slot 11 would
// run the wrong function.
TEST(Vst3InterfaceSlots, AreInTheHostsOrder)
{
    // Taking a member's address needs no object, so purely abstract interfaces can be listed. A
    // method is checked only if it has a row here, so a newly declared one needs its own.
    const std::vector<Slot> slots = {
        SLOT(IComponent, initialize, 3),
        SLOT(IComponent, terminate, 4),
        SLOT(IComponent, getControllerClassId, 5),
        SLOT(IComponent, setIoMode, 6),
        SLOT(IComponent, getBusCount, 7),
        SLOT(IComponent, getBusInfo, 8),
        SLOT(IComponent, getRoutingInfo, 9),
        SLOT(IComponent, activateBus, 10),
        SLOT(IComponent, setActive, 11),
        SLOT(IComponent, setState, 12),
        SLOT(IComponent, getState, 13),

        SLOT(IAudioProcessor, setBusArrangements, 3),
        SLOT(IAudioProcessor, getBusArrangement, 4),
        SLOT(IAudioProcessor, canProcessSampleSize, 5),
        SLOT(IAudioProcessor, getLatencySamples, 6),
        SLOT(IAudioProcessor, setupProcessing, 7),
        SLOT(IAudioProcessor, setProcessing, 8),
        SLOT(IAudioProcessor, process, 9),
        SLOT(IAudioProcessor, getTailSamples, 10),
        SLOT(IProcessContextRequirements, getProcessContextRequirements, 3),

        SLOT(IConnectionPoint, connect, 3),
        SLOT(IConnectionPoint, disconnect, 4),
        SLOT(IConnectionPoint, notify, 5),
        SLOT(IMessage, getMessageID, 3),
        SLOT(IMessage, setMessageID, 4),
        SLOT(IMessage, getAttributes, 5),
        SLOT(IAttributeList, setInt, 3),
        SLOT(IAttributeList, getInt, 4),
        SLOT(IAttributeList, setFloat, 5),
        SLOT(IAttributeList, getFloat, 6),
        SLOT(IAttributeList, setString, 7),
        SLOT(IAttributeList, getString, 8),
        SLOT(IAttributeList, setBinary, 9),
        SLOT(IAttributeList, getBinary, 10),

        SLOT(IEditController, setComponentState, 5),
        SLOT(IEditController, setState, 6),
        SLOT(IEditController, getState, 7),
        SLOT(IEditController, getParameterCount, 8),
        SLOT(IEditController, getParameterInfo, 9),
        SLOT(IEditController, getParamStringByValue, 10),
        SLOT(IEditController, getParamValueByString, 11),
        SLOT(IEditController, normalizedParamToPlain, 12),
        SLOT(IEditController, plainParamToNormalized, 13),
        SLOT(IEditController, getParamNormalized, 14),
        SLOT(IEditController, setParamNormalized, 15),
        SLOT(IEditController, setComponentHandler, 16),
        SLOT(IEditController, createView, 17),
        SLOT(IEditController2, setKnobMode, 3),
        SLOT(IEditController2, openHelp, 4),
        SLOT(IEditController2, openAboutBox, 5),
        SLOT(IMidiMapping, getMidiControllerAssignment, 3),

        SLOT(IUnitInfo, getUnitCount, 3),
        SLOT(IUnitInfo, getUnitInfo, 4),
        SLOT(IUnitInfo, getProgramListCount, 5),
        SLOT(IUnitInfo, getProgramListInfo, 6),
        SLOT(IUnitInfo, getProgramName, 7),
        SLOT(IUnitInfo, getProgramInfo, 8),
        SLOT(IUnitInfo, hasProgramPitchNames, 9),
        SLOT(IUnitInfo, getProgramPitchName, 10),
        SLOT(IUnitInfo, getSelectedUnit, 11),
        SLOT(IUnitInfo, selectUnit, 12),
        SLOT(IUnitInfo, getUnitByBus, 13),
        SLOT(IUnitInfo, setUnitProgramData, 14),
        SLOT(IUnitHandler, notifyUnitSelection, 3),
        SLOT(IUnitHandler, notifyProgramListChange, 4),

        SLOT(IComponentHandler, beginEdit, 3),
        SLOT(IComponentHandler, performEdit, 4),
        SLOT(IComponentHandler, endEdit, 5),
        SLOT(IComponentHandler, restartComponent, 6),
        SLOT(IComponentHandler2, setDirty, 3),
        SLOT(IComponentHandler2, requestOpenEditor, 4),
        SLOT(IComponentHandler2, startGroupEdit, 5),
        SLOT(IComponentHandler2, finishGroupEdit, 6),

        SLOT(IBStream, read, 3),
        SLOT(IBStream, write, 4),
        SLOT(IBStream, seek, 5),
        SLOT(IBStream, tell, 6),
        SLOT(ISizeableStream, getStreamSize, 3),
        SLOT(ISizeableStream, setStreamSize, 4),
        SLOT(IParamValueQueue, getParameterId, 3),
        SLOT(IParamValueQueue, getPointCount, 4),
        SLOT(IParamValueQueue, getPoint, 5),
        SLOT(IParamValueQueue, addPoint, 6),
        SLOT(IParameterChanges, getParameterCount, 3),
        SLOT(IParameterChanges, getParameterData, 4),
        SLOT(IParameterChanges, addParameterData, 5),
        SLOT(IEventList, getEventCount, 3),
        SLOT(IEventList, getEvent, 4),
        SLOT(IEventList, addEvent, 5),

        SLOT(IPlugView, isPlatformTypeSupported, 3),
        SLOT(IPlugView, attached, 4),
        SLOT(IPlugView, removed, 5),
        SLOT(IPlugView, onWheel, 6),
        SLOT(IPlugView, onKeyDown, 7),
        SLOT(IPlugView, onKeyUp, 8),
        SLOT(IPlugView, getSize, 9),
        SLOT(IPlugView, onSize, 10),
        SLOT(IPlugView, onFocus, 11),
        SLOT(IPlugView, setFrame, 12),
        SLOT(IPlugView, canResize, 13),
        SLOT(IPlugView, checkSizeConstraint, 14),
        SLOT(IPlugFrame, resizeView, 3),

        SLOT(Linux::IRunLoop, registerEventHandler, 3),
        SLOT(Linux::IRunLoop, unregisterEventHandler, 4),
        SLOT(Linux::IRunLoop, registerTimer, 5),
        SLOT(Linux::IRunLoop, unregisterTimer, 6),
        SLOT(Linux::IEventHandler, onFDIsSet, 3),
        SLOT(Linux::ITimerHandler, onTimer, 3),
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows whether a
    // single method moved or a whole tail shifted.
    for (const Slot& s : slots)
        EXPECT_EQ(s.actual, s.expected) << s.name;
}

// Interfaces are asked for by identifier, not by C++ type. One that carried another's identifier
// would be handed out in its place, and the caller would use the wrong table however well the
// slots above are ordered.
TEST(Vst3InterfaceSlots, EachInterfaceAnswersItsOwnIdentifier)
{
    EXPECT_EQ(IComponent::iid, iids::IComponent);
    EXPECT_EQ(IAudioProcessor::iid, iids::IAudioProcessor);
    EXPECT_EQ(IProcessContextRequirements::iid, iids::IProcessContextRequirements);
    EXPECT_EQ(IEditController::iid, iids::IEditController);
    EXPECT_EQ(IEditController2::iid, iids::IEditController2);
    EXPECT_EQ(IMidiMapping::iid, iids::IMidiMapping);
    EXPECT_EQ(IUnitInfo::iid, iids::IUnitInfo);
    EXPECT_EQ(IComponentHandler::iid, iids::IComponentHandler);
    EXPECT_EQ(IBStream::iid, iids::IBStream);
    EXPECT_EQ(IParameterChanges::iid, iids::IParameterChanges);
    EXPECT_EQ(IParamValueQueue::iid, iids::IParamValueQueue);
    EXPECT_EQ(IEventList::iid, iids::IEventList);
    // The run loop types are nested in the Linux namespace, but their expected identifiers sit in
    // iids beside the rest.
    EXPECT_EQ(Linux::IRunLoop::iid, iids::IRunLoop);
    EXPECT_EQ(Linux::ITimerHandler::iid, iids::ITimerHandler);
    EXPECT_EQ(IPlugView::iid, iids::IPlugView);
}

} // namespace
