#pragma once
// The process-wide tables that tie a host context to the processors and controllers
// created under it, the connections the host made between them, and the one information
// object of the process.
//
// A Linux host may hand every plug-in the same host context (Ardour does), so a context is
// not a key: each processor keeps its own entry, and a controller binds to one processor.
// What pairs them is the connection the host makes between a component and its controller
// (IConnectionPoint): each side tells the other its token in a message, and the pair is
// noted here. Without a connection a controller binds only where the context leaves no
// doubt: to the one processor under it that no controller has. Each party removes only its
// own entries.
//
// Only the host's UI thread touches these tables; they take no lock. The audio thread never
// reads them.

#include "platform/vst3/funknown.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veskPlugin {
class CInitObject;
class CPlugin;
} // namespace veskPlugin

namespace Steinberg::Vst {
class IComponentHandler;
}

namespace veskVst {

// The controller's view as the processor's timer resizes it; the editor view implements it.
class IHostWindowResizer {
public:
    virtual void resizeHostWindow(int32_t width, int32_t height, int32_t oldWidth, int32_t oldHeight) = 0;

protected:
    ~IHostWindowResizer() = default;
};

// What a controller needs of the processor it is bound to.
class IProcessorPeer {
public:
    // The processor's plug-in instance; null while it has none.
    virtual veskPlugin::CPlugin* pluginInstance() = 0;
    // The controller's value scale of a DSP parameter (router value = host value x scale),
    // handed over so that the audio thread never has to ask the controller.
    virtual void setValueScale(int32_t index, float scale) = 0;

protected:
    ~IProcessorPeer() = default;
};

// The program-change parameter: the host's program selection (and the MIDI program changes
// hosts map onto it) over the program list, right after the MIDI-controller parameters.
constexpr int32_t kProgramChangeParameterId = 9999 + 16 * 130;

// What a processor needs of the controller bound to it.
class IControllerPeer {
public:
    // The component handler the host set on the controller; null before.
    virtual Steinberg::Vst::IComponentHandler* componentHandler() = 0;
    // The controller's value scale of a DSP parameter; 1 when it has no such parameter.
    virtual float valueScale(int32_t index) = 0;
    virtual bool isProgramListHost() = 0;
    virtual void buildProgramList() = 0;
    virtual void renamePlainProgram(const char* name) = 0;
    // True while the program list mirrors the instance's presets.
    virtual bool listsPresets() = 0;
    // A value of the program-change parameter that reached the processor: selects that
    // program unless it is the current one. UI thread.
    virtual void selectProgramByValue(double normalized) = 0;
    // The view last reported attached, or null.
    virtual IHostWindowResizer* attachedView() = 0;
    // Binds the controller to processor (whose instance exists), entering the pair.
    virtual void bindToProcessor(IProcessorPeer* processor) = 0;
    // The processor is about to release its instance: drop every pointer into it.
    virtual void unbind() = 0;

protected:
    ~IControllerPeer() = default;
};

// The messages the two sides of a connection exchange: the id names the sender's side, the
// integer attribute its token.
inline constexpr const char* kProcessorMessage = "VeskProcessorToken";
inline constexpr const char* kControllerMessage = "VeskControllerToken";
inline constexpr const char* kTokenAttribute = "token";

namespace hostTables {

// ---- Live peers and the host's connections ----
// Every processor and controller is known from construction to destruction by a token,
// unique in the process, which its connection messages carry. Unknown tokens find nothing.
uint64_t registerProcessor(IProcessorPeer* processor);
void unregisterProcessor(IProcessorPeer* processor);
uint64_t registerController(IControllerPeer* controller);
void unregisterController(IControllerPeer* controller);
IProcessorPeer* processorWithToken(uint64_t token);
IControllerPeer* controllerWithToken(uint64_t token);
// The host connected this processor and this controller; earlier pairs of either end.
void noteConnection(IProcessorPeer* processor, IControllerPeer* controller);
void forgetConnections(const IControllerPeer* controller);
IProcessorPeer* connectedProcessorOf(const IControllerPeer* controller);
IControllerPeer* connectedControllerOf(const IProcessorPeer* processor);
// The one processor entered under context with an instance and no controller, bound or
// connected; null when there is none or more than one.
IProcessorPeer* soleUnclaimedProcessor(Steinberg::FUnknown* context);
// The processor most recently entered under context that has an instance; null when none.
// Only for what every instance shares (the parameter list), never for binding.
IProcessorPeer* anyProcessorUnder(Steinberg::FUnknown* context);

// ---- Table of instances ----
// Appends the processor's entry (or moves it to the end when it has one already).
void enterProcessor(Steinberg::FUnknown* context, IProcessorPeer* processor);
// Removes the processor's own entry; false when it had none.
bool removeProcessor(IProcessorPeer* processor);
bool isEntered(const IProcessorPeer* processor);
// The context the processor was entered under; null when it has no entry (see isEntered).
Steinberg::FUnknown* contextOf(const IProcessorPeer* processor);
std::size_t processorCount();

// The context the most recent processor initialise received; never cleared.
Steinberg::FUnknown* lastContext();
void setLastContext(Steinberg::FUnknown* context);

// ---- Table of controllers ----
// Enters the controller (replacing its own earlier entry) bound to processor under context;
// processor null: initialised, waiting for its processor.
void enterController(Steinberg::FUnknown* context, IControllerPeer* controller, IProcessorPeer* processor);
void removeController(IControllerPeer* controller);
// The processor the controller is bound to; null when it has no entry or that processor has
// left the table of instances.
IProcessorPeer* boundProcessorOf(const IControllerPeer* controller);
// The controller most recently bound to processor; null when none.
IControllerPeer* controllerOf(const IProcessorPeer* processor);
// Every controller bound to processor, oldest first.
std::vector<IControllerPeer*> controllersBoundTo(const IProcessorPeer* processor);
// Every controller entered under context, oldest first.
std::vector<IControllerPeer*> controllersUnder(Steinberg::FUnknown* context);
std::size_t controllerCount();

// ---- The information object ----
veskPlugin::CInitObject* informationObject();
// Creates it by class name when there is none; answers it (null when it cannot be made).
veskPlugin::CInitObject* ensureInformationObject();
// Deletes it when no processor is entered in the table of instances; true when it did.
bool releaseInformationObjectIfUnused();

} // namespace hostTables

} // namespace veskVst
